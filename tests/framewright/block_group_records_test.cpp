// The block group's descriptor records: the action records before and
// after the group and each thread's templates, over sector families built
// by group_fixture.h with the thread lists set directly.
#include "common/test_support.h"
#include "group_fixture.h"
#include "group_probe.h"
#include "framewright/fbgen_sortable_records.h"
#include "framewright/fbgen_util.h"
#include "knobfile/knobfile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace group_fixture;
using PROBE = FBGEN_MBLOCK_GROUP_PROBE;
using RIG = GROUP_RIG;

namespace {

// Reads four bytes at any byte offset, aligned or not, and has no bounds check of its own. The
// tests therefore assert the buffer size, or use a buffer larger than the output, before they read
// words.
DWORD word(const std::vector<BYTE>& bytes, std::size_t at) { return fbgen_get_le32(bytes.data() + at); }

// The fixture's CNOC image (SRC 0, LEN len, MSG_TYPE type, X x, Y y) and
// CNT image (WRITE_OP op, LEN 0, AREG areg, OFFSET offset).
DWORD cnoc_word(DWORD x, DWORD y, DWORD len = 0, DWORD type = 0) { return len << 4 | type << 16 | x << 20 | y << 26; }
// LEN stays zero and OFFSET is left out, because the records hold it as a separate word. For
// example, cnt_low(6, 1) is 0x10006.
DWORD cnt_low(DWORD op, DWORD areg) { return op | areg << 16; }

// The CNOC (x, y) of sector i of the default GROUP_SET.
constexpr DWORD k_xy[4][2] = {{2, 1}, {3, 1}, {2, 2}, {3, 2}};

// Checks a CNOC send action head at `at` and returns the offset behind it.
std::size_t expect_send(const std::vector<BYTE>& b, std::size_t at, DWORD payload, DWORD target, DWORD x, DWORD y,
                        DWORD areg, DWORD offset)
{
    // The head is seven words, 28 bytes. Its second word counts the head as well as the payload,
    // so a 4-byte payload gives 32. The checks are EXPECTs, so the walk goes on after a mismatch
    // and the returned offset still leads to the next record.
    EXPECT_EQ(word(b, at), 22u);
    EXPECT_EQ(word(b, at + 4), 28 + payload);
    EXPECT_EQ(word(b, at + 8), target);
    EXPECT_EQ(word(b, at + 12), 0u);
    EXPECT_EQ(word(b, at + 16), cnoc_word(x, y));
    EXPECT_EQ(word(b, at + 20), cnt_low(6, areg));
    EXPECT_EQ(word(b, at + 24), offset);
    // This is the start of the payload, not of the next record. Callers must add the payload size
    // before they check another head.
    return at + 28;
}

}  // namespace

// ---- action records ---------------------------------------------------------------------

TEST(BlockGroupActions, NoBlocksNoActions)
{
    for (const char* type : {"CRAM", "ERAM", "REGSCAN"}) {
        RIG rig(GROUP_SET{}, type, {{}, {}});
        // REGSCAN writes no pre actions unless marked_words is set, so without this line its zero
        // would say nothing about the empty lists.
        rig.param().marked_words = true;
        EXPECT_EQ(PROBE::pre_size(rig.g()), 0u) << type;
        EXPECT_EQ(PROBE::post_size(rig.g()), 0u) << type;
        EXPECT_TRUE(PROBE::pre(rig.g()).empty());
    }
}

// Pre actions for three CRAM blocks: one send per block, in thread order and then list order,
// followed by one delay record for the whole group. That makes 3 * (28 + 4) + 12 = 108 bytes in
// each case.
TEST(BlockGroupActions, CramCommandsTargetsAndDelay)
{
    // A delay_knob of 0 means the knob stays unset and the default delay of 20480 is expected.
    struct CASE {
        const char* type;
        bool option, flags;
        DWORD command, delay_knob;
    };
    // The option turns the CRAM command from 4104 into 4151, while CRAM_HIPI keeps 4106 with the
    // option on. Sector flags leave the command alone and change the targets.
    for (const CASE& c : {CASE{"CRAM", false, false, 4104, 0}, CASE{"CRAM", true, false, 4151, 777},
                          CASE{"CRAM_HIPI", true, false, 4106, 0}, CASE{"CRAM", false, true, 4104, 0}}) {
        SCOPED_TRACE(std::string(c.type) + (c.option ? " option" : "") + (c.flags ? " flags" : ""));
        GROUP_SET set;
        RIG rig(set, c.type, {{0, 1}, {2}}, "CRAM");
        rig.param().template_option = c.option;
        if (c.flags) {
            PROBE::thread(rig.g(), 0).m_sector_flags[1] = 1;
            PROBE::thread(rig.g(), 1).m_sector_flags[0] = 1;
        }
        // The sector-flag switch is the group's: only the flagged run sets it.
        rig.gen->get_mgr_param()->group_flag_2 = c.flags;
        // RIG has already built a group with the old switch value, so the group is made again once
        // group_flag_2 is set. The new group then needs its blocks placed again.
        rig.group = make_group(*rig.gen, c.type);
        rig.place({{0, 1}, {2}}, "CRAM");
        // The flags live on the group's threads, so they have to be set on the rebuilt group
        // before the actions are written.
        if (c.flags) {
            PROBE::thread(rig.g(), 0).m_sector_flags[1] = 1;
            PROBE::thread(rig.g(), 1).m_sector_flags[0] = 1;
        }
        if (c.delay_knob != 0) cfg_set_value("fbgen_usr_cram_wr_dly", std::to_string(c.delay_knob));
        ASSERT_EQ(PROBE::pre_size(rig.g()), 108u);
        const std::vector<BYTE> b = PROBE::pre(rig.g());
        ASSERT_EQ(b.size(), 108u);
        // The target has one bit per thread, 1 for thread 0 and 2 for thread 1. A flagged block
        // uses the bits above those of the two threads: 1 << (0 + 2) = 4 and 1 << (1 + 2) = 8. The
        // first block is unflagged in every case and keeps 1.
        const DWORD targets[3] = {1, c.flags ? 4u : 1u, c.flags ? 8u : 2u};
        const auto& xy = k_xy;
        std::size_t at = 0;
        for (int k = 0; k < 3; ++k) {
            at = expect_send(b, at, 4, targets[k], xy[k][0], xy[k][1], 1, 0);
            EXPECT_EQ(word(b, at), c.command);
            at += 4;
        }
        // The delay record has three words: type 24, its own size of 12, and the delay value. It
        // comes once, after the last send.
        EXPECT_EQ(word(b, at), 24u);
        EXPECT_EQ(word(b, at + 4), 12u);
        EXPECT_EQ(word(b, at + 8), c.delay_knob != 0 ? c.delay_knob : 20480u);
        // Cleared at the end of each pass so that the next case starts from the default delay.
        cfg_clear_value("fbgen_usr_cram_wr_dly");
    }
}

