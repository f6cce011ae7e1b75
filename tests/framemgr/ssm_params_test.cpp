// The SSM parameters manager (frame type VL_FW_PARAMS): the LSM parameter
// blocks of the sectors of a grid, the placeholder frames of the IO and
// UIB arrays, the clock-network mask encoding, the placement order and the
// refused device types.
#include "common/test_dir.h"
#include "common/test_support.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_vl_ssm_params_mgr.h"
#include "framewright/grid_fixture.h"
#include "framemgr/mgr_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace mgr_fixture;

// ---- the data set -------------------------------------------------------------------------

// One sector of SECTOR_ARRAY: its CNOC position and distance, its type and
// its bus-chain lengths (clock network B, power-up, bias).
struct SECTOR {
    UINT x = 1;
    UINT y = 1;
    UINT d = 0;
    UINT type = 1;
    std::array<UINT, 3> chains{104, 11, 12};
};

// The values of the sector blocks that the manager reads (every sector
// device file gets the same).
struct SECTOR_VALUES {
    UINT ret_path_sel = 5;
    std::vector<UINT> cntr_sel{6, 7};
    std::vector<UINT> dras{64, 96};
    std::vector<UINT> ip_types{0, 1, 0, 2, 0};  // IP_INFO column 0 (column 1 is 9)
    std::vector<UINT> ip_sizes{10, 20, 30};     // IP_SIZES row 0, per IP type; empty: none
    std::vector<UINT> dras_eram{40, 80};
    UINT eram_cols = 4;
    std::vector<UINT> clk_variants{104};
    std::vector<std::array<UINT, 3>> clk_segments{{40, 0, 1}, {64, 0, 2}};  // length, -, type
};

struct SSM_DATA {
    UINT device_type = NPCF_DEVICE_VL4;
    UINT selector = 0;  // second member of the FW_PARAMS block's frame information
    UINT third = 0;     // its third member, which selects nothing
    UINT columns = 1;
    UINT rows = 1;
    std::vector<SECTOR> sectors{SECTOR{}};
    SECTOR_VALUES values;
    std::optional<std::array<UINT, 2>> io_count;   // ARRAY_COUNT of IO_ARRAY
    std::optional<std::array<UINT, 2>> uib_count;  // ARRAY_COUNT of UIB_ARRAY
};

// The family of a sector: CNOC header and the four blocks the manager reads,
// whose content comes from outside the generator.
void sector_family(NPCF_BUILDER& b)
{
    b.family(NPCF_FAMILY_VARLO_SECTOR, 32);
    b.static_block(NPCF_BLOCK_CNOC_HEADER, 1);
    for (UINT type : {NPCF_BLOCK_REGSCAN, NPCF_BLOCK_CRAM, NPCF_BLOCK_ERAM, NPCF_BLOCK_BBUS})
        b.dynamic_block(type, NPCF_FRAME_VL_EXT_FILE);
}

void sector_device(NPCF_BUILDER& b, UINT device_type, const SECTOR_VALUES& v)
{
    b.device(NPCF_FAMILY_VARLO_SECTOR, device_type);
    b.parameter(NPCF_PARAMETER_RET_PATH_SEL, NPCF_BLOCK_REGSCAN, {v.ret_path_sel});
    b.parameter(NPCF_PARAMETER_CNTR_SEL, NPCF_BLOCK_REGSCAN, v.cntr_sel);
    b.parameter(NPCF_PARAMETER_DRAS, NPCF_BLOCK_CRAM, v.dras);
    std::vector<UINT> ip_info;
    for (UINT t : v.ip_types) ip_info.insert(ip_info.end(), {t, 9});
    if (!ip_info.empty()) b.uint_arg(NPCF_ARGUMENT_IP_INFO, NPCF_BLOCK_CRAM, 2, ip_info);
    if (!v.ip_sizes.empty())
        b.uint_arg(NPCF_ARGUMENT_IP_SIZES, NPCF_BLOCK_CRAM, static_cast<UINT>(v.ip_sizes.size()), v.ip_sizes);
    b.parameter(NPCF_PARAMETER_DRAS_ERAM, NPCF_BLOCK_ERAM, v.dras_eram);
    b.parameter(NPCF_PARAMETER_ERAM_COLS_PER_BLOCK, NPCF_BLOCK_ERAM, {v.eram_cols});
    b.parameter(NPCF_PARAMETER_CLK_NTW_VARIANTS, NPCF_BLOCK_BBUS, v.clk_variants);
    std::vector<UINT> segments;
    for (const auto& s : v.clk_segments) segments.insert(segments.end(), s.begin(), s.end());
    b.uint_arg(NPCF_ARGUMENT_CLK_NTW_SEGMENTS, NPCF_BLOCK_BBUS, 3, segments);
}

