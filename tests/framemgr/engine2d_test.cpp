// The 2D engine of VL CRAM and VL ERAM blocks: construction from a block's
// arguments, hashing of IP instances, library selection, prediction, the
// set-up tables and the dynamic block's share (hashing after processing,
// the 2D segments of a frame). The blocks are dynamic blocks of frame type
// TK_ESRAM_BBUS, whose manager keeps the frames each test adds.
#include "common/scratch_files.h"
#include "common/test_support.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_vl_2d_engine.h"
#include "framewright/gen_fixture.h"
#include "framewright/grid_fixture.h"
#include "knobfile/knobfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

namespace {

using Bytes = std::vector<BYTE>;
using ENGINE = FBGEN_VL_2D_ENGINE;

std::string list_text(const std::vector<UINT>& values)
{
    std::string text;
    for (UINT v : values) text += (text.empty() ? "" : ", ") + std::to_string(v);
    return "[" + text + "]";
}

std::vector<UINT> bits_of(const DWORD (&bytes)[ENGINE::VL_IP_TYPE_TOTAL_CNT])
{
    std::vector<UINT> bits;
    for (DWORD b : bytes) bits.push_back(8 * b);
    return bits;
}

// The arguments and parameters of the block, and the manager parameters.
struct BLOCK_ARGS {
    bool eram = false;  // block "ERAM" and an ERAM engine, else "CRAM"
    UINT rows = 2;
    UINT frames_per_row = 2;
    std::vector<UINT> ip_types{0, 7, 1, 2};  // slices of 6, 2, 6 and 12 bytes
    std::vector<UINT> dc_ip_length = bits_of(ENGINE::s_ip_sizes);
    std::vector<UINT> dc_s4_ip_length = bits_of(ENGINE::s_ip_s4_sizes);
    std::vector<UINT> s4_to_dc;  // rows of 4 values; empty: no such argument
    UINT dras0 = 0;
    UINT eram_cols = 2;
    UINT eram_cols_per_block = 1;
    std::string omit;  // an argument left out
    BYTE s4_mode = 0;
    bool s4_4bit = false;
    int layout_variant = 0;

    std::string block() const { return eram ? "ERAM" : "CRAM"; }
    std::string arg(const std::string& type, UINT width, const std::vector<UINT>& data) const
    {
        if (type == omit) return "";
        return "  argument { type: \"" + type + "\" block_type: \"" + block() +
               "\" width: " + std::to_string(width) + " data: " + list_text(data) + " }\n";
    }
    std::string param(const std::string& type, const std::vector<UINT>& values) const
    {
        return "  parameter { type: \"" + type + "\" block_type: \"" + block() + "\" values: " + list_text(values) +
               " }\n";
    }
    std::string device_body() const
    {
        std::string text = param("DRAS", {dras0});
        if (eram) text += param("ERAM_COL_COUNT", {eram_cols}) + param("ERAM_COLS_PER_BLOCK", {eram_cols_per_block});
        text += arg("BROW_SIZE", 1, {rows}) + arg("BROW_FRAME_SIZE", 1, {frames_per_row}) +
                arg("DC_IP_LENGTH", 1, dc_ip_length) + arg("DC_S4_IP_LENGTH", 1, dc_s4_ip_length) +
                arg("IP_INFO", 1, ip_types);
        if (!s4_to_dc.empty()) text += arg("S4_TO_DC_IP_TYPE", 4, s4_to_dc);
        return text;
    }
    void set_params(FBGEN_GEN& gen) const
    {
        FBGEN_MGR_PARAM& p = *gen.get_mgr_param();
        p.s4_mode = s4_mode;
        p.s4_4bit = s4_4bit;
        p.layout_variant = layout_variant;
    }
};

// One row of `frames_per_row` frames with the given IPs.
BLOCK_ARGS one_row(UINT frames_per_row, std::vector<UINT> ip_types)
{
    BLOCK_ARGS args;
    args.rows = 1;
    args.frames_per_row = frames_per_row;
    args.ip_types = std::move(ip_types);
    return args;
}

const char* k_family_blocks = R"(
  block { type: "CRAM" kind: DYNAMIC frame_info { frame_type: "TK_ESRAM_BBUS" } }
  block { type: "ERAM" kind: DYNAMIC frame_info { frame_type: "TK_ESRAM_BBUS" } })";

FBGEN_FRAME* data_frame(const Bytes& bytes)
{
    auto* data = new BYTE[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), data);
    auto* frame = new FBGEN_FRAME();
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, DWORD(bytes.size()), data));
    return frame;
}

Bytes frame_bytes(FBGEN_DBLOCK& block, DWORD f)
{
    const FBGEN_FRAME_SEGMENT* seg = block.get_frame_at(f)->get_segment(FBGEN_SEGMENT_DATA);
    return Bytes(seg->m_data, seg->m_data + seg->m_length);
}

// A generator of the classic family loaded from text files with the
// block's arguments, the manager parameters set, and frames added.
struct FIXTURE {
    explicit FIXTURE(const BLOCK_ARGS& a, UINT device_value = 0) : args(a)
    {
        gen = gen_fixture::make_gen(
            dir.write("fam.ddb", gen_fixture::family_text(k_family_blocks)),
            dir.write("dev.ddb", "device { family_type: \"BRENIC\" device_type: \"BRENIC3\"\n" + a.device_body() + "}\n"));
        EXPECT_EQ(gen->process_pcfs(false, false, false, nullptr, device_value), FBGEN_NO_ERROR);
        a.set_params(*gen);
        block = gen_fixture::dblock(*gen, a.block());
    }
    void add(const std::vector<Bytes>& frames)
    {
        for (const Bytes& f : frames) block->add_frame(data_frame(f));
    }
    // `count` frames of `size` bytes, byte b of frame f = fill(f, b).
    void add(DWORD count, DWORD size, const std::function<BYTE(DWORD, DWORD)>& fill)
    {
        for (DWORD f = 0; f < count; ++f) {
            Bytes bytes(size);
            for (DWORD b = 0; b < size; ++b) bytes[b] = fill(f, b);
            block->add_frame(data_frame(bytes));
        }
    }
    std::unique_ptr<ENGINE> engine() { return std::make_unique<ENGINE>(block, !args.eram); }

    BLOCK_ARGS args;
    gen_fixture::TEMP_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
    FBGEN_DBLOCK* block = nullptr;
};

BYTE pattern(DWORD f, DWORD b) { return static_cast<BYTE>(f * 37 + b * 11 + 1); }

// Written here bit by bit: the reflected CRC-32 over the bytes, continued.
DWORD crc32_lsb(const BYTE* data, DWORD size, DWORD crc)
{
    for (DWORD i = 0; i < 8 * size; ++i) {
        const bool bit = (data[i / 8] >> (i % 8)) & 1;
        crc = bit != bool(crc & 1) ? (crc >> 1) ^ 0x88010000u : crc >> 1;
    }
    return crc;
}

DWORD code_of(const ENGINE& engine, std::size_t ip_idx) { return DWORD(engine.full_hash_info().at(ip_idx) >> 40); }
DWORD hash_of(const ENGINE& engine, std::size_t ip_idx) { return DWORD(engine.full_hash_info().at(ip_idx)); }

