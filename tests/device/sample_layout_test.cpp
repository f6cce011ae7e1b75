// The sample device's SOF layout agrees with its assembler database: every
// sector with sections exists there, and every section is as large as the
// namespace it holds.
#include "bitforge/asm2_util.h"
#include "common/test_support.h"
#include "sectionfile/pof_sectors.h"
#include "typevault/asmmdb.h"
#include "typevault/asmmdb_loader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

TEST(SampleLayout, Vx100LayoutAgreesWithItsAssemblerDatabase)
{
    const std::string root = FW_SAMPLE_DDB;
    std::string error;
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> types(
        asmmdb_load_type_factory(root + "/14nm/vx100/vx100_asmm.ddb", &error));
    ASSERT_NE(types, nullptr) << error;
    const ASMMDB_ITYPE_DEVICE& device = *types->get_device_type(types->get_symbols()->get_symbol("vx100"));

    std::ifstream in(root + "/14nm/vx100/sof_meta.pb", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<POF_ILAYOUT> layout(pof_get_io_factory()->parse_layout(bytes, true, &error));
    ASSERT_NE(layout, nullptr) << error;

    // Each druvel type a location offers is checked in a set of its own.
    for (const char* druvel : {"ftile", "etile"}) {
        std::unique_ptr<POF_ISECTORS> set(pof_get_io_factory()->create_sectors(*layout));
        set->enable_location(POF_SECTOR::HSSI, 0, 0, druvel);
        set->enable_location(POF_SECTOR::HSSI, 1, 0, druvel);
        int checked = 0;
        for (int i = 0; i < set->get_sector_count(); ++i) {
            const POF_ISECTIONS& sector = *set->get_sector(i);
            const auto& id = sector.get_id();
            if (!sector.is_in_use()) continue;
            const ASMMDB_SYMBOL sym =
                id.get_druvel_type() == "N/A" ? ASMMDB_SYMBOL() : types->get_symbols()->get_symbol(id.get_druvel_type().c_str());
            const ASMMDB_ITYPE_SECTOR* type = device.get_type_sector(asm2_to_asmmdb_sector_type(id.get_sector_type()),
                                                                     id.get_x0(), id.get_x1(), sym);
            ASSERT_NE(type, nullptr) << pof_sector_type_name(id.get_sector_type()) << id.get_x0() << id.get_x1();
            for (POF_SECTION_KIND k : sector.get_kinds()) {
                const auto& nspace = type->get_nspace(asm2_section_kind_nspace(k, id.get_sector_type()));
                EXPECT_EQ(sector.get_section_by_kind(k)->get_num_bytes(), (nspace.get_bit_count() + 7) / 8)
                    << pof_sector_type_name(id.get_sector_type()) << id.get_x0() << id.get_x1() << " "
                    << pof_section_kind_name(k);
                ++checked;
            }
        }
        EXPECT_GT(checked, 20) << druvel;
    }
}