// An IO or UIB array of `count` sectors of type 0 (CNOC positions from 0).
void placeholder_grid(NPCF_BUILDER& d, UINT block_type, const std::array<UINT, 2>& count)
{
    const UINT n = count[0] * count[1];
    d.parameter(NPCF_PARAMETER_ARRAY_COUNT, block_type, {count[0], count[1]});
    d.parameter(NPCF_PARAMETER_ARRAY_TYPE, block_type, std::vector<UINT>(n, 0));
    std::vector<UINT> cnoc;
    for (UINT i = 0; i < n; ++i) cnoc.insert(cnoc.end(), {i, 0, 0x100 * i, 0});
    d.uint_arg(NPCF_ARGUMENT_CNOC_ADDRESSES, block_type, 4, cnoc);
}

// Writes the data set into the folder `dir`: the top pair and the sector
// files the grids load.
std::string write_data(const std::string& dir, const SSM_DATA& data, std::string& device_path)
{
    std::filesystem::create_directories(dir);
    auto write = [&dir](const std::string& name, NPCF_BUILDER& b) {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << NPCF_DATA_SERVER::print_npcf_text(*b.info());
        return path;
    };
    NPCF_BUILDER f;
    f.family(NPCF_FAMILY_VARLO, 32);
    grid_fixture::header_blocks(f);
    f.dynamic_block(NPCF_BLOCK_FW_PARAMS, NPCF_FRAME_VL_FW_PARAMS, {0, data.selector, data.third});
    f.embedded_block(NPCF_BLOCK_SECTOR_ARRAY);
    f.embedded_block(NPCF_BLOCK_IO_ARRAY);
    f.embedded_block(NPCF_BLOCK_UIB_ARRAY);

    NPCF_BUILDER d;
    d.device(NPCF_FAMILY_VARLO, data.device_type);
    d.parameter(NPCF_PARAMETER_ARRAY_COUNT, NPCF_BLOCK_SECTOR_ARRAY, {data.columns, data.rows});
    std::vector<UINT> types, cnoc, chains;
    for (UINT i = 0; i < data.sectors.size(); ++i) {
        const SECTOR& s = data.sectors[i];
        types.push_back(s.type);
        cnoc.insert(cnoc.end(), {s.x, s.y, 0x1000 * (i + 1), s.d});
        chains.insert(chains.end(), s.chains.begin(), s.chains.end());
    }
    d.parameter(NPCF_PARAMETER_ARRAY_TYPE, NPCF_BLOCK_SECTOR_ARRAY, types);
    d.uint_arg(NPCF_ARGUMENT_CNOC_ADDRESSES, NPCF_BLOCK_SECTOR_ARRAY, 4, cnoc);
    d.uint_arg(NPCF_ARGUMENT_BBUS_CHAIN_SIZES, NPCF_BLOCK_SECTOR_ARRAY, 3, chains);
    if (data.io_count) placeholder_grid(d, NPCF_BLOCK_IO_ARRAY, *data.io_count);
    if (data.uib_count) placeholder_grid(d, NPCF_BLOCK_UIB_ARRAY, *data.uib_count);

    NPCF_BUILDER sf;
    sector_family(sf);
    write("varlo_sector_family_npcf.ddb", sf);
    const std::pair<UINT, const char*> devices[] = {{NPCF_DEVICE_VL_SECTOR_CL, "vl_sector_cl"},
                                                    {NPCF_DEVICE_VL_SECTOR_F1, "vl_sector_f1"}};
    for (const auto& [type, name] : devices) {
        NPCF_BUILDER sd;
        sector_device(sd, type, data.values);
        write(std::string(name) + ".ddb", sd);
    }
    // the IO and UIB sectors: a family and a device of one block each
    for (const char* prefix : {"io", "uib"}) {
        NPCF_BUILDER pf;
        pf.family(NPCF_FAMILY_VARLO_IO, 32);
        pf.static_block(NPCF_BLOCK_CNOC_HEADER, 1);
        write(std::string("varlo_") + prefix + "_family_npcf.ddb", pf);
        NPCF_BUILDER pd;
        pd.device(NPCF_FAMILY_VARLO_IO, NPCF_DEVICE_VL_IO_1);
        pd.parameter(NPCF_PARAMETER_ENABLE_FBGEN, NPCF_BLOCK_CNOC_HEADER, {1});
        pd.uint_arg(NPCF_ARGUMENT_DRA_BIT_INFO, NPCF_BLOCK_CNOC_HEADER, 1, {0});
        write(std::string("vl_") + prefix + "_1.ddb", pd);
    }
    device_path = write("top_device.ddb", d);
    return write("varlo_ssm_family_npcf.ddb", f);
}

