// The ERAM manager of the classic families: one frame per image row (frame
// word, data word count, the row's 40-bit column blocks, tag with CRC-16),
// the end sequence and CONFIG_DONE behind the last frame of a run, the
// image-length and range refusals and the checks of init.
#include "common/test_support.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_eram_frame_mgr.h"
#include "framewright/gen_fixture.h"
#include "framemgr/mgr_fixture.h"
#include "progdata/npcf_builder.h"

#include <gtest/gtest.h>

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

}  // namespace
