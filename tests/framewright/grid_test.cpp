// The sector grid: embedded blocks, their meta blocks and the generators of
// the sectors, over data sets printed into files named as the grid names
// them, and over the sector-family sample.
#include "common/test_support.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_sblock.h"
#include "grid_fixture.h"
#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace grid_fixture;

namespace {

// Picks the level 2 FBGEN messages that start with "Processing sector" out of the debug record, in
// the order they were recorded. A case thereby sees which sectors were reached and in what order.
// The record keeps growing, so callers clear it just before the call they observe.
std::vector<std::string> processing_lines()
{
    std::vector<std::string> lines;
    // rfind with position 0 can match only at the start of the text, which makes it a prefix test.
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
        if (r.tag == "FBGEN" && r.level == 2 && r.text.rfind("Processing sector", 0) == 0) lines.push_back(r.text);
    return lines;
}

}  // namespace

// A grid whose device gives sector types but no ARRAY_COUNT must load without error and stay
// empty. The device is built by hand here because top_device adds an ARRAY_COUNT for each grid it
// is given.
TEST(SectorGrid, WithoutArrayCountNoSectors)
{
    GRID_DIR dir;
    GRID_FILES files;
    NPCF_BUILDER f;
    top_family(f, NPCF_FAMILY_VARLO, files.grids);
    NPCF_BUILDER d;
    d.device(NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5);
    d.parameter(NPCF_PARAMETER_ARRAY_TYPE, NPCF_BLOCK_SECTOR_ARRAY, {1});
    d.uint_arg(NPCF_ARGUMENT_BROW_SIZE, NPCF_BLOCK_SECTOR_ARRAY, 1, {4});
    files.write(dir, f, d);
    FBGEN_ERROR_CODE code;
    auto gen = load(files, code);
    EXPECT_EQ(code, FBGEN_NO_ERROR);
    FBGEN_EBLOCK* grid = eblock(*gen, "SECTOR_ARRAY");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->x_sector_count(), 0u);
    // A known grid without sectors answers with null. A name without a grid stops with an internal
    // error instead, as GoldenImagesOfEverySector checks at its end.
    EXPECT_EQ(gen->get_meta_block("SECTOR_ARRAY", 0, 0), nullptr);
    // the parameter reached the embedded block
    EXPECT_EQ(grid->get_param_size("ARRAY_TYPE"), 1u);
    EXPECT_EQ(grid->block_type(), 0u);
    // With no sectors there is nothing to fail, so processing counts as a success.
    EXPECT_TRUE(grid->process(false));
}