// A loaded generator over the data set, with its FW_PARAMS block.
struct SSM_RUN {
    explicit SSM_RUN(const SSM_DATA& data)
    {
        // a folder of its own: a case may hold several runs
        static int s_runs = 0;
        const std::string dir = test_dir::path("set" + std::to_string(++s_runs));
        std::string device;
        const std::string family = write_data(dir, data, device);
        gen = std::make_unique<FBGEN_GEN>();
        gen->set_family_pcf(family);
        gen->set_device_pcf(device);
        code = gen->process_pcfs(false, false, false, nullptr, data.device_type);
        block = dynamic_cast<FBGEN_DBLOCK*>(gen->get_block("FW_PARAMS", false));
    }
    FBGEN_MGR_PARAM& param() { return *gen->get_mgr_param(); }
    // Processes the block with the firmware type and header mode.
    bool process(std::int32_t fw_type, bool headers = false)
    {
        param().stream_mode = fw_type;
        param().no_packet_headers = headers ? 0 : 1;
        return block->process(false);
    }
    // The sector index of each frame (top byte of the timer word).
    std::vector<DWORD> sector_order()
    {
        std::vector<DWORD> order;
        for (const FRAME_VIEW& f : view_frames(*block)) order.push_back(f.word(12) >> 24);
        return order;
    }

    std::unique_ptr<FBGEN_GEN> gen;
    FBGEN_ERROR_CODE code = FBGEN_NO_ERROR;
    FBGEN_DBLOCK* block = nullptr;
};

// One row of sectors at the given CNOC x positions (y = 1, d = 0).
SSM_DATA row_at(const std::vector<UINT>& xs, UINT rows = 1)
{
    SSM_DATA data;
    data.columns = static_cast<UINT>(xs.size()) / rows;
    data.rows = rows;
    data.sectors.clear();
    for (UINT x : xs) data.sectors.push_back(SECTOR{x, 1});
    return data;
}

void put32(std::vector<BYTE>& bytes, std::size_t at, DWORD v)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<BYTE>(v >> (8 * i));
}

void put16(std::vector<BYTE>& bytes, std::size_t at, DWORD v)
{
    bytes[at] = static_cast<BYTE>(v);
    bytes[at + 1] = static_cast<BYTE>(v >> 8);
}

// ---- a bus block of clock-network segments for the mask encoding ------------------------

// A BBUS block as the encoder reads it: "CLK_NTW_VARIANTS" and the rows
// (length, -, type) of "CLK_NTW_SEGMENTS"; reads outside them stop as the
// configuration's accessors do.
class SEGMENTS_BLOCK : public FBGEN_BLOCK {
public:
    SEGMENTS_BLOCK(std::vector<DWORD> variants, std::vector<std::array<DWORD, 3>> rows)
        : m_variants(std::move(variants)), m_rows(std::move(rows))
    {
    }
    void dump(std::tolvane_ofstream&, FBGEN_OUTPUT_FORMAT) override {}
    void invert_byte_data(DWORD, int&) override {}
    DWORD get_param_size(const std::string&) override { return static_cast<DWORD>(m_variants.size()); }
    DWORD get_param_value(const std::string&, DWORD index) override
    {
        if (index < m_variants.size()) return m_variants[index];
        ADD_FAILURE() << "variant " << index << " read";
        return 0;
    }
    DWORD get_arg_width(const std::string&) override { return m_rows.empty() ? 0 : 3; }
    DWORD get_arg_size(const std::string&) override { return static_cast<DWORD>(m_rows.size() * 3); }
    DWORD get_arg_value(const std::string&, DWORD row, DWORD column) override
    {
        if (row < m_rows.size() && column < 3) return m_rows[row][column];
        ADD_FAILURE() << "segment " << row << ", " << column << " read";
        return 0;
    }

private:
    std::vector<DWORD> m_variants;
    std::vector<std::array<DWORD, 3>> m_rows;
};

std::vector<BYTE> masks_of(SEGMENTS_BLOCK&& block, DWORD length)
{
    std::vector<BYTE> masks(FBGEN_VL_SSM_PARAMS_MGR::k_clk_mask_bytes, 0);
    FBGEN_VL_SSM_PARAMS_MGR::encode_clock_masks(block, length, masks.data());
    return masks;
}