DWORD slice_of_word(const Bytes& header, DWORD type) { return fbgen_get_le32(&header[4 * type]) >> 4 & 0xFFF; }

Bytes header_of(const ENGINE& engine)
{
    Bytes header(64);
    EXPECT_EQ(engine.copy_setup_header(header.data()), 64u);
    return header;
}

}  // namespace

// ---- construction ------------------------------------------------------------------

TEST(Engine2D, ConstructionChecksTheBlockArguments)
{
    const struct {
        std::function<void(BLOCK_ARGS&)> change;
        const char* text;
    } cases[] = {
        {[](BLOCK_ARGS& a) { a.omit = "BROW_SIZE"; }, "arg_size > 0"},
        {[](BLOCK_ARGS& a) { a.rows = 0; }, "num_rows > 0"},
        {[](BLOCK_ARGS& a) { a.omit = "BROW_FRAME_SIZE"; }, "arg_size > 0"},
        {[](BLOCK_ARGS& a) { a.frames_per_row = 0; }, "frames_per_row > 0"},
        {[](BLOCK_ARGS& a) { a.dc_ip_length.pop_back(); }, "arg_size == VL_IP_TYPE_TOTAL_CNT"},
        {[](BLOCK_ARGS& a) { a.dc_s4_ip_length.push_back(0); }, "arg_size == VL_IP_TYPE_TOTAL_CNT"},
        {[](BLOCK_ARGS& a) { a.dc_ip_length[3] = 8 * 13; }, "m_ip_sizes[i] == s_ip_sizes[i]"},
        {[](BLOCK_ARGS& a) { a.dc_s4_ip_length[14] = 8 * 9; }, "m_ip_s4_sizes[i] == s_ip_s4_sizes[i]"},
        {[](BLOCK_ARGS& a) { a.omit = "IP_INFO"; }, "arg_width > 0"},
        // IP type 0 expands to no type; type 7 is not in the map at all.
        {[](BLOCK_ARGS& a) { a.s4_to_dc = {0, 0, 0, 0}; }, "dc_ip_cnt > 0"},
        {[](BLOCK_ARGS& a) { a.s4_to_dc = {0, 0, 0, 1}; }, "dc_ip_cnt > 0"},
        {[](BLOCK_ARGS& a) { a.ip_types = {0, 20}; }, "2D engine: IP type 20 is beyond the 17 IP types"},
        {[](BLOCK_ARGS& a) { a.rows = 9; }, "2D engine: BROW_SIZE gives 9 rows, more than the block's 4 frames"},
        {[](BLOCK_ARGS& a) { a.eram = true, a.eram_cols_per_block = 0; }, "eram_bit_per_col > 0"},
        {[](BLOCK_ARGS& a) { a.eram = true, a.eram_cols = 1, a.eram_cols_per_block = 2; }, "eram_cols > 0"},
        // An ERAM engine checks type 16 only.
        {[](BLOCK_ARGS& a) { a.eram = true, a.dc_ip_length[16] = 8; }, "m_ip_sizes[i] == s_ip_sizes[i]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        BLOCK_ARGS args;
        c.change(args);
        FIXTURE fx(args);
        fx.add(4, 26, pattern);
        EXPECT_INTERNAL_ERROR(fx.engine(), c.text);
    }
}

TEST(Engine2D, IpSizesByLayoutAndEngine)
{
    // Layout variant 1 takes the sizes as given, except type 14's.
    BLOCK_ARGS v1;
    v1.layout_variant = 1;
    v1.dc_ip_length[3] = 8 * 13;
    v1.dc_ip_length[14] = 8 * 9;
    FIXTURE fx(v1);
    fx.add(4, 26, pattern);
    Bytes header = header_of(*fx.engine());
    EXPECT_EQ(slice_of_word(header, 3), 8u * 13);
    EXPECT_EQ(slice_of_word(header, 14), 8u * 4);

    BLOCK_ARGS eram;
    eram.eram = true;
    eram.ip_types = {16};
    eram.rows = 1;
    eram.dc_ip_length[3] = 8 * 13;
    FIXTURE efx(eram);
    efx.add(2, 2560, pattern);
    auto engine = efx.engine();
    EXPECT_FALSE(engine->is_cram());
    EXPECT_EQ(engine->num_rows(), 2u);  // BROW_SIZE x ERAM_COL_COUNT / ERAM_COLS_PER_BLOCK
    EXPECT_EQ(engine->ip_list(), (std::vector<DWORD>{2560 | 16 << 16}));
    EXPECT_EQ(engine->setup_table_length(), 0u);
}

TEST(Engine2D, IpListExpandsTheDecompressorTypes)
{
    // Type 5 becomes types 7 and 9; type 0 stays type 0.
    for (int layout : {0, 1}) {
        SCOPED_TRACE(layout);
        BLOCK_ARGS args;
        args.ip_types = {0, 5, 0};
        args.s4_to_dc = {5, 7 | 9 << 4, 0, 2, 0, 0, 0, 1};
        args.layout_variant = layout;
        FIXTURE fx(args);
        fx.add(4, 19, pattern);
        auto engine = fx.engine();
        EXPECT_EQ(engine->ip_list(), (std::vector<DWORD>{6, 2 | 7 << 16, 5 | 9 << 16, 6}));
        EXPECT_EQ(engine->num_blocks(), layout == 1 ? 4u : 3u);
        Bytes table(8, 0xEE);
        EXPECT_EQ(engine->copy_setup_table(table.data()), 8u);
        EXPECT_EQ(table, (Bytes{0x81, 0x1A, 0, 0, 0, 0, 0, 0}));  // type + 1, low nibble first
    }
}

TEST(Engine2D, DataRegisterPadEntry)
{
    // Slices 6, 6 and 12 bytes: 48 bits after the first, 96 after the second.
    const struct {
        BYTE s4_mode;
        bool s4_4bit;
        UINT dras0;
        std::vector<DWORD> list;
    } cases[] = {
        {0, true, 96, {6, 6 | 1 << 16, 4 | 14 << 16, 12 | 2 << 16}},
        {0, true, 48, {6, 4 | 14 << 16, 6 | 1 << 16, 12 | 2 << 16}},
        {0, true, 64 + 128, {6, 6 | 1 << 16, 12 | 2 << 16}},  // bit 5 clear
        {0, true, 32 + 64 + 128, {6, 6 | 1 << 16, 12 | 2 << 16}},  // never reached
        {0, false, 96, {6, 6 | 1 << 16, 12 | 2 << 16}},
        {2, true, 96, {12, 12 | 1 << 16, 24 | 2 << 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.s4_mode) << " " << c.s4_4bit << " " << c.dras0);
        BLOCK_ARGS args;
        args.ip_types = {0, 1, 2};
        args.s4_mode = c.s4_mode;
        args.s4_4bit = c.s4_4bit;
        args.dras0 = c.dras0;
        FIXTURE fx(args);
        fx.add(4, 48, pattern);
        auto engine = fx.engine();
        EXPECT_EQ(engine->ip_list(), c.list);
        const bool pad = c.s4_mode == 0 && c.s4_4bit && (c.dras0 & 0x20);
        EXPECT_EQ(engine->num_blocks(), pad ? 4u : 3u);
        EXPECT_EQ(engine->setup_table_length(), 8u);
    }
}

TEST(Engine2D, SetupTableLengthHoldsOneNibbleMoreThanTheIps)
{
    for (auto [n, length] : {std::pair<UINT, DWORD>{1, 8}, {15, 8}, {16, 16}, {31, 16}, {32, 24}}) {
        SCOPED_TRACE(n);
        BLOCK_ARGS args;
        args.ip_types.assign(n, 10);  // one byte each
        FIXTURE fx(args);
        fx.add(4, n, pattern);
        auto engine = fx.engine();
        EXPECT_EQ(engine->num_blocks(), n);
        EXPECT_EQ(engine->setup_table_length(), length);
        Bytes map(64);
        EXPECT_EQ(engine->copy_prediction_map(map.data()), 2 * length);  // two rows
    }
}

TEST(Engine2D, FourBitFlagAndSizeFactor)
{
    const struct {
        bool eram;
        BYTE s4_mode;
        UINT device_value;
        bool four_bit;
        BYTE factor;
    } cases[] = {
        {false, 0, 0, false, 1},  {false, 1, 0, true, 1},   {false, 1, 41, false, 2}, {false, 1, 53, false, 2},
        {false, 1, 63, false, 2}, {false, 1, 52, true, 1},  {false, 2, 0, false, 2},  {false, 2, 63, false, 2},
        {false, 3, 63, true, 1},  {true, 2, 0, false, 1},   {true, 3, 0, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.eram << " " << int(c.s4_mode) << " " << c.device_value);
        BLOCK_ARGS args;
        args.eram = c.eram;
        args.s4_mode = c.s4_mode;
        args.ip_types = {0};
        FIXTURE fx(args, c.device_value);
        fx.add(4, 8, pattern);
        auto engine = fx.engine();
        EXPECT_EQ(engine->four_bit(), c.four_bit);
        EXPECT_EQ(engine->size_factor(), c.factor);
        // Word 0 of the header carries type 0's slice size in bits.
        EXPECT_EQ(slice_of_word(header_of(*engine), 0), 8u * (c.four_bit ? 8 : 6 * c.factor));
    }
}

TEST(Engine2D, SectorEngineReadsTheTopDeviceType)
{
    // The sector's own device type (VL_SECTOR_CL) is not one of the three;
    // the top device VL5, which the grid passes down, is.
    grid_fixture::GRID_DIR dir;
    grid_fixture::GRID_FILES files;
    files.write(dir);
    BLOCK_ARGS args;
    args.s4_mode = 1;
    args.ip_types = {0};
    std::ofstream(dir.at("set/varlo_sector_family_npcf.ddb"))
        << "family { family_type: \"VARLO_SECTOR\" config_width: 32\n" << k_family_blocks << "}\n";
    std::ofstream(dir.at("set/vl_sector_cl.ddb"))
        << "device { family_type: \"VARLO_SECTOR\" device_type: \"VL_SECTOR_CL\"\n" << args.device_body() << "}\n";
    FBGEN_ERROR_CODE code;
    auto gen = grid_fixture::load(files, code);
    ASSERT_EQ(code, FBGEN_NO_ERROR);
    FBGEN_GEN* sector = grid_fixture::sector_gen(grid_fixture::eblock(*gen, "SECTOR_ARRAY")->get_sector(0, 0));
    ASSERT_NE(sector, nullptr);
    EXPECT_EQ(sector->get_device_pcf_info()->get_device_info()->device_value, UINT(NPCF_DEVICE_VL5));
    FBGEN_DBLOCK* block = gen_fixture::dblock(*sector, "CRAM");
    for (int f = 0; f < 4; ++f) block->add_frame(data_frame(Bytes(12, 1)));
    ENGINE engine(block, true);
    EXPECT_FALSE(engine.four_bit());
    EXPECT_EQ(engine.size_factor(), 2);
    EXPECT_EQ(engine.ip_list(), (std::vector<DWORD>{12}));
}

// ---- hashing -------------------------------------------------------------------------

TEST(Engine2D, HashesChainTheSlicesOfEachInstance)
{
    msg_clear_recorded();
    FIXTURE fx{BLOCK_ARGS{}};
    // Row 0: all four IPs carry data but the type-7 one, which is zero.
    // Row 1: IP 0 repeats row 0's IP 0; IP 2 (type 1) is zero.
    fx.add(4, 26, [](DWORD f, DWORD b) -> BYTE {
        if (b >= 6 && b < 8 && f < 2) return 0;
        if (b >= 8 && b < 14 && f >= 2) return 0;
        if (b < 6) return pattern(f % 2, b);
        return pattern(f, b);
    });
    auto engine = fx.engine();
    const DWORD offsets[4] = {0, 6, 8, 14};
    const DWORD sizes[4] = {6, 2, 6, 12};
    const DWORD types[4] = {0, 7, 1, 2};
    std::vector<std::uint64_t> expected;
    for (DWORD row = 0; row < 2; ++row)
        for (DWORD k = 0; k < 4; ++k) {
            DWORD crc = 0;
            bool zero = true;
            for (DWORD i = 0; i < 2; ++i) {
                const Bytes frame = frame_bytes(*fx.block, 2 * row + i);
                crc = crc32_lsb(&frame[offsets[k]], sizes[k], crc);
                zero = zero && std::all_of(&frame[offsets[k]], &frame[offsets[k]] + sizes[k], [](BYTE v) { return v == 0; });
            }
            expected.push_back(crc | std::uint64_t(types[k]) << 32 | std::uint64_t(zero) << 40);
        }
    for (int run = 0; run < 2; ++run) {  // a second hashing starts afresh
        SCOPED_TRACE(run);
        engine->hash_block_ips();
        EXPECT_EQ(engine->full_hash_info(), expected);
        EXPECT_EQ(engine->hash_counts(0), (std::map<DWORD, DWORD>{{DWORD(expected[0]), 2}}));
        EXPECT_EQ(engine->hash_counts(1), (std::map<DWORD, DWORD>{{DWORD(expected[2]), 1}}));  // not the zero one
        EXPECT_EQ(engine->hash_counts(2).size(), 2u);
        EXPECT_TRUE(engine->hash_counts(7).empty());  // no library type
    }
    EXPECT_EQ(code_of(*engine, 1), 1u);
    EXPECT_EQ(code_of(*engine, 6), 1u);
    EXPECT_TRUE(scratch::has_debug_line("\t All zero ip found, row:1 ip_index:2", "FBGEN"));
}

TEST(Engine2D, BlockOfAnotherFrameCountGetsNoHashes)
{
    for (DWORD frames : {3u, 5u}) {
        SCOPED_TRACE(frames);
        FIXTURE fx{BLOCK_ARGS{}};
        fx.add(frames, 26, pattern);
        auto engine = fx.engine();
        engine->hash_block_ips();
        EXPECT_TRUE(engine->full_hash_info().empty());
        EXPECT_TRUE(engine->hash_counts(0).empty());
        // Nothing to predict or map from: every code lookup is checked.
        EXPECT_INTERNAL_ERROR(engine->run_row_prediction(0, true), "ip_idx < m_FullHashInfo.size()");
        EXPECT_INTERNAL_ERROR(engine->build_prediction_map(), "ip_idx < m_FullHashInfo.size()");
    }
}

TEST(Engine2D, IpListMustFitTheFrames)
{
    FIXTURE fx{BLOCK_ARGS{}};
    fx.add(3, 26, pattern);
    fx.add(1, 25, pattern);
    auto engine = fx.engine();
    EXPECT_INTERNAL_ERROR(engine->hash_block_ips(), "2D engine: the IP slices of 26 bytes do not fit frame 3 of 25 bytes");
}

// ---- libraries ---------------------------------------------------------------------------

TEST(Engine2D, TopEngineChoosesTheMostFrequentContents)
{
    msg_clear_recorded();
    // Four rows of one frame: type-0 contents P, Q, P, Q.
    BLOCK_ARGS args;
    args.rows = 4;
    args.frames_per_row = 1;
    args.ip_types = {0};
    FIXTURE fx(args);
    fx.add(4, 6, [](DWORD f, DWORD b) { return pattern(f % 2, b); });
    auto engine = fx.engine();
    engine->hash_block_ips();
    const DWORD p = hash_of(*engine, 0);
    const DWORD q = hash_of(*engine, 1);
    ASSERT_NE(p, q);

    ENGINE top(nullptr, true);
    unsigned key = 0;
    EXPECT_FALSE(top.select_top_lib(0, key));  // empty
    ENGINE::merge_hash_info(&top, engine.get());
    ENGINE::merge_hash_info(&top, engine.get());
    EXPECT_EQ(top.hash_counts(0), (std::map<DWORD, DWORD>{{p, 4}, {q, 4}}));
    ASSERT_TRUE(top.select_top_lib(0, key));
    EXPECT_EQ(key, std::min(p, q));
    ASSERT_TRUE(top.select_top_lib(0, key));
    EXPECT_EQ(key, std::max(p, q));
    EXPECT_FALSE(top.select_top_lib(0, key));  // counts are 0 now
    EXPECT_FALSE(top.select_top_lib(ENGINE::VL_IP_TYPE_ERAM, key));
    EXPECT_TRUE(scratch::has_debug_line("\tFound 4 lib instances", "FBGEN"));
    EXPECT_EQ(top.num_rows(), 0u);
    EXPECT_EQ(top.ip_height(), 0u);
}

TEST(Engine2D, LibrarySlicesAndSizes)
{
    ENGINE top(nullptr, true);
    top.set_lib_align(true);
    const struct {
        int type;
        DWORD slice;
        DWORD width;
    } widths[] = {{0, 6, 8}, {1, 12, 16}, {2, 8, 8}, {3, 24, 24}, {7, 2, 4}, {16, 6, 6}, {16, 2560, 2560}};
    for (const auto& w : widths) EXPECT_EQ(top.lib_ip_width(w.type, w.slice), w.width) << w.type << " " << w.slice;
    top.set_lib_align(false);
    EXPECT_EQ(top.lib_ip_width(0, 6), 6u);
    for (int type : {-1, 15, 17}) {
        EXPECT_INTERNAL_ERROR(top.lib_ip_width(type, 6), "(ip_type < VL_IP_TYPE_MAX) || (ip_type == VL_IP_TYPE_ERAM)");
        EXPECT_INTERNAL_ERROR(top.get_lib_size(type), "(ip_type < VL_IP_TYPE_MAX) || (ip_type == VL_IP_TYPE_ERAM)");
    }

    // Three frames per row: plain 6-byte slices take 18 bytes, rounded to 24;
    // aligned ones 8 each; two-bit S4 doubles the slice.
    const struct {
        BYTE s4_mode;
        bool s4_4bit;
        int type;
        DWORD size;
    } sizes[] = {{0, false, 0, 24}, {0, true, 0, 24}, {0, true, 2, 48}, {2, false, 0, 40},
                 {2, true, 2, 72},  {3, true, 4, 72}, {0, true, 16, 2560}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(::testing::Message() << int(s.s4_mode) << " " << s.s4_4bit << " " << s.type);
        BLOCK_ARGS args = one_row(3, {0});
        args.s4_mode = s.s4_mode;
        args.s4_4bit = s.s4_4bit;
        FIXTURE fx(args);
        fx.add(3, 12, pattern);
        EXPECT_EQ(fx.engine()->get_lib_size(s.type), s.size);
    }
}

TEST(Engine2D, ExtractAndMarkLibraryInstances)
{
    msg_clear_recorded();
    // Rows of two frames, IPs of types 0 and 1; row 0 and row 2 share the
    // type-0 contents, row 1's type-0 IP is zero.
    BLOCK_ARGS args;
    args.rows = 3;
    args.ip_types = {0, 1};
    args.s4_4bit = true;
    FIXTURE fx(args);
    fx.add(6, 12, [](DWORD f, DWORD b) -> BYTE {
        if (b < 6) return f / 2 == 1 ? 0 : pattern(f % 2, b);
        return pattern(f, b);
    });
    auto engine = fx.engine();
    engine->hash_block_ips();
    const DWORD key = hash_of(*engine, 0);
    ASSERT_EQ(hash_of(*engine, 4), key);

    Bytes lib(engine->get_lib_size(0), 0xEE);
    ASSERT_EQ(lib.size(), 16u);
    ASSERT_TRUE(engine->extract_lib_ip(key, 0, lib.data()));
    Bytes expected(16, 0xEE);
    for (DWORD i = 0; i < 2; ++i)
        for (DWORD b = 0; b < 6; ++b) expected[8 * i + b] = pattern(i, b);
    EXPECT_EQ(lib, expected);
    EXPECT_FALSE(engine->extract_lib_ip(key ^ 1, 0, lib.data()));
    EXPECT_FALSE(engine->extract_lib_ip(key, 1, lib.data()));
    EXPECT_FALSE(engine->extract_lib_ip(hash_of(*engine, 2), 0, lib.data()));  // the zero IP has a code

    Bytes near = lib;
    near[9] ^= 1;
    engine->mark_lib_instances(0, key, 0, near.data());
    EXPECT_EQ(code_of(*engine, 0), 0u);
    engine->mark_lib_instances(0, key, 1, lib.data());
    EXPECT_EQ(code_of(*engine, 0), 3u);
    EXPECT_EQ(code_of(*engine, 4), 3u);
    EXPECT_EQ(code_of(*engine, 2), 1u);
    EXPECT_EQ(code_of(*engine, 1), 0u);
    EXPECT_TRUE(scratch::has_debug_line("\t Found 2 libs in sector 0 0", "FBGEN"));
    EXPECT_FALSE(engine->extract_lib_ip(key, 0, lib.data()));  // every instance coded
}

// ---- set-up tables ------------------------------------------------------------------------

TEST(Engine2D, SetupTables)
{
    FIXTURE fx{BLOCK_ARGS{}};
    fx.add(4, 26, pattern);
    auto engine = fx.engine();
    const Bytes header = header_of(*engine);
    for (DWORD i = 0; i < 15; ++i)
        EXPECT_EQ(fbgen_get_le32(&header[4 * i]), (i + 1) | (8 * ENGINE::s_ip_sizes[i]) << 4 | 2u << 16) << i;
    EXPECT_EQ(fbgen_get_le32(&header[60]), 0u);
    Bytes table(8);
    EXPECT_EQ(engine->copy_setup_table(table.data()), 8u);
    EXPECT_EQ(table, (Bytes{0x81, 0x32, 0, 0, 0, 0, 0, 0}));
    Bytes map(16, 0xEE);
    EXPECT_EQ(engine->copy_prediction_map(map.data()), 16u);  // two rows of eight bytes
    EXPECT_EQ(map, Bytes(16, 0));

    // ERAM: one code nibble per row, in 8-byte words.
    for (auto [rows, length] : {std::pair<UINT, DWORD>{8, 8}, {9, 16}}) {
        BLOCK_ARGS eram;
        eram.eram = true;
        eram.rows = rows;
        eram.frames_per_row = 1;
        eram.ip_types = {16};
        FIXTURE efx(eram);
        efx.add(2 * rows, 1, pattern);
        auto e = efx.engine();
        EXPECT_EQ(e->eram_code_table_length(), length);
        Bytes buffer(64);
        EXPECT_EQ(e->copy_prediction_map(buffer.data()), length);
        EXPECT_EQ(e->copy_setup_table(buffer.data()), 0u);
        EXPECT_EQ(e->copy_setup_header(buffer.data()), 64u);
    }

    ENGINE top(nullptr, true);
    BYTE none[64];
    EXPECT_EQ(top.copy_setup_header(none), 0u);
    EXPECT_EQ(top.copy_setup_table(none), 0u);
    EXPECT_EQ(top.copy_prediction_map(none), 0u);
    EXPECT_INTERNAL_ERROR(top.build_prediction_map(), "tmp != NULL");
}

// ---- row prediction ------------------------------------------------------------------------

namespace {

// Four-bit type-0 slices of 8 bytes in one row of 8 frames: bytes 0-3 are
// of class 1, bytes 4-7 of class 2; frames 4-7 are predicted from frames
// 0-3. Per class, of its 16 predicted bytes the first `zero` are zero (as
// is their reference), the next `equal` equal their non-zero reference,
// the rest differ.
struct CLASS_BYTES {
    DWORD zero;
    DWORD equal;
};

BLOCK_ARGS row_args()
{
    BLOCK_ARGS args = one_row(8, {0});
    args.s4_mode = 3;
    return args;
}

void add_row_frames(FIXTURE& fx, CLASS_BYTES c1, CLASS_BYTES c2)
{
    std::vector<Bytes> frames(8, Bytes(8));
    for (DWORD k = 0; k < 8; ++k) {
        const CLASS_BYTES& c = k < 4 ? c1 : c2;
        for (DWORD p = 4; p < 8; ++p) {
            const DWORD n = (p - 4) * 4 + k % 4;  // 0..15 within the class
            BYTE cur = 0x11, ref = 0x22;
            if (n < c.zero) cur = ref = 0;
            else if (n < c.zero + c.equal) cur = ref = 0x5A;
            frames[p][k] = cur;
            frames[p - 4][k] = ref;
        }
    }
    fx.add(frames);
}

}  // namespace

TEST(Engine2D, RowPredictionRatios)
{
    const struct {
        CLASS_BYTES c1, c2;
        DWORD code;
    } cases[] = {
        {{10, 2}, {0, 0}, 8},   // 120 against 100
        {{10, 1}, {0, 0}, 0},   // 110: not above the threshold
        {{0, 0}, {10, 2}, 9},   // 100 against 120
        {{10, 2}, {10, 2}, 9},  // equal ratios: class 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        FIXTURE fx(row_args());
        add_row_frames(fx, c.c1, c.c2);
        std::vector<Bytes> before;
        for (DWORD f = 0; f < 8; ++f) before.push_back(frame_bytes(*fx.block, f));
        auto engine = fx.engine();
        engine->hash_block_ips();
        EXPECT_EQ(engine->run_row_prediction(0, true), c.code ? 1u : 0u);
        EXPECT_EQ(code_of(*engine, 0), c.code);
        for (DWORD f = 0; f < 8; ++f)
            for (DWORD k = 0; k < 8; ++k) {
                const bool xored = f >= 4 && ((c.code == 8 && k < 4) || (c.code == 9 && k >= 4));
                EXPECT_EQ(frame_bytes(*fx.block, f)[k], xored ? before[f][k] ^ before[f - 4][k] : before[f][k])
                    << f << " " << k;
            }
        // Coded now: a second run leaves the IP alone.
        EXPECT_EQ(engine->run_row_prediction(0, true), 0u);
    }
}

TEST(Engine2D, RowPredictionThresholdKnob)
{
    cfg_set_value("fbgen_row_prediction_zero_percentage", "120");
    FIXTURE fx(row_args());
    add_row_frames(fx, {10, 2}, {0, 0});
    auto engine = fx.engine();
    engine->hash_block_ips();
    EXPECT_EQ(engine->run_row_prediction(0, true), 0u);
    cfg_set_value("fbgen_row_prediction_zero_percentage", "119");
    EXPECT_EQ(engine->run_row_prediction(0, true), 1u);
}

TEST(Engine2D, RowPredictionGeometry)
{
    // Every byte of every frame is 0x5A: a predicted frame's class bytes
    // become zero, so the frames with a zero byte are the predicted ones.
    std::vector<DWORD> cram0;
    for (DWORD p = 4; p < 40; ++p) cram0.push_back(p);
    for (DWORD p = 60; p < 64; ++p) cram0.push_back(p);
    const struct {
        const char* name;
        int layout;
        UINT frames_per_row;
        std::vector<DWORD> predicted;
    } cases[] = {
        {"layout 0", 0, 64, cram0},
        {"layout 1", 1, 30, {26, 27, 28, 29}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BLOCK_ARGS args = one_row(c.frames_per_row, {0});
        args.s4_mode = 3;
        args.layout_variant = c.layout;
        FIXTURE fx(args);
        fx.add(c.frames_per_row, 8, [](DWORD, DWORD) { return BYTE(0x5A); });
        auto engine = fx.engine();
        engine->hash_block_ips();
        EXPECT_EQ(engine->run_row_prediction(0, true), 1u);
        std::vector<DWORD> changed;
        for (DWORD f = 0; f < c.frames_per_row; ++f) {
            const Bytes bytes = frame_bytes(*fx.block, f);
            if (std::count(bytes.begin(), bytes.end(), 0)) changed.push_back(f);
        }
        EXPECT_EQ(changed, c.predicted);
    }

    // ERAM: every frame from 1 on against the frame before it, as that
    // frame was before the operation (each becomes zero, not 0x5A again).
    BLOCK_ARGS eram;
    eram.eram = true;
    eram.frames_per_row = 1;
    eram.ip_types = {16};
    FIXTURE fx(eram);
    fx.add(4, 2560, [](DWORD, DWORD) { return BYTE(0x5A); });
    auto engine = fx.engine();
    engine->hash_block_ips();
    EXPECT_EQ(engine->run_row_prediction(16, false), 3u);
    EXPECT_EQ(frame_bytes(*fx.block, 0), Bytes(2560, 0x5A));
    for (DWORD f = 1; f < 4; ++f) EXPECT_EQ(frame_bytes(*fx.block, f), Bytes(2560, 0)) << f;
    for (DWORD row = 1; row < 4; ++row) EXPECT_EQ(code_of(*engine, row), 8u);
}

// ---- target prediction ----------------------------------------------------------------------

TEST(Engine2D, TargetPredictionMismatchLimits)
{
    // One row of 20 frames with two IPs of the type: A mismatches the
    // library in limit - 1 bytes, B in limit bytes.
    const struct {
        int type;
        DWORD slice;
        DWORD limit;
    } cases[] = {{0, 6, 80}, {1, 6, 80}, {2, 12, 200}, {3, 12, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        BLOCK_ARGS args = one_row(20, {UINT(c.type), UINT(c.type)});
        args.s4_4bit = true;
        FIXTURE fx(args);
        const DWORD s = c.slice;
        fx.add(20, 2 * s, [&](DWORD f, DWORD b) -> BYTE {
            const DWORD n = f * s + b % s;  // byte n of the IP's row
            const DWORD mismatches = b < s ? c.limit - 1 : c.limit;
            return n < mismatches ? 0xF0 : 0x0F;
        });
        auto engine = fx.engine();
        engine->hash_block_ips();
        const DWORD w = engine->lib_ip_width(c.type, s);
        const Bytes lib(w * 20, 0x0F);
        const int lib_index = c.type % 2;
        EXPECT_EQ(engine->run_target_prediction(c.type, lib.data(), DWORD(lib.size()), lib_index), 1u);
        EXPECT_EQ(code_of(*engine, 0), DWORD(10 + lib_index));
        EXPECT_EQ(code_of(*engine, 1), 0u);
        // A is XORed with the library, B is left.
        for (DWORD f = 0; f < 20; ++f) {
            const Bytes bytes = frame_bytes(*fx.block, f);
            for (DWORD b = 0; b < 2 * s; ++b) {
                const DWORD n = f * s + b % s;
                const bool mismatch = n < (b < s ? c.limit - 1 : c.limit);
                const BYTE raw = mismatch ? 0xF0 : 0x0F;
                ASSERT_EQ(bytes[b], b < s ? BYTE(raw ^ 0x0F) : raw) << f << " " << b;
            }
        }
        EXPECT_EQ(engine->run_target_prediction(c.type, lib.data(), DWORD(lib.size()), 1 - lib_index), 0u);
        EXPECT_EQ(code_of(*engine, 0), DWORD(10 + lib_index));
    }
}

TEST(Engine2D, TargetPredictionLimitKnobAndLibrarySizes)
{
    BLOCK_ARGS args = one_row(20, {0});
    args.s4_4bit = true;
    FIXTURE fx(args);
    fx.add(20, 6, [](DWORD f, DWORD b) { return BYTE(f * 6 + b < 50 ? 0xF0 : 0x0F); });
    auto engine = fx.engine();
    engine->hash_block_ips();
    const Bytes lib(8 * 20 + 8, 0x0F);
    cfg_set_value("fbgen_target_mismatch_limit", "50");
    EXPECT_EQ(engine->run_target_prediction(0, lib.data(), 160, 0), 0u);
    EXPECT_INTERNAL_ERROR(engine->run_target_prediction(0, lib.data(), 152, 0),
                          "2D engine: a library of 152 bytes ends before the slice of frame 19 at library byte 152");
    cfg_set_value("fbgen_target_mismatch_limit", "51");
    EXPECT_INTERNAL_ERROR(engine->run_target_prediction(0, lib.data(), 168, 0),
                          "lib_size == (lib_ip_width * m_IpHeight)");
}

// ---- combined prediction ------------------------------------------------------------------------

TEST(Engine2D, CombinedPredictionKeepsTheBestCandidate)
{
    // One row of two frames, three type-0 IPs of 6 bytes (library slices of 8).
    BLOCK_ARGS args = one_row(2, {0, 0, 0});
    args.s4_4bit = true;
    FIXTURE fx(args);
    fx.add({{0, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6},
            {0, 1, 2, 3, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 9, 9, 9}});
    // IP 0: two zero bytes raw and two with library 0, none with library 1:
    // stays. IP 1: none raw or with library 0, nine with library 1: code 11.
    // IP 2 would gain as much, but it is a library instance already.
    const Bytes libs = {9, 1, 9, 9, 9, 9, 0, 0, 9, 1, 9, 9, 9, 9, 0, 0,  //
                        1, 2, 3, 4, 5, 6, 0, 0, 6, 6, 6, 0x66, 0x66, 0x66, 0, 0};
    auto engine = fx.engine();
    engine->hash_block_ips();
    const Bytes ip2 = {1, 2, 3, 4, 5, 6, 0, 0, 6, 6, 6, 9, 9, 9, 0, 0};
    engine->mark_lib_instances(0, hash_of(*engine, 2), 0, ip2.data());
    ASSERT_EQ(code_of(*engine, 2), 2u);

    EXPECT_EQ(engine->run_combined_prediction(0, libs.data(), 16), 1u);
    EXPECT_EQ(code_of(*engine, 0), 0u);
    EXPECT_EQ(code_of(*engine, 1), 11u);
    EXPECT_EQ(code_of(*engine, 2), 2u);
    EXPECT_EQ(frame_bytes(*fx.block, 0), (Bytes{0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(frame_bytes(*fx.block, 1), (Bytes{0, 1, 2, 3, 4, 5, 0, 0, 0, 0x60, 0x60, 0x60, 6, 6, 6, 9, 9, 9}));
    EXPECT_EQ(engine->run_combined_prediction(0, libs.data(), 16), 0u);  // nothing left to code

    FIXTURE odd(args);
    odd.add(2, 18, pattern);
    auto odd_engine = odd.engine();
    odd.add(1, 18, pattern);
    EXPECT_INTERNAL_ERROR(odd_engine->run_combined_prediction(0, libs.data(), 16), "num_frames % m_IpHeight == 0");
}

TEST(Engine2D, CombinedPredictionWithRowHistory)
{
    // Layout 1: frame 26 of a row is predicted from frame 8; type 0's class-2
    // bytes are 4 and 5. Equal frames make the class-2 row candidate best.
    BLOCK_ARGS args = one_row(27, {0});
    args.s4_4bit = true;
    args.layout_variant = 1;
    FIXTURE fx(args);
    fx.add(27, 6, [](DWORD, DWORD) { return BYTE(0x5A); });
    auto engine = fx.engine();
    engine->hash_block_ips();
    const Bytes libs(2 * 8 * 27, 0x00);
    EXPECT_EQ(engine->run_combined_prediction(0, libs.data(), 8 * 27), 1u);
    EXPECT_EQ(code_of(*engine, 0), 9u);
    EXPECT_EQ(frame_bytes(*fx.block, 26), (Bytes{0x5A, 0x5A, 0x5A, 0x5A, 0, 0}));
    EXPECT_EQ(frame_bytes(*fx.block, 25), Bytes(6, 0x5A));
}

// ---- prediction map and the block's 2D segments ------------------------------------------------

TEST(Engine2D, PredictionMapListsTheBytesStillSent)
{
    // Rows of two frames with IPs of types 0, 7, 1 and 2 (6, 2, 6, 12 bytes).
    // Row 0: IP 1 zero, IP 2 the library of type 1, IP 3 target-predicted.
    // Row 1: all zero but IP 2, again the library.
    FIXTURE fx{BLOCK_ARGS{}};
    fx.args.s4_4bit = true;
    fx.args.set_params(*fx.gen);
    fx.add(4, 26, [](DWORD f, DWORD b) -> BYTE {
        if (b >= 8 && b < 14) return pattern(f % 2, b);
        if (f >= 2 || (b >= 6 && b < 8)) return 0;
        return pattern(f, b);
    });
    auto* engine = new ENGINE(fx.block, true);
    fx.block->set_2d_engine(engine);  // the block deletes it
    engine->hash_block_ips();

    ENGINE top(nullptr, true);
    ENGINE::merge_hash_info(&top, engine);
    unsigned key = 0;
    ASSERT_TRUE(top.select_top_lib(1, key));
    Bytes lib(engine->get_lib_size(1), 0);
    ASSERT_TRUE(engine->extract_lib_ip(key, 1, lib.data()));
    engine->mark_lib_instances(1, key, 0, lib.data());
    Bytes target(engine->get_lib_size(2));
    for (DWORD i = 0; i < 2; ++i)
        for (DWORD b = 0; b < 12; ++b) target[16 * i + b] = BYTE(pattern(i, 14 + b) ^ (b == 3 ? 0xFF : 0));
    ASSERT_EQ(engine->run_target_prediction(2, target.data(), DWORD(target.size()), 0), 1u);

    for (int run = 0; run < 2; ++run) {  // built afresh each time
        engine->build_prediction_map();
        EXPECT_EQ(engine->raw_segments(), (std::vector<DWORD>{0x0000FFFF, 0 << 16 | 6, 14 << 16 | 26, 0x0001FFFF}));
    }
    Bytes map(16);
    ASSERT_EQ(engine->copy_prediction_map(map.data()), 16u);
    EXPECT_EQ(map, (Bytes{0x10, 0xA2, 0, 0, 0, 0, 0, 0, 0x11, 0x12, 0, 0, 0, 0, 0, 0}));

    Bytes out(64, 0xEE);
    ASSERT_EQ(fx.block->get_frame_2d_segments(1, out.data()), 18u);
    Bytes expected;
    for (DWORD b = 0; b < 6; ++b) expected.push_back(pattern(1, b));
    for (DWORD b = 0; b < 12; ++b) expected.push_back(b == 3 ? 0xFF : 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 18), expected);
    EXPECT_EQ(fx.block->get_frame_2d_segments(2, out.data()), 0u);
    EXPECT_EQ(fx.block->get_frame_2d_segments(3, out.data()), 0u);
}

TEST(Engine2D, BlockHashesAfterEachProcessing)
{
    FIXTURE fx{BLOCK_ARGS{}};
    fx.add(4, 26, pattern);
    auto* engine = new ENGINE(fx.block, true);
    fx.block->set_2d_engine(engine);
    ASSERT_TRUE(fx.gen->do_all_blocks());
    ASSERT_EQ(engine->full_hash_info().size(), 8u);
    const std::uint64_t first = engine->full_hash_info()[0];
    // Without a map the block has no segments to give yet.
    EXPECT_INTERNAL_ERROR(fx.block->get_frame_2d_segments(0, nullptr), "it != two_d_segs.end()");

    ASSERT_TRUE(fx.block->update_frame_data(0, 0, 0xFF));
    fx.gen->reset_all_blocks();
    ASSERT_TRUE(fx.gen->do_all_blocks());
    ASSERT_EQ(engine->full_hash_info().size(), 8u);
    EXPECT_NE(engine->full_hash_info()[0], first);
    EXPECT_EQ(engine->hash_counts(0).size(), 2u);

    ASSERT_TRUE(fx.block->process(true));
    EXPECT_EQ(engine->full_hash_info().size(), 8u);
    engine->detach_block();
    EXPECT_EQ(fx.block->get_2d_engine(), nullptr);
    delete engine;
}

// ---- the generator's 2D libraries ------------------------------------------------------

namespace {

// Six rows of two frames with IPs of types 0 and 2 (6 and 12 bytes): the
// type-0 contents are A in rows 0-2, B in rows 3-4 and A with one byte
// changed (A') in row 5; the type-2 contents are C in every row.
BYTE lib_frame_byte(DWORD f, DWORD b)
{
    const DWORD row = f / 2;
    const DWORD i = f % 2;
    if (b >= 6) return pattern(i + 20, b);
    if (row == 3 || row == 4) return pattern(i + 10, b);
    const BYTE a = pattern(i, b);
    return row == 5 && i == 0 && b == 1 ? static_cast<BYTE>(a ^ 0x40) : a;
}

BLOCK_ARGS lib_args(bool s4_4bit)
{
    BLOCK_ARGS args;
    args.rows = 6;
    args.ip_types = {0, 2};
    args.s4_4bit = s4_4bit;
    return args;
}

// The fixture's block with its own engine, registered with the generator.
struct LIB_FIXTURE : FIXTURE {
    explicit LIB_FIXTURE(bool s4_4bit, UINT device_value = 0) : FIXTURE(lib_args(s4_4bit), device_value)
    {
        add(12, 18, lib_frame_byte);
        engine = new ENGINE(block, true);
        block->set_2d_engine(engine);
        gen->register_2d_engine(engine);
    }
    std::vector<DWORD> offsets()
    {
        std::vector<DWORD> result;
        for (DWORD t = 0; t < 5; ++t) result.push_back(gen->get_ip_offset(t));
        result.push_back(gen->get_ip_offset(7));
        return result;
    }
    Bytes libs()
    {
        Bytes out(gen->get_2d_libs_size());
        gen->copy_2d_libs(out.data(), DWORD(out.size()));
        return out;
    }
    ENGINE* engine = nullptr;
};

// The library of a type: slice i of `w` bytes at i x w, of frame i of `row`.
Bytes library(DWORD row, DWORD from, DWORD slice, DWORD w, DWORD size)
{
    Bytes lib(size);
    for (DWORD i = 0; i < 2; ++i)
        for (DWORD b = 0; b < slice; ++b) lib[i * w + b] = lib_frame_byte(2 * row + i, from + b);
    return lib;
}

}  // namespace

TEST(Gen2DLibs, LibrariesAndOffsets)
{
    msg_clear_recorded();
    LIB_FIXTURE fx(false);
    fx.gen->get_mgr_param()->flags_2d = 1;
    ASSERT_TRUE(fx.gen->do_all_blocks());
    // Type 0: A and B (16 bytes each: 2 x 6 rounded up to 8); type 1: none;
    // type 2: C (24 bytes); type 3 and ERAM: none.
    EXPECT_EQ(fx.gen->get_2d_libs_size(), 56u);
    EXPECT_EQ(fx.offsets(), (std::vector<DWORD>{0, 4, 4, 7, 7, 7}));
    EXPECT_EQ(fx.gen->get_2d_ip_libs_count(), 5u);
    Bytes expected = library(0, 0, 6, 6, 16);
    const Bytes b = library(3, 0, 6, 6, 16);
    const Bytes c = library(0, 6, 12, 12, 24);
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(fx.libs(), expected);
    // Codes: A rows library 0, B rows library 1, A' nothing (no prediction
    // without s4_4bit), C library 0 everywhere.
    const std::vector<DWORD> codes{2, 2, 2, 2, 2, 2, 3, 2, 3, 2, 0, 2};
    for (DWORD k = 0; k < codes.size(); ++k) EXPECT_EQ(code_of(*fx.engine, k), codes[k]) << k;
    // The prediction map was built: row 5 still sends its type-0 slice.
    Bytes out(18);
    EXPECT_EQ(fx.block->get_frame_2d_segments(10, out.data()), 6u);
    EXPECT_EQ(fx.block->get_frame_2d_segments(0, out.data()), 0u);
    for (const char* text : {"Running cram lib extraction...", "Clear lib 0 for IP 0", "Clear lib 1 for IP 3",
                             "Running eram lib extraction..."})
        EXPECT_TRUE(scratch::has_debug_line(text, "FBGEN")) << text;

    // The set-up record of the libraries: one page.
    BYTE record[24] = {};
    EXPECT_EQ(fx.gen->copy_decomp_setup(record, 24, 0, nullptr, 0, false), 24u);
    EXPECT_EQ(fbgen_get_le32(record + 8), 1u);
    EXPECT_EQ(fbgen_get_le32(record + 16), 8u);

    // A second build without clearing gives the same libraries.
    ASSERT_TRUE(fx.gen->do_all_blocks());
    EXPECT_EQ(fx.gen->get_2d_libs_size(), 56u);
    EXPECT_EQ(fx.libs(), expected);
    EXPECT_EQ(fx.gen->registered_2d_engines().size(), 1u);  // registered once

    fx.gen->clear_2d_data();
    EXPECT_EQ(fx.block->get_2d_engine(), nullptr);
    EXPECT_EQ(fx.gen->get_2d_libs_size(), 0u);
    EXPECT_EQ(fx.offsets(), std::vector<DWORD>(6, 0));
    EXPECT_TRUE(fx.gen->registered_2d_engines().empty());
    EXPECT_EQ(fx.gen->top_2d_engine(), nullptr);
    EXPECT_INTERNAL_ERROR(fx.gen->copy_decomp_setup(record, 24, 0, nullptr, 0, false), "data_size > 0");
}

TEST(Gen2DLibs, PredictionFlowsByFlagsAndKnob)
{
    struct CASE {
        bool s4_4bit;
        DWORD flags;
        const char* knob;  // fbgen_use_combined_2dpred_flow; null: unset
        DWORD code;        // of row 5's type-0 IP
        const char* debug;
    };
    const char* combined = "Running targeted and row-history prediction on sector x:0 y:0, IP:0 \n";
    const char* targeted = "Running target prediction on sector x:0 y:0, IP:0 for lib 0\n";
    for (const CASE& c : {CASE{true, 9, nullptr, 10, combined}, CASE{true, 9, "off", 10, targeted},
                          CASE{true, 1, nullptr, 0, nullptr}, CASE{false, 9, nullptr, 0, nullptr}}) {
        SCOPED_TRACE(::testing::Message() << c.s4_4bit << " " << c.flags << " " << (c.knob ? c.knob : "-"));
        msg_clear_recorded();
        cfg_clear_all();
        if (c.knob != nullptr) cfg_set_value("fbgen_use_combined_2dpred_flow", c.knob);
        LIB_FIXTURE fx(c.s4_4bit);
        fx.gen->get_mgr_param()->flags_2d = c.flags;
        ASSERT_TRUE(fx.gen->do_all_blocks());
        // Aligned slices with s4_4bit: type 0 takes 2 x 8, type 2 2 x 16.
        EXPECT_EQ(fx.gen->get_2d_libs_size(), c.s4_4bit ? 64u : 56u);
        EXPECT_EQ(code_of(*fx.engine, 10), c.code);
        for (const char* text : {combined, targeted})
            EXPECT_EQ(scratch::has_debug_line(text, "FBGEN"), text == c.debug) << text;
        if (c.code == 10) {
            // The IP is sent as its XOR with library 0: one byte left.
            Bytes out(18);
            ASSERT_EQ(fx.block->get_frame_2d_segments(10, out.data()), 6u);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0, 0x40, 0, 0, 0, 0}));
        }
    }
    cfg_clear_all();
}

TEST(Gen2DLibs, EnginesAndTheirChecks)
{
    {
        // No registered engine: no libraries.
        FIXTURE fx(lib_args(false));
        fx.add(12, 18, lib_frame_byte);
        fx.gen->get_mgr_param()->flags_2d = 1;
        ASSERT_TRUE(fx.gen->do_all_blocks());
        EXPECT_EQ(fx.gen->get_2d_libs_size(), 0u);
        EXPECT_EQ(fx.gen->top_2d_engine(), nullptr);
        fx.gen->register_2d_engine(nullptr);
        EXPECT_INTERNAL_ERROR(fx.gen->do_all_blocks(), "first_eng != nullptr");
    }
    {
        // The first engine (never hashed) sizes the slots; the second one,
        // with aligned library slices, holds the libraries: type 0 fits
        // (16 bytes either way), type 2 does not (32 against 24).
        FIXTURE fx(lib_args(false));
        fx.add(12, 18, lib_frame_byte);
        auto first = fx.engine();
        auto* second = new ENGINE(fx.block, true);
        second->set_lib_align(true);
        fx.block->set_2d_engine(second);
        fx.gen->register_2d_engine(first.get());
        fx.gen->register_2d_engine(second);
        fx.gen->get_mgr_param()->flags_2d = 1;
        EXPECT_INTERNAL_ERROR(fx.gen->do_all_blocks(), "Library of IP type 2 (32 bytes) exceeds its slot (24 bytes)");
    }
}

TEST(Gen2DLibs, TopEngineFourBitRule)
{
    // S4 mode 1: two-bit codes on device types 41, 53 and 63, four-bit
    // codes elsewhere; S4 mode 3 always four-bit.
    struct CASE {
        BYTE s4_mode;
        UINT device;
        bool four_bit;
    };
    for (const CASE& c : {CASE{1, 63, false}, CASE{1, 62, true}, CASE{3, 63, true}, CASE{0, 62, false}}) {
        SCOPED_TRACE(::testing::Message() << int(c.s4_mode) << " " << c.device);
        BLOCK_ARGS args = lib_args(true);
        args.s4_mode = c.s4_mode;
        FIXTURE fx(args, c.device);
        fx.add(12, 64, pattern);
        // An engine of the block, hashed, not attached; clear_2d_data
        // destroys it.
        ENGINE* engine = fx.engine().release();
        engine->hash_block_ips();
        fx.gen->register_2d_engine(engine);
        fx.gen->get_mgr_param()->flags_2d = 1;
        ASSERT_TRUE(fx.gen->do_all_blocks());
        ASSERT_NE(fx.gen->top_2d_engine(), nullptr);
        EXPECT_EQ(fx.gen->top_2d_engine()->four_bit(), c.four_bit);
        fx.gen->clear_2d_data();
    }
}