// The sizes for three blocks add up from the records. A one-word payload plus the shared delay
// gives 3 * 32 + 12 = 108. CRAM variant 1 sends three words and no delay, 3 * 40 = 120. Marked
// REGSCAN sends three words and ends with two 12-byte records, 3 * 40 + 24 = 144.
TEST(BlockGroupActions, PreActionSizeTable)
{
    struct CASE {
        const char* type;
        int variant;
        bool marked;
        DWORD size;  // for three blocks
    };
    for (const CASE& c : {CASE{"CRAM", 0, false, 108}, CASE{"CRAM", 1, false, 120}, CASE{"CRAM", 2, false, 0},
                          CASE{"ERAM", 0, false, 108}, CASE{"ERAM", 1, false, 0}, CASE{"REGSCAN", 0, true, 144},
                          CASE{"REGSCAN", 0, false, 0}, CASE{"FW", 0, true, 0}}) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.variant));
        // The FW group is given CRAM blocks, so its size of zero comes from the group type and not
        // from empty lists.
        RIG rig(GROUP_SET{}, c.type, {{0, 1}, {2}}, std::string(c.type) == "FW" ? "CRAM" : c.type);
        rig.param().group_variant = c.variant;
        rig.param().marked_words = c.marked;
        // The size calculation and the writer are separate calls, so a change to one record layout
        // has to be made in both.
        EXPECT_EQ(PROBE::pre_size(rig.g()), c.size);
        EXPECT_EQ(PROBE::pre(rig.g()).size(), c.size);
    }
}

TEST(BlockGroupActions, EramAndRegscanSequences)
{
    {
        RIG rig(GROUP_SET{}, "ERAM", {{0}, {}});
        const std::vector<BYTE> b = PROBE::pre(rig.g());
        ASSERT_EQ(b.size(), 44u);
        EXPECT_EQ(word(b, 28), 4105u);
        // The single send takes bytes 0 to 31, so the delay record starts at 32 and its value sits
        // at 40. ERAM waits 8192 where CRAM waits 20480.
        EXPECT_EQ(word(b, 40), 8192u);
    }
    GROUP_SET set;
    // The two selectors together are 0xF | 0xF0 = 0xFF. The third payload word checked below,
    // 0xFFFFFF00, is the complement of that.
    set.cntr_sel = {0xF, 0xF0};
    RIG rig(set, "REGSCAN", {{0}, {3}});
    rig.param().marked_words = true;
    const std::vector<BYTE> b = PROBE::pre(rig.g());
    ASSERT_EQ(b.size(), 104u);
    std::size_t at = expect_send(b, 0, 12, 1, 2, 1, 1, 0);
    EXPECT_EQ(word(b, at), 4152u);
    EXPECT_EQ(word(b, at + 4), 756225u);
    EXPECT_EQ(word(b, at + 8), 0xFFFFFF00u);
    // Sector 3 belongs to thread 1, hence target 2 and CNOC (3, 2). The final + 12 skips the
    // payload and leaves `at` on the first closing record, at 2 * 40 = 80.
    at = expect_send(b, at + 12, 12, 2, 3, 2, 1, 0) + 12;
    EXPECT_EQ(word(b, at), 24u);
    EXPECT_EQ(word(b, at + 8), 1280u);
    // REGSCAN closes with a second 12-byte record of type 29 behind the delay, which brings the
    // total to 80 + 24 = 104.
    EXPECT_EQ(word(b, at + 12), 29u);
    EXPECT_EQ(word(b, at + 20), 20480u);
}

TEST(BlockGroupActions, PrWindowRangeWordsAndRowPairs)
{
    // F = 8 frames per row; spare rows of the CRAM argument at rows 2 (16-23) and 3 (via 24-31 width 8 -> 3).
    struct CASE {
        // With the raw rows 1 and 3, the ungrouped case moves both ends up by one, to 2 and 4. The
        // grouped cases keep start row 1. Their end becomes 4, except with algo 5 on the "vx"
        // device, where it becomes 5.
        bool grouped;
        UINT algo;
        const char* device;
        DWORD adjusted_start, adjusted_end;
    };
    // Range 10..29 (rows 1 to 3 by (E + 1) / F): start row 1, end row 3.
    for (const CASE& c : {CASE{false, 0, "", 2, 4}, CASE{true, 1, "vx", 1, 4}, CASE{true, 5, "vx", 1, 5},
                          CASE{true, 5, "wv1", 1, 4}}) {
        SCOPED_TRACE(std::to_string(c.grouped) + " algo " + std::to_string(c.algo) + " " + c.device);
        GROUP_SET set;
        set.cram_algo = c.algo;
        set.cram_spare_rows = {16, 23, 24, 31};
        RIG rig(set, "CRAM", {{0, 1}, {}});
        // An empty device name in the table means the fixture's own name is kept.
        if (*c.device != '\0') rig.gen->set_device_name(c.device);
        rig.param().group_variant = 1;
        FBGEN_DC_THREAD& t = PROBE::thread(rig.g(), 0);
        t.m_grouped = c.grouped;
        // The first pair is the range: start frame 10, and end frame 29 in the low half of the
        // second word, whose high half carries the value 3. The second pair, 40 and 41, does not
        // show up in the window or the row results checked below.
        t.m_partial_request_frame_info[0] = {{10, 29 | 3u << 16}, {40, 41}};
        const std::vector<BYTE> b = PROBE::pre(rig.g());
        ASSERT_EQ(b.size(), 80u);
        EXPECT_EQ(word(b, 28), 4115u);
        // The window word packs the one-based start row, the frame within that row and the frame
        // count. For 10 to 29 that is row 10 / 8 + 1 = 2, frame 10 % 8 = 2 and count 29 - 10 + 1 =
        // 20, so 0x140202.
        EXPECT_EQ(word(b, 32), (10u / 8 + 1) | (10u % 8) << 8 | 20u << 16);
        // This is the high half of the range's end entry, passed on as the third payload word.
        EXPECT_EQ(word(b, 36), 3u);
        // An empty map: S = 0, value 0.
        EXPECT_EQ(word(b, 68), 4115u);
        // Block 1 has no range set, and its window still names row 0 / 8 + 1 = 1, frame 0 and a
        // count of 1, not a count of zero.
        EXPECT_EQ(word(b, 72), 1u | 1u << 16);
        EXPECT_EQ(word(b, 76), 0u);
        // Writing the pre actions also stores the rows on the thread, end row in the high half and
        // start row in the low half. These fields must therefore be read after the call to pre.
        EXPECT_EQ(t.m_pr_row_info[0], 3u << 16 | 1u);
        EXPECT_EQ(t.m_pr_row_info_adjusted[0], c.adjusted_end << 16 | c.adjusted_start);
    }
}

