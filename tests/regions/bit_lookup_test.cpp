// The regions bit lookup over the sample Varlo device VX100 (a 2 x 2 core
// grid, block instances named "<sector>.<block>") and single-sector
// builder devices, with the route-info double: block, bit and attribute
// texts, routing nodes behind attributes, phantom bits, the routing-node
// search and where it finds nothing.
#include "bitforge/dbcm_fixture.h"
#include "bitforge/regions/asm2_regions_bit_lookup.h"
#include "regions/route_info_double.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

ASMMDB_TYPE_DPOS cram(std::uint32_t address, std::uint32_t data, std::uint32_t add_width)
{
    return ASMMDB_TYPE_DPOS::make_2d(IASMMDB::CRAM, address, data, add_width);
}

const ASMMDB_TYPE_SECTOR_ID kCore01(IASMMDB::CORE, 0, 1, 0);
const ASMMDB_TYPE_SECTOR_ID kCore00(IASMMDB::CORE, 0, 0, 0);

// Block type "lab" with CRAM bits c0 (data 0, address 0), driven by "mode"
// and "power", and c1 (data 1, address 0), driven by none; one sector type
// "core" (CRAM 4 data bits by 8 addresses, ERAM 2 by 4) with lab_0 at
// addresses 0-1, data 0-1; device "one" with one core sector.
std::unique_ptr<ASMMDB_ITYPE_FACTORY> single_sector_db(const std::string& family)
{
    ASMMDB_BUILDER b(family);
    auto lab = b.block_type("lab");
    lab.enum_attribute("mode", {"off", "on"}).enum_attribute("power", {"low", "high"});
    lab.bit_at("c0", IASMMDB::CRAM, 0, 0).bit_at("c1", IASMMDB::CRAM, 1, 0);
    lab.map_enum("mode", {"c0"}, {{3}, {4}}).map_enum("power", {"c0"}, {{0}, {4}});
    auto core = b.sector_type("core", IASMMDB::CORE);
    core.nspace_2d(IASMMDB::CRAM, 4, 8).nspace_2d(IASMMDB::ERAM, 2, 4);
    core.pblock("lab_0", "lab").area_2d(IASMMDB::CRAM, 0, 2, 0, 2);
    b.device("one").sector(IASMMDB::CORE, 0, 0, "core");
    return std::unique_ptr<ASMMDB_ITYPE_FACTORY>(b.build());
}

struct LOOKUP {
    LOOKUP(const ASMMDB_ITYPE_FACTORY& factory, const char* device, ASM2_IROUTE_INFO* route_info)
        : lookup(asm2_regions_bit_lookup_new(factory, *factory.get_device_type(db_sym(factory, device)), route_info))
    {
    }
    std::unique_ptr<ASM2_IREGIONS_BIT_LOOKUP> lookup;
};

constexpr std::uint32_t kVxAddresses = 64;  // CRAM address count of the VX100 core sectors

}  // namespace

