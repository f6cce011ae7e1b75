// The region BCM pass over a builder-made single-sector device of several
// families with inline designs: Brenic power tiles (PR moves, ASD adds),
// borrowed bits of the other families, the PR masks of both forms with
// their running counts, the per-region counts of the debug output, and the
// internal errors.
#include "bitforge/dbcm_fixture.h"
#include "bitforge/regions/asm2_partitions.h"
#include "bitforge/regions/asm2_asd_assemble.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitforge/regions/asm2_regions_bcm_assemble.h"
#include "regions/regions_fixture.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using regions_test::DEVICE_WORLD;
using L = std::vector<std::string>;

constexpr std::uint32_t CRAM = IASMMDB::CRAM;
constexpr std::uint32_t ERAM = IASMMDB::ERAM;

// The level-0 ASM2 debug lines recorded since the last call.
L debug_lines()
{
    L lines;
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
        if (r.tag == "ASM2" && r.level == 0) lines.push_back(r.text);
    msg_clear_recorded();
    return lines;
}

// Family `family`, CRAM 16 data bits by 10 addresses and ERAM 2 by 8 in
// the one core sector of device "one"; every physical block takes one
// CRAM address. Block types, all bits with 4 for "on":
// - pwr (addresses 0-3: pwr_0 .. pwr_3): "sleep" drives the HSLP bits h0-h3;
// - cold (4): "mode" drives c0 for FREEZE (no HSLP bits);
// - prc (5): f0-f4 for FREEZE, then one bit per FREEZE_RAM, LUTRAM,
//   LUTRAM_PREV, LATCHOFF, PRECFG, POWERDOWN, FREEZE_ROWCLK, BYPASS and
//   BYPASS_HIGH (g0-g8);
// - prc3 (6): f0-f2 for FREEZE;
// - lnd (7: lnd_0, 8: lnd_1): the lent bits k0 and k1 ("lend");
// - ram (ERAM addresses 0-3: ram_0, 4-7: ram_1).
std::unique_ptr<ASMMDB_ITYPE_FACTORY> make_db(const std::string& family)
{
    using V = std::vector<std::uint32_t>;
    ASMMDB_BUILDER b(family);
    auto pwr = b.block_type("pwr").enum_attribute("sleep", {"off", "on"});
    for (std::uint32_t i = 0; i < 4; ++i) pwr.bit_at("h" + std::to_string(i), CRAM, i, 0);
    pwr.map_enum("sleep", {"h0", "h1", "h2", "h3"}, {V{3, 3, 3, 3}, V{4, 4, 4, 4}});
    b.block_type("cold").enum_attribute("mode", {"off", "on"}).bit_at("c0", CRAM, 0, 0).map_enum("mode", {"c0"},
                                                                                                {V{3}, V{4}});
    auto prc = b.block_type("prc");
    prc.enum_attribute("frz", {"off", "on"});
    for (std::uint32_t i = 0; i < 5; ++i) prc.bit_at("f" + std::to_string(i), CRAM, i, 0);
    prc.map_enum("frz", {"f0", "f1", "f2", "f3", "f4"}, {V{3, 3, 3, 3, 3}, V{4, 4, 4, 4, 4}});
    for (std::uint32_t i = 0; i < 9; ++i) {
        const std::string attribute = "s" + std::to_string(i);
        const std::string bit = "g" + std::to_string(i);
        prc.enum_attribute(attribute, {"off", "on"}).bit_at(bit, CRAM, 5 + i, 0).map_enum(attribute, {bit},
                                                                                           {V{3}, V{4}});
    }
    auto prc3 = b.block_type("prc3").enum_attribute("frz", {"off", "on"});
    for (std::uint32_t i = 0; i < 3; ++i) prc3.bit_at("f" + std::to_string(i), CRAM, i, 0);
    prc3.map_enum("frz", {"f0", "f1", "f2"}, {V{3, 3, 3}, V{4, 4, 4}});
    b.block_type("lnd").enum_attribute("lend", {"off", "on"}).bit_at("k0", CRAM, 0, 0).bit_at("k1", CRAM, 1, 0)
        .map_enum("lend", {"k0", "k1"}, {V{3, 3}, V{4, 4}});
    b.block_type("ram").enum_attribute("ram_mode", {"off", "on"}).bit_at("r0", ERAM, 0, 0).map_enum("ram_mode", {"r0"},
                                                                                                    {V{3}, V{4}});

    auto core = b.sector_type("core", IASMMDB::CORE);
    core.nspace_2d(CRAM, 16, 10).nspace_2d(ERAM, 2, 8);
    const char* const cram_blocks[][2] = {{"pwr_0", "pwr"}, {"pwr_1", "pwr"}, {"pwr_2", "pwr"}, {"pwr_3", "pwr"},
                                          {"cold_0", "cold"}, {"prc_0", "prc"}, {"prc3_0", "prc3"},
                                          {"lnd_0", "lnd"},   {"lnd_1", "lnd"}};
    std::uint32_t address = 0;
    for (const auto& [uid, type] : cram_blocks) core.pblock(uid, type).area_2d(CRAM, address++, 1, 0, 16);
    core.pblock("ram_0", "ram").area_2d(ERAM, 0, 4, 0, 2);
    core.pblock("ram_1", "ram").area_2d(ERAM, 4, 4, 0, 2);
    b.device("one").sector(IASMMDB::CORE, 0, 0, "core");
    return std::unique_ptr<ASMMDB_ITYPE_FACTORY>(b.build());
}