// Two orders are pinned here. Sectors are numbered and processed row by row, index = x + y * 2,
// while their files are loaded column by column: (0,0), (0,1), (0,2), then (1,0). The second half
// makes the loading order visible by letting it break off in the middle.
TEST(SectorGrid, SixSectorsInIndexOrderLoadedColumnByColumn)
{
    GRID_DIR dir;
    GRID_FILES files;
    files.grids = {GRID{NPCF_BLOCK_SECTOR_ARRAY, 2, 3, {1, 1, 1, 1, 1, 1}}};
    files.write(dir);
    FBGEN_ERROR_CODE code;
    auto gen = load(files, code);
    ASSERT_EQ(code, FBGEN_NO_ERROR);
    FBGEN_EBLOCK* grid = eblock(*gen, "SECTOR_ARRAY");
    ASSERT_NE(grid, nullptr);
    // Turns the index back into column and row. Index 5, for example, is sector (1, 2) and must
    // sit at x = 105, y = 205.
    for (DWORD i = 0; i < 6; ++i) {
        FBGEN_MBLOCK* sector = grid->get_sector(i % 2, i / 2);
        ASSERT_NE(sector, nullptr);
        EXPECT_EQ(gen->get_meta_block("SECTOR_ARRAY", i % 2, i / 2), sector);
        EXPECT_EQ(sector->eblock(), grid);
        EXPECT_EQ(sector_gen(sector)->mblock(), sector);
        EXPECT_TRUE(loaded(sector));
        // placed at the first two words of entry i
        EXPECT_EQ(sector->x(), cnoc_x(i));
        EXPECT_EQ(sector->y(), cnoc_y(i));
    }
    // Columns run from 0 to 1 and rows from 0 to 2; a position just past either end gives null and
    // does not stop.
    EXPECT_EQ(grid->get_sector(2, 0), nullptr);
    EXPECT_EQ(grid->get_sector(0, 3), nullptr);

    // Drops what loading recorded, so that the list below holds just the sectors do_all_blocks
    // went through.
    msg_clear_recorded();
    EXPECT_TRUE(gen->do_all_blocks());
    EXPECT_EQ(processing_lines(), (std::vector<std::string>{"Processing sector 0 0", "Processing sector 1 0",
                                                             "Processing sector 0 1", "Processing sector 1 1",
                                                             "Processing sector 0 2", "Processing sector 1 2"}));
    // These two calls have no expectation of their own; the case only needs them to run through on
    // a grid with several sectors.
    gen->reset_all_blocks();
    gen->register_all_blocks_2d_engine();

    // the device file of sector (1, 0) missing: column 0 is loaded, the
    // rest of column 1 untouched
    GRID_FILES broken = files;
    // A subdirectory of its own keeps this set apart from the files written above.
    broken.sub = "broken";
    // Entry 1 is sector (1, 0). Its type 2 selects vl_sector_f1, which is not in sector_devices
    // and so is never written.
    broken.grids[0].types = {1, 2, 1, 1, 1, 1};
    broken.write(dir);
    // The generator is made outside the failing call, because the half-loaded grid is inspected
    // afterwards.
    auto partial = make_gen(broken);
    EXPECT_INTERNAL_ERROR(partial->process_pcfs(false, false, false, nullptr, 0), "Invalid device pcf file");
    FBGEN_EBLOCK* pgrid = eblock(*partial, "SECTOR_ARRAY");
    ASSERT_NE(pgrid, nullptr);
    EXPECT_TRUE(loaded(pgrid->get_sector(0, 0)));
    EXPECT_TRUE(loaded(pgrid->get_sector(0, 1)));
    EXPECT_TRUE(loaded(pgrid->get_sector(0, 2)));
    EXPECT_FALSE(loaded(pgrid->get_sector(1, 1)));
    EXPECT_FALSE(loaded(pgrid->get_sector(1, 2)));
    // The sector and its generator exist although loading never got to them: all sectors are
    // created before the first file is read, and an empty path marks one that was not reached.
    EXPECT_EQ(sector_gen(pgrid->get_sector(1, 1))->get_device_pcf(), "");
    // Until a sector is loaded its position is its own column and row. Loading would have moved
    // this one, index 5, to 105 and 205.
    EXPECT_EQ(pgrid->get_sector(1, 2)->x(), 1u);
    EXPECT_EQ(pgrid->get_sector(1, 2)->y(), 2u);
    // progdata's reason went to the debug channel at level 0
    bool told = false;
    // Any matching record is enough, since other FBGEN messages may stand before or after it.
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
        told |= r.tag == "FBGEN" && r.level == 0 && r.text.find("vl_sector_f1: no such file") != std::string::npos;
    EXPECT_TRUE(told);
}