// `head` followed by zeros up to the mask size.
std::vector<BYTE> padded(std::vector<BYTE> head)
{
    head.resize(FBGEN_VL_SSM_PARAMS_MGR::k_clk_mask_bytes, 0);
    return head;
}

}  // namespace

// ---- firmware types -------------------------------------------------------------------------

TEST(SsmParamsMgr, FirmwareTypesWithoutOutputMakeNoFrames)
{
    SSM_RUN run(SSM_DATA{});
    ASSERT_EQ(run.code, FBGEN_NO_ERROR);
    for (std::int32_t type : {15, 3, 1, 4, 14}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(run.process(type));
        EXPECT_EQ(run.block->get_number_of_frames(), 0u);
    }
    EXPECT_EQ(run.block->get_number_of_potential_frames(), 0u);
    for (std::int32_t type : {16, 99, -1}) {
        SCOPED_TRACE(type);
        EXPECT_INTERNAL_ERROR(run.process(type), "fw_type >= 0 && fw_type < FBGEN_VL_FW_TYPE_MAX");
    }
}

TEST(SsmParamsMgr, IoAndUibArraysGetZeroFramesPerSector)
{
    SSM_DATA data;
    data.io_count = std::array<UINT, 2>{3, 2};
    data.uib_count = std::array<UINT, 2>{2, 1};
    SSM_RUN run(data);
    ASSERT_EQ(run.code, FBGEN_NO_ERROR);

    // outside header mode: the first frame starts with the word 1
    ASSERT_TRUE(run.process(FBGEN_VL_IO_FW));
    std::vector<FRAME_VIEW> frames = view_frames(*run.block);
    ASSERT_EQ(frames.size(), 6u);
    std::vector<BYTE> first(16, 0);
    first[0] = 1;
    EXPECT_EQ(frames[0].bytes, first) << hex(frames[0].bytes);
    EXPECT_EQ(frames[0].segment(FBGEN_SEGMENT_DATA).size(), 16u);
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].bytes, std::vector<BYTE>(16, 0)) << i;

    // header mode: header space (CNOC 8 + CNT 8 bytes) in front, all zero;
    // processing again replaces the frames
    ASSERT_TRUE(run.process(FBGEN_VL_IO_FW, true));
    frames = view_frames(*run.block);
    ASSERT_EQ(frames.size(), 6u);
    for (const FRAME_VIEW& f : frames) EXPECT_EQ(f.bytes, std::vector<BYTE>(32, 0)) << hex(f.bytes);

    ASSERT_TRUE(run.process(FBGEN_VL_UIB_FW));
    frames = view_frames(*run.block);
    ASSERT_EQ(frames.size(), 2u);
    for (const FRAME_VIEW& f : frames) EXPECT_EQ(f.bytes, std::vector<BYTE>(4, 0));
    ASSERT_TRUE(run.process(FBGEN_VL_UIB_FW, true));
    for (const FRAME_VIEW& f : view_frames(*run.block)) EXPECT_EQ(f.bytes, std::vector<BYTE>(20, 0));
}

// A grid cannot load empty; a count changed to 0 afterwards stops.
TEST(SsmParamsMgr, AnEmptyGridStops)
{
    const struct {
        std::int32_t fw_type;
        const char* grid;
        DWORD index;
    } cases[] = {{FBGEN_VL_MAIN_FW, "SECTOR_ARRAY", 0}, {FBGEN_VL_IO_FW, "IO_ARRAY", 1}, {FBGEN_VL_UIB_FW, "UIB_ARRAY", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grid);
        SSM_DATA data;
        data.io_count = std::array<UINT, 2>{1, 1};
        data.uib_count = std::array<UINT, 2>{1, 1};
        SSM_RUN run(data);
        ASSERT_EQ(run.code, FBGEN_NO_ERROR);
        grid_fixture::eblock(*run.gen, c.grid)->block_config()->set_param_value(NPCF_PARAMETER_ARRAY_COUNT, c.index, 0);
        EXPECT_INTERNAL_ERROR(run.process(c.fw_type), "xSectors > 0 && ySectors > 0");
    }
}

// ---- the LSM parameter block ------------------------------------------------------------------