std::string on_off(const char* attribute, const char* symbol, const char* category = "")
{
    return std::string("attribute { name: \"") + attribute + "\" kind: ENUMERATION " +
           (*category ? std::string("category: ") + category : std::string("pr_related: true")) +
           " value { name: \"off\" } value { name: \"on\"" + (*symbol ? std::string(" pr_symbol: \"") + symbol + "\"" : "") +
           " } default_value: \"off\" }\n";
}

// The intents of the block types above, every instance of the sector,
// CORE_0_0 (the sector's uid, no block) and CORE_0_0.ghost_0 (a name the
// database lacks).
std::string design_head()
{
    std::string text = "device: \"one\" part: \"p\"\n";
    text += "intent { name: \"pwr\" " + on_off("sleep", "HSLP") + "}\n";
    text += "intent { name: \"cold\" " + on_off("mode", "FREEZE") + "}\n";
    const char* const prc_symbols[] = {"FREEZE_RAM", "LUTRAM", "LUTRAM_PREV", "LATCHOFF",   "PRECFG",
                                       "POWERDOWN",  "FREEZE_ROWCLK", "BYPASS", "BYPASS_HIGH"};
    text += "intent { name: \"prc\" " + on_off("frz", "FREEZE");
    for (int i = 0; i < 9; ++i) text += on_off(("s" + std::to_string(i)).c_str(), prc_symbols[i]);
    text += "}\n";
    text += "intent { name: \"prc3\" " + on_off("frz", "FREEZE") + "}\n";
    text += "intent { name: \"lnd\" " + on_off("lend", "", "LENT") + "}\n";
    text += "intent { name: \"ram\" attribute { name: \"ram_mode\" kind: ENUMERATION value { name: \"off\" } "
            "value { name: \"on\" } } }\n";
    for (const char* i : {"pwr_0", "pwr_1", "pwr_2", "pwr_3", "cold_0", "prc_0", "prc3_0", "lnd_0", "lnd_1", "ram_0",
                          "ram_1", "ghost_0"}) {
        std::string type(i, std::string(i).rfind('_'));
        if (type == "ghost") type = "pwr";
        text += "instance { name: \"CORE_0_0." + std::string(i) + "\" type: \"" + type + "\" }\n";
    }
    return text + "instance { name: \"CORE_0_0\" type: \"pwr\" }\n";
}

int region_count(const DBCM_DESIGN& design, bool asd)
{
    const DBCM_REGIONS* set = asd ? design.chip.get_asd_regions() : design.chip.get_pr_regions();
    return set ? set->get_nregions() : 0;
}

// A design of the region sets given (PR unless `asd`) on the device of a
// family, its partitions, the regions over listener masks, the analyzer
// and the region BCM bits (read with the design's fitter bundle).
struct WORLD {
    WORLD(const std::string& family, const std::string& sets, bool asd = false)
        : db(make_db(family)),
          design(parse_design(design_head() + sets)),
          world(*db, "one", region_count(*design, asd)),
          is_asd(asd)
    {
        DBCM_BUNDLE_SINGLETON::set_bundle(&design->bundle);
        ASM2_PROJECT_REVISION_INFO info;
        info.base_revisions.resize(static_cast<std::size_t>(region_count(*design, asd)));
        if (asd) {
            asd_partitions.reset(dynamic_cast<ASM2_IASD_PARTITIONS*>(
                bitforge_create_ipartitions(*design->chip.get_asd_regions(), ASM2_IPARTITIONS::ASD, info)));
            asd_regions.reset(asm2_asd_regions_new(*world.device, world.masks, *asd_partitions));
            analyzer.reset(asm2_asd_regions_analyzer_new(*asd_regions, analyzer_debug, ""));
        } else {
            pr_partitions.reset(dynamic_cast<ASM2_IPR_PARTITIONS*>(
                bitforge_create_ipartitions(*design->chip.get_pr_regions(), ASM2_IPARTITIONS::PR, info)));
            pr_regions.reset(asm2_pr_regions_new(*world.device, world.masks, *pr_partitions));
            analyzer.reset(asm2_pr_masks_analyzer_new(*world.instance, *pr_regions, analyzer_debug, ""));
        }
    }
    ~WORLD() { DBCM_BUNDLE_SINGLETON::set_bundle(nullptr); }