TEST(BlockGroupActions, PostActionsZeroImages)
{
    GROUP_SET set;
    set.dras = {32, 40};  // DRAS index 1: 40 bits, not whole words: 5 payload bytes
    RIG rig(set, "CRAM", {{0}, {1}});
    const DWORD size = PROBE::post_size(rig.g());
    // The payload is counted in bytes and is not rounded up to words: 40 bits are 5 bytes, so each
    // send takes 33 bytes and the second head starts at the unaligned offset 33.
    EXPECT_EQ(size, 2 * (28 + 5u));
    // The buffer is prefilled with 0xEE so that bytes the output does not cover cannot pass for
    // the zeros expected in the payloads.
    std::vector<BYTE> room(4096, 0xEE);
    const DWORD written = [&] {
        BYTE* d = room.data();
        std::vector<BYTE> out = PROBE::post(rig.g());
        std::copy(out.begin(), out.end(), d);
        return static_cast<DWORD>(out.size());
    }();
    EXPECT_EQ(written, size);
    std::size_t at = expect_send(room, 0, 5, 1, 2, 1, 4, 4096);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(room[at + k], 0) << k;
    expect_send(room, at + 5, 5, 2, 3, 1, 4, 4096);

    RIG eram(GROUP_SET{}, "ERAM", {{0}, {1}});
    EXPECT_EQ(PROBE::post_size(eram.g()), 0u);
    EXPECT_TRUE(PROBE::post(eram.g()).empty());

    GROUP_SET zero;
    // A zero-length register at index 1 already stops the size calculation, before any bytes are
    // written.
    zero.dras = {32, 0};
    RIG bad(zero, "CRAM", {{0}, {}});
    EXPECT_INTERNAL_ERROR(PROBE::post_size(bad.g()), "dr1 > 0");
}

TEST(BlockGroupActions, Stops)
{
    RIG rig(GROUP_SET{}, "CRAM", {{0}, {}});
    std::vector<BYTE> b(256);
    // A block without a sector block.
    FBGEN_BLOCK* top = dynamic_cast<FBGEN_BLOCK*>(rig.gen->get_block("SECTOR_ARRAY", false));
    EXPECT_INTERNAL_ERROR(PROBE::cnoc_send(rig.g(), b.data(), top, 4, 0, 0, 1, 0), "mblk != nullptr");
    // The null entry stays in thread 1's list for both of the next checks, so pre and send_to_cnts
    // each have to detect it for themselves.
    PROBE::thread(rig.g(), 1).m_DBlocksArray.push_back(nullptr);
    EXPECT_INTERNAL_ERROR(PROBE::pre(rig.g()), "bl != nullptr");
    EXPECT_INTERNAL_ERROR(PROBE::send_to_cnts(rig.g(), b.data(), 0, 0, 0, 0, 0, nullptr), "bl != nullptr");

    for (UINT cnoc_words : {2u}) {
        GROUP_SET set;
        // With two CNOC words the send head no longer has the fixed size that the record's size
        // field and the offsets behind it rely on, so the writer stops.
        set.cnoc_words = cnoc_words;
        RIG wide(set, "CRAM", {{0}, {}});
        EXPECT_INTERNAL_ERROR(PROBE::pre(wide.g()), "result == CNOC_SEND_ACTION_SIZE");
    }
    {
        RIG five(GROUP_SET{}, "CRAM", {{0, 1, 2, 3}, {}});
        five.param().group_variant = 1;
        // The list already holds four blocks, so the first is repeated to make a fifth. Variant 1
        // keeps row info per block in fixed arrays on the thread, and the block count is checked
        // against their bound.
        PROBE::thread(five.g(), 0).m_DBlocksArray.push_back(PROBE::thread(five.g(), 0).m_DBlocksArray[0]);
        EXPECT_INTERNAL_ERROR(PROBE::pre(five.g()), "blk_count can't be greater than array boundary");
    }
    {
        GROUP_SET no_algo;
        // Only the grouped flow needs CRAM_ALGO: the ungrouped case of
        // PrWindowRangeWordsAndRowPairs also runs with 0 and passes, while a grouped thread stops
        // here.
        no_algo.cram_algo = 0;
        RIG grouped(no_algo, "CRAM", {{0}, {}});
        grouped.param().group_variant = 1;
        PROBE::thread(grouped.g(), 0).m_grouped = 1;
        EXPECT_INTERNAL_ERROR(PROBE::pre(grouped.g()), "blk->get_param_size(\"CRAM_ALGO\") > 0");
    }
}