// lab_2 of CORE(0, 1) sits at addresses 24..35; lab_en is (data 0,
// address 0) of the block, driven by "mode" and "power"; lab_spare (data
// 3) by no attribute; no bit sits at data 2, address 5 of the block.
TEST(RegionsBitLookup, SampleBlockBitsByInstanceName)
{
    LOOKUP l(vx100(), "vx100", nullptr);
    const struct {
        ASMMDB_TYPE_DPOS position;
        const char* text;
    } cases[] = {
        {cram(24, 0, kVxAddresses), "block UID CORE_0_1.lab_2 - lab, bit lab_en of \nmode;\npower"},
        {cram(24, 3, kVxAddresses), "block UID CORE_0_1.lab_2 - lab, bit lab_spare of \n"},
        {cram(24, 2, kVxAddresses), "block UID CORE_0_1.lab_2 - lab, bit clk_inv_n of \nclk_inv"},
        {cram(29, 2, kVxAddresses), "block UID CORE_0_1.lab_2 - lab, unknown bit"},
        {cram(60, 15, kVxAddresses), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(l.lookup->describe_bit(kCore01, c.position), c.text);
    }
    // The block index form names the same block directly.
    const ASMMDB_ITYPE_SECTOR* type = vx100().get_device_type(db_sym(vx100(), "vx100"))
                                          ->get_type_sector(IASMMDB::CORE, 0, 1, ASMMDB_SYMBOL());
    ASSERT_NE(type, nullptr);
    const std::int32_t owner = type->get_pblocks().get_owner(cram(24, 0, kVxAddresses));
    EXPECT_EQ(l.lookup->describe_block_bit(kCore01, owner, cram(24, 0, kVxAddresses)),
              "block UID CORE_0_1.lab_2 - lab, bit lab_en of \nmode;\npower");
}

// With a translator every attribute is followed by its nodes; an unowned
// bit is a phantom bit and the routing graph is not searched.
TEST(RegionsBitLookup, TranslatorNodesAndPhantomBits)
{
    ROUTE_INFO_DOUBLE route;
    route.with_translator = true;
    route.add_node(5, "R4:X10Y3S0I5");
    route.add_node(6, "C2:X10Y3S0I1");
    route.add_node(9, "N9", {static_cast<std::int32_t>(60 + 15 * kVxAddresses)});
    route.translator.answers[{"CORE_0_1.lab_2", "lab", "mode"}] = {5, 6};
    LOOKUP l(vx100(), "vx100", &route);
    EXPECT_EQ(l.lookup->describe_bit(kCore01, cram(24, 0, kVxAddresses)),
              "block UID CORE_0_1.lab_2 - lab, bit lab_en of \nmode, node: R4:X10Y3S0I5, node: C2:X10Y3S0I1;\npower");
    EXPECT_EQ(route.translator.queries,
              (std::vector<VDL_TRANSLATOR_DOUBLE::KEY>{{"CORE_0_1.lab_2", "lab", "mode"},
                                                       {"CORE_0_1.lab_2", "lab", "power"}}));
    EXPECT_EQ(l.lookup->describe_bit(kCore01, cram(60, 15, kVxAddresses)), " phantom bit");
}

// A device of one sector names its blocks by their own uids; an unowned
// bit is searched for in the routing graph's bit groups (family Brenic).
TEST(RegionsBitLookup, SingleSectorDeviceAndRoutingSearch)
{
    auto db = single_sector_db("brenic");
    ROUTE_INFO_DOUBLE route;
    route.add_node(11, "N11", {3, 4});
    ROUTE_INFO_DOUBLE::NODE& n77 = route.add_node(77, "R1:X0Y0S0I77");
    n77.exclusion_groups = {2, 5};
    n77.groups[2] = {{7}};
    n77.groups[5] = {{30}, {5 + 2 * 8}};
    LOOKUP l(*db, "one", &route);
    EXPECT_EQ(l.lookup->describe_bit(kCore00, cram(0, 0, 8)), "block UID lab_0 - lab, bit c0 of \nmode;\npower");
    EXPECT_EQ(l.lookup->describe_bit(kCore00, cram(0, 1, 8)), "block UID lab_0 - lab, bit c1 of \n");
    // Address 5, data bit 2: routing address 2 x 8 + 5.
    EXPECT_EQ(l.lookup->describe_bit(kCore00, cram(5, 2, 8)), "node GID 77 - R1:X0Y0S0I77");
    EXPECT_EQ(l.lookup->describe_bit(kCore00, cram(4, 0, 8)), "node GID 11 - N11");
    EXPECT_EQ(l.lookup->describe_bit(kCore00, cram(6, 3, 8)), "node GID 77 - R1:X0Y0S0I77");
    EXPECT_EQ(l.lookup->describe_bit(kCore00, cram(6, 2, 8)), "");
    EXPECT_INTERNAL_ERROR(l.lookup->describe_bit(kCore00, ASMMDB_TYPE_DPOS::make(IASMMDB::ERAM, 1)),
                          "dpos.get_nspace().m_nspace == IASMMDB::NSPACE_TYPE::CRAM");
}

// Only the Brenic route info answers the bit-group queries: for another
// family, and without route info, the search finds nothing and describing
// never stops, whatever the namespace.
TEST(RegionsBitLookup, NoRoutingSearchWithoutBrenicRouteInfo)
{
    auto varlo = single_sector_db("varlo");
    auto brenic = single_sector_db("brenic");
    ROUTE_INFO_DOUBLE route;
    route.add_node(11, "N11", {3});
    const ASMMDB_TYPE_DPOS unowned = cram(3, 0, 8);
    const ASMMDB_TYPE_DPOS eram = ASMMDB_TYPE_DPOS::make(IASMMDB::ERAM, 1);
    LOOKUP other_family(*varlo, "one", &route);
    EXPECT_EQ(other_family.lookup->describe_bit(kCore00, unowned), "");
    EXPECT_EQ(other_family.lookup->describe_bit(kCore00, eram), "");
    LOOKUP no_route_info(*brenic, "one", nullptr);
    EXPECT_EQ(no_route_info.lookup->describe_bit(kCore00, unowned), "");
    EXPECT_EQ(no_route_info.lookup->describe_bit(kCore00, eram), "");
    LOOKUP sample(vx100(), "vx100", nullptr);
    EXPECT_EQ(sample.lookup->describe_bit(kCore01, ASMMDB_TYPE_DPOS::make(IASMMDB::ERAM, 63)), "");
}