    // Region BCM bits of this run (debug lines cleared afterwards).
    void make_bits()
    {
        bits.reset(asm2_regions_bcm_bits_new(design->device, *world.instance, is_asd ? 1 : 0));
        msg_clear_recorded();
    }
    void assemble()
    {
        if (!bits) make_bits();
        if (is_asd) {
            std::unique_ptr<ASM2_IREGIONS_BCM_ASSEMBLE> asd_pass(asm2_asd_bcm_assemble_new(*world.instance, *bits));
            asd_pass->assemble(*asd_partitions, *asd_regions, *analyzer);
        } else {
            pr_pass().assemble(*pr_partitions, *pr_regions, *analyzer);
        }
    }
    void assemble_pr_masks()
    {
        if (!bits) make_bits();
        pr_pass().assemble_pr_masks(*pr_partitions, *pr_regions);
    }
    ASM2_IREGIONS_BCM_PR_ASSEMBLE& pr_pass()
    {
        if (!pass) pass.reset(asm2_pr_bcm_assemble_new(*world.instance, *bits));
        return *pass;
    }

    ASMMDB_SYMBOL sym(const std::string& name) const { return db->get_symbols()->get_symbol(name.c_str()); }
    // The position of a bit of block CORE_0_0.<block>.
    ASMMDB_TYPE_DPOS at(const std::string& block, const std::string& bit) const
    {
        return world.device->get_type()
            .get_type_sector(IASMMDB::CORE, 0, 0, ASMMDB_SYMBOL())
            ->get_position(sym("CORE_0_0." + block).get_id(), sym(bit).get_id());
    }
    // Marks bits of a block as region r's in the listener's masks.
    void own(int r, const std::string& block, const L& bits_of_block)
    {
        for (const std::string& bit : bits_of_block) world.own(r, 0, 0, at(block, bit));
    }
    bool holds(int r, const std::string& block, const std::string& bit)
    {
        return world.mask(r, 0, 0, CRAM).get_bit(at(block, bit));
    }
    int cram_bits(int r) { return regions_test::count_set_bits(world.mask(r, 0, 0, CRAM)); }
    // The set bits of PR mask `type` of PR region r.
    int pr_mask_bits(int r, int type)
    {
        return regions_test::count_set_bits(*pr_regions->get_pr_region(r)->get_pr_sector(0, 0)->get_pr_mask(type));
    }
    bool pr_mask_bit(int r, int type, const std::string& block, const std::string& bit)
    {
        return pr_regions->get_pr_region(r)->get_pr_sector(0, 0)->is_mask_bit_set(type, at(block, bit));
    }

    std::unique_ptr<ASMMDB_ITYPE_FACTORY> db;
    std::unique_ptr<DBCM_DESIGN> design;
    DEVICE_WORLD world;
    bool is_asd;
    std::unique_ptr<ASM2_IPR_PARTITIONS> pr_partitions;
    std::unique_ptr<ASM2_PR_REGIONS> pr_regions;
    std::unique_ptr<ASM2_IASD_PARTITIONS> asd_partitions;
    std::unique_ptr<ASM2_IASD_REGIONS> asd_regions;
    std::ostringstream analyzer_debug;
    std::unique_ptr<ASM2_IREGIONS_ANALYZER> analyzer;
    std::unique_ptr<ASM2_IREGIONS_BCM_BITS> bits;
    std::unique_ptr<ASM2_IREGIONS_BCM_PR_ASSEMBLE> pass;
};

const L kHslp = {"h0", "h1", "h2", "h3"};