TEST(BlockGroupActions, SendToCntsWithAndWithoutSizes)
{
    RIG rig(GROUP_SET{}, "CRAM", {{0}, {1}});
    std::vector<BYTE> b(512, 0xEE);
    std::fill(b.begin(), b.end(), 0);
    // Without a size list each send carries 8 bytes, the value and then a zero word. The delay
    // argument is 0 and no delay record follows, so the total is 2 * 36 = 72.
    DWORD n = PROBE::send_to_cnts(rig.g(), b.data(), 0xABCD, 0, 2, 0x24000, 1, nullptr);
    ASSERT_EQ(n, 2 * (28 + 8u));
    std::size_t at = expect_send(b, 0, 8, 1, 2, 1, 2, 0x24000);
    EXPECT_EQ(word(b, at), 0xABCDu);
    EXPECT_EQ(word(b, at + 4), 0u);
    expect_send(b, at + 8, 8, 2, 3, 1, 2, 0x24000);

    std::fill(b.begin(), b.end(), 0);
    // With a size list each send takes its own payload size and is followed by its own 12-byte
    // delay record, unlike the single shared delay of the CRAM pre actions.
    const DWORD sizes[2] = {8, 2};
    n = PROBE::send_to_cnts(rig.g(), b.data(), 7, 99, 1, 0, 0, sizes);
    ASSERT_EQ(n, (28 + 8 + 12) + (28 + 2 + 12u));
    at = expect_send(b, 0, 8, 1, 2, 1, 1, 0);
    EXPECT_EQ(word(b, at), 7u);
    // The value is repeated for each whole word of the payload, so 8 bytes hold it twice.
    EXPECT_EQ(word(b, at + 4), 7u);
    EXPECT_EQ(word(b, at + 8), 24u);
    EXPECT_EQ(word(b, at + 16), 99u);
    at = expect_send(b, at + 20, 2, 2, 3, 1, 1, 0);
    // Two bytes hold no whole word, so the value 7 does not appear. The delay record follows
    // directly at the unaligned offset 78.
    EXPECT_EQ(b[at], 0);
    EXPECT_EQ(word(b, at + 2), 24u);
}

// ---- templates --------------------------------------------------------------------------

TEST(BlockGroupTemplates, NopCnocWord)
{
    GROUP_SET set;
    // Row 0 serves IO_CSR, while CRAM threads start one row later: thread 0 takes row 1 and thread
    // 1 takes row 2.
    set.nop_cnoc = {{5, 6}, {7, 8}, {9, 10}};
    RIG io(set, "IO_CSR", {{0}, {}}, "CRAM");
    // The fixture's CNOC fields cover the whole word: X and Y replace the start value's bits.
    EXPECT_EQ(PROBE::nop_word(io.g(), 0), cnoc_word(5, 6));
    RIG cram(set, "CRAM", {{0}, {1}});
    EXPECT_EQ(PROBE::nop_word(cram.g(), 0), cnoc_word(7, 8));
    EXPECT_EQ(PROBE::nop_word(cram.g(), 1), cnoc_word(9, 10));
    // The grouped flow wants exactly one row.
    cram.param().layout_variant = 1;
    RIG grouped(set, "CRAM", {{0}, {}});
    grouped.param().layout_variant = 1;
    // The group is made again after layout_variant changes, so that it is built with the grouped
    // flow switched on.
    grouped.group = make_group(*grouped.gen, "CRAM");
    EXPECT_INTERNAL_ERROR(PROBE::nop_word(grouped.g(), 0), "Only one NOP entry for TK to the first CNT (0,0)");
    GROUP_SET one;
    one.nop_cnoc = {{5, 6}};
    RIG short_list(one, "CRAM", {{0}, {}});
    // Outside the grouped flow CRAM thread 0 reads row 1, which lies past the end of a list with
    // one row.
    EXPECT_INTERNAL_ERROR(PROBE::nop_word(short_list.g(), 0), "Invalid Access");
    short_list.param().layout_variant = 1;
    short_list.group = make_group(*short_list.gen, "CRAM");
    // In the grouped flow the single row serves thread 1 too, so the thread index no longer
    // selects the row.
    EXPECT_EQ(PROBE::nop_word(short_list.g(), 1), cnoc_word(5, 6));

    RIG none(GROUP_SET{}, "CRAM", {{0}, {}});
    // Without any rows the start value remains. In the fixture's layout 0xFBF00000 is X 63 and Y
    // 62: 63 << 20 | 62 << 26.
    EXPECT_EQ(PROBE::nop_word(none.g(), 0), 0xFBF00000u);
    none.param().layout_variant = 2;
    EXPECT_EQ(PROBE::nop_word(none.g(), 0), 0u);
}

