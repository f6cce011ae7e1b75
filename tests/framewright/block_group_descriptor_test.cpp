// The block group's descriptor (head, halves, slot parameters, page map,
// flag and template words) and its page read-out, over sector families
// built by group_fixture.h with the thread lists set directly, and the
// descriptor of a whole collection run twice.
#include "common/test_support.h"
#include "group_fixture.h"
#include "group_probe.h"
#include "framewright/fbgen_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace group_fixture;
using PROBE = FBGEN_MBLOCK_GROUP_PROBE;
using RIG = GROUP_RIG;

namespace {

// Reads the little-endian 32-bit word at byte offset at. The caller must keep at + 4 within the
// vector, since nothing here checks it.
DWORD word(const std::vector<BYTE>& bytes, std::size_t at) { return fbgen_get_le32(bytes.data() + at); }

// Copies the group's descriptor out. A size of 0 means that none has been built, and the result is
// then an empty vector.
std::vector<BYTE> descriptor(FBGEN_MBLOCK_GROUP& g)
{
    std::vector<BYTE> out(g.get_group_descriptor_size());
    if (!out.empty()) g.get_group_descriptor_data(out.data(), static_cast<DWORD>(out.size()));
    return out;
}

// The fixture's row word: BROW_SIZE 4, BROW_FRAME_SIZE 8.
constexpr DWORD k_row_word = 4 << 8 | 8;
// Bytes of slot parameters per slot: 10 words of 4 bytes. It fits the default head blocks only;
// the wide layout in HeaderBlockStops uses 48.
constexpr DWORD k_slot = 40;

// Sectors whose CNOC second coordinate tells them apart: sector i at (1 + i, 11 + i).
GROUP_SET distinct_sectors()
{
    // The second coordinate ends up in the low byte of a slot's word at offset 32, so reading 11
    // to 14 there tells which sector a slot was given.
    GROUP_SET set;
    set.cnoc = {{1, 11}, {2, 12}, {3, 13}, {4, 14}};
    return set;
}

}  // namespace

// ---- layout ---------------------------------------------------------------------------

