// The sample devices' SOF layouts agree with their assembler databases:
// every sector with sections exists there, and every section is as large
// as the namespace it holds.
#include "bitforge/asm2_util.h"
#include "common/test_support.h"
#include "sectionfile/pof_sectors.h"
#include "typevault/asmmdb.h"
#include "typevault/asmmdb_loader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The sections of the device's SOF layout that were checked against its
// assembler database, with each druvel type in a set of its own (locations
// given as (x0, x1) of HSSI sectors).
int check_layout(const std::string& dir, const std::string& name, const std::string& druvel,
                 const std::vector<std::pair<int, int>>& locations)
{
    const std::string root = FW_SAMPLE_DDB;
    std::string error;
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> types(
        asmmdb_load_type_factory(root + "/" + dir + "/" + name + "_asmm.ddb", &error));
    EXPECT_NE(types, nullptr) << error;
    if (!types) return 0;
    const ASMMDB_ITYPE_DEVICE& device = *types->get_device_type(types->get_symbols()->get_symbol(name.c_str()));

    std::ifstream in(root + "/" + dir + "/sof_meta.pb", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<POF_ILAYOUT> layout(pof_get_io_factory()->parse_layout(bytes, true, &error));
    EXPECT_NE(layout, nullptr) << error;
    if (!layout) return 0;

    std::unique_ptr<POF_ISECTORS> set(pof_get_io_factory()->create_sectors(*layout));
    for (const auto& [x0, x1] : locations) set->enable_location(POF_SECTOR::HSSI, x0, x1, druvel);
    int checked = 0;
    for (int i = 0; i < set->get_sector_count(); ++i) {
        const POF_ISECTIONS& sector = *set->get_sector(i);
        const auto& id = sector.get_id();
        if (!sector.is_in_use()) continue;
        const ASMMDB_SYMBOL sym = id.get_druvel_type() == "N/A"
                                      ? ASMMDB_SYMBOL()
                                      : types->get_symbols()->get_symbol(id.get_druvel_type().c_str());
        const ASMMDB_ITYPE_SECTOR* type =
            device.get_type_sector(asm2_to_asmmdb_sector_type(id.get_sector_type()), id.get_x0(), id.get_x1(), sym);
        EXPECT_NE(type, nullptr) << pof_sector_type_name(id.get_sector_type()) << id.get_x0() << id.get_x1();
        if (!type) continue;
        for (POF_SECTION_KIND k : sector.get_kinds()) {
            const auto& nspace = type->get_nspace(asm2_section_kind_nspace(k, id.get_sector_type()));
            EXPECT_EQ(sector.get_section_by_kind(k)->get_num_bytes(), (nspace.get_bit_count() + 7) / 8)
                << pof_sector_type_name(id.get_sector_type()) << id.get_x0() << id.get_x1() << " "
                << pof_section_kind_name(k);
            ++checked;
        }
    }
    return checked;
}

}  // namespace

TEST(SampleLayout, Vx100LayoutAgreesWithItsAssemblerDatabase)
{
    for (const char* druvel : {"ftile", "etile"})
        EXPECT_GT(check_layout("14nm/vx100", "vx100", druvel, {{0, 0}, {1, 0}}), 20) << druvel;
}

// Two core sectors of four sections, a PCTRL sector with the BEADBUS.
TEST(SampleLayout, Px2LayoutAgreesWithItsAssemblerDatabase)
{
    EXPECT_EQ(check_layout("corvex16nm/px2", "px2", "", {}), 9);
}