TEST(BlockGroupTemplates, AibCsrFirmwareAndRegscanWords)
{
    GROUP_SET set;
    set.extra_blocks = {NPCF_BLOCK_AIB_CSR};
    RIG aib(set, "AIB_CSR", {{0, 1, 2}, {}});
    std::vector<BYTE> b = PROBE::templates(aib.g(), 0);
    // A template is six words, 24 bytes. The checks read the control word at 0, the CNOC word at
    // 4, the CNT word at 8, the offset at 12 and a last value at 20. Here one leading template
    // comes before one per block.
    ASSERT_EQ(b.size(), 4 * 24u);
    EXPECT_EQ(word(b, 0), 0x20014u);
    EXPECT_EQ(word(b, 8), 15u);
    const auto& xy = k_xy;
    for (DWORD k = 0; k < 3; ++k) {
        // The low bits of the control word step by 4 per block, giving 0x30000, 0x30004 and
        // 0x30008.
        EXPECT_EQ(word(b, 24 * (k + 1)), 0x30000u + 4 * k);
        EXPECT_EQ(word(b, 24 * (k + 1) + 4), cnoc_word(xy[k][0], xy[k][1]));
        EXPECT_EQ(word(b, 24 * (k + 1) + 8), cnt_low(6, 6));
    }
    cfg_set_value("fbgen_vl_aib_csr_multicast", "1");
    b = PROBE::templates(aib.g(), 0);
    // With the knob set, the first block's template drops the sector's X and Y for a CNOC word
    // with MSG_TYPE 2 at (0, 0), which is 2 << 16.
    EXPECT_EQ(word(b, 28), 0x20000u);
    EXPECT_EQ(word(b, 32), cnt_low(6, 6));
    cfg_clear_value("fbgen_vl_aib_csr_multicast");

    RIG fw(GROUP_SET{}, "FW", {{0}, {}}, "FW_PARAMS");
    b = PROBE::templates(fw.g(), 0);
    ASSERT_EQ(b.size(), 3 * 24u);
    EXPECT_EQ(word(b, 0), 0x23010u);
    EXPECT_EQ(word(b, 20), 200000u);
    EXPECT_EQ(word(b, 24), 0x31001u);
    EXPECT_EQ(word(b, 32), cnt_low(6, 3));
    // template_variant 1 leaves out one of the three templates for the same single block.
    fw.param().template_variant = 1;
    EXPECT_EQ(PROBE::templates(fw.g(), 0).size(), 2 * 24u);

    RIG regscan(GROUP_SET{}, "REGSCAN", {{0, 1, 2}, {}});
    b = PROBE::templates(regscan.g(), 0);
    ASSERT_EQ(b.size(), 5 * 24u);
    EXPECT_EQ(word(b, 0), 0x22010u);
    EXPECT_EQ(word(b, 20), 7u);
    EXPECT_EQ(word(b, 48 + 8), cnt_low(3, 0));
    EXPECT_EQ(word(b, 48 + 12), 0x21000u);
    // The header switch and marked_words together turn the first block's template into a MSG_TYPE
    // 2 one and change its CNT word from op 3, AREG 0 to op 5, AREG 4. Both are read when
    // templates are written, so the group is not rebuilt.
    regscan.g().get_sg_param()->sg_header = true;
    regscan.param().marked_words = true;
    b = PROBE::templates(regscan.g(), 0);
    EXPECT_EQ(word(b, 48 + 4), 0x20000u);
    EXPECT_EQ(word(b, 48 + 8), cnt_low(5, 4));
}

TEST(BlockGroupTemplates, CramDelaysAndControlWords)
{
    struct CASE {
        std::vector<DWORD> sectors;
        int variant;
        bool option;
        const char* ifr_knob;
        // The expected delays are the last words of the first two templates. The knob replaces ifr
        // alone and leaves irow at 80. Variant 1 uses one value for both, as does the option with
        // 1024, and a second block lowers the defaults from 70 and 80 to 40 and 50.
        DWORD ifr, irow;
    };
    for (const CASE& c : {CASE{{0}, 0, false, nullptr, 70, 80}, CASE{{0}, 0, false, "5", 5, 80},
                          CASE{{0, 1}, 0, false, nullptr, 40, 50}, CASE{{0, 1}, 1, false, nullptr, 30, 30},
                          CASE{{0}, 1, false, nullptr, 60, 60}, CASE{{0, 1}, 0, true, nullptr, 1024, 1024}}) {
        SCOPED_TRACE(std::to_string(c.sectors.size()) + " blocks, variant " + std::to_string(c.variant));
        RIG rig(GROUP_SET{}, "CRAM", {c.sectors, {}});
        rig.param().group_variant = c.variant;
        rig.param().template_option = c.option;
        if (c.ifr_knob != nullptr) cfg_set_value("fbgen_vl_cram_ifr_dly", c.ifr_knob);
        const std::vector<BYTE> b = PROBE::templates(rig.g(), 0);
        // Cleared before the first ASSERT, so that a failed case cannot leave the knob set for
        // later ones.
        cfg_clear_value("fbgen_vl_cram_ifr_dly");
        // Two delay templates and two per block: 96 bytes for one block, 144 for two.
        ASSERT_EQ(b.size(), 24 * (2 + 2 * c.sectors.size()));
        EXPECT_EQ(word(b, 0), 0x2F010u);
        EXPECT_EQ(word(b, 20), c.ifr);
        EXPECT_EQ(word(b, 24), 0x2F011u);
        EXPECT_EQ(word(b, 44), c.irow);
        // Heads of slot 0: L = (4 + 8 + 16) / 4 = 7.
        EXPECT_EQ(word(b, 48), 0x30000u);
        EXPECT_EQ(word(b, 52), cnoc_word(2, 1, 7));
        EXPECT_EQ(word(b, 56), cnt_low(4, 4));
        EXPECT_EQ(word(b, 72), 0x38001u);
        EXPECT_EQ(word(b, 84), 4096u);
        if (c.sectors.size() == 2) {
            EXPECT_EQ(word(b, 96), 0x30004u);
            // The top byte is 8 - d, with d = 1 here. The interleaved pair below has d = 0 and so
            // expects 8 in the same place.
            EXPECT_EQ(word(b, 120), 0x39005u | (8u - 1) << 24);
        }
    }
    // Interleaved pair: M0 on slot 0 with its word 5, C1 of the last slot with d = 0.
    RIG rig(GROUP_SET{}, "CRAM", {{0, 1}, {}});
    rig.g().enable_interleaving(true);
    const std::vector<BYTE> b = PROBE::templates(rig.g(), 0);
    EXPECT_EQ(word(b, 48), 0x30000u | 0x1004000u);
    EXPECT_EQ(word(b, 68), (8u - 1) << 24 | (2 * 4 - 3));
    EXPECT_EQ(word(b, 120), 0x39005u | 8u << 24);
    // The grouped flow on a device of neither prefix: d_pr = 51, and 181 for a single block.
    for (DWORD n : {2u, 1u}) {
        RIG grouped(GROUP_SET{}, "CRAM", {{}, {}});
        grouped.gen->set_device_name("vx");
        grouped.param().layout_variant = 1;
        grouped.param().group_variant = 1;
        // The device name and both variants are in place before the group is made, and the blocks
        // are added afterwards because they belong to the new group.
        grouped.group = make_group(*grouped.gen, "CRAM");
        grouped.place({n == 2 ? std::vector<DWORD>{0, 1} : std::vector<DWORD>{0}, {}}, "CRAM");
        const std::vector<BYTE> g = PROBE::templates(grouped.g(), 0);
        EXPECT_EQ(word(g, 20), n == 2 ? 51u : 181u);
        EXPECT_EQ(word(g, 44), n == 2 ? 51u : 181u);
    }
}

