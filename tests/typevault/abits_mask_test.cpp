// The abits mask builder: prefixes per namespace in order of first
// appearance, and masks walked as the chosen bits' positions in a
// physical block.
#include "common/test_support.h"
#include "typevault/asmmdb_abits_mask.h"
#include "typevault/asmmdb_builder.h"
#include "typevault_fixture.h"

#include <algorithm>
#include <memory>

namespace {

// A routing block type: CRAM bits under the prefixes mux_a, deep/x and
// mux_b (first appearance order), one CRAM bit without a prefix, and HIPI
// bits under hmux only. Placed twice in one sector type.
std::unique_ptr<ASMMDB_ITYPE_FACTORY> routing_db()
{
    ASMMDB_BUILDER b("varlo");
    auto rtb = b.block_type("rtb");
    rtb.bit_at("mux_a/s0", IASMMDB::CRAM, 0, 0)
        .bit_at("deep/x/y", IASMMDB::CRAM, 1, 0)
        .bit_at("mux_a/s1", IASMMDB::CRAM, 2, 0)
        .bit_at("plain", IASMMDB::CRAM, 3, 0)
        .bit_at("mux_b/s0", IASMMDB::CRAM, 0, 1)
        .bit_at("mux_a/s2", IASMMDB::CRAM, 1, 1)
        .bit_at("hmux/h0", IASMMDB::HIPI, 0, 0)
        .bit_at("hmux/h1", IASMMDB::HIPI, 1, 0);
    auto core = b.sector_type("core", IASMMDB::CORE);
    core.nspace_2d(IASMMDB::CRAM, 8, 4).nspace_2d(IASMMDB::HIPI, 4, 2);
    core.pblock("r0", "rtb").area_2d(IASMMDB::CRAM, 0, 2, 0, 4).area_2d(IASMMDB::HIPI, 0, 1, 0, 2);
    core.pblock("r1", "rtb").area_2d(IASMMDB::CRAM, 2, 2, 4, 4).area_2d(IASMMDB::HIPI, 1, 1, 2, 2);
    b.device("tiny", "tiny_icd", "1").sector(IASMMDB::CORE, 0, 0, "core");
    return std::unique_ptr<ASMMDB_ITYPE_FACTORY>(b.build());
}

std::vector<ASMMDB_TYPE_DPOS> walk(ASMMDB_ABITS_MASK& mask)
{
    std::vector<ASMMDB_TYPE_DPOS> out;
    for (ASMMDB_TYPE_DPOS p = mask.get_next(); p != ASMMDB_ABITS_MASK::kEnd; p = mask.get_next()) out.push_back(p);
    return out;
}

}  // namespace

TEST(AbitsMask, PrefixesPerNamespaceInFirstAppearanceOrder)
{
    auto db = routing_db();
    const ASMMDB_SYMBOLS& symbols = *db->get_symbols();
    const ASMMDB_ITYPE_ABITS& abits = db->get_block_types().find(symbols.get_symbol("rtb"))->get_abits();
    std::unique_ptr<ASMMDB_ABITS_MASK_BUILDER> cram(abits.create_mask_builder(IASMMDB::CRAM, symbols));
    EXPECT_EQ(cram->get_prefixes(), (std::vector<std::string>{"mux_a", "deep/x", "mux_b"}));
    EXPECT_EQ(cram->get_members(), (std::vector<std::vector<std::uint32_t>>{{0, 2, 5}, {1}, {4}}));
    // hmux's bits are all HIPI: a prefix of that namespace only.
    std::unique_ptr<ASMMDB_ABITS_MASK_BUILDER> hipi(abits.create_mask_builder(IASMMDB::HIPI, symbols));
    EXPECT_EQ(hipi->get_prefixes(), std::vector<std::string>{"hmux"});
    std::unique_ptr<ASMMDB_ABITS_MASK_BUILDER> eram(abits.create_mask_builder(IASMMDB::ERAM, symbols));
    EXPECT_TRUE(eram->get_prefixes().empty());
}