// Each row pairs a top family, die, grid block and sector type with the two file names the grid
// must build from them. The two TESKAR sector rows show that the die matters as well as the type:
// TK6 gives a "tk_reva_" name and TK5 a plain "tk_" one. Rows with an empty suffix put the file
// under the exact name, the others leave only the ".ddb" file to be found.
TEST(SectorGrid, FileNamesOfTheFamilies)
{
    const struct {
        UINT family_type;
        UINT device_type;
        UINT block_type;
        UINT sector_type;
        const char* family_file;
        const char* device_file;
        const char* suffix;
    } cases[] = {
        {NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5, NPCF_BLOCK_SECTOR_ARRAY, 1, "varlo_sector_family_npcf", "vl_sector_cl",
         ".ddb"},
        {NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5, NPCF_BLOCK_IO_ARRAY, 0, "varlo_io_family_npcf", "vl_io_1", ""},
        {NPCF_FAMILY_TESKAR, NPCF_DEVICE_TK6, NPCF_BLOCK_SECTOR_ARRAY, 1, "teskar_sector_family_npcf",
         "tk_reva_sector_fs", ".ddb"},
        {NPCF_FAMILY_TESKAR, NPCF_DEVICE_TK5, NPCF_BLOCK_SECTOR_ARRAY, 2, "teskar_sector_family_npcf",
         "tk_sector_apls", ".ddb"},
        {NPCF_FAMILY_TESKAR, NPCF_DEVICE_TK6, NPCF_BLOCK_AIB_ARRAY, 2, "teskar_aib_family_npcf", "aib_3", ".ddb"},
        {NPCF_FAMILY_GHELT, NPCF_DEVICE_GHD, NPCF_BLOCK_SECTOR_ARRAY, 1, "ghelt_sector_family_npcf",
         "gh_sector_cbssm", ""},
    };
    GRID_DIR dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device_file);
        GRID_FILES files;
        files.family_type = c.family_type;
        files.device_type = c.device_type;
        files.grids = {GRID{c.block_type, 1, 1, {c.sector_type}}};
        files.sector_families = {c.family_file};
        files.sector_devices = {c.device_file};
        files.suffix = c.suffix;
        // Every row gets a fresh folder, so a file left by an earlier row cannot stand in for one
        // that this row failed to name correctly.
        files.sub = "set" + std::to_string(n++);
        // The sector device files are all written with NPCF_DEVICE_VL_SECTOR_CL as their type, so
        // the device_value check at the end depends on loading having replaced it with the top
        // device's type.
        files.write(dir);
        FBGEN_ERROR_CODE code;
        auto gen = load(files, code);
        EXPECT_EQ(code, FBGEN_NO_ERROR);
        std::string block_name;
        // Called for the name it stores in block_name, because get_meta_block looks grids up by
        // name and the table holds the enum value.
        NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, c.block_type, &block_name);
        FBGEN_GEN* sector = sector_gen(static_cast<FBGEN_MBLOCK*>(gen->get_meta_block(block_name, 0, 0)));
        ASSERT_NE(sector, nullptr);
        // The expected paths are absolute and carry no ".ddb", even in the rows where only the
        // ".ddb" file exists: the generator keeps the name that was asked for, not the one that
        // was opened.
        const std::string directory = (std::filesystem::absolute(dir.path) / files.sub).string() + "/";
        EXPECT_EQ(sector->get_family_pcf(), directory + c.family_file);
        EXPECT_EQ(sector->get_device_pcf(), directory + c.device_file);
        EXPECT_NE(sector->get_device_pcf_info(), nullptr);
        // the sector's generator got the top device's die type
        EXPECT_EQ(sector->get_device_pcf_info()->get_device_info()->device_value, c.device_type);
    }
}

// Both sectors have type 1 and so read the same device file. The frames appear as list 1 of the
// first sector; the second has no list 1 and shows equal content as its list 0.
TEST(SectorGrid, SectorsOfOneDeviceFileShareOneS4List)
{
    GRID_DIR dir;
    GRID_FILES files;
    files.grids = {GRID{NPCF_BLOCK_SECTOR_ARRAY, 2, 1, {1, 1}}};
    files.s4 = true;
    files.write(dir);
    FBGEN_ERROR_CODE code;
    auto gen = load(files, code);
    ASSERT_EQ(code, FBGEN_NO_ERROR);
    NPCF_DEVICE_INFO* first =
        sector_gen(static_cast<FBGEN_MBLOCK*>(gen->get_meta_block("SECTOR_ARRAY", 0, 0)))->get_device_pcf_info()->get_device_info();
    NPCF_DEVICE_INFO* second =
        sector_gen(static_cast<FBGEN_MBLOCK*>(gen->get_meta_block("SECTOR_ARRAY", 1, 0)))->get_device_pcf_info()->get_device_info();
    ASSERT_NE(first->get_s4_s2_list(1), nullptr);
    // sector_device adds one frame with a bit in it and one empty frame; the empty one counts too.
    EXPECT_EQ(first->get_s4_s2_list(1)->size(), 2u);
    EXPECT_EQ(second->get_s4_s2_list(1), nullptr);
    ASSERT_NE(second->get_s4_s2_list(0), nullptr);
    EXPECT_EQ(*second->get_s4_s2_list(0), *first->get_s4_s2_list(1));
}

