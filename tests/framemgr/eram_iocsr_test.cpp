// The ERAM manager of the classic families: one frame per image row (frame
// word, data word count, the row's 40-bit column blocks, tag with CRC-16),
// the end sequence and CONFIG_DONE behind the last frame of a run, the
// image-length and range refusals and the checks of init. The IOCSR
// manager: the MCU and IOCSR streams interleaved across the data lines,
// right-aligned behind the lead padding, rows past the data filled, the
// header and tag words, the frame count, and the checks of init and of the
// stream lengths.
#include "common/test_support.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_eram_frame_mgr.h"
#include "framewright/framemgr/fbgen_iocsr_frame_mgr.h"
#include "framewright/gen_fixture.h"
#include "framemgr/mgr_fixture.h"
#include "progdata/npcf_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using gen_fixture::TEMP_DIR;
using namespace mgr_fixture;

constexpr UINT k_eram = NPCF_BLOCK_ERAM;
constexpr DWORD k_done = 0x55;  // CONFIG_DONE's address

std::vector<UINT> ramp(UINT count)
{
    std::vector<UINT> v(count);
    for (UINT i = 0; i < count; ++i) v[i] = i;
    return v;
}

// A classic family with the ERAM block: two header words, CONFIG_DONE
// with one data word.
std::string eram_family(UINT width)
{
    return "family { family_type: \"BRENIC\" config_width: " + std::to_string(width) +
           "\n"
           "  block { type: \"ERAM\" kind: DYNAMIC frame_info { frame_type: \"ERAM\" word: [0, 2] }\n"
           "    instruction { type: \"CONFIG_DONE\" address: 0x55 data_count: 1 } }\n}\n";
}

// The ERAM device data: `rows` x `cols`, identity frame maps over the
// rows less the spare rows.
struct ERAM_DEVICE {
    UINT rows = 10;
    UINT cols = 120;
    std::vector<UINT> spare;         // one spare row per entry (width 1)
    std::vector<UINT> sof_frame_map;  // empty: identity; its size is its width
    std::optional<UINT> row_param;    // ERAM_ROW_COUNT when not `rows`

    std::string text() const
    {
        NPCF_BUILDER b;
        b.device(NPCF_FAMILY_BRENIC, NPCF_DEVICE_BRENIC3);
        b.parameter(NPCF_PARAMETER_ERAM_ROW_COUNT, k_eram, {row_param.value_or(rows)});
        b.parameter(NPCF_PARAMETER_ERAM_COL_COUNT, k_eram, {cols});
        const UINT frames = rows - static_cast<UINT>(spare.size());
        b.uint_arg(NPCF_ARGUMENT_ERAM_BS_FRAME_TO_SOF_FRAME_MAP, k_eram, frames, ramp(frames));
        const std::vector<UINT> sof_map = sof_frame_map.empty() ? ramp(rows) : sof_frame_map;
        b.uint_arg(NPCF_ARGUMENT_ERAM_SOF_FRAME_TO_BS_FRAME_MAP, k_eram, static_cast<UINT>(sof_map.size()), sof_map);
        if (!spare.empty()) b.uint_arg(NPCF_ARGUMENT_ERAM_SPARE_ROWS, k_eram, 1, spare);
        return NPCF_DATA_SERVER::print_npcf_text(*b.info());
    }
};

struct ERAM_SET {
    TEMP_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
    FBGEN_DBLOCK* block = nullptr;
    FBGEN_ERAM_FRAME_MGR* mgr = nullptr;
    USER_BITS image;

    FBGEN_ERROR_CODE load_only(UINT width, const ERAM_DEVICE& device)
    {
        FBGEN_ERROR_CODE code;
        gen = gen_fixture::load(dir.write("fam.ddb", eram_family(width)), dir.write("dev.ddb", device.text()), code);
        return code;
    }
    void load(UINT width, const ERAM_DEVICE& device)
    {
        ASSERT_EQ(load_only(width, device), FBGEN_NO_ERROR);
        block = gen_fixture::dblock(*gen, "ERAM");
        ASSERT_NE(block, nullptr);
        mgr = dynamic_cast<FBGEN_ERAM_FRAME_MGR*>(block->frame_mgr());
        ASSERT_NE(mgr, nullptr);
        set_image(bits_set(device.rows * device.cols, {}));
    }
    void set_image(USER_BITS bits)
    {
        image = std::move(bits);
        give(*block, FBGEN_BLOCK_DATA_ERAM, image);
    }
    FBGEN_MGR_PARAM& param() { return *gen->get_mgr_param(); }
    bool run() { return mgr->process(block, block->block_config()); }
    bool run(DWORD start, DWORD end) { return mgr->partial_process(block, block->block_config(), start, end); }
};

bool bit_of(const std::vector<BYTE>& bytes, DWORD bit) { return (bytes[bit / 8] >> (bit % 8)) & 1u; }

// Reflected CRC-16 (0xA001), bit by bit, LSB-first.
WORD crc16(const std::vector<BYTE>& bytes, DWORD bits, WORD crc)
{
    for (DWORD i = 0; i < bits; ++i) {
        const bool x = ((crc & 1u) != 0) != bit_of(bytes, i);
        crc = static_cast<WORD>(crc >> 1);
        if (x) crc ^= 0xA001;
    }
    return crc;
}

