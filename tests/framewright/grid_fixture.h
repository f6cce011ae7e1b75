#pragma once
// Sector grids over data sets built with NPCF_BUILDER and printed as files
// into a directory of the test case, under the names the grid builds: the
// real loader, its ".ddb" fallback and the file naming run in every case.
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_eblock.h"
#include "progdata/npcf_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace grid_fixture {

namespace fs = std::filesystem;

// A directory of its own for the running test case, removed afterwards;
// data sets of one case go to subdirectories.
struct GRID_DIR {
    GRID_DIR()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        path = fs::temp_directory_path() / ("fbgen_grid_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~GRID_DIR() { fs::remove_all(path); }
    GRID_DIR(const GRID_DIR&) = delete;
    GRID_DIR& operator=(const GRID_DIR&) = delete;

    std::string at(const std::string& name) const { return (path / name).string(); }

    // Prints the builder's info into `name` (making its folders) after
    // checking that the text reads back into an equal info; returns the path.
    std::string write(const std::string& name, NPCF_BUILDER& builder) const
    {
        const std::string text = NPCF_DATA_SERVER::print_npcf_text(*builder.info());
        std::string error;
        std::unique_ptr<NPCF_INFO> back(NPCF_DATA_SERVER::parse_npcf_text(text, name, false, error));
        EXPECT_NE(back, nullptr) << error << "\n" << text;
        if (back) {
            EXPECT_EQ(NPCF_DATA_SERVER::dump(*back), NPCF_DATA_SERVER::dump(*builder.info())) << text;
        }
        fs::create_directories((path / name).parent_path());
        std::ofstream(path / name) << text;
        return at(name);
    }

    fs::path path;
};

// One grid of the top device: its block, size, sector types and CNOC
// entries (x, y, CNOC address, distance; x = 100 + index, y = 200 + index).
struct GRID {
    UINT block_type = NPCF_BLOCK_SECTOR_ARRAY;
    UINT x = 1;
    UINT y = 1;
    std::vector<UINT> types{1};
    UINT cnoc_width = 4;
};

inline DWORD cnoc_x(DWORD index) { return 100 + index; }
inline DWORD cnoc_y(DWORD index) { return 200 + index; }

// The top family: every grid's embedded block.
inline void top_family(NPCF_BUILDER& b, UINT family_type, const std::vector<GRID>& grids)
{
    b.family(family_type, 32);
    for (const GRID& g : grids) b.embedded_block(g.block_type);
}

// The top device: per grid ARRAY_COUNT, ARRAY_TYPE and CNOC_ADDRESSES.
inline void top_device(NPCF_BUILDER& b, UINT family_type, UINT device_type, const std::vector<GRID>& grids)
{
    b.device(family_type, device_type);
    for (const GRID& g : grids) {
        b.parameter(NPCF_PARAMETER_ARRAY_COUNT, g.block_type, {g.x, g.y});
        b.parameter(NPCF_PARAMETER_ARRAY_TYPE, g.block_type, g.types);
        std::vector<UINT> cnoc;
        for (UINT i = 0; i < g.x * g.y; ++i) {
            const UINT entry[4] = {cnoc_x(i), cnoc_y(i), 0x1000 * (i + 1), i};
            cnoc.insert(cnoc.end(), entry, entry + g.cnoc_width);
        }
        b.uint_arg(NPCF_ARGUMENT_CNOC_ADDRESSES, g.block_type, g.cnoc_width, cnoc);
    }
}

// The family of one sector: a CNOC header and a constant word.
inline void sector_family(NPCF_BUILDER& b, UINT family_type)
{
    b.family(family_type, 32);
    b.static_block(NPCF_BLOCK_CNOC_HEADER, 1);
    b.const_data(b.static_block(NPCF_BLOCK_SYNC1, 1), 0xAA995566, 0);
}

// The device of one sector type; with `s4` an S4/S2 list of two frames.
inline void sector_device(NPCF_BUILDER& b, UINT family_type, UINT device_type, bool s4)
{
    b.device(family_type, device_type);
    b.parameter(NPCF_PARAMETER_ENABLE_FBGEN, NPCF_BLOCK_SYNC1, {1});
    b.uint_arg(NPCF_ARGUMENT_DRA_BIT_INFO, NPCF_BLOCK_SYNC1, 1, {0});
    if (!s4) return;
    S4_SII* frame = b.s4_frame();
    b.s4_si(b.s4_bit(frame, 0, 3), 0, 5, true, 2);
    b.s4_frame();
}

// Writes the top files (as "top_family.ddb"/"top_device.ddb" in `sub`)
// and, per name, a sector family file or a sector device file.
struct GRID_FILES {
    UINT family_type = NPCF_FAMILY_VARLO;
    UINT device_type = NPCF_DEVICE_VL5;
    std::vector<GRID> grids{GRID{}};
    std::vector<std::string> sector_families{"varlo_sector_family_npcf"};
    std::vector<std::string> sector_devices{"vl_sector_cl"};
    bool s4 = false;
    std::string suffix = ".ddb";
    std::string sub = "set";