TEST(BlockGroupTemplates, StopsAndSortableList)
{
    RIG rig(GROUP_SET{}, "ERAM", {{0}, {}});
    // Pairing needs exactly two blocks and the list has one. Both the writer and the counter have
    // to refuse it, as their results must agree.
    PROBE::thread(rig.g(), 0).m_eram_pair = 1;
    EXPECT_INTERNAL_ERROR(PROBE::templates(rig.g(), 0), "num_blks == 2");
    EXPECT_INTERNAL_ERROR(PROBE::num_templates(rig.g(), 0, false), "num_blks == 2");
    // Pairing is switched off again so that the next stop comes from the null entry and not from
    // the block count.
    PROBE::thread(rig.g(), 0).m_eram_pair = 0;
    PROBE::thread(rig.g(), 0).m_DBlocksArray.push_back(nullptr);
    EXPECT_INTERNAL_ERROR(PROBE::templates(rig.g(), 0), "blk != nullptr");

    GROUP_SET set;
    RIG flagged(set, "ERAM", {{0, 1, 2, 3}, {}});
    flagged.gen->get_mgr_param()->group_flag_2 = true;
    flagged.group = make_group(*flagged.gen, "ERAM");
    // Sector 0 is listed twice to get five entries, one more than the four the rig was first
    // given, and the list passes the per-thread limit.
    flagged.place({{0, 1, 2, 3, 0}, {}}, "ERAM");
    EXPECT_INTERNAL_ERROR(PROBE::templates(flagged.g(), 0), "i<VL_MAX_BLOCKS_PER_THREAD");

    GROUP_SET cols;
    cols.eram_col_count = 0;
    RIG eram(cols, "ERAM", {{0}, {}});
    EXPECT_INTERNAL_ERROR(PROBE::templates(eram.g(), 0), "col_count > 0 && bits_per_col > 0");

    // As two-byte little-endian records these are 0x0121 and 0x0002. The key keeps bit 8 and bits
    // 0 to 4, so 0x0121 & 0x11F = 0x101 and bit 5 is ignored.
    const BYTE data[4] = {0x21, 0x01, 0x02, 0x00};
    EXPECT_INTERNAL_ERROR(FBGEN_SORTABLE_RECORDS(data, 1, 0), "m_size > 0");
    FBGEN_SORTABLE_RECORDS list(data, 2, 2);
    EXPECT_EQ(list.key(0), 0x101u);
    EXPECT_EQ(list.key(1), 0x02u);
    list.sort();
    BYTE out[4] = {};
    EXPECT_EQ(list.write(out), 4u);
    EXPECT_EQ(out[0], 0x02);
    // The whole record moves in the sort, including the bit that the key leaves out: 0x21 arrives
    // intact behind the record with the smaller key.
    EXPECT_EQ(out[2], 0x21);
}

// Compares the counter with the writer for each kind on two devices, with three group variants and
// all 32 combinations of five switches. A template added to one side but not to the other shows up
// as a size mismatch.
TEST(BlockGroupTemplates, WrittenBytesMatchTheCountsForEveryKind)
{
    const std::vector<UINT> kinds{
        NPCF_BLOCK_CRAM,          NPCF_BLOCK_CRAM_HIPI,  NPCF_BLOCK_ERAM,          NPCF_BLOCK_BBUS,
        NPCF_BLOCK_REGSCAN,       NPCF_BLOCK_DRUVEL_CSR, NPCF_BLOCK_HIP_AVMM,      NPCF_BLOCK_AVMM2,
        NPCF_BLOCK_EHIP_AVMM,     NPCF_BLOCK_HNOC_AVMM,  NPCF_BLOCK_HNOC_AXI4LITE, NPCF_BLOCK_XCVR_AVMM,
        NPCF_BLOCK_DRUVEL_CAL,    NPCF_BLOCK_AIB_CSR,    NPCF_BLOCK_AIBAUX_REFCLK, NPCF_BLOCK_IO_CSR,
        NPCF_BLOCK_IO_BBUS,       NPCF_BLOCK_UIB_BBUS,   NPCF_BLOCK_UIB_CSR,       NPCF_BLOCK_DIB_BBUS,
        NPCF_BLOCK_UIB_MMR,       NPCF_BLOCK_CNT_FW,     NPCF_BLOCK_FW_PARAMS,     NPCF_BLOCK_FW_PARAMS_WEST,
        NPCF_BLOCK_FW_PARAMS_EAST, NPCF_BLOCK_BRAM,      NPCF_BLOCK_XCVR,          NPCF_BLOCK_XCVR32P,
        NPCF_BLOCK_XCVR56,        NPCF_BLOCK_PCIE,       NPCF_BLOCK_ETH,           NPCF_BLOCK_IO_VAMM,
        NPCF_BLOCK_IO_AHB,        NPCF_BLOCK_HVIO_BBUS,  NPCF_BLOCK_PHY_CAL,       NPCF_BLOCK_CMF_DESCRIPTOR};
    // This kind has no templates, so both counts must be zero and the writer must produce nothing.
    const UINT outside = NPCF_BLOCK_CMF_DESCRIPTOR;
    for (UINT device : {UINT(NPCF_DEVICE_VL5), UINT(NPCF_DEVICE_VL7)}) {
        GROUP_SET set = GROUP_SET{};
        set.device_type = device;
        // The five kinds left out are ones that CountsByTheTable places without listing them as
        // extra blocks. The others have to be added to the sector explicitly.
        for (UINT k : kinds)
            if (k != NPCF_BLOCK_CRAM && k != NPCF_BLOCK_ERAM && k != NPCF_BLOCK_REGSCAN && k != NPCF_BLOCK_CNT_FW &&
                k != NPCF_BLOCK_FW_PARAMS)
                set.extra_blocks.push_back(k);
        RIG rig(set, "CRAM", {{}, {}});
        for (UINT kind : kinds) {
            std::string name;
            ASSERT_TRUE(NPCF_MANAGER::check_type_enum_supported(2, kind, &name));
            for (int variant : {0, 1, 2})
                for (int bits = 0; bits < 32; ++bits) {
                    const bool grouped = bits & 1, flagged = bits & 2, chunk = bits & 4, tv1 = bits & 8,
                               marked = bits & 16;
                    SCOPED_TRACE(name + " variant " + std::to_string(variant) + " bits " + std::to_string(bits) +
                                 " device " + std::to_string(device));
                    FBGEN_MGR_PARAM& p = rig.param();
                    p.group_variant = variant;
                    p.layout_variant = grouped ? 1 : 0;
                    p.group_flag_2 = flagged;
                    p.template_variant = tv1 ? 1 : 2;
                    p.marked_words = marked;
                    // One rig serves all combinations, so the group is made again after the
                    // parameters change. Lists, thread fields and flags are then set on the new
                    // group.
                    rig.group = make_group(*rig.gen, name == "CRAM_HIPI" ? "CRAM_HIPI" : name);
                    if (grouped) rig.g().enable_interleaving(true);
                    rig.place({{0, 1, 2}, {3}}, name);
                    for (DWORD t = 0; t < 2; ++t) {
                        FBGEN_DC_THREAD& th = PROBE::thread(rig.g(), t);
                        th.m_grouped = grouped;
                        th.m_fw_chunk = chunk;
                        th.m_sector_flag_en = flagged;
                        // Thread 0 flags its second of three blocks and so mixes flagged and plain
                        // ones, while the one block of thread 1 is flagged.
                        if (flagged) th.m_sector_flags[t == 0 ? 1 : 0] = 1;
                    }
                    for (DWORD t = 0; t < 2; ++t) {
                        // The last argument selects which part is counted, plain or flagged. The
                        // writer emits both parts in one run, so its size is compared with the
                        // sum.
                        const DWORD plain = PROBE::num_templates(rig.g(), t, false);
                        const DWORD flag = PROBE::num_templates(rig.g(), t, true);
                        const std::vector<BYTE> b = PROBE::templates(rig.g(), t);
                        EXPECT_EQ(b.size(), 24 * (plain + flag)) << "thread " << t;
                        if (kind == outside) {
                            EXPECT_EQ(plain + flag, 0u);
                        }
                        if (!flagged) {
                            EXPECT_EQ(flag, 0u);
                        }
                    }
                }
        }
    }
}