// One sector's block against the bytes worked out by hand.
TEST(SsmParamsMgr, OneSectorBlockByteForByte)
{
    SSM_DATA data;
    data.sectors = {SECTOR{7, 3, 0, 2, {104, 11, 12}}};
    SSM_RUN run(data);
    ASSERT_EQ(run.code, FBGEN_NO_ERROR);
    ASSERT_TRUE(run.process(FBGEN_VL_MAIN_FW));

    std::vector<BYTE> expected(104, 0);
    put32(expected, 0, 5);  // RET_PATH_SEL
    put32(expected, 4, 6);  // CNTR_SEL
    put32(expected, 8, 7);
    // D = d = 0: T1 = T2 = 3; type 2, sector 0
    put32(expected, 12, 3 | 3 << 8 | 2 << 16 | 0 << 24);
    put32(expected, 16, 64 / 32 | (96 / 32) << 16);  // DRAS
    put32(expected, 20, 40 / 4 | (80 / 4) << 16);    // DRAS_ERAM / ERAM_COLS_PER_BLOCK
    put32(expected, 24, 11 | 12 << 16);              // power-up, bias
    // B = 104, three MLAB offsets: IPs of type 0 at 0, 10 + 20 and 40 + 30
    put32(expected, 28, 104 | 3 << 16);
    put16(expected, 32, 0);
    put16(expected, 34, 30);
    put16(expected, 36, 70);
    // end segment 1 (40 + 64 = B): 64 as one byte of type 2, then 40 as
    // two bytes of type 1
    expected[72] = 2 << 6 | 0x20 | 2;
    expected[73] = 1 << 6;
    expected[74] = 40;

    std::vector<FRAME_VIEW> frames = view_frames(*run.block);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, expected) << hex(frames[0].bytes, 104);
    ASSERT_EQ(frames[0].segments.size(), 1u);
    EXPECT_EQ(frames[0].segments[0].id, FBGEN_SEGMENT_DATA);

    // header mode: the same block behind 16 bytes of header space
    ASSERT_TRUE(run.process(FBGEN_VL_MAIN_FW, true));
    frames = view_frames(*run.block);
    ASSERT_EQ(frames.size(), 1u);
    std::vector<BYTE> with_headers(16, 0);
    with_headers.insert(with_headers.end(), expected.begin(), expected.end());
    EXPECT_EQ(frames[0].bytes, with_headers) << hex(frames[0].bytes, 120);
}

TEST(SsmParamsMgr, MlabOffsetsWithoutIpSizesAndTheirLimit)
{
    const struct {
        std::vector<UINT> ip_types;
        std::vector<UINT> ip_sizes;
        std::vector<DWORD> offsets;
    } cases[] = {
        // no IP_SIZES: every offset is 0
        {{0, 1, 0}, {}, {0, 0}},
        // no IP of type 0
        {{1, 2}, {1, 2, 3}, {}},
        // at most 20 offsets: 25 IPs of type 0 and size 3
        {std::vector<UINT>(25, 0), {3}, {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48, 51, 54, 57}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip_types.size());
        SSM_DATA data;
        data.values.ip_types = c.ip_types;
        data.values.ip_sizes = c.ip_sizes;
        SSM_RUN run(data);
        ASSERT_EQ(run.code, FBGEN_NO_ERROR);
        ASSERT_TRUE(run.process(FBGEN_VL_MAIN_FW));
        const FRAME_VIEW f = view_frame(*run.block, 0);
        EXPECT_EQ(f.word(28) >> 16, c.offsets.size());
        for (std::size_t i = 0; i < 20; ++i) {
            const DWORD offset = DWORD(f.bytes[32 + 2 * i]) | DWORD(f.bytes[33 + 2 * i]) << 8;
            EXPECT_EQ(offset, i < c.offsets.size() ? c.offsets[i] : 0u) << i;
        }
    }
}