// A region set whose region `short_region` clears one bit fewer than asked
// and whose region `missing` is absent (null).
class REGIONS_DOUBLE final : public ASM2_IREGIONS {
public:
    class SECTOR final : public ASM2_IREGION_SECTOR {
    public:
        explicit SECTOR(ASM2_IREGION_SECTOR& inner) : m_inner(inner) {}
        const ASMMDB_ITYPE_SECTOR* get_type_sector() const override { return m_inner.get_type_sector(); }
        bool is_bit_set(ASMMDB_TYPE_DPOS p) const override { return m_inner.is_bit_set(p); }
        void set_bit(ASMMDB_TYPE_DPOS p, bool value) override { m_inner.set_bit(p, value); }
        int set_block_bits(ASMMDB_SYMBOL uid, const std::vector<ASMMDB_SYMBOL>& bits, bool value) override
        {
            const int n = m_inner.set_block_bits(uid, bits, value);
            return value ? n : n - 1;
        }
        ASMM_IMASK* get_mask(std::uint32_t nspace) const override { return m_inner.get_mask(nspace); }

    private:
        ASM2_IREGION_SECTOR& m_inner;
    };
    class REGION final : public ASM2_IREGION {
    public:
        explicit REGION(ASM2_IREGION& inner) : m_inner(inner), m_sector(*inner.get_sector(IASMMDB::CORE, 0, 0)) {}
        const ASMMDB_ITYPE_DEVICE& get_type_device() const override { return m_inner.get_type_device(); }
        ASM2_IREGION_SECTOR* get_sector(std::uint32_t, std::uint32_t, std::uint32_t) override { return &m_sector; }
        const ASM2_IREGION_SECTOR* get_sector(std::uint32_t, std::uint32_t, std::uint32_t) const override
        {
            return &m_sector;
        }
        ASM2_IREGION_CRF_ROUTING_LISTENER* get_crf_routing_listener() override
        {
            return m_inner.get_crf_routing_listener();
        }

    private:
        ASM2_IREGION& m_inner;
        SECTOR m_sector;
    };

    REGIONS_DOUBLE(ASM2_IREGIONS& inner, int short_region, int missing)
        : m_inner(inner), m_short(*inner.get_region(short_region)), m_short_index(short_region), m_missing(missing)
    {
    }
    int get_nregions() const override { return m_inner.get_nregions(); }
    ASM2_IREGION* get_region(int i) const override
    {
        if (i == m_missing) return nullptr;
        return i == m_short_index ? &m_short : m_inner.get_region(i);
    }

private:
    ASM2_IREGIONS& m_inner;
    mutable REGION m_short;
    int m_short_index;
    int m_missing;
};

class RegionsBcmAssemble : public ::testing::Test {
protected:
    void SetUp() override
    {
        asm2_regions_vdebug().set_enabled(false);
        msg_clear_recorded();
    }
    void TearDown() override { asm2_regions_vdebug().set_enabled(false); }
};

// ---------------------------------------------------------------- Brenic power tiles

// p1 lists its own tile (skipped), a tile of no partition (set), tiles of
// root and p2 (moved), a tile type without HSLP bits and a name the
// database lacks (both skipped).
const char* const kBrenicTiles = R"(pr_regions {
  region { name: "root" block: "CORE_0_0.pwr_2" }
  region { name: "p1" block: "CORE_0_0.pwr_0"
    power_tile: "CORE_0_0.pwr_0" power_tile: "CORE_0_0.pwr_1" power_tile: "CORE_0_0.pwr_2"
    power_tile: "CORE_0_0.cold_0" power_tile: "CORE_0_0.ghost_0" power_tile: "CORE_0_0.pwr_3" }
  region { name: "p2" block: "CORE_0_0.pwr_3" block: "CORE_0_0.ram_0" }
})";