TEST(BlockGroupTemplates, CountsByTheTable)
{
    // Three blocks in one category, group_variant 0, outside the grouped flow.
    struct CASE {
        UINT kind;
        DWORD count;
    };
    GROUP_SET set = GROUP_SET{};
    set.extra_blocks = {NPCF_BLOCK_BBUS, NPCF_BLOCK_XCVR_AVMM, NPCF_BLOCK_HIP_AVMM, NPCF_BLOCK_IO_VAMM,
                        NPCF_BLOCK_UIB_CSR, NPCF_BLOCK_XCVR, NPCF_BLOCK_PHY_CAL};
    RIG rig(set, "CRAM", {{}, {}});
    // Sums show leading templates plus those per block: CRAM has 2 and then 2 each, ERAM 1 and
    // then 2 each, BBUS 3 and then 1 each, HIP_AVMM 2 and then 3 each. The single-block and
    // two-block tests in this suite follow the same split.
    for (const CASE& c : {CASE{NPCF_BLOCK_CRAM, 2 + 6}, CASE{NPCF_BLOCK_ERAM, 1 + 3 * 2}, CASE{NPCF_BLOCK_BBUS, 3 + 3},
                          CASE{NPCF_BLOCK_REGSCAN, 2 + 3}, CASE{NPCF_BLOCK_HIP_AVMM, 2 + 9},
                          CASE{NPCF_BLOCK_XCVR_AVMM, 2 + 6}, CASE{NPCF_BLOCK_IO_VAMM, 6}, CASE{NPCF_BLOCK_UIB_CSR, 4},
                          CASE{NPCF_BLOCK_CNT_FW, 9}, CASE{NPCF_BLOCK_FW_PARAMS, 9}, CASE{NPCF_BLOCK_XCVR, 12},
                          CASE{NPCF_BLOCK_PHY_CAL, 3}}) {
        std::string name;
        ASSERT_TRUE(NPCF_MANAGER::check_type_enum_supported(2, c.kind, &name));
        rig.group = make_group(*rig.gen, name);
        rig.place({{0, 1, 2}, {}}, name);
        EXPECT_EQ(PROBE::num_templates(rig.g(), 0, false), c.count) << name;
    }
}