// Each row breaks one rule of the grid data, and the text names the check that must stop the load.
// The sector limit is 4096, so 4097 x 1 is the smallest excess, and 65536 x 65536 would come out
// as 0 if multiplied in 32 bits.
TEST(SectorGrid, BadGridDataStops)
{
    const struct {
        const char* what;
        GRID grid;
        const char* text;
    } cases[] = {
        {"prefix without names", GRID{NPCF_BLOCK_CB_ARRAY, 1, 1, {1}}, "dev_type.size() > 0"},
        {"type past the names", GRID{NPCF_BLOCK_SECTOR_ARRAY, 1, 1, {37}}, "dev_type.size() > 0"},
        {"name without _", GRID{NPCF_BLOCK_CRAM, 1, 1, {1}}, "i != STL_STRING::npos"},
        {"CNOC entry of two words", GRID{NPCF_BLOCK_SECTOR_ARRAY, 1, 1, {1}, 2},
         "index < uint_arg_list.size() && offset < arg_width"},
        {"too many sectors", GRID{NPCF_BLOCK_SECTOR_ARRAY, 4097, 1, {}, 1},
         "Grid SECTOR_ARRAY of 4097 x 1 sectors exceeds 4096 sectors"},
        {"count that wraps", GRID{NPCF_BLOCK_SECTOR_ARRAY, 65536, 65536, {}, 1},
         "Grid SECTOR_ARRAY of 65536 x 65536 sectors exceeds 4096 sectors"},
        {"empty grid", GRID{NPCF_BLOCK_SECTOR_ARRAY, 0, 1, {}, 1}, "m_XSectorCount > 0 && m_YSectorCount > 0"},
    };
    GRID_DIR dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GRID_FILES files;
        // A copy, because its size may be reduced below while c.grid keeps the counts the case is
        // about.
        GRID grid = c.grid;
        NPCF_BUILDER f;
        top_family(f, NPCF_FAMILY_VARLO, {grid});
        NPCF_BUILDER d;
        // The product is widened to 64 bits first; in 32 bits the 65536 x 65536 row would give 0,
        // miss this test and keep its full size.
        if (std::uint64_t(grid.x) * grid.y > 16) grid.x = grid.y = 1;  // CNOC entries of a small grid suffice
        // ARRAY_COUNT is the first parameter top_device adds, so entry 0 of the list is the one
        // patched with the row's real counts below. Adding another parameter before it would
        // redirect that patch.
        top_device(d, NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5, {grid});
        (*d.info()->device_info->parameter_list)[0]->values->at(0)->value = c.grid.x;
        (*d.info()->device_info->parameter_list)[0]->values->at(1)->value = c.grid.y;
        files.sub = "set" + std::to_string(n++);
        files.write(dir, f, d);
        auto gen = make_gen(files);
        EXPECT_INTERNAL_ERROR(gen->process_pcfs(false, false, false, nullptr, 0), c.text);
    }
}

TEST(SectorGrid, InstructionsOfAnEmbeddedDescriptorAreIgnored)
{
    GRID_DIR dir;
    GRID_FILES files;
    NPCF_BUILDER f;
    top_family(f, NPCF_FAMILY_VARLO, files.grids);
    NPCF_INSTRUCTION instruction;
    instruction.instruction_type = NPCF_INSTRUCTION_CRAM_SIZE;
    // The top family holds only its grid's block, so entry 0 is the embedded block itself.
    f.instruction((*f.info()->family_info->block_list)[0], instruction);
    NPCF_BUILDER d;
    top_device(d, NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5, files.grids);
    files.write(dir, f, d);
    FBGEN_ERROR_CODE code;
    auto gen = load(files, code);
    EXPECT_EQ(code, FBGEN_NO_ERROR);
    EXPECT_TRUE(loaded(static_cast<FBGEN_MBLOCK*>(gen->get_meta_block("SECTOR_ARRAY", 0, 0))));
}

// An override set before loading must decide which device file a sector reads and also show up in
// the grid's ARRAY_TYPE values.
TEST(SectorGrid, OverriddenSectorTypeIsWrittenBack)
{
    GRID_DIR dir;
    GRID_FILES files;
    files.grids = {GRID{NPCF_BLOCK_SECTOR_ARRAY, 2, 1, {1, 1}}};
    // Both files are written: sector (0, 0) keeps type 1 and needs the first, the overridden
    // sector needs the second.
    files.sector_devices = {"vl_sector_cl", "vl_sector_f1"};
    files.write(dir);
    auto gen = make_gen(files);
    // Has to come before process_pcfs, which picks the files by type. Column 1, row 0 is entry 1
    // of ARRAY_TYPE.
    gen->overwrite_block_param_type("SECTOR_ARRAY", 1, 0, 2);
    ASSERT_EQ(gen->process_pcfs(false, false, false, nullptr, 0), FBGEN_NO_ERROR);
    FBGEN_EBLOCK* grid = eblock(*gen, "SECTOR_ARRAY");
    EXPECT_EQ(grid->get_param_value("ARRAY_TYPE", 0u), 1u);
    EXPECT_EQ(grid->get_param_value("ARRAY_TYPE", 1u), 2u);
    EXPECT_EQ(sector_gen(grid->get_sector(0, 0))->get_device_pcf(), dir.at("set/vl_sector_cl"));
    EXPECT_EQ(sector_gen(grid->get_sector(1, 0))->get_device_pcf(), dir.at("set/vl_sector_f1"));
}