TEST(AbitsMask, WalkIsTheChosenBitsPositionsInTheBlock)
{
    auto db = routing_db();
    const ASMMDB_SYMBOLS& symbols = *db->get_symbols();
    const ASMMDB_ITYPE_ABITS& abits = db->get_block_types().find(symbols.get_symbol("rtb"))->get_abits();
    const ASMMDB_ITYPE_SECTOR& core = db->get_device_type(symbols.get_symbol("tiny"))->get_sector_types().get_sector(0);
    std::unique_ptr<ASMMDB_ABITS_MASK_BUILDER> builder(abits.create_mask_builder(IASMMDB::CRAM, symbols));
    std::unique_ptr<ASMMDB_ABITS_MASK> mask(builder->create_mask());

    // Unbound: nothing can be chosen and the walk is empty.
    EXPECT_FALSE(mask->set_abit(0));
    mask->finish();
    EXPECT_EQ(mask->get_next(), ASMMDB_ABITS_MASK::kEnd);

    std::vector<std::vector<ASMMDB_TYPE_DPOS>> walks;
    for (std::uint32_t b = 0; b < core.get_pblocks().get_count(); ++b) {
        SCOPED_TRACE(b);
        const ASMMDB_TYPE_PBLOCK& pblock = core.get_pblocks().get_pblock(b);
        mask->bind(core, pblock);
        mask->clear();
        EXPECT_TRUE(mask->set_abit(0));
        EXPECT_TRUE(mask->set_abit(2));
        EXPECT_TRUE(mask->set_abit(0));  // twice: each position once
        EXPECT_FALSE(mask->set_abit(3));
        mask->finish();
        std::vector<ASMMDB_TYPE_DPOS> expected;
        for (std::uint32_t u : {0u, 2u, 5u, 4u}) expected.push_back(pblock.get_position(u));
        std::sort(expected.begin(), expected.end());
        walks.push_back(walk(*mask));
        EXPECT_EQ(walks.back(), expected);
        // The walk ends with -1 and stays there.
        EXPECT_EQ(mask->get_next().value(), ~std::uint64_t{0});
        for (const ASMMDB_TYPE_DPOS& p : expected) EXPECT_EQ(p.get_nspace(), IASMMDB::CRAM);
    }
    // Each block walks its own positions; clearing drops the choice.
    ASSERT_EQ(walks.size(), 2u);
    EXPECT_NE(walks[0], walks[1]);
    mask->clear();
    mask->finish();
    EXPECT_TRUE(walk(*mask).empty());
}

TEST(AbitsMask, SampleRoutingBlockInItsCoreHipiPlacement)
{
    const ASMMDB_ITYPE_ABITS& abits = block_type("rtb").get_abits();
    std::unique_ptr<ASMMDB_ABITS_MASK_BUILDER> cram(abits.create_mask_builder(IASMMDB::CRAM, *vx100().get_symbols()));
    // hmux's bits are all HIPI: no CRAM prefix.
    EXPECT_EQ(cram->get_prefixes(), (std::vector<std::string>{"mux_a", "deep/x", "mux_b"}));
    const ASMMDB_ITYPE_SECTOR& sector = *type_sector(IASMMDB::CORE, 0, 0);
    const std::int32_t index = sector.get_pblocks().get_indices(sym("rtb_0")).at(0);
    ASSERT_GE(index, 0);
    const ASMMDB_TYPE_PBLOCK& pblock = sector.get_pblocks().get_pblock(static_cast<std::uint32_t>(index));
    std::unique_ptr<ASMMDB_ABITS_MASK> mask(cram->create_mask());
    mask->bind(sector, pblock);
    mask->clear();
    mask->set_abit(0);
    mask->set_abit(2);
    mask->finish();
    std::vector<ASMMDB_TYPE_DPOS> expected;
    for (const char* bit : {"mux_a/s0", "mux_a/s1", "mux_b/s0"})
        expected.push_back(pblock.get_position(static_cast<std::uint32_t>(abits.get_index(sym(bit)))));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(walk(*mask), expected);

    std::unique_ptr<ASMMDB_ABITS_MASK_BUILDER> hipi(abits.create_mask_builder(IASMMDB::HIPI, *vx100().get_symbols()));
    ASSERT_EQ(hipi->get_prefixes(), std::vector<std::string>{"hmux"});
    std::unique_ptr<ASMMDB_ABITS_MASK> hmask(hipi->create_mask());
    hmask->bind(sector, pblock);
    hmask->set_abit(0);
    hmask->finish();
    const std::vector<ASMMDB_TYPE_DPOS> walked = walk(*hmask);
    ASSERT_EQ(walked.size(), 2u);
    for (const ASMMDB_TYPE_DPOS& p : walked) EXPECT_EQ(p.get_nspace(), IASMMDB::HIPI);
    // The plain sector type has no placement of the routing block.
    EXPECT_EQ(type_sector(IASMMDB::CORE, 0, 1)->get_pblocks().get_indices(sym("rtb_0")).at(0), -1);
}