DWORD header_word(const FRAME_VIEW& v) { return v.word(0); }

TEST(EramMgr, FrameOfOneRowAtWidth32)
{
    ERAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(32, ERAM_DEVICE{}));
    EXPECT_EQ(set.mgr->core_size(), 16u);
    EXPECT_EQ(set.mgr->get_number_of_potential_frames(), 10u);
    // Row 3: bits 0, 39 (block 0), 40 (block 1), 119 (last bit).
    set.set_image(bits_set(10 * 120, {3 * 120 + 0, 3 * 120 + 39, 3 * 120 + 40, 3 * 120 + 119, 4 * 120}));
    set.mgr->set_random_filler(0x1234);
    ASSERT_TRUE(set.run());
    ASSERT_EQ(set.block->get_number_of_frames(), 10u);
    const FRAME_VIEW v = view_frame(*set.block, 3);
    ASSERT_EQ(v.segments.size(), 3u);
    const std::vector<BYTE> header = v.segment(FBGEN_SEGMENT_HEADER);
    ASSERT_EQ(header.size(), 8u);
    EXPECT_EQ(header_word(v), FBGEN_ERAM_FRAME_MGR::DEFAULT_FRAME_WORD);
    EXPECT_EQ(v.word(4), 4u);
    const std::vector<BYTE> data = v.segment(FBGEN_SEGMENT_DATA);
    ASSERT_EQ(data.size(), 16u);
    for (DWORD b = 0; b < 128; ++b) EXPECT_EQ(bit_of(data, b), b == 0 || b == 39 || b == 40 || b == 119) << b;
    const std::vector<BYTE> tag = v.segment(FBGEN_SEGMENT_TAG_CRC);
    ASSERT_EQ(tag.size(), 4u);
    EXPECT_EQ(tag[0], 0x34);
    EXPECT_EQ(tag[1], 0x12);
    std::vector<BYTE> covered = header;
    covered.insert(covered.end(), data.begin(), data.end());
    covered.insert(covered.end(), tag.begin(), tag.begin() + 2);
    const WORD crc = crc16(covered, static_cast<DWORD>(covered.size() * 8), 0xFFFF);
    EXPECT_EQ(tag[2] | tag[3] << 8, crc);
}

TEST(EramMgr, FrameAtWidth8IsClippedToOneByteWords)
{
    ERAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(8, ERAM_DEVICE{}));
    EXPECT_EQ(set.mgr->core_size(), 15u);
    set.set_image(bits_set(10 * 120, {119}));
    ASSERT_TRUE(set.run());
    const FRAME_VIEW v = view_frame(*set.block, 0);
    // Word 0 keeps its low byte, word 1 (15 data words) its own byte.
    EXPECT_EQ(v.segment(FBGEN_SEGMENT_HEADER), (std::vector<BYTE>{0x07, 15}));
    const std::vector<BYTE> data = v.segment(FBGEN_SEGMENT_DATA);
    ASSERT_EQ(data.size(), 15u);
    EXPECT_EQ(data[14], 0x80);
    EXPECT_EQ(v.segment(FBGEN_SEGMENT_TAG_CRC).size(), 1u);
}

TEST(EramMgr, HeaderWordsOverTheRunAndTheOverride)
{
    ERAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(32, ERAM_DEVICE{}));
    ASSERT_TRUE(set.run());
    ASSERT_EQ(set.block->get_number_of_frames(), 10u);
    for (DWORD i = 0; i < 10; ++i) {
        const DWORD expected = i == 0   ? FBGEN_ERAM_FRAME_MGR::FIRST_FRAME_WORD
                               : i == 9 ? FBGEN_ERAM_FRAME_MGR::LAST_FRAME_WORD
                                        : FBGEN_ERAM_FRAME_MGR::DEFAULT_FRAME_WORD;
        EXPECT_EQ(header_word(view_frame(*set.block, i)), expected) << i;
    }
    set.mgr->overwrite_frame_count(5);
    ASSERT_TRUE(set.run());
    ASSERT_EQ(set.block->get_number_of_frames(), 5u);
    EXPECT_EQ(header_word(view_frame(*set.block, 4)), FBGEN_ERAM_FRAME_MGR::LAST_FRAME_WORD);
    EXPECT_EQ(header_word(view_frame(*set.block, 3)), FBGEN_ERAM_FRAME_MGR::DEFAULT_FRAME_WORD);
}