TEST(BlockGroupDescriptor, LayoutHalvesAndPageMap)
{
    struct CASE {
        const char* name;
        std::vector<std::vector<DWORD>> threads;
        DWORD size0, size1;  // thread sizes in bytes
        DWORD pages0, pages1;
        std::vector<BYTE> map;  // the page map's bytes
    };
    // Pages are thread sizes rounded up to 4096: 5000 gives 2, 4097 gives 2. The map has one bit
    // per page, lowest bit first, holding the thread the page belongs to. Threads alternate until
    // one runs out, so 2 and 3 pages give 0,1,0,1,1, which is 0x1A. It grows in whole 32-bit
    // words: page 33 of the last case needs a second one, and its bit is 0 for thread 0.
    const CASE cases[] = {
        {"only thread 0 active", {{0, 1}, {}}, 5000, 0, 2, 0, {0, 0, 0, 0}},
        {"p0 = 2, p1 = 3", {{0}, {2}}, 8192, 3 * 4096 - 5, 2, 3, {0x1A, 0, 0, 0}},
        {"p0 = 0, p1 = 2", {{}, {0, 3}}, 0, 4097, 0, 2, {0x03, 0, 0, 0}},
        {"33 pages: two map words", {{0}, {1}}, 17 * 4096, 16 * 4096, 17, 16, {0xAA, 0xAA, 0xAA, 0xAA, 0, 0, 0, 0}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        RIG rig(GROUP_SET{}, "CRAM", c.threads);
        // The sizes are set by hand, so the page counts follow from known numbers and no data has
        // to be compressed first.
        PROBE::thread(rig.g(), 0).m_size = c.size0;
        PROBE::thread(rig.g(), 1).m_size = c.size1;
        PROBE::create_descriptor(rig.g());
        const std::vector<BYTE> d = descriptor(rig.g());
        const DWORD pre = PROBE::pre_size(rig.g());
        const DWORD post = PROBE::post_size(rig.g());
        ASSERT_GT(pre, 0u);
        ASSERT_GT(post, 0u);
        EXPECT_EQ(PROBE::pre(rig.g()), std::vector<BYTE>(d.begin(), d.begin() + pre));
        EXPECT_EQ(PROBE::post(rig.g()), std::vector<BYTE>(d.end() - post, d.end()));

        // The walk starts behind the pre-actions. The head's second word counts neither these nor
        // the post-actions at the end, and its third holds the pages of both threads together.
        std::size_t at = pre;
        EXPECT_EQ(word(d, at), 23u);
        EXPECT_EQ(word(d, at + 4), d.size() - pre - post);
        EXPECT_EQ(word(d, at + 8), c.pages0 + c.pages1);
        EXPECT_EQ(word(d, at + 16), 1u);  // group kind of CRAM
        EXPECT_EQ(word(d, at + 20), 0u);  // AES
        at += 24;
        // Sums the parts independently of the walk, so that an unexpected extra part would show in
        // the total: 24 bytes of head (8 + 16), pre- and post-actions and the map here, then each
        // thread's half in the loop.
        std::size_t expected = pre + 24 + post + c.map.size();
        // A thread without blocks still has its 12-byte half with a slot count of 0, so both
        // halves are always walked.
        for (DWORD t = 0; t < 2; ++t) {
            SCOPED_TRACE(t);
            const DWORD slots = static_cast<DWORD>(c.threads[t].size());
            const DWORD templates = PROBE::num_templates(rig.g(), t, false) + PROBE::num_templates(rig.g(), t, true);
            EXPECT_EQ(word(d, at), slots);
            EXPECT_EQ(word(d, at + 4), PROBE::template_word(rig.g(), t));
            // The low byte counts one kind of template and the next byte the other; both kinds lie
            // together behind the slots, 24 bytes each.
            EXPECT_EQ(word(d, at + 4) & 0xFFFF, (PROBE::num_templates(rig.g(), t, true) << 8) |
                                                    PROBE::num_templates(rig.g(), t, false));
            EXPECT_EQ(word(d, at + 8), k_row_word);
            at += 12;
            EXPECT_EQ(std::vector<BYTE>(d.begin() + at, d.begin() + at + slots * k_slot),
                      PROBE::dc_params(rig.g(), t, slots));
            at += slots * k_slot;
            EXPECT_EQ(std::vector<BYTE>(d.begin() + at, d.begin() + at + 24 * templates), PROBE::templates(rig.g(), t));
            at += 24 * templates;
            expected += 12 + slots * k_slot + 24 * templates;
            EXPECT_EQ(rig.g().thread_pages(t), t == 0 ? c.pages0 : c.pages1);
        }
        // The map follows both halves, and only the post-actions come after it.
        EXPECT_EQ(std::vector<BYTE>(d.begin() + at, d.begin() + at + c.map.size()), c.map);
        EXPECT_EQ(d.size(), expected);
        // The pages are counted at their full 4096 bytes, even where a thread's last page is only
        // partly filled.
        EXPECT_EQ(rig.g().get_group_full_size(), d.size() + (c.pages0 + c.pages1) * 4096);
    }
}

TEST(BlockGroupDescriptor, HeaderBlockStops)
{
    {
        GROUP_SET set;
        set.headers = false;
        RIG rig(set, "CRAM", {{0}, {}});
        EXPECT_INTERNAL_ERROR(PROBE::create_descriptor(rig.g()), "m_action_hdr_blk != nullptr");
    }
    struct CASE {
        std::vector<UINT> head_words;
        const char* text;
    };
    // Sizes are in words, and each row makes one head block a single word too small or, in the
    // last row, ends the slot parameters right before a word they need: 1 x 4 < 8, 3 x 4 < 16, 2 x
    // 4 < 12 and 7 x 4 = 28.
    const CASE cases[] = {
        {{1, 4, 3, 10}, "m_action_hdr_blk_size >= 8"},
        {{2, 3, 3, 10}, "m_sector_grp_action_blk_size >= 16"},
        {{2, 4, 2, 10}, "m_sector_grp_half_block_size >= 12"},
        {{2, 4, 3, 7}, "DC_THREAD_PARAMS of 28 bytes has no room for the word at offset 28"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text);
        GROUP_SET set;
        set.head_words = c.head_words;
        RIG rig(set, "CRAM", {{0}, {}});
        EXPECT_INTERNAL_ERROR(PROBE::create_descriptor(rig.g()), c.text);
        // A stopped build must leave no partial descriptor behind.
        EXPECT_EQ(rig.g().get_group_descriptor_size(), 0u);
    }
    // Larger head blocks lay the head out at their own sizes.
    GROUP_SET wide;
    // In bytes: 8 and 20 for the head, 16 for each half and 48 for each slot.
    wide.head_words = {2, 5, 4, 12};
    RIG rig(wide, "ERAM", {{0}, {1}});
    rig.param().group_variant = 1;  // no pre-actions
    PROBE::create_descriptor(rig.g());
    const std::vector<BYTE> d = descriptor(rig.g());
    DWORD templates = 0;
    for (DWORD t = 0; t < 2; ++t)
        templates += PROBE::num_templates(rig.g(), t, false) + PROBE::num_templates(rig.g(), t, true);
    // One slot per thread, and a single map word of 4 bytes at the end. Nothing is added for pre-
    // or post-actions, so the offsets below count from the start of the data.
    EXPECT_EQ(d.size(), 8 + 20 + 2 * (16 + 48) + 4 + 24 * templates);
    // Thread 0's half starts at 8 + 20 = 28 with its slot count; its first slot follows 16 bytes
    // later, at 44.
    EXPECT_EQ(word(d, 28), 1u);
    EXPECT_EQ(word(d, 44 + 16), 2u);  // slot 0's ERAM column word
}

// ---- slots ------------------------------------------------------------------------------

TEST(BlockGroupDescriptor, SlotCountsAndSectorFlagSlots)
{
    RIG rig(distinct_sectors(), "CRAM", {{0, 1, 2, 3}, {}});
    FBGEN_DC_THREAD& t = PROBE::thread(rig.g(), 0);
    const BYTE flags[4] = {1, 0, 1, 0};
    // The flags are set before the switch is turned on, so the first check also shows that flags
    // alone change nothing.
    std::memcpy(t.m_sector_flags, flags, 4);
    // Without the switch: list order.
    EXPECT_EQ(PROBE::num_sector_threads(rig.g(), 0), 4u);
    std::vector<BYTE> p = PROBE::dc_params(rig.g(), 0, 4);
    for (DWORD s = 0; s < 4; ++s) EXPECT_EQ(word(p, s * k_slot + 32) & 0xFF, 11 + s);
    // With it: the unflagged blocks 1 and 3 in slots 0 and 1, the flagged 0 and 2 in slots 2 and 3.
    PROBE::sector_flag_switch(rig.g()) = true;
    EXPECT_EQ(PROBE::num_sector_threads(rig.g(), 0), 4u);
    p = PROBE::dc_params(rig.g(), 0, 4);
    // Second coordinates of sectors 1, 3, 0 and 2.
    const DWORD order[4] = {12, 14, 11, 13};
    for (DWORD s = 0; s < 4; ++s) EXPECT_EQ(word(p, s * k_slot + 32) & 0xFF, order[s]) << s;
    // One flagged block: 1 + 2 slots.
    const BYTE one[4] = {0, 0, 1, 0};
    // With the switch on, flagged blocks begin at slot 2 however few unflagged ones there are, so
    // the count is 2 plus the number flagged: 4 for two, 3 for one and 5 for three, which is above
    // the limit.
    std::memcpy(t.m_sector_flags, one, 4);
    t.m_DBlocksArray.pop_back();
    EXPECT_EQ(PROBE::num_sector_threads(rig.g(), 0), 3u);
    // Three flagged: 5 slots.
    const BYTE three[4] = {1, 1, 1, 0};
    std::memcpy(t.m_sector_flags, three, 4);
    EXPECT_INTERNAL_ERROR(PROBE::num_sector_threads(rig.g(), 0), "result <= VL_MAX_BLOCKS_PER_THREAD");
    // Five data blocks; more than four sectors gives no slots.
    t.m_DBlocksArray = {t.m_DBlocksArray[0], t.m_DBlocksArray[0], t.m_DBlocksArray[0], t.m_DBlocksArray[0],
                        t.m_DBlocksArray[0]};
    // Five data blocks against four sectors stop here. With a fifth sector the answer is 0
    // instead, so the sector count is looked at before the data blocks are.
    EXPECT_INTERNAL_ERROR(PROBE::num_sector_threads(rig.g(), 0), "num_blks can't be greater than array boundary");
    t.m_MBlocksArray.push_back(t.m_MBlocksArray[0]);
    EXPECT_EQ(PROBE::num_sector_threads(rig.g(), 0), 0u);
    // Back to four sectors, as otherwise the early answer of 0 would hide the null block.
    t.m_MBlocksArray.pop_back();
    t.m_DBlocksArray = {nullptr};
    EXPECT_INTERNAL_ERROR(PROBE::num_sector_threads(rig.g(), 0), "blk != nullptr");
    // Blocks given without sectors: no slot parameters.
    RIG plain(GROUP_SET{}, "CRAM", {{0, 1}, {}});
    // Slots are counted from the data blocks, while their parameters need the sectors too, so two
    // slots remain and all 80 bytes stay zero.
    PROBE::thread(plain.g(), 0).m_MBlocksArray.clear();
    EXPECT_EQ(PROBE::num_sector_threads(plain.g(), 0), 2u);
    EXPECT_EQ(PROBE::dc_params(plain.g(), 0, 2), std::vector<BYTE>(2 * k_slot));
}

TEST(BlockGroupDescriptor, SlotWords)
{
    // The defaults describe a plain CRAM sector with S4 on; a row changes only what it is about.
    // The word members are named after their index in the slot, so word4, word7 and word8 sit at
    // byte offsets 16, 28 and 32. A row with stop set expects an error and its words are not
    // compared.
    struct CASE {
        const char* name;
        const char* type = "CRAM";
        const char* block = "CRAM";
        std::vector<UINT> dras{32, 32, 64, 96};
        std::vector<UINT> spare_rows{16, 23};
        UINT algo = 1;
        const char* device = "";
        BYTE s4_mode = 1;
        int group_variant = 0;
        DWORD adjusted = 1;  // the adjusted PR row pair
        bool advanced = false;
        UINT x = 2, y = 1;   // CNOC of the sector
        DWORD word0 = 0, word4 = 0, word7 = 0, word8 = 0;
        const char* stop = nullptr;
    };
    // Starts from the defaults and lets the row's lambda change named members, which keeps rows
    // short and independent of the member order.
    auto make = [](const char* name, auto&& edit) {
        CASE c;
        c.name = name;
        edit(c);
        return c;
    };
    // Word 0 holds two DRAS values in units of 32: 32 and 32 give 1 and 1, doubled to 2 and 2 by
    // S4, while advanced S4 takes 64 and 96 for 2 and 3. Word 7 holds spare rows divided by 8: 16
    // and 40 give 2 and 5, so 0x0502. Word 8 has the S4 bit on top, the start row from bit 8 and
    // the sector's second coordinate in the low byte.
    const CASE cases[] = {
        make("S4 doubles the DR sizes", [](CASE& c) { c.word0 = 2 << 16 | 2, c.word8 = 0x80000001; }),
        make("no S4", [](CASE& c) { c.s4_mode = 0, c.word0 = 1 << 16 | 1; }),
        make("advanced S4 takes DRAS 2 and 3",
             [](CASE& c) { c.advanced = true, c.word0 = 3 << 16 | 2, c.word8 = 0x80000001; }),
        make("CRAM_HIPI: no S4 word", [](CASE& c) { c.type = "CRAM_HIPI", c.word0 = 1 << 16 | 1; }),
        make("DRAS 1 of 0", [](CASE& c) { c.dras = {32, 0}, c.stop = "dr0_bits != 0 && dr1_bits != 0"; }),
        make("ERAM columns", [](CASE& c) { c.type = c.block = "ERAM", c.word4 = 2; }),
        make("wv, CRAM_ALGO 5, spare row at row 7", [](CASE& c) {
            c.device = "wv1", c.algo = 5, c.spare_rows = {56, 63};
            c.word0 = 2 << 16 | 2, c.word7 = 0x0707, c.word8 = 0x80000001;
        }),
        make("CRAM_ALGO 5 elsewhere needs two spare rows",
             [](CASE& c) { c.algo = 5, c.stop = "number_spare_rows == 2"; }),
        make("CRAM_ALGO 5, two spare rows", [](CASE& c) {
            c.algo = 5, c.spare_rows = {16, 23, 40, 47};
            c.word0 = 2 << 16 | 2, c.word7 = 0x0502, c.word8 = 0x80000001;
        }),
        make("no CRAM_ALGO", [](CASE& c) { c.algo = 0, c.stop = "blk->get_param_size(\"CRAM_ALGO\") > 0"; }),
        make("jq8revb, first coordinate 5", [](CASE& c) {
            c.device = "jq8revb", c.x = 5, c.word0 = 2 << 16 | 2, c.word7 = 1u << 24, c.word8 = 0x80000001;
        }),
        make("jq8, first coordinate 8", [](CASE& c) {
            c.device = "jq8", c.x = 8, c.word0 = 2 << 16 | 2, c.word7 = 2u << 24, c.word8 = 0x80000001;
        }),
        make("jq8revb, first coordinate 9", [](CASE& c) { c.device = "jq8revb", c.x = 9, c.stop = "found == TRUE"; }),
        make("start row 1 below a spare row 0", [](CASE& c) {
            c.spare_rows = {0, 7}, c.word0 = 2 << 16 | 2, c.word8 = 0x80000100 | 1;
        }),
        make("start row of the PR window", [](CASE& c) {
            c.group_variant = 1, c.adjusted = 6 << 16 | 3, c.word0 = 2 << 16 | 2, c.word8 = 0x80000300 | 1;
        }),
        make("sparse PR keeps the initial pair", [](CASE& c) {
            c.group_variant = 2, c.word0 = 2 << 16 | 2, c.word8 = 0x80000100 | 1;
        }),
        make("start row on the spare row", [](CASE& c) {
            c.group_variant = 1, c.adjusted = 2, c.stop = "start_row != spare_row_lower";
        }),
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        GROUP_SET set;
        set.dras = c.dras;
        set.cram_spare_rows = c.spare_rows;
        set.cram_algo = c.algo;
        set.cnoc = {{c.x, c.y}, {3, 1}, {2, 2}, {3, 2}};
        set.s4_fs_size = {1};
        set.sector_s4_fs = {0};
        RIG rig(set, c.type, {{0}, {}}, c.block);
        if (*c.device != '\0') rig.gen->set_device_name(c.device);
        rig.param().s4_mode = c.s4_mode;
        rig.param().group_variant = c.group_variant;
        // The low half is the start row and the high half the end row. The window case of 6 << 16
        // | 3 therefore puts 3 into word 8, and a value of 2 meets the default spare row 16 / 8 =
        // 2 and stops.
        PROBE::thread(rig.g(), 0).m_pr_row_info_adjusted[0] = c.adjusted;
        data_block(*rig.gen, 0, 0, c.block)->set_advanced_s4(c.advanced);
        if (c.stop != nullptr) {
            EXPECT_INTERNAL_ERROR(PROBE::dc_params(rig.g(), 0, 1), c.stop);
            continue;
        }
        const std::vector<BYTE> p = PROBE::dc_params(rig.g(), 0, 1);
        EXPECT_EQ(word(p, 0), c.word0);
        EXPECT_EQ(word(p, 16), c.word4);
        EXPECT_EQ(word(p, 28), c.word7);
        // Advanced S4 sets bit 30 on top of what the row lists.
        EXPECT_EQ(word(p, 32), c.word8 | (c.advanced ? 1u << 30 : 0));
        // These words carry the 2D offsets and the BBM pair, which stay zero while 2D is off.
        for (DWORD w : {1, 2, 3, 5, 6}) EXPECT_EQ(word(p, 4 * w), 0u) << w;
    }
}

TEST(BlockGroupDescriptor, AdvancedS4FieldNibbles)
{
    GROUP_SET set;
    set.s4_fs_size = {3};
    set.sector_s4_fs = {3, 10, 5};
    RIG rig(set, "CRAM", {{0}, {}});
    FBGEN_DBLOCK* cram = data_block(*rig.gen, 0, 0, "CRAM");
    cram->set_advanced_s4(true);
    const std::vector<BYTE> p = PROBE::dc_params(rig.g(), 0, 1);
    EXPECT_EQ(word(p, 32), 0xC0000001u);
    // Field values are packed two to a byte, the first in the low nibble: 3 and 10 give 0xA3, then
    // 5 alone gives 0x05.
    EXPECT_EQ(p[36], 0xA3);
    EXPECT_EQ(p[37], 0x05);
    EXPECT_EQ(p[38], 0x00);

    BYTE small[1] = {};
    // One byte has room for two nibbles, and the three fields need one more.
    EXPECT_INTERNAL_ERROR(PROBE::s4_fs(rig.g(), cram, small, 1),
                          "DC_THREAD_PARAMS has room for 2 S4 field nibbles, SECTOR_S4_FS holds 3");
    struct CASE {
        std::vector<UINT> size, fields;
        const char* text;
    };
    // The size argument must be a single value above zero, and there must be at least one field
    // but no more than that size; the last row has 3 fields for a size of 2.
    for (const CASE& c : {CASE{{}, {3}, "arg_size == 1"}, CASE{{0}, {3}, "arg_val > 0"},
                          CASE{{2}, {}, "arg_size > 0"}, CASE{{2}, {1, 2, 3}, "arg_size <= fs_size"}}) {
        SCOPED_TRACE(c.text);
        GROUP_SET bad;
        bad.s4_fs_size = c.size;
        bad.sector_s4_fs = c.fields;
        RIG r(bad, "CRAM", {{0}, {}});
        BYTE out[8] = {};
        EXPECT_INTERNAL_ERROR(PROBE::s4_fs(r.g(), data_block(*r.gen, 0, 0, "CRAM"), out, 8), c.text);
    }
}

TEST(BlockGroupDescriptor, BbmPairNeedsAnEngine)
{
    // The fixture's blocks have no 2D engine, so asking for the pair must stop, while each way of
    // not asking for it must leave word 6 at zero.
    RIG rig(GROUP_SET{}, "CRAM", {{0}, {}});
    rig.param().group_variant = 1;
    rig.param().flags_2d = 1;
    EXPECT_INTERNAL_ERROR(PROBE::dc_params(rig.g(), 0, 1), "eng != nullptr");
    // Not asked for: the single-sector ERAM flag, or the pair's switches off.
    PROBE::single_sector_eram(rig.g()) = true;
    EXPECT_EQ(word(PROBE::dc_params(rig.g(), 0, 1), 24), 0u);
    PROBE::single_sector_eram(rig.g()) = false;
    rig.param().group_variant = 2;
    EXPECT_EQ(word(PROBE::dc_params(rig.g(), 0, 1), 24), 0u);
}

// ---- flag and template words -------------------------------------------------------------

TEST(BlockGroupDescriptor, FlagWordBits)
{
    struct CASE {
        const char* name;
        const char* type;
        const char* second;
        std::function<void(FBGEN_MGR_PARAM&, FBGEN_MBLOCK_GROUP&)> set;
        DWORD flags;
    };
    using P = FBGEN_MGR_PARAM;
    using G = FBGEN_MBLOCK_GROUP;
    // The sector-flag switch takes precedence over group_flag_4, so both together give 0x2 and not
    // 0x6. In flags_2d, bit 0 counts for CRAM and bit 1 for ERAM. PR mode 1 adds 0x20 to CRAM's
    // 0x10, but not to ERAM's, and the single-sector ERAM flag removes both bits. The 0x800 bit
    // needs S4 on, the 4-bit switch and the plain CRAM type together.
    const CASE cases[] = {
        {"nothing", "CRAM", "", [](P& p, G&) { p.s4_mode = 0; }, 0},
        {"sector-flag switch", "CRAM", "", [](P& p, G& g) { p.s4_mode = 0, PROBE::sector_flag_switch(g) = true; }, 0x2},
        {"group_flag_4", "CRAM", "", [](P& p, G&) { p.s4_mode = 0, p.group_flag_4 = true; }, 0x4},
        {"group_flag_4 under the switch", "CRAM", "",
         [](P& p, G& g) { p.s4_mode = 0, p.group_flag_4 = true, PROBE::sector_flag_switch(g) = true; }, 0x2},
        {"codebook of the group's type", "CRAM", "", [](P& p, G&) { p.s4_mode = 0, p.use_literal_codebook = true; },
         0x8},
        {"no codebook of ERAM", "ERAM", "", [](P& p, G&) { p.use_literal_codebook = true; }, 0},
        {"CRAM 2D", "CRAM", "", [](P& p, G&) { p.s4_mode = 0, p.flags_2d = 1; }, 0x10},
        {"CRAM 2D in PR mode 1", "CRAM", "", [](P& p, G&) { p.s4_mode = 0, p.flags_2d = 1, p.group_variant = 1; },
         0x30},
        {"CRAM 2D, single-sector ERAM", "CRAM", "",
         [](P& p, G& g) { p.s4_mode = 0, p.flags_2d = 1, p.group_variant = 1, PROBE::single_sector_eram(g) = true; }, 0},
        {"ERAM 2D", "ERAM", "", [](P& p, G&) { p.flags_2d = 2, p.group_variant = 1; }, 0x10},
        {"ERAM with the CRAM bit", "ERAM", "", [](P& p, G&) { p.flags_2d = 1; }, 0},
        {"S4 4-bit", "CRAM", "", [](P& p, G&) { p.s4_4bit = true; }, 0x800},
        {"S4 4-bit without S4", "CRAM", "", [](P& p, G&) { p.s4_4bit = true, p.s4_mode = 0; }, 0},
        {"S4 4-bit, CRAM_HIPI", "CRAM_HIPI", "", [](P& p, G&) { p.s4_4bit = true; }, 0},
        {"IO_CSR", "IO_CSR", "", [](P&, G&) {}, 0x1000000},
        {"IO_SERIAL", "IO_SERIAL", "", [](P&, G&) {}, 0x1000000},
        {"IO_BBUS", "IO_BBUS", "", [](P&, G&) {}, 0x1000000},
        {"FW of IO", "FW", "IO", [](P&, G&) {}, 0x1000000},
        {"FW of IO_CONF", "FW", "IO_CONF", [](P&, G&) {}, 0x1000000},
        {"FW of another", "FW", "SDM", [](P&, G&) {}, 0},
    };
    GROUP_SET set;
    set.literals = {0, 1, 2};
    GRID_DIR dir;
    auto gen = set.load(dir);
    // A copy by value, put back at the start of each row: the rows share one generator, and a
    // setting left from one would otherwise leak into the next.
    const FBGEN_MGR_PARAM initial = *gen->get_mgr_param();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        *gen->get_mgr_param() = initial;
        // A new group for each row, so switches set on the group itself do not carry over either.
        auto group = make_group(*gen, c.type);
        group->set_group_type(c.type, c.second);
        c.set(*gen->get_mgr_param(), *group);
        EXPECT_EQ(PROBE::flags(*group), c.flags);
    }
}