TEST_F(RegionsBcmAssemble, BrenicPowerTilesMoveTheirHslpBits)
{
    for (bool debugging : {false, true}) {
        SCOPED_TRACE(debugging);
        WORLD w("brenic", kBrenicTiles);
        w.own(0, "pwr_2", kHslp);
        w.own(1, "pwr_0", kHslp);
        w.own(2, "pwr_3", kHslp);
        w.world.own(2, 0, 0, ASMMDB_TYPE_DPOS::make(ERAM, 3));
        asm2_regions_vdebug().set_enabled(debugging);
        w.assemble();
        L expected = {
            "PR BCM assembler is processing power tiles for region root",
            "  set or move0 HSLP bits for 0 blocks",
            "PR BCM assembler is processing power tiles for region p1",
            "  set or move12 HSLP bits for 3 blocks",
            "PR BCM assembler is processing power tiles for region p2",
            "  set or move0 HSLP bits for 0 blocks",
        };
        if (debugging)
            expected.insert(expected.end(), {"Regions BCM assemble sets 0 CRAM bits for region root",
                                             "Regions BCM assemble sets 16 CRAM bits for region p1",
                                             "Regions BCM assemble sets 0 CRAM bits for region p2",
                                             "Regions BCM assemble sets 1 ERAM bits for region p2"});
        EXPECT_EQ(debug_lines(), expected);
        EXPECT_EQ(w.cram_bits(0), 0);
        EXPECT_EQ(w.cram_bits(1), 16);
        EXPECT_EQ(w.cram_bits(2), 0);
        for (const char* tile : {"pwr_0", "pwr_1", "pwr_2", "pwr_3"})
            for (const std::string& bit : kHslp) EXPECT_TRUE(w.holds(1, tile, bit)) << tile << " " << bit;
        EXPECT_FALSE(w.holds(1, "cold_0", "c0"));
    }
}

TEST_F(RegionsBcmAssemble, BrenicPowerTileErrors)
{
    {
        // The owner clears fewer bits than were set.
        WORLD w("brenic", kBrenicTiles);
        w.make_bits();
        REGIONS_DOUBLE regions(*w.pr_regions, 2, -1);
        std::unique_ptr<ASM2_IREGIONS_BCM_PR_ASSEMBLE> pass(asm2_pr_bcm_assemble_new(*w.world.instance, *w.bits));
        EXPECT_INTERNAL_ERROR(pass->assemble(*w.pr_partitions, regions, *w.analyzer),
                              "num_bits_clear == num_bits_set");
    }
    {
        // Region p1 is missing.
        WORLD w("brenic", kBrenicTiles);
        w.make_bits();
        REGIONS_DOUBLE regions(*w.pr_regions, 0, 1);
        std::unique_ptr<ASM2_IREGIONS_BCM_PR_ASSEMBLE> pass(asm2_pr_bcm_assemble_new(*w.world.instance, *w.bits));
        EXPECT_INTERNAL_ERROR(pass->assemble(*w.pr_partitions, regions, *w.analyzer), "to");
    }
    {
        // A tile that names the sector, not a block.
        WORLD w("brenic", R"(pr_regions { region { name: "root" } region { name: "p1" power_tile: "CORE_0_0" } })");
        EXPECT_INTERNAL_ERROR(w.assemble(),
                              "Not able to retrieve a valid block index from ASMMDB_TYPE_PBLOCKS given UID CORE_0_0");
    }
}

// ASD: every listed tile adds its HSLP bits to the region, its own region's
// tiles included, and nothing is cleared.
TEST_F(RegionsBcmAssemble, BrenicAsdPowerTilesAddHslpBits)
{
    WORLD w("brenic", R"(asd_regions {
  region { name: "root" block: "CORE_0_0.pwr_1" power_tile: "CORE_0_0.pwr_0" }
  region { name: "7" block: "CORE_0_0.pwr_1"
    power_tile: "CORE_0_0.pwr_1" power_tile: "CORE_0_0.cold_0" power_tile: "CORE_0_0.ghost_0"
    power_tile: "CORE_0_0.pwr_0" }
})",
            true);
    w.own(0, "pwr_1", kHslp);
    w.assemble();
    const L expected = {
        "ASD BCM assembler is processing power tiles for ASD region 0",
        "  set 4 additional HSLP bits from 1 blocks",
        "ASD BCM assembler is processing power tiles for ASD region 7",
        "  set 8 additional HSLP bits from 2 blocks",
    };
    EXPECT_EQ(debug_lines(), expected);
    EXPECT_EQ(w.cram_bits(0), 8);
    EXPECT_EQ(w.cram_bits(1), 8);
    for (const std::string& bit : kHslp) {
        EXPECT_TRUE(w.holds(0, "pwr_0", bit));
        EXPECT_TRUE(w.holds(0, "pwr_1", bit));
        EXPECT_TRUE(w.holds(1, "pwr_0", bit));
        EXPECT_TRUE(w.holds(1, "pwr_1", bit));
    }

    // The ASD form needs ASD partitions.
    WORLD pr("brenic", kBrenicTiles);
    pr.bits.reset(asm2_regions_bcm_bits_new(pr.design->device, *pr.world.instance, 1));
    std::unique_ptr<ASM2_IREGIONS_BCM_ASSEMBLE> pass(asm2_asd_bcm_assemble_new(*pr.world.instance, *pr.bits));
    EXPECT_INTERNAL_ERROR(pass->assemble(*pr.pr_partitions, *pr.pr_regions, *pr.analyzer),
                          "ASD BCM assembler needs ASD partitions");
}