// A missing sector family file ends the load with an error code, where a missing device file stops
// with an internal error. Nothing after the failing sector is touched, neither in its own grid nor
// in the next one.
TEST(SectorGrid, MissingSectorFamilyFileReturnsItsCode)
{
    GRID_DIR dir;
    GRID_FILES files;
    files.grids = {GRID{NPCF_BLOCK_SECTOR_ARRAY, 2, 1, {1, 1}}, GRID{NPCF_BLOCK_IO_ARRAY, 1, 1, {0}}};
    // The IO grid's files are complete, so it stays unloaded only because the first grid failed
    // before it.
    files.sector_families = {"varlo_io_family_npcf"};
    files.sector_devices = {"vl_sector_cl", "vl_io_1"};
    files.write(dir);
    FBGEN_ERROR_CODE code;
    auto gen = load(files, code);
    EXPECT_EQ(code, FBGEN_ERROR_NO_FAMILY_DATA);
    FBGEN_MBLOCK* first = static_cast<FBGEN_MBLOCK*>(gen->get_meta_block("SECTOR_ARRAY", 0, 0));
    EXPECT_FALSE(loaded(first));
    // The position is set before the files are read, so the failing sector already sits at 100,
    // 200.
    EXPECT_EQ(first->x(), cnoc_x(0));
    EXPECT_EQ(first->y(), cnoc_y(0));
    FBGEN_MBLOCK* second = static_cast<FBGEN_MBLOCK*>(gen->get_meta_block("SECTOR_ARRAY", 1, 0));
    EXPECT_EQ(sector_gen(second)->get_family_pcf(), "");
    // Still its own column; a sector that had been reached would be at 101.
    EXPECT_EQ(second->x(), 1u);
    FBGEN_MBLOCK* io = static_cast<FBGEN_MBLOCK*>(gen->get_meta_block("IO_ARRAY", 0, 0));
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(sector_gen(io)->get_family_pcf(), "");
    EXPECT_FALSE(loaded(io));
}

TEST(SectorGrid, ProcessStopsAtTheFirstFailingSector)
{
    GRID_DIR dir;
    auto gen = load_grid(dir, GRID{NPCF_BLOCK_SECTOR_ARRAY, 3, 1, {1, 1, 1}});
    FBGEN_EBLOCK* grid = eblock(*gen, "SECTOR_ARRAY");
    // sector 1's constant word lies beyond its block: its processing fails
    auto* sync = dynamic_cast<FBGEN_SBLOCK*>(sector_gen(grid->get_sector(1, 0))->get_block("SYNC1", false));
    // In the list edited next, entry 0 is the CNOC header and entry 1 is SYNC1, in the order
    // sector_family adds them. The edit goes through sector 1's own family info, and sector 0
    // still processes although it read the same file.
    ASSERT_NE(sync, nullptr);
    (*sector_gen(grid->get_sector(1, 0))->get_family_pcf_info()->family_info->block_list)[1]->const_data->at(0)->offset = 4;
    msg_clear_recorded();
    EXPECT_FALSE(grid->process(false));
    // Sector 1 is announced before it fails, and sector 2, whose data is intact, is never started.
    EXPECT_EQ(processing_lines(), (std::vector<std::string>{"Processing sector 0 0", "Processing sector 1 0"}));

    // A block that was never loaded has no sectors or configuration, and must answer without
    // stopping.
    FBGEN_EBLOCK empty;
    EXPECT_TRUE(empty.process(false));
    EXPECT_EQ(empty.get_sector(0, 0), nullptr);
    EXPECT_EQ(empty.block_config(), nullptr);
}

