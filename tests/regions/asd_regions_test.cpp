// The ASD region set over builder-made devices and the sample VX100 (a
// 2 x 2 core grid), with listener masks of the regions and ASD partitions
// read from inline designs: the class per family, region ids, the counts
// that must agree, the CRAM-only region sectors and the routing listener of
// a single-sector device.
#include "bitforge/asm2_type_device.h"
#include "bitforge/dbcm_fixture.h"
#include "bitforge/regions/asm2_asd_assemble.h"
#include "bitforge/regions/asm2_partitions.h"
#include "bitforge/stub_device.h"
#include "pathworks/pathworks.h"
#include "regions/regions_fixture.h"
#include "typevault/asmmdb_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using regions_test::DEVICE_WORLD;

ASMMDB_TYPE_DPOS pos(std::uint32_t nspace, std::uint32_t flat) { return ASMMDB_TYPE_DPOS::make(nspace, flat); }

// Block type "lab" with CRAM bits c0 (data 0, address 0) and c1 (data 1,
// address 0); sector type "core" (CRAM 4 data bits by 8 addresses, ERAM 2
// by 4, HIPI 2 by 2) with lab_0 at addresses 0-1, data 0-1. Device "one":
// one core sector; "wide": core sectors at (0, 0) and (1, 0); "hole": a
// 1 x 2 grid whose (0, 0) has no sector.
std::unique_ptr<ASMMDB_ITYPE_FACTORY> make_db(const std::string& family)
{
    ASMMDB_BUILDER b(family);
    b.block_type("lab").bit_at("c0", IASMMDB::CRAM, 0, 0).bit_at("c1", IASMMDB::CRAM, 1, 0);
    auto core = b.sector_type("core", IASMMDB::CORE);
    core.nspace_2d(IASMMDB::CRAM, 4, 8).nspace_2d(IASMMDB::ERAM, 2, 4).nspace_2d(IASMMDB::HIPI, 2, 2);
    core.pblock("lab_0", "lab").area_2d(IASMMDB::CRAM, 0, 2, 0, 2);
    b.device("one").sector(IASMMDB::CORE, 0, 0, "core");
    b.device("wide").sector(IASMMDB::CORE, 0, 0, "core").sector(IASMMDB::CORE, 1, 0, "core");
    b.device("hole").sector(IASMMDB::CORE, 0, 1, "core").grid(IASMMDB::CORE, 1, 2);
    return std::unique_ptr<ASMMDB_ITYPE_FACTORY>(b.build());
}

// ASD partitions of an inline design whose ASD regions have these names.
struct ASD_PARTITIONS {
    explicit ASD_PARTITIONS(const std::vector<std::string>& names)
    {
        std::string text = "device: \"VX100\" part: \"VX100F25A1\" intents_from: \"varlo_intents.design\"\n"
                           "asd_regions {";
        for (const std::string& n : names) text += " region { name: \"" + n + "\" }";
        design = parse_design(text + " }\n");
        ASM2_PROJECT_REVISION_INFO info;
        partitions.reset(dynamic_cast<ASM2_IASD_PARTITIONS*>(
            bitforge_create_ipartitions(*design->chip.get_asd_regions(), ASM2_IPARTITIONS::ASD, info)));
    }
    std::unique_ptr<DBCM_DESIGN> design;
    std::unique_ptr<ASM2_IASD_PARTITIONS> partitions;
};

// A type device that answers nothing.
class TYPE_DEVICE_STUB final : public ASM2_ITYPE_DEVICE {
public:
    const std::string& get_part_name() const override { unused(); }
    const std::string& get_device_name() const override { unused(); }
    const std::string& get_icd_device() const override { unused(); }
    const std::string& get_icd_version() const override { unused(); }
    const std::string& get_family() const override { unused(); }
    const ASM2_NSPACES& get_core_nspaces() const override { unused(); }
    void get_core_nspaces(ASM2_NSPACES&) const override { unused(); }
    ASM2_IDEVICE* create_device() override { unused(); }
    void on_assembled() override { unused(); }

private:
    [[noreturn]] static void unused() { throw std::logic_error("a type-device operation this test does not expect"); }
};

struct ASD_WORLD {
    ASD_WORLD(ASMMDB_ITYPE_FACTORY& factory, const char* device, const std::vector<std::string>& names)
        : world(factory, device, static_cast<int>(names.size())), partitions(names)
    {
    }
    ASM2_IASD_REGIONS& make()
    {
        regions.reset(asm2_asd_regions_new(*world.device, world.masks, *partitions.partitions));
        return *regions;
    }
    DEVICE_WORLD world;
    ASD_PARTITIONS partitions;
    std::unique_ptr<ASM2_IASD_REGIONS> regions;
};

}  // namespace