TEST(EramMgr, EndSequenceAndConfigDoneBehindTheRunsEnd)
{
    ERAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(32, ERAM_DEVICE{}));
    set.mgr->set_random_filler(0xBEEF);
    set.param().first_frame[k_eram] = 2;
    set.param().last_frame[k_eram] = 4;
    ASSERT_TRUE(set.run());
    ASSERT_EQ(set.block->get_number_of_frames(), 3u);
    EXPECT_EQ(header_word(view_frame(*set.block, 2)), FBGEN_ERAM_FRAME_MGR::DEFAULT_FRAME_WORD);
    const FBGEN_FRAME* last = set.block->get_frame_at(2);
    ASSERT_EQ(last->m_trailing.size(), 2u);
    EXPECT_TRUE(set.block->get_frame_at(1)->m_trailing.empty());

    std::vector<BYTE> end(last->m_trailing[0]->get_size());
    last->m_trailing[0]->copy_data(end.data(), static_cast<DWORD>(end.size()));
    std::vector<BYTE> expected_end(4 + 20 * 4, 0);
    expected_end[0] = 0x8B;
    expected_end[1] = 0x8A;
    expected_end[2] = 0x01;
    EXPECT_EQ(end, expected_end) << hex(end);
    EXPECT_EQ(last->m_trailing[0]->get_segment_size(FBGEN_SEGMENT_TAG_CRC), 0u);

    std::vector<BYTE> done(last->m_trailing[1]->get_size());
    last->m_trailing[1]->copy_data(done.data(), static_cast<DWORD>(done.size()));
    // CONFIG_DONE's data word is filled with 0xFF (no data_fill).
    std::vector<BYTE> expected_done = {k_done, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xBE};
    const WORD crc = crc16(expected_done, 80, 0xFFFF);
    expected_done.push_back(static_cast<BYTE>(crc & 0xFF));
    expected_done.push_back(static_cast<BYTE>(crc >> 8));
    EXPECT_EQ(done, expected_done) << hex(done);

    for (const auto& off : {std::function<void(FBGEN_MGR_PARAM&)>([](FBGEN_MGR_PARAM& p) { p.last_frame_actions = false; }),
                           std::function<void(FBGEN_MGR_PARAM&)>([](FBGEN_MGR_PARAM& p) { p.eram_end_instr = false; })}) {
        ERAM_SET other;
        ASSERT_NO_FATAL_FAILURE(other.load(32, ERAM_DEVICE{}));
        off(other.param());
        ASSERT_TRUE(other.run());
        EXPECT_TRUE(other.block->get_frame_at(9)->m_trailing.empty());
    }
}

TEST(EramMgr, WrongImageLengthAndRangeAreRefused)
{
    ERAM_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(32, ERAM_DEVICE{}));
    ASSERT_TRUE(set.run());
    set.set_image(bits_set(10 * 120 - 1, {}));
    EXPECT_FALSE(set.run());
    EXPECT_EQ(set.block->get_number_of_frames(), 10u);
    EXPECT_FALSE(set.run(0, 3));
    EXPECT_EQ(set.block->get_number_of_frames(), 10u);

    set.set_image(bits_set(10 * 120, {}));
    EXPECT_FALSE(set.run(0, 10));
    EXPECT_TRUE(set.run(9, 9));
    EXPECT_EQ(set.block->get_number_of_frames(), 11u);  // appended behind the run before

    // A block without an image (a length of 0) makes no frames in a
    // partial run; a whole run refuses it as a wrong length.
    set.block->clear_frames();
    USER_BITS none;
    none.bytes.assign(1, 0);
    set.set_image(none);
    EXPECT_TRUE(set.run(0, 9));
    EXPECT_EQ(set.block->get_number_of_frames(), 0u);
    EXPECT_FALSE(set.run());
}

TEST(EramMgr, SpareRowsShrinkTheFrameCount)
{
    ERAM_SET set;
    ERAM_DEVICE device;
    device.spare = {7, 8};
    ASSERT_NO_FATAL_FAILURE(set.load(32, device));
    EXPECT_EQ(set.mgr->get_number_of_potential_frames(), 8u);
    ASSERT_TRUE(set.run());
    EXPECT_EQ(set.block->get_number_of_frames(), 8u);
    EXPECT_EQ(header_word(view_frame(*set.block, 7)), FBGEN_ERAM_FRAME_MGR::LAST_FRAME_WORD);
}