// The factories choose by the exact family name.
TEST_F(RegionsBcmAssemble, FactoriesPickTheFormByFamily)
{
    const struct {
        const char* family;
        const char* pr_line;
    } cases[] = {
        {"brenic", "PR BCM assembler is processing power tiles for region root"},
        {"brenic2", "Regions BCM assembler sets 0 borrowed bits from 0 blocks for region root"},
        {"varlo", "Regions BCM assembler sets 0 borrowed bits from 0 blocks for region root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        WORLD w(c.family, R"(pr_regions { region { name: "root" } })");
        w.assemble();
        EXPECT_EQ(debug_lines().at(0), c.pr_line);
        WORLD asd(c.family, R"(asd_regions { region { name: "root" } })", true);
        asd.assemble();
        const L lines = debug_lines();
        if (std::string(c.family) == "brenic")
            EXPECT_EQ(lines.at(0), "ASD BCM assembler is processing power tiles for ASD region 0");
        else
            EXPECT_EQ(lines, (L{"Regions BCM assembler sets 0 borrowed bits from 0 blocks for region root"}));
    }
}

// ---------------------------------------------------------------- Brenic PR masks

TEST_F(RegionsBcmAssemble, BrenicPrMasks)
{
    // The ERAM-init list holds ram_1 (of root) before ram_0, and prc_0.
    WORLD w("brenic", R"(pr_regions {
  region { name: "root" block: "CORE_0_0.ram_1" block: "CORE_0_0.prc3_0" }
  region { name: "p1" block: "CORE_0_0.prc_0" block: "CORE_0_0.ram_0" block: "CORE_0_0.lnd_0" }
  eram_init_block: "CORE_0_0.ram_1" eram_init_block: "CORE_0_0.prc_0" eram_init_block: "CORE_0_0.ram_0"
})");
    w.own(0, "prc3_0", {"f0", "f1", "f2"});
    w.own(1, "prc_0", {"f0", "f1", "f2", "f3", "f4", "g0", "g1", "g2", "g3", "g4", "g5", "g6", "g7", "g8"});
    w.assemble_pr_masks();
    const L expected = {
        "PR BCM assembler is generating PR masks for region p1 - 3 blocks",
        "  set 8 initialized ERAM bits for 2 blocks",
        "Missing pr-related bits for block type: ram",
        "Missing pr-related bits for block type: lnd",
        "  set 5 FREEZE bits for 1 blocks",
        "  set 1 FREEZE_RAM bits for 1 blocks",
        "  set 1 LUTRAM bits for 1 blocks",
        "  set 1 LUTRAM_PREV bits for 1 blocks",
    };
    EXPECT_EQ(debug_lines(), expected);
    EXPECT_EQ(w.pr_mask_bits(1, ASM2_PR_MASK_INIT_RAM), 8);
    EXPECT_EQ(w.pr_mask_bits(1, ASM2_PR_MASK_FREEZE), 5);
    EXPECT_TRUE(w.pr_mask_bit(1, ASM2_PR_MASK_FREEZE_RAM, "prc_0", "g0"));
    EXPECT_TRUE(w.pr_mask_bit(1, ASM2_PR_MASK_LUTRAM, "prc_0", "g1"));
    EXPECT_TRUE(w.pr_mask_bit(1, ASM2_PR_MASK_LUTRAM_PREV, "prc_0", "g2"));
    EXPECT_EQ(w.pr_mask_bits(1, ASM2_PR_MASK_BYPASS), 0);
    // A definite value needs every bit in the region already.
    WORLD missing("brenic", R"(pr_regions { region { name: "root" } region { name: "p1" block: "CORE_0_0.prc3_0" } })");
    EXPECT_INTERNAL_ERROR(missing.assemble_pr_masks(), "get_bit(bit_dpos)");
}

// ---------------------------------------------------------------- the other families