TEST(BlockGroupDescriptor, TemplateWordGroupedBits)
{
    // Thread 0 has two sectors and thread 1 has one; only thread 0's word is checked here.
    RIG rig(GROUP_SET{}, "CRAM", {{0, 1}, {3}});
    FBGEN_DC_THREAD& t = PROBE::thread(rig.g(), 0);
    const DWORD counts = PROBE::num_templates(rig.g(), 0, true) << 8 | PROBE::num_templates(rig.g(), 0, false);
    const BYTE flags[4] = {1, 1, 1, 1};  // positions past the sectors do not count
    std::memcpy(t.m_sector_flags, flags, 4);
    // Flags without m_grouped leave the word at the plain template counts.
    EXPECT_EQ(PROBE::template_word(rig.g(), 0), counts);
    // From here the word also holds the numbers of clear and set flags, each stored less one. Both
    // sectors are flagged, so c1 = 2 is stored as 1, and c0 = 0 adds nothing.
    t.m_grouped = 1;
    // c0 = 0, c1 = 2 (bits 19-20: 1).
    EXPECT_EQ(PROBE::template_word(rig.g(), 0), counts | 1u << 19);
    t.m_eram_pair = 1;  // (which changes the templates)
    // Counted again, because the earlier counts no longer hold once the pair is set.
    const DWORD paired = PROBE::num_templates(rig.g(), 0, true) << 8 | PROBE::num_templates(rig.g(), 0, false);
    EXPECT_EQ(PROBE::template_word(rig.g(), 0), paired | 1u << 19 | 1u << 24);

    RIG eram(GROUP_SET{}, "ERAM", {{0, 1, 2}, {}});
    FBGEN_DC_THREAD& e = PROBE::thread(eram.g(), 0);
    const DWORD ecounts = PROBE::num_templates(eram.g(), 0, true) << 8 | PROBE::num_templates(eram.g(), 0, false);
    e.m_grouped = 1;
    e.m_interleave_en = true;
    // Three clear flags: c0 = 3 (bits 17-18: 2); the interleave switch in bit 16.
    EXPECT_EQ(PROBE::template_word(eram.g(), 0), ecounts | 1u << 16 | 2u << 17);
}