TEST(AsdRegions, ClassPerFamilyAndRegionIds)
{
    for (const char* family : {"brenic", "varlo", "teskar"}) {
        SCOPED_TRACE(family);
        auto db = make_db(family);
        ASD_WORLD w(*db, "one", {"root", "1", "7"});
        ASM2_IASD_REGIONS& regions = w.make();
        EXPECT_NE(dynamic_cast<ASM2_ASD_REGIONS*>(&regions), nullptr);
        EXPECT_EQ(dynamic_cast<ASM2_ASD_REGIONS2*>(&regions) != nullptr, std::string(family) != "brenic");
        ASSERT_EQ(regions.get_nregions(), 3);
        std::vector<int> ids;
        for (int i = 0; i < 3; ++i) {
            ids.push_back(regions.get_asd_region(i)->get_region_id());
            EXPECT_EQ(regions.get_region(i), regions.get_asd_region(i));
            EXPECT_EQ(&regions.get_region(i)->get_type_device(), &w.world.device->get_type());
        }
        EXPECT_EQ(ids, (std::vector<int>{0, 1, 7}));
        EXPECT_THROW(regions.get_region(3), std::out_of_range);
        EXPECT_THROW(regions.get_asd_region(-1), std::out_of_range);
    }
}

TEST(AsdRegions, RegionCountsMustAgree)
{
    auto db = make_db("varlo");
    DEVICE_WORLD three(*db, "one", 3);
    ASD_PARTITIONS two({"root", "1"});
    EXPECT_INTERNAL_ERROR(asm2_asd_regions_new(*three.device, three.masks, *two.partitions),
                          "DWORD(n_regions) == m_regions.size()");
    DEVICE_WORLD none(*db, "one", 0);
    ASD_PARTITIONS empty({});
    ASSERT_EQ(empty.partitions->get_nregions(), 0);
    EXPECT_INTERNAL_ERROR(asm2_asd_regions_new(*none.device, none.masks, *empty.partitions), "n_regions");
}

// Each region sector pairs the sector's type with the region's CRAM mask
// of the listener; only CRAM is known, HIPI bits are dropped.
TEST(AsdRegions, SectorsKnowOnlyCram)
{
    auto db = make_db("varlo");
    ASD_WORLD w(*db, "wide", {"root", "3"});
    ASM2_IASD_REGIONS& regions = w.make();
    ASM2_IREGION& region = *regions.get_region(1);
    ASM2_IREGION_SECTOR& sector = *region.get_sector(IASMMDB::CORE, 1, 0);
    EXPECT_EQ(sector.get_type_sector(), w.world.device->get_sector(IASMMDB::CORE, 1, 0, {}).get_sector_type());
    EXPECT_EQ(sector.get_mask(IASMMDB::CRAM), &w.world.mask(1, 1, 0, IASMMDB::CRAM));

    sector.set_bit(pos(IASMMDB::CRAM, 9), true);
    EXPECT_TRUE(w.world.mask(1, 1, 0, IASMMDB::CRAM).get_bit(pos(IASMMDB::CRAM, 9)));
    EXPECT_FALSE(w.world.mask(0, 1, 0, IASMMDB::CRAM).get_bit(pos(IASMMDB::CRAM, 9)));
    EXPECT_TRUE(sector.is_bit_set(pos(IASMMDB::CRAM, 9)));
    sector.set_bit(pos(IASMMDB::CRAM, 9), false);
    EXPECT_FALSE(sector.is_bit_set(pos(IASMMDB::CRAM, 9)));

    sector.set_bit(pos(IASMMDB::HIPI, 1), true);
    EXPECT_FALSE(w.world.mask(1, 1, 0, IASMMDB::HIPI).get_bit(pos(IASMMDB::HIPI, 1)));
    EXPECT_INTERNAL_ERROR(sector.set_bit(pos(IASMMDB::ERAM, 1), true), "Unsupported ASD Mask nspace = ERAM");
    EXPECT_INTERNAL_ERROR(sector.is_bit_set(pos(IASMMDB::HIPI, 1)), "Unsupported ASD Mask nspace = HIPI");
    EXPECT_INTERNAL_ERROR(sector.get_mask(IASMMDB::ERAM), "Unsupported ASD Mask nspace = 4");

    const ASMMDB_SYMBOLS& symbols = *db->get_symbols();
    const ASMMDB_SYMBOL lab = symbols.get_symbol("lab_0");
    EXPECT_EQ(sector.set_block_bits(lab, {}, true), 0);
    EXPECT_EQ(regions_test::count_set_bits(w.world.mask(1, 1, 0, IASMMDB::CRAM)), 0);
    EXPECT_EQ(sector.set_block_bits(lab, {symbols.get_symbol("c0"), symbols.get_symbol("c1")}, true), 2);
    EXPECT_TRUE(sector.is_bit_set(pos(IASMMDB::CRAM, 0)));
    EXPECT_TRUE(sector.is_bit_set(pos(IASMMDB::CRAM, 8)));  // data 1, address 0
    EXPECT_EQ(regions_test::count_set_bits(w.world.mask(1, 1, 0, IASMMDB::CRAM)), 2);

    EXPECT_INTERNAL_ERROR(region.get_sector(IASMMDB::IO, 0, 0), "Unsupported sector type = 2");
    const ASM2_IREGION& read_only = region;
    EXPECT_INTERNAL_ERROR(read_only.get_sector(IASMMDB::HSSI, 0, 0), "Unsupported sector type = 1");
    EXPECT_THROW(region.get_sector(IASMMDB::CORE, 2, 0), std::out_of_range);
    EXPECT_THROW(read_only.get_sector(IASMMDB::CORE, 0, 1), std::out_of_range);
}