TEST(BlockGroupTemplates, EramTemplatesAndTheGroupedSort)
{
    RIG plain(GROUP_SET{}, "ERAM", {{0, 1}, {}});
    std::vector<BYTE> b = PROBE::templates(plain.g(), 0);
    ASSERT_EQ(b.size(), 5 * 24u);
    EXPECT_EQ(word(b, 0), 0x2F010u);
    EXPECT_EQ(word(b, 20), 200u);
    // Each block gets two templates: the first has the slot's base, 0 or 4, and the second adds
    // 0x8001 to it. So k / 2 is the block and k % 2 the template within it.
    const DWORD controls[4] = {0x40000, 0x48001, 0x40004, 0x48005};
    for (DWORD k = 0; k < 4; ++k) {
        const std::size_t at = 24 * (k + 1);
        EXPECT_EQ(word(b, at), controls[k]);
        EXPECT_EQ(word(b, at + 4), cnoc_word(k_xy[k / 2][0], k_xy[k / 2][1]));
        EXPECT_EQ(word(b, at + 8), cnt_low(k % 2 == 0 ? 4 : 6, 4));
        EXPECT_EQ(word(b, at + 12), 8192u);
        EXPECT_EQ(word(b, at + 16), (k % 2) | 1u << 24);  // ERAM header: address, command 1
        EXPECT_EQ(word(b, at + 20), 512u);
    }

    // The grouped flow with interleaving sorts by control bit 8 and bits 0-4.
    RIG grouped(GROUP_SET{}, "ERAM", {{}, {}});
    grouped.param().layout_variant = 1;
    grouped.group = make_group(*grouped.gen, "ERAM");
    grouped.g().enable_interleaving(true);
    grouped.place({{0, 1}, {}}, "ERAM");
    PROBE::thread(grouped.g(), 0).m_grouped = 1;
    b = PROBE::templates(grouped.g(), 0);
    ASSERT_EQ(b.size(), 5 * 24u);
    // The sort key of the delay template 0x2F010 is 0x10 = 16, larger than the block keys 0, 1, 4
    // and 5, so it moves from first place to last.
    const DWORD sorted[5] = {0x40000, 0x48001, 0x40004, 0x48005, 0x2F010};
    for (DWORD k = 0; k < 5; ++k) EXPECT_EQ(word(b, 24 * k), sorted[k]) << k;
    // The delay value has moved along with its control word, so whole templates are sorted and not
    // just their first words.
    EXPECT_EQ(word(b, 4 * 24 + 20), 200u);
    EXPECT_EQ(PROBE::num_templates(grouped.g(), 0, false), 5u);
}

TEST(BlockGroupTemplates, BbusMasksAndStreams)
{
    GROUP_SET set;
    set.extra_blocks = {NPCF_BLOCK_BBUS};
    // Sector 2 is placed in the second thread to make two threads active. The stream count in
    // thread 0's templates depends on that.
    RIG rig(set, "BBUS", {{0, 1}, {2}});
    const std::vector<BYTE> b = PROBE::templates(rig.g(), 0);
    ASSERT_EQ(b.size(), 5 * 24u);
    EXPECT_EQ(word(b, 0), 0x23010u);
    EXPECT_EQ(word(b, 20), 1u << 28 | 0xFFFFFF);  // two active threads: two streams
    // Three leading templates come before the blocks, so the first block's template starts at 3 *
    // 24 = 72. Its last word is 3, while the second block's is 0.
    EXPECT_EQ(word(b, 72), 0x32000u);
    EXPECT_EQ(word(b, 72 + 20), 3u);
    EXPECT_EQ(word(b, 96), 0x30001u);
    EXPECT_EQ(word(b, 96 + 20), 0u);
}

TEST(BlockGroupTemplates, SwitchesOfTheKinds)
{
    GROUP_SET set = GROUP_SET{};
    set.extra_blocks = {NPCF_BLOCK_HIP_AVMM, NPCF_BLOCK_XCVR, NPCF_BLOCK_BBUS};
    {
        RIG avmm(set, "HIP_AVMM", {{0}, {}});
        cfg_set_value("fbgen_vl_avmm_multicast", "1");
        const std::vector<BYTE> b = PROBE::templates(avmm.g(), 0);
        // Cleared right after the templates are written, so the later rigs in this test run
        // without the multicast knob.
        cfg_clear_value("fbgen_vl_avmm_multicast");
        ASSERT_EQ(b.size(), 5 * 24u);
        EXPECT_EQ(word(b, 48 + 4), 0x20000u);
        EXPECT_EQ(word(b, 48 + 8), cnt_low(6, 5));
        // The multicast template is followed by one that addresses the sector itself, with X and Y
        // from the CNOC (2, 1).
        EXPECT_EQ(word(b, 72), 0x30001u);
        EXPECT_EQ(word(b, 72 + 4), cnoc_word(2, 1));
    }
    {
        RIG xcvr(set, "XCVR", {{0}, {}});
        // CountsByTheTable gives XCVR 12 templates for three blocks, 4 each. The chunk switch adds
        // one, hence 5 for this single block.
        PROBE::thread(xcvr.g(), 0).m_fw_chunk = 1;
        const std::vector<BYTE> b = PROBE::templates(xcvr.g(), 0);
        ASSERT_EQ(b.size(), 5 * 24u);
        EXPECT_EQ(word(b, 24), 0x20002u);
        EXPECT_EQ(word(b, 24 + 8), cnt_low(4, 4));
    }
    {
        // group_variant 2 adds a head per block and a NOP for the first; S = 8 in the 4-bit S4 mode.
        RIG cram(set, "CRAM", {{0, 1}, {}});
        cram.param().group_variant = 2;
        cram.param().s4_mode = 0;
        cram.param().s4_4bit = true;
        cram.param().flags_2d = 0x8;
        const std::vector<BYTE> b = PROBE::templates(cram.g(), 0);
        // Two delay templates, four for the first block with its NOP and three for the second make
        // nine. S is ORed into the low bits, so 0x30000 becomes 0x30008 and 0x30004 becomes
        // 0x3000C, while the added head keeps 0x30002.
        ASSERT_EQ(b.size(), (3 + 3 + 3) * 24u);
        EXPECT_EQ(word(b, 48), 0x30008u);
        EXPECT_EQ(word(b, 72), 0x38009u);
        EXPECT_EQ(word(b, 96), 0x30002u);
        EXPECT_EQ(word(b, 120), 0x20014u);
        EXPECT_EQ(word(b, 144), 0x30004u | 8);
        EXPECT_EQ(PROBE::num_templates(cram.g(), 0, false), 9u);
    }
    {
        // An empty entry in another active thread's list, counted for the streams.
        RIG bbus(set, "BBUS", {{0}, {1}});
        // Thread 0's own list has no empty entry, yet writing its templates stops. They depend on
        // the lists of the other threads, which must be complete before any thread is written.
        FBGEN_DC_THREAD& other = PROBE::thread(bbus.g(), 1);
        other.m_sector_flag_en = true;
        other.m_DBlocksArray.push_back(nullptr);
        EXPECT_INTERNAL_ERROR(PROBE::templates(bbus.g(), 0), "Block cannot be empty");
    }
}