// ---- page read-out ------------------------------------------------------------------------

TEST(BlockGroupPages, PagesAlternateAndStayWithinTheSize)
{
    RIG rig(GROUP_SET{}, "CRAM", {{0}, {1}});
    // 12188 bytes take 3 pages and 1000 bytes take 1, so thread 1 runs out after the first
    // alternation.
    const DWORD sizes[2] = {3 * 4096 - 100, 1000};
    for (DWORD t = 0; t < 2; ++t) {
        FBGEN_DC_THREAD& th = PROBE::thread(rig.g(), t);
        th.m_data.reset(new BYTE[sizes[t]]);
        // The k / 4096 term keeps pages apart: 3 x 4096 is a multiple of 256, so without it each
        // page of a thread would hold the same bytes and a swapped page would go unnoticed.
        for (DWORD k = 0; k < sizes[t]; ++k) th.m_data[k] = static_cast<BYTE>(k * 3 + t * 101 + k / 4096);
        // Set 8 below m_size on purpose: the read-out has to follow m_size, and the bytes past
        // m_data_size must still appear.
        th.m_data_size = sizes[t] - 8;
        th.m_size = sizes[t];
    }
    PROBE::create_descriptor(rig.g());
    EXPECT_EQ(rig.g().thread_pages(0), 3u);
    EXPECT_EQ(rig.g().thread_pages(1), 1u);
    EXPECT_EQ(rig.g().get_group_full_size(), rig.g().get_group_descriptor_size() + 4 * 4096);

    // Builds the wanted output from the threads' data. What the read-out must not write keeps the
    // 0xEE fill: the rest of a partly filled page, anything beyond the limit and the 16 guard
    // bytes.
    auto expected = [&](DWORD limit) {
        std::vector<BYTE> out(4 * 4096 + 16, 0xEE);
        struct PAGE {
            DWORD thread, page;
        };
        const PAGE order[] = {{0, 0}, {1, 0}, {0, 1}, {0, 2}};
        for (DWORD i = 0; i < 4; ++i) {
            const FBGEN_DC_THREAD& th = PROBE::thread(rig.g(), order[i].thread);
            const DWORD from = order[i].page * 4096;
            const DWORD n = std::min(4096u, sizes[order[i].thread] - from);
            for (DWORD k = 0; k < n && i * 4096 + k < limit; ++k) out[i * 4096 + k] = th.m_data[from + k];
        }
        return out;
    };
    PROBE::compress(rig.g()) = true;
    // The limits cover the whole output, the exact end of thread 1's 1000 bytes, a cut in the
    // middle of them, and a single byte of the fourth page.
    for (DWORD limit : {4u * 4096, 4096u + 1000, 4096u + 500, 3u * 4096 + 1}) {
        SCOPED_TRACE(limit);
        std::vector<BYTE> out(4 * 4096 + 16, 0xEE);
        rig.g().get_group_data(out.data(), limit);
        EXPECT_EQ(out, expected(limit));
    }
    // Compression off: nothing.
    PROBE::compress(rig.g()) = false;
    // With compression off the buffer must come back untouched, not zeroed.
    std::vector<BYTE> out(4 * 4096, 0xEE);
    rig.g().get_group_data(out.data(), static_cast<DWORD>(out.size()));
    EXPECT_EQ(out, std::vector<BYTE>(4 * 4096, 0xEE));
}