TEST(SsmParamsMgr, TimerDeltasTypeAndIndex)
{
    const struct {
        bool s4_4bit;
        std::array<DWORD, 3> low;  // low 16 bits for d = D, 0, D / 2
    } cases[] = {
        // T1 = 133 + 3, T2 = 200 + 3; d = D / 2: round(66.5) = 67, 100
        {false, {3 | 3 << 8, 136 | 203 << 8, 69 | 103 << 8}},
        // T1 = 200 + 3, T2 = 250 + 3
        {true, {3 | 3 << 8, 203 | 253 << 8, 103 | 128 << 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s4_4bit);
        SSM_DATA data;
        data.columns = 3;
        data.sectors = {SECTOR{1, 1, 1000000, 1}, SECTOR{2, 1, 0, 2}, SECTOR{3, 1, 500000, 1}};
        SSM_RUN run(data);
        ASSERT_EQ(run.code, FBGEN_NO_ERROR);
        run.param().s4_4bit = c.s4_4bit;
        ASSERT_TRUE(run.process(FBGEN_VL_MAIN_FW));
        const std::vector<FRAME_VIEW> frames = view_frames(*run.block);
        ASSERT_EQ(frames.size(), 3u);
        for (DWORD s = 0; s < 3; ++s) {
            EXPECT_EQ(frames[s].word(12) & 0xFFFF, c.low[s]) << s;
            EXPECT_EQ(frames[s].word(12) >> 16, data.sectors[s].type | s << 8) << s;
        }
    }
}

// Packed values that would spill into their neighbours stop.
TEST(SsmParamsMgr, FieldsThatDoNotFitStop)
{
    SSM_DATA far;
    far.columns = 2;
    far.sectors = {SECTOR{1, 1, 2000000}, SECTOR{2, 1, 0}};
    SSM_RUN timer(far);
    ASSERT_EQ(timer.code, FBGEN_NO_ERROR);
    // T1 = 266 + 3 for the sector at d = 0
    EXPECT_INTERNAL_ERROR(timer.process(FBGEN_VL_MAIN_FW),
                          "LSM parameter block of sector 1: first timer delta = 269 does not fit in 8 bits");

    SSM_DATA long_chain;
    long_chain.sectors = {SECTOR{1, 1, 0, 1, {104, 70000, 12}}};
    SSM_RUN chain(long_chain);
    ASSERT_EQ(chain.code, FBGEN_NO_ERROR);
    EXPECT_INTERNAL_ERROR(chain.process(FBGEN_VL_MAIN_FW),
                          "LSM parameter block of sector 0: cram_pwrup_bb_len = 70000 does not fit in 16 bits");
}

TEST(SsmParamsMgr, MissingSectorDataStops)
{
    const struct {
        const char* what;
        void (*change)(SSM_DATA&);
        const char* error;
    } cases[] = {
        {"a zero ERAM_COLS_PER_BLOCK", [](SSM_DATA& d) { d.values.eram_cols = 0; }, "eram_bits_per_col > 0"},
        {"no IP_INFO", [](SSM_DATA& d) { d.values.ip_types.clear(); }, "arg_width > 0"},
        {"one CNTR_SEL value", [](SSM_DATA& d) { d.values.cntr_sel = {6}; },
         "Parameter CNTR_SEL (87) index (1) out of range (1)"},
        {"an IP type beyond IP_SIZES", [](SSM_DATA& d) { d.values.ip_types = {0, 5}; },
         "Invalid PCF argument access (IP_SIZES): Index 0 (max size 1), Offset 5 (max size 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SSM_DATA data;
        c.change(data);
        SSM_RUN run(data);
        ASSERT_EQ(run.code, FBGEN_NO_ERROR);
        EXPECT_INTERNAL_ERROR(run.process(FBGEN_VL_MAIN_FW), c.error);
    }
}

TEST(SsmParamsMgr, SectorListingGoesToTheDebugChannel)
{
    SSM_DATA data;
    data.sectors = {SECTOR{7, 3, 0, 2, {104, 11, 12}}};
    SSM_RUN run(data);
    ASSERT_EQ(run.code, FBGEN_NO_ERROR);
    msg_clear_recorded();
    ASSERT_TRUE(run.process(FBGEN_VL_MAIN_FW));
    std::vector<MSG_DEBUG_RECORD> records;
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
        if (r.tag == "FBGEN") records.push_back(r);
    std::string listing;
    for (const MSG_DEBUG_RECORD& r : records) {
        EXPECT_EQ(r.level, 2) << r.text;
        listing += r.text;
    }
    EXPECT_EQ(listing,
              "LSM Properties:\n"
              "x: 7, y: 3\n"
              "ret_path_sel = 5\n"
              "cntr_sel0 = 6\n"
              "cntr_sel1 = 7\n"
              "global_tmr_delta = 771\n"
              "sector_type = 0x2\n"
              "dr0_width_words = 2\n"
              "dr1_width_words = 3\n"
              "dr0_eram_columns = 10\n"
              "dr1_eram_columns = 20\n"
              "cram_pwrup_bb_len = 11\n"
              "bias_gen_bb_len = 12\n"
              "clk_network_bb_len = 104\n"
              "mlab_byte_offsets_len = 3\n"
              "mlab_byte_offsets[] = 0 30 70\n"
              "clk_network_masks[] = a2 40 28 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00 00 00 00 00 00 00\n");
}

// ---- which sectors, in which order ------------------------------------------------------------

TEST(SsmParamsMgr, XBoundsAndTheUnusedPosition)
{
    const struct {
        UINT selector;
        UINT third;
        std::vector<UINT> xs;
        std::vector<DWORD> order;
    } cases[] = {
        {0, 0, {10, 40, 20, 50}, {0, 2, 3, 1}},
        {1, 0, {10, 40, 20, 31, 32}, {0, 2, 3}},  // x of 32 or more left out
        {2, 0, {10, 40, 20, 31, 32}, {4, 1}},     // x below 32 left out
        {3, 0, {10, 40}, {0, 1}},                 // other selectors keep all
        {0, 1, {10, 40, 20, 31, 32}, {0, 2, 3, 4, 1}},  // the third member selects nothing
        {0, 2, {10, 40, 20, 31, 32}, {0, 2, 3, 4, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selector << " " << c.third);
        SSM_DATA data = row_at(c.xs);
        data.selector = c.selector;
        data.third = c.third;
        SSM_RUN run(data);
        ASSERT_EQ(run.code, FBGEN_NO_ERROR);
        ASSERT_TRUE(run.process(FBGEN_VL_MAIN_FW));
        EXPECT_EQ(run.sector_order(), c.order);
    }

    // (63, 63) has no sector; 63 with another y has one
    SSM_DATA data = row_at({5, 63, 63});
    data.sectors[1].y = 63;
    SSM_RUN run(data);
    ASSERT_EQ(run.code, FBGEN_NO_ERROR);
    ASSERT_TRUE(run.process(FBGEN_VL_MAIN_FW));
    EXPECT_EQ(run.sector_order(), (std::vector<DWORD>{0, 2}));
}

TEST(SsmParamsMgr, PlacementOrderByLayoutVariant)
{
    // two rows: x <= 31 first in scan order, then each row's others in
    // reverse column order
    SSM_DATA data = row_at({10, 40, 20, 50, 5, 45, 45, 7}, 2);
    SSM_RUN run(data);
    ASSERT_EQ(run.code, FBGEN_NO_ERROR);
    ASSERT_TRUE(run.process(FBGEN_VL_MAIN_FW));
    EXPECT_EQ(run.sector_order(), (std::vector<DWORD>{0, 2, 4, 7, 3, 1, 6, 5}));
    EXPECT_EQ(view_frame(*run.block, 0).word(28) >> 16, 3u);

    // the grouped flow: scan order, no MLAB offsets, and the listing says so
    run.param().layout_variant = 1;
    msg_clear_recorded();
    ASSERT_TRUE(run.process(FBGEN_VL_MAIN_FW));
    EXPECT_EQ(run.sector_order(), (std::vector<DWORD>{0, 1, 2, 3, 4, 5, 6, 7}));
    for (const FRAME_VIEW& f : view_frames(*run.block)) {
        EXPECT_EQ(f.word(28), 104u);
        EXPECT_EQ(std::vector<BYTE>(f.bytes.begin() + 32, f.bytes.begin() + 72), std::vector<BYTE>(40, 0));
    }
    EXPECT_TRUE(scratch::has_debug_line("mlab_byte_offsets[] = not supported in TK, thus all zeros\n", "FBGEN"));

    // another variant: offsets, but scan order
    run.param().layout_variant = 2;
    ASSERT_TRUE(run.process(FBGEN_VL_MAIN_FW));
    EXPECT_EQ(run.sector_order(), (std::vector<DWORD>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(view_frame(*run.block, 0).word(28) >> 16, 3u);
}

// ---- the clock-network masks ------------------------------------------------------------------

TEST(SsmParamsMgr, ClockNetworkMaskEncoding)
{
    using ROWS = std::vector<std::array<DWORD, 3>>;
    const struct {
        const char* what;
        std::vector<DWORD> variants;
        ROWS rows;
        DWORD length;
        std::vector<BYTE> masks;
    } cases[] = {
        {"64: one byte", {64}, ROWS{{64, 0, 1}}, 64, padded({1 << 6 | 0x20 | 2})},
        {"40: two bytes", {40}, ROWS{{40, 0, 3}}, 40, padded({3 << 6, 40})},
        {"300: two bytes with the high part", {300}, ROWS{{300, 0, 2}}, 300, padded({2 << 6 | 0x20 | 9, 2 << 6 | 12})},
        {"below 32: one byte", {20}, ROWS{{20, 0, 1}}, 20, padded({1 << 6 | 20})},
        {"the type keeps two bits", {32}, ROWS{{32, 0, 5}}, 32, padded({1 << 6 | 0x20 | 1})},
        // the end segment is found in the second variant, whose run starts
        // again at 0; the walk back stops once B is covered
        {"second variant", {50, 30}, ROWS{{20, 0, 1}, {30, 0, 1}, {10, 0, 2}, {20, 0, 3}}, 30,
         padded({3 << 6 | 20, 2 << 6 | 10})},
        {"length 0: no masks", {8}, ROWS{{0, 0, 1}, {8, 0, 1}}, 0, padded({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(masks_of(SEGMENTS_BLOCK(c.variants, c.rows), c.length), c.masks);
    }
}

TEST(SsmParamsMgr, ClockNetworkMasksStopAfterThirtyTwoBytes)
{
    // 31 one-byte segments of 1, then 40 (two bytes: no room, nothing
    // written, still counted), then 32 more of 1 of which only the first
    // fits; B is the sum of all.
    std::vector<std::array<DWORD, 3>> rows(32, {1, 0, 0});
    rows.push_back({40, 0, 0});
    for (int i = 0; i < 31; ++i) rows.push_back({1, 0, 1});
    const DWORD length = 32 + 40 + 31;
    // backwards: 31 ones of type 1, then 40 (skipped), then a one of type 0
    std::vector<BYTE> expected(31, 1 << 6 | 1);
    expected.push_back(1);
    EXPECT_EQ(masks_of(SEGMENTS_BLOCK({length}, rows), length), expected);

    // the same with room for exactly the two bytes of 40 after 30 bytes
    rows.erase(rows.end() - 1);
    std::vector<BYTE> room(32, 1 << 6 | 1);
    room[30] = 0;
    room[31] = 40;
    EXPECT_EQ(masks_of(SEGMENTS_BLOCK({length - 1}, rows), length - 1), room);
}

TEST(SsmParamsMgr, ClockNetworkErrors)
{
    using ROWS = std::vector<std::array<DWORD, 3>>;
    EXPECT_INTERNAL_ERROR(masks_of(SEGMENTS_BLOCK({100}, ROWS{{40, 0, 0}, {64, 0, 0}}), 100),
                          "Clock network size 100 not found!");
    // the sum restarts at each variant's end: 40 + 64 is never formed
    EXPECT_INTERNAL_ERROR(masks_of(SEGMENTS_BLOCK({40}, ROWS{{40, 0, 0}, {64, 0, 0}}), 104),
                          "Clock network size 104 not found!");
    EXPECT_INTERNAL_ERROR(masks_of(SEGMENTS_BLOCK({8}, ROWS{{8, 0, 0}}), 0), "Clock network size 0 not found!");
    EXPECT_INTERNAL_ERROR(masks_of(SEGMENTS_BLOCK({8}, ROWS{}), 8), "arg_width > 0");
    EXPECT_INTERNAL_ERROR(masks_of(SEGMENTS_BLOCK({}, ROWS{{8, 0, 0}}), 8), "num_variants > 0");
    EXPECT_INTERNAL_ERROR(masks_of(SEGMENTS_BLOCK({1024}, ROWS{{1024, 0, 0}}), 1024),
                          "Clock network segment 0 of length 1024 does not fit its mask encoding");
}

// ---- refused device types ---------------------------------------------------------------------

TEST(SsmParamsMgr, DevicesWithoutSettledLayoutAreRefusedAtLoad)
{
    for (UINT type : {NPCF_DEVICE_VL_MINICHIP, NPCF_DEVICE_VL_MINIMINICHIP, NPCF_DEVICE_VL5}) {
        SCOPED_TRACE(type);
        SSM_DATA data;
        data.device_type = type;
        MSG_INTERNAL_ERROR::clear_reports();
        SSM_RUN run(data);
        EXPECT_EQ(run.code, FBGEN_ERROR_FRAME_MGR_INIT);
        const std::vector<MSG_INTERNAL_ERROR_RECORD> reports = MSG_INTERNAL_ERROR::reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].text, "SSM parameter block of device type " + std::to_string(type) +
                                       " is not supported (92-byte layout without register-scan prefix)");
        EXPECT_EQ(reports[0].module, "FBGEN");
        // a host that processes anyway gets no parameter block
        EXPECT_INTERNAL_ERROR(run.process(FBGEN_VL_MAIN_FW),
                              "Mismatch in lsm param size: m_lsm_blk_param_size (0 bytes) != fw_lsm_param_size (104 "
                              "bytes)");
    }
    MSG_INTERNAL_ERROR::clear_reports();
}
