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
#include <initializer_list>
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

// The header static blocks that managers fetch from their generator, each
// with the option-bit fields of its dynamic value:
//   CNOC_HEADER (2 words) SRC 0:8, LEN 8:12, MSG_TYPE 20:4, X 32:8, Y 40:8;
//   CNT_HEADER (2 words) WRITE_OP 0:4, LEN 4:12, AREG 16:8, OFFSET 32:24, RSVD 56:8;
//   ERAM_HEADER (2 words) ADDR 0:24, CMD 24:8, SIZE 32:24, RESERVED 56:8;
//   BBUS_HEADER (1 word) CH 0:8, OP 8:8, SDL 16:16.
inline void header_blocks(NPCF_BUILDER& b)
{
    struct FIELD {
        UINT type, index, size;
    };
    auto header = [&b](UINT block_type, UINT dyn_type, UINT words, std::initializer_list<FIELD> fields) {
        NPCF_DYN_DATA* dyn = b.dyn_data(b.static_block(block_type, words), dyn_type, 0, 0, 32 * words);
        for (const FIELD& f : fields) b.option_bits(dyn, f.type, f.index, f.size, 0);
    };
    header(NPCF_BLOCK_CNOC_HEADER, NPCF_DYN_DATA_CNOC_HEADER, 2,
           {{NPCF_OB_CNOC_HDR_SRC, 0, 8}, {NPCF_OB_CNOC_HDR_LEN, 8, 12}, {NPCF_OB_CNOC_HDR_MSG_TYPE, 20, 4},
            {NPCF_OB_CNOC_HDR_X, 32, 8}, {NPCF_OB_CNOC_HDR_Y, 40, 8}});
    header(NPCF_BLOCK_CNT_HEADER, NPCF_DYN_DATA_CNT_HEADER, 2,
           {{NPCF_OB_CNT_HDR_WRITE_OP, 0, 4}, {NPCF_OB_CNT_HDR_LEN, 4, 12}, {NPCF_OB_CNT_HDR_AREG, 16, 8},
            {NPCF_OB_CNT_HDR_OFFSET, 32, 24}, {NPCF_OB_CNT_HDR_RSVD, 56, 8}});
    header(NPCF_BLOCK_ERAM_HEADER, NPCF_DYN_DATA_ERAM_HEADER, 2,
           {{NPCF_OB_ERAM_HDR_ADDR, 0, 24}, {NPCF_OB_ERAM_HDR_CMD, 24, 8}, {NPCF_OB_ERAM_HDR_SIZE, 32, 24},
            {NPCF_OB_ERAM_HDR_RESERVED, 56, 8}});
    header(NPCF_BLOCK_BBUS_HEADER, NPCF_DYN_DATA_BBUS_HEADER, 1,
           {{NPCF_OB_BBUS_HDR_CH, 0, 8}, {NPCF_OB_BBUS_HDR_OP, 8, 8}, {NPCF_OB_BBUS_HDR_SDL, 16, 16}});
}

// The family of one sector: a CNOC header and a constant word; with
// `headers` the four header blocks in place of the bare CNOC header.
inline void sector_family(NPCF_BUILDER& b, UINT family_type, bool headers = false)
{
    b.family(family_type, 32);
    if (headers)
        header_blocks(b);
    else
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
    bool headers = false;  // header blocks in the top family and the sector families
    std::string suffix = ".ddb";
    std::string sub = "set";

    std::string family_path, device_path;

    void write(const GRID_DIR& dir)
    {
        NPCF_BUILDER f;
        top_family(f, family_type, grids);
        if (headers) header_blocks(f);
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
            sector_family(b, family_type + 1, headers);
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