TEST(SectorGrid, ParametersAndArgumentsByName)
{
    GRID_DIR dir;
    GRID_FILES files;
    NPCF_BUILDER f;
    top_family(f, NPCF_FAMILY_VARLO, files.grids);
    NPCF_BUILDER d;
    top_device(d, NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5, files.grids);
    // This value is stored under a name, so that it can be fetched by that name and not only by
    // index.
    d.parameter_value(d.parameter(NPCF_PARAMETER_LSM_DELAY_WRITE, NPCF_BLOCK_SECTOR_ARRAY), 51, 0,
                      "CRAM_INTER_FRAME_DELAY_PR_vl5");
    // Present but without values, which is a different case from a parameter the device lacks.
    d.parameter(NPCF_PARAMETER_DRAS, NPCF_BLOCK_SECTOR_ARRAY);
    files.write(dir, f, d);
    FBGEN_ERROR_CODE code;
    auto gen = load(files, code);
    ASSERT_EQ(code, FBGEN_NO_ERROR);
    FBGEN_EBLOCK* grid = eblock(*gen, "SECTOR_ARRAY");
    EXPECT_EQ(grid->get_param_size("ARRAY_COUNT"), 2u);
    EXPECT_EQ(grid->get_param_value("ARRAY_COUNT", 1u), 1u);
    EXPECT_EQ(grid->get_param_value("LSM_DELAY_WRITE", std::string("CRAM_INTER_FRAME_DELAY_PR_vl5")), 51u);
    // The name is known but the device has no such parameter, so the size is 0. An unknown name
    // such as NO_SUCH stops instead.
    EXPECT_EQ(grid->get_param_size("CRAM_ALGO"), 0u);
    EXPECT_EQ(grid->get_arg_value("CNOC_ADDRESSES", 0, 2), 0x1000u);
    // The size counts words over all entries, the width words per entry and the depth entries: one
    // sector gives 4, 4 and 1.
    EXPECT_EQ(grid->get_arg_size("CNOC_ADDRESSES"), 4u);
    EXPECT_EQ(grid->get_arg_width("CNOC_ADDRESSES"), 4u);
    EXPECT_EQ(grid->get_arg_size("BROW_SIZE"), 0u);
    EXPECT_EQ(grid->get_arg_width("BROW_SIZE"), 0u);
    EXPECT_TRUE(grid->arg_exists("CNOC_ADDRESSES"));
    EXPECT_FALSE(grid->arg_exists("BROW_SIZE"));
    // An arbitrary start value that shows whether the call writes to it. For an absent argument
    // width is left alone, so callers must set it beforehand.
    DWORD width = 77;
    EXPECT_EQ(grid->get_arg_depth("BROW_SIZE", width), 0u);
    EXPECT_EQ(width, 77u);
    EXPECT_EQ(grid->get_arg_depth("CNOC_ADDRESSES", width), 1u);
    EXPECT_EQ(width, 4u);

    EXPECT_INTERNAL_ERROR(grid->get_param_value("ARRAY_COUNT", 2u), "Parameter ARRAY_COUNT (55) index (2) out of range (2)");
    EXPECT_INTERNAL_ERROR(grid->get_param_value("DRAS", std::string()),
                          "Paramter DRAS size is 0 but user expected non-empty return value with name ()");
    EXPECT_INTERNAL_ERROR(grid->get_param_size("NO_SUCH"), "Unrecognized parameter name");
    EXPECT_INTERNAL_ERROR(grid->arg_exists("NO_SUCH"), "Unrecognized argument name");
    // With a single entry of four words, index 1 is the first bad entry and offset 4, tried next,
    // the first bad word. An absent argument fails the same check even at 0, 0.
    EXPECT_INTERNAL_ERROR(grid->get_arg_value("CNOC_ADDRESSES", 1, 0),
                          "index < uint_arg_list.size() && offset < arg_width");
    EXPECT_INTERNAL_ERROR(grid->get_arg_value("CNOC_ADDRESSES", 0, 4),
                          "index < uint_arg_list.size() && offset < arg_width");
    EXPECT_INTERNAL_ERROR(grid->get_arg_value("BROW_SIZE", 0, 0), "index < uint_arg_list.size() && offset < arg_width");
}