// ---- whole runs ---------------------------------------------------------------------------

TEST(BlockGroupDescriptor, CollectingTwiceGivesTheSameDescriptor)
{
    GRID_DIR dir;
    GROUP_SET set;
    auto gen = set.load(dir);
    gen->get_mgr_param()->group_option = true;
    auto group = make_group(*gen, "CRAM");
    // Covers a 2 x 2 grid with the column as the thread number, so each thread gets two sectors.
    // The frames are filled in before collecting, which reads them.
    for (DWORD i = 0; i < 4; ++i) {
        fill(*gen, i % 2, i / 2, "CRAM", 40, 200);
        group->add_mblock(sector(*gen, i % 2, i / 2), i % 2);
    }
    group->collect_data(false);
    const std::vector<BYTE> first = descriptor(*group);
    const DWORD full = group->get_group_full_size();
    const DWORD pages[2] = {group->thread_pages(0), group->thread_pages(1)};
    ASSERT_GT(first.size(), 0u);
    EXPECT_EQ(word(first, PROBE::pre_size(*group) + 8), pages[0] + pages[1]);
    EXPECT_GT(pages[0], 0u);
    EXPECT_GT(pages[1], 0u);
    // The second run must start over: data appended to the first run's would change the descriptor
    // or the page counts.
    group->collect_data(false);
    EXPECT_EQ(descriptor(*group), first);
    EXPECT_EQ(group->get_group_full_size(), full);
    EXPECT_EQ(group->thread_pages(0), pages[0]);
    EXPECT_EQ(group->thread_pages(1), pages[1]);

    // A thread that lost its blocks keeps no pages of the earlier run.
    group->clear_group();
    // Only thread 0 gets a sector this time, so a page count kept for thread 1 would also spoil
    // the total and the full size below.
    group->add_mblock(sector(*gen, 0, 0), 0);
    group->collect_data(false);
    EXPECT_EQ(group->thread_pages(1), 0u);
    const std::vector<BYTE> one = descriptor(*group);
    EXPECT_EQ(word(one, PROBE::pre_size(*group) + 8), group->thread_pages(0));
    EXPECT_EQ(group->get_group_full_size(), one.size() + group->thread_pages(0) * 4096);
}