    std::string family_path, device_path;

    void write(const GRID_DIR& dir)
    {
        NPCF_BUILDER f;
        top_family(f, family_type, grids);
        NPCF_BUILDER d;
        top_device(d, family_type, device_type, grids);
        write(dir, f, d);
    }
    // With top builders the case has adjusted.
    void write(const GRID_DIR& dir, NPCF_BUILDER& family, NPCF_BUILDER& device)
    {
        family_path = dir.write(sub + "/top_family.ddb", family);
        device_path = dir.write(sub + "/top_device.ddb", device);
        for (const std::string& name : sector_families) {
            NPCF_BUILDER b;
            sector_family(b, family_type + 1);
            dir.write(sub + "/" + name + suffix, b);
        }
        for (const std::string& name : sector_devices) {
            NPCF_BUILDER b;
            sector_device(b, family_type + 1, NPCF_DEVICE_VL_SECTOR_CL, s4);
            dir.write(sub + "/" + name + suffix, b);
        }
    }
};

// A generator over the written files, not loaded yet.
inline std::unique_ptr<FBGEN_GEN> make_gen(const GRID_FILES& files)
{
    std::unique_ptr<FBGEN_GEN> gen(new FBGEN_GEN());
    gen->set_family_pcf(files.family_path);
    gen->set_device_pcf(files.device_path);
    return gen;
}

// The same, loaded; the caller checks the code.
inline std::unique_ptr<FBGEN_GEN> load(const GRID_FILES& files, FBGEN_ERROR_CODE& code)
{
    auto gen = make_gen(files);
    code = gen->process_pcfs(false, false, false, nullptr, 0);
    return gen;
}

// One grid over the default sector files, written and loaded.
inline std::unique_ptr<FBGEN_GEN> load_grid(const GRID_DIR& dir, const GRID& grid)
{
    GRID_FILES files;
    files.grids = {grid};
    files.write(dir);
    FBGEN_ERROR_CODE code;
    auto gen = load(files, code);
    EXPECT_EQ(code, FBGEN_NO_ERROR);
    return gen;
}

inline FBGEN_EBLOCK* eblock(FBGEN_GEN& gen, const std::string& name)
{
    return dynamic_cast<FBGEN_EBLOCK*>(gen.get_block(name, false));
}

inline FBGEN_GEN* sector_gen(FBGEN_MBLOCK* sector)
{
    return sector != nullptr ? dynamic_cast<FBGEN_GEN*>(sector->generator()) : nullptr;
}

inline bool loaded(FBGEN_MBLOCK* sector)
{
    FBGEN_GEN* gen = sector_gen(sector);
    return gen != nullptr && gen->get_device_pcf_info() != nullptr;
}

}  // namespace grid_fixture