TEST(SectorGrid, GoldenImagesOfEverySector)
{
    GRID_DIR dir;
    auto gen = load_grid(dir, GRID{NPCF_BLOCK_SECTOR_ARRAY, 3, 1, {1, 1, 1}});
    ASSERT_TRUE(gen->do_all_blocks());
    // The output directory is given once without and once with a trailing slash; both must lead to
    // the same layout, one folder per sector named from the grid, X with the column and Y with the
    // row.
    for (const std::string& out : {dir.at("golden"), dir.at("golden_slash") + "/"}) {
        gen->dump_expected_data(out);
        for (const char* sector : {"SECTOR_ARRAYX0Y0", "SECTOR_ARRAYX1Y0", "SECTOR_ARRAYX2Y0"})
            EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(out) / sector)) << out << sector;
    }
    EXPECT_INTERNAL_ERROR(gen->get_meta_block("CRAM", 0, 0), "meta_block != nullptr");
}

// Sector data that contains a grid must be refused. Here the sector family would name itself again
// as the family of its own sectors, so loading it would have no end.
TEST(SectorGrid, SectorsHoldNoGridsOfTheirOwn)
{
    GRID_DIR dir;
    GRID_FILES files;
    // Writes a complete, valid set first; the sector family and device files are then overwritten
    // with top-level data that holds a grid.
    files.write(dir);
    // the sector family names itself as its sector family
    NPCF_BUILDER f;
    top_family(f, NPCF_FAMILY_VARLO, files.grids);
    dir.write("set/varlo_sector_family_npcf.ddb", f);
    NPCF_BUILDER d;
    top_device(d, NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5, files.grids);
    dir.write("set/vl_sector_cl.ddb", d);
    auto gen = make_gen(files);
    EXPECT_INTERNAL_ERROR(gen->process_pcfs(false, false, false, nullptr, 0),
                          "Sector data " + dir.at("set/varlo_sector_family_npcf") + " holds the grid SECTOR_ARRAY");
}
// Runs the loader on the sample data in place of built files, so expected positions are read back
// from the sample's own CNOC_ADDRESSES and not computed by cnoc_x and cnoc_y.
TEST(SectorGrid, TheSectorFamilySample)
{
    auto gen = std::make_unique<FBGEN_GEN>();
    gen->set_family_pcf(FW_SAMPLES_DIR "/pcf/varlo/varlo_family_npcf");
    gen->set_device_pcf(FW_SAMPLES_DIR "/pcf/varlo/vl5_npcf");
    // Unlike the cases above, which pass 0, this one names the device type in the call.
    ASSERT_EQ(gen->process_pcfs(false, false, false, nullptr, NPCF_DEVICE_VL5), FBGEN_NO_ERROR);
    FBGEN_EBLOCK* grid = eblock(*gen, "SECTOR_ARRAY");
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->x_sector_count(), 2u);
    ASSERT_EQ(grid->y_sector_count(), 2u);
    DWORD width = 0;
    ASSERT_EQ(grid->get_arg_depth("CNOC_ADDRESSES", width), 4u);
    for (DWORD i = 0; i < 4; ++i) {
        FBGEN_MBLOCK* sector = grid->get_sector(i % 2, i / 2);
        EXPECT_TRUE(loaded(sector));
        EXPECT_EQ(sector->x(), grid->get_arg_value("CNOC_ADDRESSES", i, 0));
        EXPECT_EQ(sector->y(), grid->get_arg_value("CNOC_ADDRESSES", i, 1));
    }
    // The sample mixes sector types within column 1 and column 0: index 2 uses the vl_sector_cl
    // file and index 3 vl_sector_f1.
    EXPECT_EQ(sector_gen(grid->get_sector(0, 1))->get_device_pcf(), FIO_PATH(FW_SAMPLES_DIR "/pcf/varlo/").full_directory() + "vl_sector_cl");
    EXPECT_EQ(sector_gen(grid->get_sector(1, 1))->get_device_pcf(), FIO_PATH(FW_SAMPLES_DIR "/pcf/varlo/").full_directory() + "vl_sector_f1");
    FBGEN_EBLOCK* io = eblock(*gen, "IO_ARRAY");
    ASSERT_NE(io, nullptr);
    EXPECT_TRUE(loaded(io->get_sector(0, 0)));
    EXPECT_EQ(sector_gen(io->get_sector(0, 0))->get_device_pcf(), FIO_PATH(FW_SAMPLES_DIR "/pcf/varlo/").full_directory() + "vl_io_1");
    EXPECT_TRUE(gen->do_all_blocks());
}