// root: cold_0 borrows from lnd_1, both of root. p1: pwr_1 borrows from
// lnd_0, both of p1; prc_0 is also a routing block. p2: prc3_0. The
// ERAM-init list holds ram_1 (root) and ram_0 (p1).
const char* const kBorrowing = R"(
lender { block: "CORE_0_0.cold_0" lender: "CORE_0_0.lnd_1" }
lender { block: "CORE_0_0.pwr_1" lender: "CORE_0_0.lnd_0" }
pr_regions {
  region { name: "root" block: "CORE_0_0.pwr_0" block: "CORE_0_0.cold_0" block: "CORE_0_0.lnd_1"
    block: "CORE_0_0.ram_1" }
  region { name: "p1" block: "CORE_0_0.prc_0" block: "CORE_0_0.ram_0" block: "CORE_0_0.lnd_0"
    block: "CORE_0_0.pwr_1" routing_block { instance: "CORE_0_0.prc_0" } }
  region { name: "p2" block: "CORE_0_0.prc3_0" }
  eram_init_block: "CORE_0_0.ram_1" eram_init_block: "CORE_0_0.ram_0"
})";

// The bits of prc_0 that its blocks set, all but BYPASS_HIGH's g8.
const L kPrcBits = {"f0", "f1", "f2", "f3", "f4", "g0", "g1", "g2", "g3", "g4", "g5", "g6", "g7"};

TEST_F(RegionsBcmAssemble, BorrowedBitsJoinTheBorrowingRegion)
{
    WORLD w("varlo", kBorrowing);
    w.own(1, "prc_0", kPrcBits);
    w.own(2, "prc3_0", {"f0", "f1", "f2"});
    w.world.own(2, 0, 0, ASMMDB_TYPE_DPOS::make(ERAM, 1));
    asm2_regions_vdebug().set_enabled(true);
    w.assemble();
    const L expected = {
        "Regions BCM assembler sets 2 borrowed bits from 1 blocks for region root",
        "Regions BCM assembler sets 2 borrowed bits from 1 blocks for region p1",
        "Regions BCM assembler sets 0 borrowed bits from 0 blocks for region p2",
        "Regions BCM assemble sets 2 CRAM bits for region root",
        "Regions BCM assemble sets 15 CRAM bits for region p1",
        "Regions BCM assemble sets 3 CRAM bits for region p2",
        "Regions BCM assemble sets 1 ERAM bits for region p2",
    };
    EXPECT_EQ(debug_lines(), expected);
    EXPECT_TRUE(w.holds(0, "lnd_1", "k0"));
    EXPECT_TRUE(w.holds(0, "lnd_1", "k1"));
    EXPECT_TRUE(w.holds(1, "lnd_0", "k0"));
    EXPECT_FALSE(w.holds(0, "lnd_0", "k0"));
}