// ---- 2D set-up of the thread and the slot words that index it -------------------------

namespace {

// The sectors' CRAM with IPs of 6, 2, 6 and 12 bytes (one nibble table
// line of 8 bytes per row), four rows: each engine's set-up data is the
// 64-byte header, L = 8 and M = 4 x 8 bytes.
GROUP_SET engine_set()
{
    GROUP_SET set;
    set.ip_info = {0, 7, 1, 2};
    return set;
}

// 64 + 8 + 32 = 104 bytes. The slot word offsets further down are this size and its parts divided
// by 8.
constexpr DWORD k_engine_setup = 64 + 8 + 32;

// Gives the thread's blocks 4 rows of 8 frames of 26 bytes and engines of
// their own (owned by the blocks).
std::vector<FBGEN_VL_2D_ENGINE*> give_engines(RIG& rig, DWORD t)
{
    std::vector<FBGEN_VL_2D_ENGINE*> engines;
    for (FBGEN_BLOCK* b : PROBE::thread(rig.g(), t).m_DBlocksArray) {
        auto* blk = dynamic_cast<FBGEN_DBLOCK*>(b);
        // The fixture's frames are replaced by 32 new ones, 4 rows of 8, before the engine is
        // made, since the engine takes its rows from the block it is given.
        blk->clear_frames();
        for (DWORD f = 0; f < 32; ++f) blk->add_frame(make_frame(0, NPCF_BLOCK_CRAM, f, 26));
        engines.push_back(new FBGEN_VL_2D_ENGINE(blk, true));
        blk->set_2d_engine(engines.back());
    }
    // The pointers are borrowed; the blocks keep the engines.
    return engines;
}

}  // namespace