// The routing listener addresses the CRAM of the single core sector by
// flat address; a grid of two rows, or a sector without a type, is an
// internal error, and the PR-mask variants never apply.
TEST(AsdRegions, RoutingListenerOfASingleSector)
{
    auto db = make_db("brenic");
    ASD_WORLD one(*db, "one", {"root", "2"});
    ASM2_IREGION& region = *one.make().get_region(1);
    ASM2_IREGION_CRF_ROUTING_LISTENER& listener = *region.get_crf_routing_listener();
    EXPECT_EQ(&listener, dynamic_cast<ASM2_IREGION_CRF_ROUTING_LISTENER*>(&region));
    listener.set_bit_routing(21, true);
    EXPECT_TRUE(one.world.mask(1, 0, 0, IASMMDB::CRAM).get_bit(pos(IASMMDB::CRAM, 21)));
    EXPECT_TRUE(listener.is_bit_set_routing(21));
    EXPECT_FALSE(listener.is_bit_set_routing(20));
    EXPECT_FALSE(one.regions->get_region(0)->get_crf_routing_listener()->is_bit_set_routing(21));
    EXPECT_INTERNAL_ERROR(listener.set_mask_bit_routing(1, 21, true), "Should not reach here");
    EXPECT_INTERNAL_ERROR(listener.is_mask_bit_set_routing(1, 21), "Should not reach here");

    ASD_WORLD wide(*db, "wide", {"root"});
    ASM2_IREGION_CRF_ROUTING_LISTENER& two_rows = *wide.make().get_region(0)->get_crf_routing_listener();
    EXPECT_INTERNAL_ERROR(two_rows.is_bit_set_routing(0), "m_region_sectors.size() == 1");
    EXPECT_INTERNAL_ERROR(two_rows.set_bit_routing(0, true), "m_region_sectors.size() == 1");

    ASD_WORLD hole(*db, "hole", {"root"});
    EXPECT_INTERNAL_ERROR(hole.make().get_region(0)->get_crf_routing_listener()->set_bit_routing(0, true),
                          "&region_sector.get_type_sector() != nullptr");
}

// The sample VX100 has a 2 x 2 core grid: every record is bound.
TEST(AsdRegions, SampleGridAndStepsNotAvailable)
{
    ASD_WORLD w(vx100(), "vx100", {"root", "5"});
    ASM2_IASD_REGIONS& regions = w.make();
    for (std::uint32_t x = 0; x < 2; ++x)
        for (std::uint32_t y = 0; y < 2; ++y) {
            const ASM2_IREGION_SECTOR& s = *regions.get_region(1)->get_sector(IASMMDB::CORE, x, y);
            EXPECT_NE(s.get_type_sector(), nullptr);
            EXPECT_EQ(s.get_mask(IASMMDB::CRAM), &w.world.mask(1, x, y, IASMMDB::CRAM));
        }
    EXPECT_INTERNAL_ERROR(regions.get_region(0)->get_crf_routing_listener()->is_bit_set_routing(0),
                          "m_region_sectors.size() == 1");
    ASSERT_NE(dynamic_cast<ASM2_ASD_REGIONS2*>(&regions), nullptr);
    const TYPE_DEVICE_STUB type_device;

    auto db = make_db("brenic");
    ASD_WORLD brenic(*db, "one", {"root"});
    ASM2_IASD_REGIONS& first = brenic.make();
    first.generate_test_data(type_device, *brenic.partitions.partitions, 1);  // nothing for Brenic
}