TEST(EramMgr, MapAndInitChecks)
{
    {
        ERAM_SET set;
        ERAM_DEVICE device;
        device.sof_frame_map = ramp(10);
        device.sof_frame_map[4] = 5;
        ASSERT_NO_FATAL_FAILURE(set.load(32, device));
        EXPECT_INTERNAL_ERROR(set.run(), "sof_index < m_rows && m_sof_frame_to_bs_frame_map[sof_index] == index");
    }
    const struct {
        const char* name;
        std::function<void(ERAM_DEVICE&)> mutate;
        const char* text;
    } cases[] = {
        {"columns not in blocks of 40", [](ERAM_DEVICE& d) { d.cols = 100; },
         "m_cols > 0 && (m_cols % ERAM_BLOCK_WIDTH == 0)"},
        {"no columns", [](ERAM_DEVICE& d) { d.cols = 0; }, "m_cols > 0 && (m_cols % ERAM_BLOCK_WIDTH == 0)"},
        {"no rows", [](ERAM_DEVICE& d) { d.row_param = 0; }, "m_rows > 0"},
        {"short SOF map", [](ERAM_DEVICE& d) { d.sof_frame_map = ramp(9); },
         "arg_width == m_rows && uint_arg_list.size() == 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ERAM_DEVICE device;
        c.mutate(device);
        ERAM_SET set;
        EXPECT_INTERNAL_ERROR(set.load_only(32, device), c.text);
    }
}

// ---- IOCSR -------------------------------------------------------------------------

constexpr UINT k_iocsr = NPCF_BLOCK_IOCSR;
constexpr UINT k_write_last = 0x0D;  // WRITE_LAST_FRAME's value word

// The family of the IOCSR block: frame information members (2) header
// words, (3) frame rows, (4), (5), (7) the bit count, (8) the header in the
// CRC, (9) the fill of rows past the data; optionally a dynamic block named
// CRAM (a padding manager, whose set-up reads nothing) with its members
// (2), (4), (5).
struct IOCSR_FAMILY {
    UINT width = 32;
    UINT header_words = 2;
    UINT rows = 4;
    UINT extra_a = 0;
    UINT extra_b = 0;
    UINT bit_count = 0;
    bool crc_header = false;
    bool fill_ones = false;
    bool write_last = true;
    std::optional<std::array<UINT, 3>> cram_words;

    std::string text() const
    {
        const UINT mode = bit_count | (fill_ones ? 0x80000000u : 0u);
        std::string t = "family { family_type: \"BRENIC\" config_width: " + std::to_string(width) +
                        "\n  block { type: \"IOCSR\" kind: DYNAMIC frame_info { frame_type: \"IOCSR\" word: [0, " +
                        std::to_string(header_words) + ", " + std::to_string(rows) + ", " + std::to_string(extra_a) +
                        ", " + std::to_string(extra_b) + ", 0, " + std::to_string(mode) + "]" +
                        (crc_header ? " flag: 1" : "") + " }\n";
        if (write_last) t += "    instruction { type: \"WRITE_LAST_FRAME\" address: 0x0D }\n";
        t += "  }\n";
        if (cram_words)
            t += "  block { type: \"CRAM\" kind: DYNAMIC frame_info { frame_type: \"DYN_OB_PAD\" word: [0, " +
                 std::to_string((*cram_words)[0]) + ", 0, " + std::to_string((*cram_words)[1]) + ", " +
                 std::to_string((*cram_words)[2]) + "] } }\n";
        return t + "}\n";
    }
};

// The device data: segment lengths and sequences, the lead padding count
// and the CRAM block's frame parameters.
struct IOCSR_DEVICE {
    std::vector<UINT> iocsr = std::vector<UINT>(8, 8);
    std::vector<UINT> mcu;
    std::vector<UINT> iocsr_seq;
    std::vector<UINT> mcu_seq;
    std::optional<UINT> lead_count;
    UINT cram_parallel = 10;
    UINT cram_padding = 2;

    std::string text() const
    {
        NPCF_BUILDER b;
        b.device(NPCF_FAMILY_BRENIC, NPCF_DEVICE_BRENIC3);
        b.parameter(NPCF_PARAMETER_IOCSR_CFF, k_iocsr, iocsr);
        if (!mcu.empty()) b.parameter(NPCF_PARAMETER_MCU_CFF, k_iocsr, mcu);
        if (!iocsr_seq.empty()) b.parameter(NPCF_PARAMETER_IOCSR_CFF_SEQ, k_iocsr, iocsr_seq);
        if (!mcu_seq.empty()) b.parameter(NPCF_PARAMETER_MCU_CFF_SEQ, k_iocsr, mcu_seq);
        if (lead_count) b.parameter(NPCF_PARAMETER_IOCSR_LEADING_PADDING_COUNT, k_iocsr, {*lead_count});
        b.parameter(NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE, NPCF_BLOCK_CRAM, {cram_parallel});
        b.parameter(NPCF_PARAMETER_CRAM_RBF_PADDING, NPCF_BLOCK_CRAM, {cram_padding});
        b.uint_arg(NPCF_ARGUMENT_DRA_BIT_INFO, NPCF_BLOCK_SYNC1, 1, {0});  // a device has arguments
        return NPCF_DATA_SERVER::print_npcf_text(*b.info());
    }
    UINT iocsr_bits() const { return sum(iocsr); }
    UINT mcu_bits() const { return sum(mcu); }
    static UINT sum(const std::vector<UINT>& v)
    {
        UINT s = 0;
        for (UINT x : v) s += x;
        return s;
    }
};

struct IOCSR_SET {
    TEMP_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
    FBGEN_DBLOCK* block = nullptr;
    FBGEN_IOCSR_FRAME_MGR* mgr = nullptr;
    USER_BITS iocsr;
    USER_BITS mcu;

    FBGEN_ERROR_CODE load_only(const IOCSR_FAMILY& family, const IOCSR_DEVICE& device)
    {
        FBGEN_ERROR_CODE code;
        gen = gen_fixture::load(dir.write("fam.ddb", family.text()), dir.write("dev.ddb", device.text()), code);
        return code;
    }
    // Loads and gives the block zero streams of the device's lengths.
    void load(const IOCSR_FAMILY& family, const IOCSR_DEVICE& device)
    {
        ASSERT_EQ(load_only(family, device), FBGEN_NO_ERROR);
        block = gen_fixture::dblock(*gen, "IOCSR");
        ASSERT_NE(block, nullptr);
        mgr = dynamic_cast<FBGEN_IOCSR_FRAME_MGR*>(block->frame_mgr());
        ASSERT_NE(mgr, nullptr);
        set_iocsr(bits_set(device.iocsr_bits(), {}));
        set_mcu(bits_set(device.mcu_bits(), {}));
    }
    // The IOCSR stream goes to slot 3 (CSR), the MCU stream to slot 2.
    void set_iocsr(USER_BITS bits)
    {
        iocsr = std::move(bits);
        give(*block, FBGEN_BLOCK_DATA_CSR, iocsr);
    }
    void set_mcu(USER_BITS bits)
    {
        mcu = std::move(bits);
        give(*block, FBGEN_BLOCK_DATA_IOCSR, mcu);
    }
    bool run() { return mgr->process(block, block->block_config()); }
    bool run(DWORD start, DWORD end) { return mgr->partial_process(block, block->block_config(), start, end); }
    // Row r (a 32-bit word) of frame f's data.
    DWORD row(DWORD f, DWORD r) const
    {
        const std::vector<BYTE> data = view_frame(*block, f).segment(FBGEN_SEGMENT_DATA);
        EXPECT_LE((r + 1) * 4, data.size());
        if ((r + 1) * 4 > data.size()) return 0;
        return DWORD(data[4 * r]) | DWORD(data[4 * r + 1]) << 8 | DWORD(data[4 * r + 2]) << 16 |
               DWORD(data[4 * r + 3]) << 24;
    }
};

USER_BITS all_ones(DWORD bits)
{
    std::vector<DWORD> set(bits);
    for (DWORD i = 0; i < bits; ++i) set[i] = i;
    return bits_set(bits, set);
}

TEST(IocsrMgr, EachDataLineCarriesItsSegmentsChunk)
{
    // Width 32, 8 segments of 8 bits: 4 segment bits per word; line j is
    // bit j / 8 of segment j % 8's chunk, so line 9 is bit 1 of segment 1.
    IOCSR_SET set;
    IOCSR_FAMILY family;
    family.rows = 2;
    ASSERT_NO_FATAL_FAILURE(set.load(family, IOCSR_DEVICE{}));
    EXPECT_EQ(set.mgr->segment_bits(), 4u);
    EXPECT_EQ(set.mgr->lead_padding(), 0u);
    EXPECT_EQ(set.mgr->get_number_of_potential_frames(), 1u);  // (0 - 1 + 8 + 0 + 8 + 0) / 8
    // Segment 1 holds stream bits 8-15: bit 1 (stream bit 9) in the first
    // word, bit 5 (stream bit 13) in the second.
    set.set_iocsr(bits_set(64, {9, 13}));
    ASSERT_TRUE(set.run());
    ASSERT_EQ(set.block->get_number_of_frames(), 1u);
    EXPECT_EQ(set.row(0, 0), 1u << 9);
    EXPECT_EQ(set.row(0, 1), 1u << 9);
}

TEST(IocsrMgr, ShorterSegmentsStartLateAndRowsPastTheDataAreFilled)
{
    // Segment 0 of 100 bits, the others of 96: lead padding 0; the 96-bit
    // segments start 4 positions (one row) late. 4 rows a frame: (0 - 1 +
    // 100 + 0 + 16 + 0) / 16 = 7 frames; the data ends after 25 rows.
    IOCSR_DEVICE device;
    device.iocsr = {100, 96, 96, 96, 96, 96, 96, 96};
    for (const bool fill_ones : {false, true}) {
        SCOPED_TRACE(fill_ones);
        IOCSR_SET set;
        IOCSR_FAMILY family;
        family.fill_ones = fill_ones;
        ASSERT_NO_FATAL_FAILURE(set.load(family, device));
        EXPECT_EQ(set.mgr->lead_padding(), 0u);
        EXPECT_EQ(set.mgr->get_number_of_potential_frames(), 7u);
        // All ones: what is 0 is left empty by the alignment; rows past
        // the data take the fill.
        set.set_iocsr(all_ones(device.iocsr_bits()));
        ASSERT_TRUE(set.run());
        ASSERT_EQ(set.block->get_number_of_frames(), 7u);
        EXPECT_EQ(set.row(0, 0), 0x01010101u);  // segment 0's lines alone
        EXPECT_EQ(set.row(0, 1), 0xFFFFFFFFu);
        EXPECT_EQ(set.row(6, 0), 0xFFFFFFFFu);  // row 24: the last of the data
        const DWORD fill = fill_ones ? 0xFFFFFFFFu : 0u;
        for (DWORD r = 1; r < 4; ++r) EXPECT_EQ(set.row(6, r), fill) << r;
        // Every frame's word 1 holds the rows; the last frame's word 0 the
        // WRITE_LAST_FRAME value.
        for (DWORD f = 0; f < 7; ++f) {
            const FRAME_VIEW v = view_frame(*set.block, f);
            EXPECT_EQ(v.word(0), f == 6 ? k_write_last : 0u) << f;
            EXPECT_EQ(v.word(4), 4u) << f;
        }
    }
}

TEST(IocsrMgr, LeadPaddingAndTheFrameCountAsDefined)
{
    // IOCSR_LEADING_PADDING_COUNT 2 at 4 segment bits: 8 leading bits in
    // every segment (16 in all), frame 0 led by 8 x 8 / 8 bytes of 0xFF.
    // Bit count 80: (80 / 8 - 1 + 16 + 8 + 16 + 0) / 16 = 3 frames (the
    // padding counted once more on top of the longest segment).
    IOCSR_DEVICE device;
    device.lead_count = 2;
    IOCSR_FAMILY family;
    family.bit_count = 80;
    IOCSR_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(family, device));
    EXPECT_EQ(set.mgr->lead_padding(), 8u);
    EXPECT_EQ(set.mgr->longest_iocsr_segment(), 16u);
    for (DWORD k = 0; k < 8; ++k) {
        EXPECT_EQ(set.mgr->iocsr_segment(k), 16u);
        EXPECT_EQ(set.mgr->iocsr_offset(k), 16u * k);
    }
    EXPECT_EQ(set.mgr->get_number_of_potential_frames(), 3u);
    set.set_iocsr(bits_set(64, {9}));
    ASSERT_TRUE(set.run());
    ASSERT_EQ(set.block->get_number_of_frames(), 3u);
    EXPECT_EQ(set.row(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(set.row(0, 1), 0xFFFFFFFFu);
    // The user's bits follow the padding: stream bit 9 (segment 1, bit 1)
    // in the third word.
    EXPECT_EQ(set.row(0, 2), 1u << 9);
    EXPECT_EQ(set.row(0, 3), 0u);
    EXPECT_EQ(set.row(1, 0), 0u);  // no lead bytes after frame 0
}

TEST(IocsrMgr, PaddedStreamFollowsTheSegmentSequence)
{
    // IOCSR_CFF_SEQ puts segment 2 first, then 0, then 1: the user stream
    // holds segment 2 (12 bits), 0 (4 bits), 1 (8 bits), 3-7 (8 bits each).
    // With 4 bits of lead padding each segment's first own bit must reach
    // its own line in the row its start delay gives.
    IOCSR_DEVICE device;
    device.iocsr = {4, 8, 12, 8, 8, 8, 8, 8};
    device.iocsr_seq = {1, 2, 0, 3, 4, 5, 6, 7};
    device.lead_count = 1;
    IOCSR_FAMILY family;
    family.rows = 8;
    IOCSR_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(family, device));
    EXPECT_EQ(set.mgr->lead_padding(), 4u);
    EXPECT_EQ(set.mgr->iocsr_offset(2), 0u);
    EXPECT_EQ(set.mgr->iocsr_offset(0), 16u);
    EXPECT_EQ(set.mgr->iocsr_offset(1), 24u);
    EXPECT_EQ(set.mgr->iocsr_offset(3), 36u);
    // The first own bits of segments 2, 0 and 1.
    set.set_iocsr(bits_set(64, {0, 12, 16}));
    ASSERT_TRUE(set.run());
    EXPECT_EQ(set.row(0, 0), 0xFFFFFFFFu);  // 8 x 4 / 8 lead bytes
    EXPECT_EQ(set.row(0, 1), 1u << 2);      // segment 2: no delay
    EXPECT_EQ(set.row(0, 2), 1u << 1);      // segment 1: 4 late
    EXPECT_EQ(set.row(0, 3), 1u << 0);      // segment 0: 8 late
    for (DWORD r = 4; r < 8; ++r) EXPECT_EQ(set.row(0, r), 0u) << r;
}

TEST(IocsrMgr, McuLinesComeFirst)
{
    // 32 IOCSR and 32 MCU segments at width 32 (1 segment bit): MCU
    // segments of 2 bits, segment 5 of 3; IOCSR segments of 2 bits. Rows
    // 0-2 carry the MCU chains, rows 3-4 the IOCSR ones, rows 5-7 the fill.
    IOCSR_DEVICE device;
    device.iocsr = std::vector<UINT>(32, 2);
    device.mcu = std::vector<UINT>(32, 2);
    device.mcu[5] = 3;
    IOCSR_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(IOCSR_FAMILY{}, device));
    EXPECT_EQ(set.mgr->segment_bits(), 1u);
    EXPECT_EQ(set.mgr->longest_mcu_segment(), 3u);
    EXPECT_EQ(set.mgr->get_number_of_potential_frames(), 2u);  // (0 - 1 + 2 + 0 + 4 + 3) / 4
    set.set_iocsr(all_ones(64));
    set.set_mcu(all_ones(65));
    ASSERT_TRUE(set.run());
    ASSERT_EQ(set.block->get_number_of_frames(), 2u);
    EXPECT_EQ(set.row(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(set.row(0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(set.row(0, 2), 1u << 5);
    EXPECT_EQ(set.row(0, 3), 0xFFFFFFFFu);
    EXPECT_EQ(set.row(1, 0), 0xFFFFFFFFu);
    for (DWORD r = 1; r < 4; ++r) EXPECT_EQ(set.row(1, r), 0u) << r;

    // Segment 5's third MCU bit alone (MCU offsets in order: 5 x 2 + 2).
    set.set_iocsr(bits_set(64, {}));
    set.set_mcu(bits_set(65, {12}));
    ASSERT_TRUE(set.run());
    EXPECT_EQ(set.row(0, 2), 1u << 5);
    EXPECT_EQ(set.row(0, 0), 0u);
}

TEST(IocsrMgr, ReadsAndWritesStayInsideTheirData)
{
    // Width 64 with 32 chains of each kind: the MCU chains feed lines 0-31
    // only; lines 32-63 stay 0 in the MCU rows (2 segment bits a row).
    IOCSR_DEVICE device;
    device.iocsr = std::vector<UINT>(32, 2);
    device.mcu = std::vector<UINT>(32, 2);
    IOCSR_FAMILY family;
    family.width = 64;
    {
        IOCSR_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(family, device));
        ASSERT_EQ(set.mgr->get_number_of_potential_frames(), 1u);  // (0 - 1 + 2 + 0 + 8 + 2) / 8
        set.set_iocsr(all_ones(64));
        set.set_mcu(all_ones(64));
        // A partial run before any full one: no padded IOCSR stream yet,
        // so its lines stay 0.
        ASSERT_TRUE(set.run(0, 0));
        std::vector<BYTE> data = view_frame(*set.block, 0).segment(FBGEN_SEGMENT_DATA);
        ASSERT_EQ(data.size(), 32u);
        std::vector<BYTE> expected(32, 0);
        std::fill(expected.begin(), expected.begin() + 4, 0xFF);
        EXPECT_EQ(data, expected) << hex(data);

        set.block->clear_frames();
        ASSERT_TRUE(set.run());
        data = view_frame(*set.block, 0).segment(FBGEN_SEGMENT_DATA);
        std::fill(expected.begin() + 8, expected.begin() + 16, 0xFF);  // the IOCSR row
        EXPECT_EQ(data, expected) << hex(data);
    }
    // Lead bytes beyond the first frame's data are cut to it: 8 chains of
    // 10 x 4 padding bits would be 40 bytes, the frame holds 8.
    IOCSR_DEVICE padded;
    padded.lead_count = 10;
    IOCSR_FAMILY small;
    small.rows = 2;
    IOCSR_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(small, padded));
    EXPECT_EQ(set.mgr->get_number_of_potential_frames(), 11u);  // (0 - 1 + 48 + 40 + 8 + 0) / 8
    ASSERT_TRUE(set.run());
    EXPECT_EQ(view_frame(*set.block, 0).segment(FBGEN_SEGMENT_DATA), std::vector<BYTE>(8, 0xFF));
    EXPECT_EQ(set.row(1, 0), 0u);
}

TEST(IocsrMgr, TagCrcWithAndWithoutTheHeader)
{
    for (const bool crc_header : {false, true}) {
        SCOPED_TRACE(crc_header);
        IOCSR_FAMILY family;
        family.crc_header = crc_header;
        IOCSR_SET set;
        ASSERT_NO_FATAL_FAILURE(set.load(family, IOCSR_DEVICE{}));
        set.mgr->set_random_filler(0xBEEF);
        set.set_iocsr(bits_set(64, {0, 5, 33, 63}));
        ASSERT_TRUE(set.run());
        const FRAME_VIEW v = view_frame(*set.block, 0);
        ASSERT_EQ(v.segments.size(), 3u);
        const std::vector<BYTE> header = v.segment(FBGEN_SEGMENT_HEADER);
        EXPECT_EQ(header, (std::vector<BYTE>{k_write_last, 0, 0, 0, 4, 0, 0, 0}));
        const std::vector<BYTE> tag = v.segment(FBGEN_SEGMENT_TAG_CRC);
        ASSERT_EQ(tag.size(), 4u);
        EXPECT_EQ(tag[0] | tag[1] << 8, 0xBEEF);
        std::vector<BYTE> covered = crc_header ? header : std::vector<BYTE>{};
        const std::vector<BYTE> data = v.segment(FBGEN_SEGMENT_DATA);
        covered.insert(covered.end(), data.begin(), data.end());
        covered.insert(covered.end(), tag.begin(), tag.begin() + 2);
        EXPECT_EQ(tag[2] | tag[3] << 8, crc16(covered, static_cast<DWORD>(covered.size() * 8), 0xFFFF));
    }
}

TEST(IocsrMgr, FrameRowsDerivedFromTheCramFrame)
{
    // 10 + 2 + CRAM words 3 + 1 + 1, less this block's 2 + 1 + 0: 14 rows.
    IOCSR_FAMILY family;
    family.rows = 0;
    family.extra_a = 1;
    family.cram_words = std::array<UINT, 3>{3, 1, 1};
    IOCSR_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(family, IOCSR_DEVICE{}));
    EXPECT_EQ(set.mgr->frame_rows(), 14u);
    ASSERT_TRUE(set.run());
    EXPECT_EQ(view_frame(*set.block, 0).segment(FBGEN_SEGMENT_DATA).size(), 14u * 4);
}

TEST(IocsrMgr, InitChecks)
{
    const struct {
        const char* name;
        std::function<void(IOCSR_FAMILY&, IOCSR_DEVICE&)> mutate;
        const char* text;
    } cases[] = {
        {"33 MCU values",
         [](IOCSR_FAMILY&, IOCSR_DEVICE& d) {
             d.iocsr.assign(32, 2);
             d.mcu.assign(33, 2);
         },
         "pcf_mcu_segments == 0 || pcf_mcu_segments == CONTROL_BLOCK_DATA_WIDTH_32"},
        {"12 IOCSR values", [](IOCSR_FAMILY&, IOCSR_DEVICE& d) { d.iocsr.assign(12, 8); },
         "pcf_iocsr_segments > 0 && (pcf_iocsr_segments % 8) == 0"},
        {"24 segments at width 32", [](IOCSR_FAMILY&, IOCSR_DEVICE& d) { d.iocsr.assign(24, 8); },
         "(config_data_width % pcf_iocsr_segments) == 0 && pcf_iocsr_segments <= config_data_width"},
        {"more segments than lines",
         [](IOCSR_FAMILY& f, IOCSR_DEVICE& d) {
             f.width = 8;
             d.iocsr.assign(16, 8);
         },
         "(config_data_width % pcf_iocsr_segments) == 0 && pcf_iocsr_segments <= config_data_width"},
        {"32 MCU values beside 8 IOCSR ones", [](IOCSR_FAMILY&, IOCSR_DEVICE& d) { d.mcu.assign(32, 2); },
         "pcf_mcu_segments == 0 || pcf_mcu_segments == pcf_iocsr_segments"},
        {"derived rows without a CRAM block", [](IOCSR_FAMILY& f, IOCSR_DEVICE&) { f.rows = 0; },
         "cram_block != NULL"},
        {"derived rows below zero",
         [](IOCSR_FAMILY& f, IOCSR_DEVICE&) {
             f.rows = 0;
             f.extra_b = 20;
             f.cram_words = std::array<UINT, 3>{3, 1, 1};
         },
         "IOCSR frame rows: the CRAM frame of 17 words (CRAM_PARALLEL_FRAME_SIZE, CRAM_RBF_PADDING and frame words "
         "3 + 1 + 1) less this block's frame words 2 + 0 + 20 leave -5 rows"},
        {"derived rows of zero",
         [](IOCSR_FAMILY& f, IOCSR_DEVICE&) {
             f.rows = 0;
             f.extra_b = 15;
             f.cram_words = std::array<UINT, 3>{3, 1, 1};
         },
         "IOCSR frame rows: the CRAM frame of 17 words (CRAM_PARALLEL_FRAME_SIZE, CRAM_RBF_PADDING and frame words "
         "3 + 1 + 1) less this block's frame words 2 + 0 + 15 leave 0 rows"},
        {"a sequence position twice", [](IOCSR_FAMILY&, IOCSR_DEVICE& d) { d.iocsr_seq = {0, 1, 2, 3, 4, 5, 6, 6}; },
         "IOCSR_CFF_SEQ places segment 7 at position 6, which is not a free position below 8"},
        {"an MCU sequence position out of range",
         [](IOCSR_FAMILY&, IOCSR_DEVICE& d) {
             d.iocsr.assign(32, 2);
             d.mcu.assign(32, 2);
             d.mcu_seq = ramp(32);
             d.mcu_seq[3] = 32;
         },
         "MCU_CFF_SEQ places segment 3 at position 32, which is not a free position below 32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IOCSR_FAMILY family;
        IOCSR_DEVICE device;
        c.mutate(family, device);
        IOCSR_SET set;
        EXPECT_INTERNAL_ERROR(set.load_only(family, device), c.text);
    }
}

TEST(IocsrMgr, StreamLengthsAndRangeAreChecked)
{
    IOCSR_DEVICE device;
    device.iocsr.assign(32, 2);
    device.mcu.assign(32, 2);
    IOCSR_FAMILY family;
    family.rows = 2;
    IOCSR_SET set;
    ASSERT_NO_FATAL_FAILURE(set.load(family, device));
    const DWORD frames = set.mgr->get_number_of_potential_frames();
    ASSERT_EQ(frames, 2u);  // (0 - 1 + 2 + 0 + 2 + 2) / 2

    set.set_iocsr(bits_set(63, {}));
    EXPECT_INTERNAL_ERROR(set.run(), "user_iocsr_size == m_pcf_iocsr_size");
    set.set_iocsr(bits_set(64, {}));
    set.set_mcu(bits_set(65, {}));
    EXPECT_INTERNAL_ERROR(set.run(), "user_mcu_size == m_pcf_mcu_size");
    set.set_mcu(bits_set(64, {}));
    ASSERT_TRUE(set.run());
    EXPECT_EQ(set.block->get_number_of_frames(), 2u);

    // A partial run re-checks the lengths: the MCU stream is read from the
    // user's data, which a host may have changed since.
    set.set_mcu(bits_set(1, {}));
    EXPECT_INTERNAL_ERROR(set.run(0, 1), "user_mcu_size == m_pcf_mcu_size");
    set.set_mcu(bits_set(64, {}));
    EXPECT_FALSE(set.run(0, frames));
    EXPECT_EQ(set.block->get_number_of_frames(), 2u);
    EXPECT_TRUE(set.run(1, 1));
    EXPECT_EQ(set.block->get_number_of_frames(), 3u);  // appended behind the run before

    // The override ends the run early; the last frame keeps its word.
    set.mgr->overwrite_frame_count(1);
    ASSERT_TRUE(set.run());
    ASSERT_EQ(set.block->get_number_of_frames(), 1u);
    EXPECT_EQ(view_frame(*set.block, 0).word(0), 0u);

    // Without WRITE_LAST_FRAME the last frame cannot be made.
    IOCSR_FAMILY no_write_last;
    no_write_last.write_last = false;
    IOCSR_SET other;
    ASSERT_NO_FATAL_FAILURE(other.load(no_write_last, IOCSR_DEVICE{}));
    EXPECT_INTERNAL_ERROR(other.run(), "instruction != NULL");
    EXPECT_EQ(other.block->get_number_of_frames(), 0u);
}

}  // namespace