TEST_F(RegionsBcmAssemble, BorrowedBitsWithoutLentViewOrWithUnknownLenders)
{
    {
        WORLD w("varlo", kBorrowing);
        DBCM_BUNDLE_SINGLETON::set_bundle(nullptr);
        w.assemble();
        EXPECT_TRUE(debug_lines().empty());
        EXPECT_EQ(w.cram_bits(0), 0);
    }
    const struct {
        const char* lender;
        const char* error;
    } cases[] = {
        {"CORE_0_0.ghost_0", "block_uid.is_not_null()"},
        {"CORE_0_0", "Not able to retrieve a valid block index from ASMMDB_TYPE_PBLOCKS given UID CORE_0_0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lender);
        WORLD w("varlo", std::string("lender { block: \"CORE_0_0.pwr_1\" lender: \"") + c.lender +
                             "\" }\npr_regions { region { name: \"root\" block: \"CORE_0_0.pwr_1\" } }");
        EXPECT_INTERNAL_ERROR(w.assemble(), c.error);
    }
}

// Varlo carries every PR mask type: block bits (definite) for the first
// list, routing-block bits (weak: only those of the region) for the second,
// lent bits for BYPASS and BYPASS_HIGH; the per-symbol counts run over the
// regions. The static region gets no PR masks.
TEST_F(RegionsBcmAssemble, PrMasksOfTheOtherFamilies)
{
    WORLD w("varlo", kBorrowing);
    w.own(1, "prc_0", kPrcBits);
    w.own(2, "prc3_0", {"f0", "f1", "f2"});
    w.assemble();
    debug_lines();
    w.assemble_pr_masks();
    const L region_1 = {
        "PR BCM assembler is generating PR masks for region p1 - 4 blocks",
        "  set 8 initialized ERAM bits for 1 blocks",
        "Missing pr-related bits for block type: ram",
        "Missing pr-related bits for block type: lnd",
        "  set 5 FREEZE bits for 1 blocks",
        "  set 1 LUTRAM bits for 1 blocks",
        "  set 1 LATCHOFF bits for 1 blocks",
        "  set 1 PRECFG bits for 1 blocks",
        "  set 1 FREEZE_RAM bits for 1 blocks",
        "  set 1 POWERDOWN bits for 1 blocks",
        "  set 1 FREEZE_ROWCLK bits for 1 blocks",
        "  set 1 BYPASS bits for 1 blocks",
        "  set 0 BYPASS_HIGH bits for 0 blocks",
        "  set 2 borrowed BYPASS bits from 1 blocks",
    };
    const L region_2 = {
        "PR BCM assembler is generating PR masks for region p2 - 1 blocks",
        "  set 0 initialized ERAM bits for 0 blocks",
        "  set 8 FREEZE bits for 2 blocks",
        "  set 1 LUTRAM bits for 1 blocks",
        "  set 1 LATCHOFF bits for 1 blocks",
        "  set 1 PRECFG bits for 1 blocks",
        "  set 1 FREEZE_RAM bits for 1 blocks",
        "  set 1 POWERDOWN bits for 1 blocks",
        "  set 1 FREEZE_ROWCLK bits for 1 blocks",
        "  set 1 BYPASS bits for 1 blocks",
        "  set 0 BYPASS_HIGH bits for 0 blocks",
        "  set 0 borrowed BYPASS bits from 0 blocks",
    };
    L expected = region_1;
    expected.insert(expected.end(), region_2.begin(), region_2.end());
    EXPECT_EQ(debug_lines(), expected);

    EXPECT_EQ(w.pr_mask_bits(1, ASM2_PR_MASK_INIT_RAM), 8);
    EXPECT_EQ(w.pr_mask_bits(1, ASM2_PR_MASK_FREEZE), 5);
    EXPECT_EQ(w.pr_mask_bits(2, ASM2_PR_MASK_FREEZE), 3);
    EXPECT_TRUE(w.pr_mask_bit(1, ASM2_PR_MASK_RAM_POWER, "prc_0", "g5"));
    // BYPASS: the routing block's g7 and the lent k0, k1; BYPASS_HIGH the
    // lent bits only (g8 lies outside the region).
    EXPECT_EQ(w.pr_mask_bits(1, ASM2_PR_MASK_BYPASS), 3);
    EXPECT_EQ(w.pr_mask_bits(1, ASM2_PR_MASK_BYPASS_HIGH), 2);
    EXPECT_TRUE(w.pr_mask_bit(1, ASM2_PR_MASK_BYPASS_HIGH, "lnd_0", "k1"));
    EXPECT_THROW(w.pr_regions->get_pr_region(0)->get_pr_sector(0, 0)->get_pr_mask(ASM2_PR_MASK_FREEZE),
                 std::out_of_range);
}

// A family whose regions carry only the initialised-ERAM mask: no
// per-symbol lines; the BYPASS line (with a lent view) reads 0 bits.
TEST_F(RegionsBcmAssemble, PrMasksOfAnInitRamOnlyFamily)
{
    for (bool lent_view : {true, false}) {
        SCOPED_TRACE(lent_view);
        WORLD w("teskar", kBorrowing);
        w.own(1, "prc_0", kPrcBits);
        w.own(2, "prc3_0", {"f0", "f1", "f2"});
        if (!lent_view) DBCM_BUNDLE_SINGLETON::set_bundle(nullptr);
        w.assemble();
        debug_lines();
        w.assemble_pr_masks();
        L expected = {"PR BCM assembler is generating PR masks for region p1 - 4 blocks",
                      "  set 8 initialized ERAM bits for 1 blocks"};
        if (lent_view) expected.emplace_back("  set 0 borrowed BYPASS bits from 1 blocks");
        expected.insert(expected.end(), {"PR BCM assembler is generating PR masks for region p2 - 1 blocks",
                                         "  set 0 initialized ERAM bits for 0 blocks"});
        if (lent_view) expected.emplace_back("  set 0 borrowed BYPASS bits from 0 blocks");
        EXPECT_EQ(debug_lines(), expected);
    }
}

// A set of the static region alone: no PR region 1 to read the mask kinds
// of, so no PR masks and no output, in both forms.
TEST_F(RegionsBcmAssemble, StaticOnlySetHasNoPrMasks)
{
    for (const char* family : {"varlo", "brenic"}) {
        SCOPED_TRACE(family);
        WORLD w(family, R"(pr_regions { region { name: "root" block: "CORE_0_0.prc_0" } eram_init_block: "CORE_0_0.ram_0" })");
        w.assemble_pr_masks();
        EXPECT_TRUE(debug_lines().empty());
    }
}

}  // namespace