TEST(BlockGroupTwoD, ThreadSetupSizeAndData)
{
    RIG rig(engine_set(), "CRAM", {{0, 1}, {2}});
    // Without engines there is nothing to set up, and the size is 0, not an error.
    EXPECT_EQ(rig.g().get_2d_setup_size(0), 0u);
    const std::vector<FBGEN_VL_2D_ENGINE*> engines = give_engines(rig, 0);
    ASSERT_EQ(engines[0]->setup_table_length(), 8u);
    // Two blocks of 104 bytes make 208. Thread 1's block was given no engine and still counts 0.
    EXPECT_EQ(rig.g().get_2d_setup_size(0), 2 * k_engine_setup);
    EXPECT_EQ(rig.g().get_2d_setup_size(1), 0u);

    std::vector<BYTE> expected;
    for (FBGEN_VL_2D_ENGINE* eng : engines) {
        std::vector<BYTE> part(k_engine_setup);
        // Each copy returns the bytes it wrote, which places the next part, so the order of
        // header, table and map is fixed by these three calls.
        DWORD n = eng->copy_setup_header(part.data());
        n += eng->copy_setup_table(part.data() + n);
        n += eng->copy_prediction_map(part.data() + n);
        ASSERT_EQ(n, k_engine_setup);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    // Eight spare bytes of 0xEE reveal a write past the end.
    std::vector<BYTE> out(2 * k_engine_setup + 8, 0xEE);
    EXPECT_EQ(rig.g().get_2d_setup_data(out.data(), 0), 2 * k_engine_setup);
    EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + 2 * k_engine_setup), expected);
    EXPECT_EQ(out[2 * k_engine_setup], 0xEE);
    EXPECT_EQ(word(out, 0) & 0xF, 1u);  // header word 0: IP type 0 ...
    EXPECT_EQ(word(out, 0) >> 16, 8u);  // ... in rows of 8 frames

    // The thread's set-up record: content kind 4, one page.
    std::vector<BYTE> record(24);
    // The 208 bytes of set-up data fit into one page, and the record gives its own length of 24 in
    // the second word.
    EXPECT_EQ(rig.gen->copy_decomp_setup(record.data(), 24, 0, &rig.g(), 0, false), 24u);
    EXPECT_EQ(record, (std::vector<BYTE>{21, 0, 0, 0, 24, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BlockGroupTwoD, SlotWordsIndexTheThreadsSetupData)
{
    // PR mode 1 with the PR window rows 8-12: q = M / BROW_SIZE / 8 = 1,
    // the BBM pair is 12 << 16 | 8 and B = 8 without s4_4bit.
    struct CASE {
        bool s4_4bit;
        DWORD blocks;
        DWORD word6, word3_high, word5_second;
    };
    // Offsets are in units of 8 bytes. Without s4_4bit the map offset skips header, table and B,
    // 64 + 8 + 8 = 80, and the pair counts from there, 0 to 4. With it the offset stops at 72 and
    // the pair stays 8 to 12. Both lead to the same place, as 72 + 8 = 80. The second block adds
    // the first one's 104 bytes: 184 / 8 = 23 or 176 / 8 = 22.
    for (const CASE& c : {CASE{false, 1, 4u << 16, 80 / 8, 0}, CASE{true, 1, 12u << 16 | 8, 72 / 8, 0},
                          CASE{false, 2, 4u << 16, 80 / 8, (104 + 64 + 8 + 8) / 8},
                          CASE{true, 2, 12u << 16 | 8, 72 / 8, (104 + 64 + 8) / 8}}) {
        SCOPED_TRACE(::testing::Message() << c.s4_4bit << " " << c.blocks);
        RIG rig(engine_set(), "CRAM", c.blocks == 1 ? std::vector<std::vector<DWORD>>{{0}, {}}
                                                    : std::vector<std::vector<DWORD>>{{0, 1}, {}});
        rig.param().group_variant = 1;
        rig.param().flags_2d = 1;
        rig.param().s4_4bit = c.s4_4bit;
        const std::vector<FBGEN_VL_2D_ENGINE*> engines = give_engines(rig, 0);
        // End row in the high half, start row in the low half.
        for (DWORD k = 0; k < c.blocks; ++k) PROBE::thread(rig.g(), 0).m_pr_row_info[k] = 12u << 16 | 8;
        const std::vector<BYTE> p = PROBE::dc_params(rig.g(), 0, c.blocks);
        EXPECT_EQ(word(p, 4), engines[0]->num_blocks() << 8 | 0xF);
        EXPECT_EQ(word(p, 8), 0u);
        // The low half points to the table right behind the 64-byte header; the high half repeats
        // the map offset that word 5 holds.
        EXPECT_EQ(word(p, 12), c.word3_high << 16 | 64 / 8);
        EXPECT_EQ(word(p, 20), c.word3_high);
        EXPECT_EQ(word(p, 24), c.word6);
        if (c.blocks == 2) {
            // The second block's data follow the first's 64 + L + M bytes:
            // the first block's B does not move them.
            EXPECT_EQ(word(p, k_slot + 8), k_engine_setup / 8);
            // The second block's table is at 104 + 64 = 168 bytes, stored as 21.
            EXPECT_EQ(word(p, k_slot + 12), c.word5_second << 16 | (k_engine_setup + 64) / 8);
            EXPECT_EQ(word(p, k_slot + 20), c.word5_second);
            EXPECT_EQ(word(p, k_slot + 24), c.word6);
        }
    }
}

TEST(BlockGroupTwoD, BbmPairChecks)
{
    RIG rig(engine_set(), "CRAM", {{0}, {}});
    rig.param().group_variant = 1;
    rig.param().flags_2d = 1;
    give_engines(rig, 0);
    // No PR window recorded: its end row is 0.
    EXPECT_INTERNAL_ERROR(PROBE::dc_params(rig.g(), 0, 1), "end_pr_row > 0");

    // An engine made without a block (as the generator's top engine is) has
    // no rows, hence no code table to index.
    PROBE::thread(rig.g(), 0).m_pr_row_info[0] = 12u << 16 | 8;
    auto* blk = dynamic_cast<FBGEN_DBLOCK*>(PROBE::thread(rig.g(), 0).m_DBlocksArray[0]);
    // The old engine is deleted by hand before its pointer is replaced, and the block then keeps
    // the new one. The window recorded just before lets the row check pass, so that the missing
    // code table is what stops the call.
    delete blk->get_2d_engine();
    blk->set_2d_engine(new FBGEN_VL_2D_ENGINE(nullptr, true));
    EXPECT_INTERNAL_ERROR(PROBE::dc_params(rig.g(), 0, 1), "bbm_size > 0");
}
