// The block group: its model, the collection of each decompressor thread's
// blocks, the partial-reconfiguration frame ranges and the uncompressed
// thread data, over sector families built by group_fixture.h.
#include "common/scratch_files.h"
#include "common/test_support.h"
#include "gen_fixture.h"
#include "group_fixture.h"
#include "deflatewrap/deflatewrap.h"
#include "framewright/fbgen_stream_buffer.h"
#include "framewright/fbgen_util.h"
#include "knobfile/knobfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace group_fixture;

namespace {

using RANGES = std::map<DWORD, DWORD>;

// A four-sector set whose sectors (index x + y * 2) sit in the given CNOC columns.
GROUP_SET columns(std::vector<UINT> cols)
{
    // Sectors fill a grid two rows high, so the column count is rounded up: {3, 3, 4} gives x = (3
    // + 1) / 2 = 2 and four sectors. The fourth has no entry in the list and sits at CNOC column
    // 20 + 3 = 23, away from the low column numbers the tests use, so it shares no column with a
    // sector under test.
    GROUP_SET set;
    set.x = static_cast<UINT>(cols.size() + 1) / 2;
    set.y = 2;
    // Entry i must belong to sector i, so anything the set starts with is dropped before the loop
    // appends.
    set.cnoc.clear();
    for (UINT i = 0; i < set.x * set.y; ++i) set.cnoc.push_back({i < cols.size() ? cols[i] : 20 + i, 1 + i});
    return set;
}

// Sector index i of a set made by columns().
FBGEN_MBLOCK* sector_at(FBGEN_GEN& gen, DWORD index)
{
    // The width comes from the loaded generator, not from the list given to columns(), so the
    // padded size is used. With five columns the width is 3 and index 4 is sector (1, 1).
    const DWORD x_count = grid_fixture::eblock(gen, "SECTOR_ARRAY")->x_sector_count();
    return sector(gen, index % x_count, index / x_count);
}

// Looks the block up by name in the generator of the sector at that index. The result is null when
// what is found there is no FBGEN_DBLOCK, so comparing pointers with m_DBlocksArray also checks
// the block's kind.
FBGEN_DBLOCK* block_at(FBGEN_GEN& gen, DWORD index, const std::string& name)
{
    return dynamic_cast<FBGEN_DBLOCK*>(
        grid_fixture::sector_gen(sector_at(gen, index))->get_block(name, false));
}

void fill_at(FBGEN_GEN& gen, DWORD index, const std::string& name, DWORD count, DWORD size)
{
    // Splits the index by the same rule as sector_at(), so that the block filled here belongs to
    // the sector a test then adds under the same index.
    const DWORD x_count = grid_fixture::eblock(gen, "SECTOR_ARRAY")->x_sector_count();
    fill(gen, index % x_count, index / x_count, name, count, size);
}

// Copies the first n flags out of the thread, so the result can be compared by value and stays as
// it was when the group is cleared or collected again. The tests ask for at most four, one per
// block position.
std::vector<BYTE> flags_of(const FBGEN_DC_THREAD& t, DWORD n) { return {t.m_sector_flags, t.m_sector_flags + n}; }

// Adds sectors 0..n-1 (filled with `frames` frames of 4 bytes) to thread 0.
void add_sectors(FBGEN_GEN& gen, FBGEN_MBLOCK_GROUP& group, const std::string& type, DWORD n, DWORD frames = 2)
{
    // Sectors join in index order, which makes the index the block position before any reordering
    // by the collection. With the default of 2 frames of 4 bytes a sector adds 8 bytes, so three
    // sectors give a thread size of 24.
    for (DWORD i = 0; i < n; ++i) {
        fill_at(gen, i, type, frames, 4);
        group.add_mblock(sector_at(gen, i), 0);
    }
}

// A meta block that is an FBGEN_IMBLOCK but not the kind a group can hold. Passing its address,
// which is not null, and still getting the stop on b != nullptr shows that add_mblock() tests the
// object's kind as well as the pointer.
class FAKE_MBLOCK : public FBGEN_IMBLOCK {
public:
    FBGEN_IGEN* generator() override { return nullptr; }
    FBGEN_EBLOCK* eblock() override { return nullptr; }
};

}  // namespace

// ---- the model -------------------------------------------------------------------

TEST(BlockGroup, KindsTableGivesKindAndFrameType)
{
    GRID_DIR dir;
    auto gen = GROUP_SET{}.load(dir);
    auto group = make_group(*gen, "");
    struct CASE {
        const char* name;
        DWORD kind;
        DWORD frame_type;
    };
    // One group goes through the whole table, so each name must also undo the one before it: FW
    // has to bring the frame type back from ERAM's 2 to 0, and "cram" has to bring the kind back
    // from PCIE's 6 to 0. The lower-case entry shows that names are matched with their case; an
    // unmatched name is accepted and gives 0 and 0.
    for (const CASE& c : {CASE{"CRAM", 1, 1}, CASE{"CRAM_HIPI", 1, 1}, CASE{"ERAM", 2, 2}, CASE{"FW", 4, 0},
                          CASE{"REGSCAN", 5, 0}, CASE{"BRAM", 6, 0}, CASE{"ETH", 6, 0}, CASE{"PCIE", 6, 0},
                          CASE{"cram", 0, 0}, CASE{"NO_SUCH_KIND", 0, 0}}) {
        group->set_group_type(c.name, "second");
        EXPECT_EQ(group->group_kind(), c.kind) << c.name;
        EXPECT_EQ(group->thread(0).m_frame_type, c.frame_type) << c.name;
        EXPECT_EQ(group->thread(1).m_frame_type, c.frame_type) << c.name;
        EXPECT_EQ(group->get_group_type(), c.name);
        EXPECT_EQ(group->group_second_name(), "second");
    }
}

// Checks what a group holds straight after construction, with no collection in between. The row
// sizes come from the loaded family and the three switches from the manager parameters.
TEST(BlockGroup, ConstructionReadsRowSizesAndParameters)
{
    GRID_DIR dir;
    GROUP_SET set;
    set.brow_size = 5;
    set.brow_frame_size = 16;
    auto gen = set.load(dir);
    // The parameters are set before the group is made, since the checks below read the group
    // without collecting first.
    gen->get_mgr_param()->group_flag_2 = true;
    gen->get_mgr_param()->group_option = true;
    gen->get_mgr_param()->layout_variant = 1;
    auto group = make_group(*gen, "CRAM");
    EXPECT_EQ(group->row_size(), 5u);
    EXPECT_EQ(group->row_frame_size(), 16u);
    // Both threads start with the same row geometry and a neutral state: a compression ratio of
    // 100, inactive, and row information of 1.
    for (DWORD t = 0; t < VL_MAX_DC_THREADS; ++t) {
        EXPECT_EQ(group->thread(t).m_num_rows, 5u);
        EXPECT_EQ(group->thread(t).m_frames_per_row, 16u);
        EXPECT_EQ(group->get_comp_ratio(t), 100);
        EXPECT_FALSE(group->is_thread_active(t));
        EXPECT_EQ(group->thread(t).m_pr_row_info_adjusted[3], 1u);
    }
    EXPECT_TRUE(group->sector_flag_switch());
    EXPECT_TRUE(group->compression());
    EXPECT_TRUE(group->grouped_flow());
    EXPECT_EQ(group->get_group_descriptor_size(), 0u);
    EXPECT_FALSE(group->get_sg_param()->sg_header);
    // Writing through one returned pointer and reading through a second call shows that the group
    // hands out its own parameter object, not a temporary copy.
    group->get_sg_param()->sg_header = true;
    EXPECT_TRUE(group->get_sg_param()->sg_header);
}

// A group needs a generator, the grid element block it looks up there, and a row width of exactly
// 1. Width 0 stops because the argument is not found, width 2 because its value is refused. The
// delete in the macro frees a group if construction should unexpectedly succeed; when it stops,
// there is nothing to delete.
TEST(BlockGroup, ConstructionStops)
{
    EXPECT_INTERNAL_ERROR({ FBGEN_MBLOCK_GROUP group(nullptr); }, "m_Gen != nullptr");
    {
        auto classic = gen_fixture::classic();
        EXPECT_INTERNAL_ERROR(delete classic->create_group(), "eblock != nullptr");
    }
    for (UINT width : {0u, 2u}) {
        GRID_DIR dir;
        GROUP_SET set;
        set.brow_width = width;
        auto gen = set.load(dir);
        EXPECT_INTERNAL_ERROR(delete gen->create_group(), width == 0 ? "arg != nullptr" : "width == 1");
    }
}

// A family without header blocks can still build a group and have its threads collected. The
// thread size of 2 x 4 = 8 bytes is already set when the stop comes, so the thread pass runs
// before the descriptor needs the action header block. The missing frame header block shows up as
// a null pointer, not as a stop.
TEST(BlockGroup, HeaderBlocksMissingFromTheFamilyStopOnlyAtTheDescriptor)
{
    GRID_DIR dir;
    GROUP_SET set;
    set.headers = false;
    auto gen = set.load(dir);
    auto group = make_group(*gen, "CRAM");
    fill(*gen, 0, 0, "CRAM", 2, 4);
    group->add_mblock(sector(*gen, 0, 0), 0);
    EXPECT_INTERNAL_ERROR(group->collect_data(false), "m_action_hdr_blk != nullptr");
    EXPECT_EQ(group->get_thread_size(0), 8u);
    EXPECT_FALSE(group->thread(0).m_CompFrmHdrBlk);
}

// Slots are kept per thread, and a thread index must be below VL_MAX_DC_THREADS, so 0 and 1 are
// accepted and 2 is refused. The refused calls come first and leave thread 0 with a count of 0.
TEST(BlockGroup, FillingSlotsAndTheirChecks)
{
    GRID_DIR dir;
    auto gen = GROUP_SET{}.load(dir);
    auto group = make_group(*gen, "CRAM");
    FAKE_MBLOCK fake;
    EXPECT_INTERNAL_ERROR(group->add_mblock(&fake, 0), "b != nullptr");
    EXPECT_INTERNAL_ERROR(group->add_dblock(nullptr, 0), "b != nullptr");
    EXPECT_INTERNAL_ERROR(group->add_mblock(sector(*gen, 0, 0), 2), "thr_index < VL_MAX_DC_THREADS");

    group->add_mblock(sector(*gen, 0, 0), 1);
    group->add_mblock(sector(*gen, 1, 0), 1);
    EXPECT_EQ(group->group_num_blocks(1), 2u);
    EXPECT_EQ(group->group_num_blocks(0), 0u);
    EXPECT_EQ(group->block(1, 1), sector(*gen, 1, 0));
    // block() takes the position first and the thread second. A position past the end, a negative
    // one and an empty thread all give null instead of a stop.
    EXPECT_EQ(group->block(2, 1), nullptr);
    EXPECT_EQ(group->block(-1, 1), nullptr);
    EXPECT_EQ(group->block(0, 0), nullptr);

    group->enable_interleaving(true);
    EXPECT_TRUE(group->get_thread_interelave_en(0));
    EXPECT_TRUE(group->get_thread_interelave_en(1));
}

// Clearing removes the meta blocks at once but leaves the sizes and the data block list of the
// last collection readable. Code that clears a group and then reads its size therefore still sees
// the old value: here 3 sectors x 2 frames x 4 bytes = 24.
TEST(BlockGroup, ClearGroupEmptiesMetaBlocksAndClearsSectorFlagsUnderTheSwitch)
{
    GRID_DIR dir;
    auto gen = columns({3, 3, 4}).load(dir);
    gen->get_mgr_param()->layout_variant = 1;
    auto group = make_group(*gen, "CRAM");
    add_sectors(*gen, *group, "CRAM", 3);
    group->collect_data(false);
    ASSERT_TRUE(group->sector_flag_switch());
    // Columns 3, 3, 4 give the third sector the flag. A flag that is set is needed here, otherwise
    // the check after clear_group() could not tell cleared flags from untouched ones.
    EXPECT_EQ(flags_of(group->thread(0), 3), (std::vector<BYTE>{0, 0, 1}));
    group->clear_group();
    EXPECT_EQ(group->group_num_blocks(0), 0u);
    EXPECT_EQ(flags_of(group->thread(0), 3), (std::vector<BYTE>{0, 0, 0}));
    // Results stay until the next collection.
    EXPECT_EQ(group->get_thread_size(0), 24u);
    EXPECT_EQ(group->thread(0).m_DBlocksArray.size(), 3u);

    // Without the switch the flags stay; the thread's interleave switch
    // returns to the group's either way.
    GRID_DIR dir2;
    auto gen2 = columns({3, 4}).load(dir2);
    auto plain = make_group(*gen2, "ERAM");
    add_sectors(*gen2, *plain, "ERAM", 2);
    plain->collect_data(false);
    ASSERT_FALSE(plain->sector_flag_switch());
    // Interleaving is turned on after the collection, so the switch read at the end does not come
    // from anything collect_data() worked out.
    plain->enable_interleaving(true);
    plain->clear_group();
    EXPECT_EQ(plain->group_num_blocks(0), 0u);
    EXPECT_TRUE(plain->get_thread_interelave_en(0));
}

TEST(BlockGroup, DumpWritesNothingAndReadOutBeforeCollection)
{
    GRID_DIR dir;
    auto gen = GROUP_SET{}.load(dir);
    auto group = make_group(*gen, "CRAM");
    const std::string path = dir.at("dump.txt");
    {
        // The inner block closes the stream before the size is read; output still sitting in a
        // buffer would otherwise not count in file_size().
        std::tolvane_ofstream out(path);
        group->dump(out, FBGEN_OUTPUT_TEXT);
    }
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    BYTE buffer[16] = {};
    // Before any collection: no descriptor, no pages.
    EXPECT_EQ(group->get_group_full_size(), 0u);
    group->get_group_data(buffer, 16);
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 16), std::vector<BYTE>(16));
    EXPECT_INTERNAL_ERROR(group->get_group_descriptor_data(nullptr, 0), "address != nullptr");
    // The descriptor size is still 0 before a collection, so a request for one byte is over the
    // limit while a request for zero bytes passes.
    EXPECT_INTERNAL_ERROR(group->get_group_descriptor_data(buffer, 1), "bytes <= m_DescriptorSize");
    group->get_group_descriptor_data(buffer, 0);

    EXPECT_INTERNAL_ERROR(group->get_2d_setup_size(2), "thr_index < VL_MAX_DC_THREADS");
    EXPECT_INTERNAL_ERROR(group->get_2d_setup_data(buffer, 2), "thr_index < VL_MAX_DC_THREADS");
    FBGEN_DBLOCK* cram = data_block(*gen, 0, 0, "CRAM");
    // A data block without a 2D engine adds nothing to the setup size and gives 0 bytes of setup
    // data.
    group->add_dblock(cram, 0);
    EXPECT_EQ(group->get_2d_setup_size(0), 0u);
    EXPECT_EQ(group->get_2d_setup_data(buffer, 0), 0u);
    // add_dblock() refuses null, so the header block stored here is a real block. The stop that
    // follows is therefore about its kind: the 2D setup needs data blocks, and this is found out
    // when the size is asked for, not when the block is added.
    group->add_dblock(gen->get_block("CNOC_HEADER", false), 1);
    EXPECT_INTERNAL_ERROR(group->get_2d_setup_size(1), "blk != nullptr");
}

// ---- uncompressed thread data ----------------------------------------------------

TEST(BlockGroupData, PlainOrderIsBlockAfterBlock)
{
    // The two threads get different totals so that a mix-up would show: thread 0 holds 2 blocks x
    // 3 frames x 8 bytes = 48 bytes in 6 frames, thread 1 holds 3 x 4 = 12 bytes in 3 frames.
    GRID_DIR dir;
    auto gen = GROUP_SET{}.load(dir);
    fill(*gen, 0, 0, "CRAM", 3, 8);
    fill(*gen, 1, 0, "CRAM", 3, 8);
    fill(*gen, 0, 1, "CRAM", 3, 4);
    auto group = make_group(*gen, "CRAM");
    group->add_mblock(sector(*gen, 0, 0), 0);
    group->add_mblock(sector(*gen, 1, 0), 0);
    group->add_mblock(sector(*gen, 0, 1), 1);
    group->collect_data(true);
    EXPECT_EQ(group->get_thread_size(0), 48u);
    EXPECT_EQ(group->get_thread_size(1), 12u);
    EXPECT_EQ(group->thread(0).m_DcThreadFrames, 6u);
    EXPECT_EQ(group->thread(1).m_DcThreadFrames, 3u);
    EXPECT_TRUE(group->is_thread_active(1));
    EXPECT_EQ(group->thread(0).m_gen, gen.get());
    EXPECT_TRUE(group->thread(0).m_CompFrmHdrBlk);

    std::vector<BYTE> expected;
    for (DWORD f = 0; f < 3; ++f) append_frame(expected, data_block(*gen, 0, 0, "CRAM"), f);
    for (DWORD f = 0; f < 3; ++f) append_frame(expected, data_block(*gen, 1, 0, "CRAM"), f);
    // thread_data() returns 16 more bytes than it was asked for, preset to 0xEE. Expecting them
    // unchanged catches a read-out that writes past the end of the thread's data.
    expected.resize(expected.size() + 16, 0xEE);
    EXPECT_EQ(thread_data(*group, 0, 48), expected);

    // The argument of collect_data() is what turns the Multithread line on. The other three lines
    // must be present as well, reported as off, because no parameter for them is set here.
    const auto lines = scratch::debug_lines("FBGEN");
    for (const char* line : {"Block group collect_data() called with Multithread: on\n",
                             "Block group collect_data() called with VL Test Mode: off\n",
                             "Block group collect_data() called with TK 4CNOC: off\n",
                             "Block group collect_data() called with TK ERAM Interleave: off\n"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

// With interleaving on, the collection reorders the blocks so that each pair joins two columns.
// Sectors 0 and 1 sit in column 3, sectors 2 and 3 in column 4; the order becomes 0, 2, 1, 3, and
// the flags, which follow the position, read 0, 1, 0, 1. Code that maps a position back to a
// sector must go through m_DBlocksArray and not the order of adding.
TEST(BlockGroupData, GroupedEramInterleavesPairsInSectorFlagOrder)
{
    GRID_DIR dir;
    auto gen = columns({3, 3, 4, 4}).load(dir);
    gen->get_mgr_param()->layout_variant = 1;
    auto group = make_group(*gen, "ERAM");
    group->enable_interleaving(true);
    add_sectors(*gen, *group, "ERAM", 4, 3);
    group->collect_data(false);
    const FBGEN_DC_THREAD& t = group->thread(0);
    EXPECT_TRUE(group->get_thread_interelave_en(0));
    EXPECT_EQ(flags_of(t, 4), (std::vector<BYTE>{0, 1, 0, 1}));
    ASSERT_EQ(t.m_DBlocksArray.size(), 4u);
    const std::vector<FBGEN_BLOCK*> order{block_at(*gen, 0, "ERAM"), block_at(*gen, 2, "ERAM"),
                                          block_at(*gen, 1, "ERAM"), block_at(*gen, 3, "ERAM")};
    EXPECT_EQ(t.m_DBlocksArray, order);
    EXPECT_TRUE(group->sector_flag_switch());
    EXPECT_EQ(t.m_DcThreadFrames, 12u);

    // Width 2: blocks 0 and 1 alternate frame by frame, then blocks 2 and 3.
    std::vector<BYTE> expected;
    // The data runs 0/f0, 2/f0, 0/f1, 2/f1, 0/f2, 2/f2 in sector/frame terms and then does the
    // same for sectors 1 and 3. That is 4 blocks x 3 frames x 4 bytes = 48 bytes.
    for (DWORD pair : {0u, 2u})
        for (DWORD f = 0; f < 3; ++f)
            for (DWORD k = 0; k < 2; ++k) append_frame(expected, order[pair + k], f);
    expected.resize(expected.size() + 16, 0xEE);
    EXPECT_EQ(thread_data(*group, 0, 48), expected);
    EXPECT_TRUE(scratch::has_debug_line("Block group collect_data() called with TK ERAM Interleave: on\n", "FBGEN"));
}

// Firmware blocks come in pairs, and the thread's frame count is that of one block, not the sum of
// both. Thread 0 also counts the IO entries in which neither number is 63: of the four below, {0,
// 3} and {1, 3} qualify, which gives 3 + 2 = 5, while thread 1 stays at 3.
TEST(BlockGroupData, PairedFirmwareAndTheIoCnocCount)
{
    GRID_DIR dir;
    GROUP_SET set;
    set.io_a = 2;
    set.io_c = 2;
    set.io = {{0, 3}, {63, 63}, {1, 63}, {1, 3}};
    auto gen = set.load(dir);
    gen->get_mgr_param()->stream_mode = 2;
    fill(*gen, 0, 0, "CNT_FW", 3, 4);
    fill(*gen, 1, 0, "CNT_FW", 3, 4);
    auto group = make_group(*gen, "CNT_FW");
    for (DWORD t = 0; t < 2; ++t) {
        group->add_mblock(sector(*gen, 0, 0), t);
        group->add_mblock(sector(*gen, 1, 0), t);
    }
    group->collect_data(false);
    // Frames per block alone; thread 0 adds the IO entries without 63.
    EXPECT_EQ(group->thread(0).m_DcThreadFrames, 3u + 2u);
    EXPECT_EQ(group->thread(1).m_DcThreadFrames, 3u);
    // The five frames are the first block's three followed by the first two of the second block.
    // The IO count thus decides how much of the second block is sent: 5 x 4 = 20 bytes.
    std::vector<BYTE> expected;
    for (DWORD f = 0; f < 3; ++f) append_frame(expected, data_block(*gen, 0, 0, "CNT_FW"), f);
    for (DWORD f = 0; f < 2; ++f) append_frame(expected, data_block(*gen, 1, 0, "CNT_FW"), f);
    expected.resize(expected.size() + 16, 0xEE);
    EXPECT_EQ(thread_data(*group, 0, 20), expected);

    group->clear_group();
    // Three blocks break the pairing rule. The collection still accepts them; the check sits in
    // the read-out.
    for (DWORD x : {0u, 1u}) group->add_mblock(sector(*gen, x, 0), 1);
    group->add_mblock(sector(*gen, 0, 1), 1);
    group->collect_data(false);
    EXPECT_INTERNAL_ERROR(thread_data(*group, 1, 64), "blk_count == 2");

    // Filling with a count of 0 empties the first block of the pair. This too passes the
    // collection and stops when the data is read.
    fill(*gen, 0, 0, "CNT_FW", 0, 4);
    group->clear_group();
    for (DWORD x : {0u, 1u}) group->add_mblock(sector(*gen, x, 0), 0);
    group->collect_data(false);
    EXPECT_INTERNAL_ERROR(thread_data(*group, 0, 64), "Number of frames per sector cannot be zero");
}

// The read-out must respect the caller's buffer size even in the middle of a frame, and
// interleaving must cope with a thread too short to form a pair.
TEST(BlockGroupData, BoundsAndInterleaveWidthMends)
{
    GRID_DIR dir;
    auto gen = GROUP_SET{}.load(dir);
    gen->get_mgr_param()->layout_variant = 1;
    fill(*gen, 0, 0, "ERAM", 3, 8);
    auto group = make_group(*gen, "ERAM");
    group->enable_interleaving(true);
    group->add_dblock(data_block(*gen, 0, 0, "ERAM"), 0);
    group->collect_data(false);
    // One ERAM block with interleaving: width 1, the block's frames in order.
    std::vector<BYTE> all;
    for (DWORD f = 0; f < 3; ++f) append_frame(all, data_block(*gen, 0, 0, "ERAM"), f);
    std::vector<BYTE> expected = all;
    expected.resize(expected.size() + 16, 0xEE);
    EXPECT_EQ(thread_data(*group, 0, 24), expected);

    // A smaller buffer gets exactly its size, a frame cut where it ends.
    expected.assign(all.begin(), all.begin() + 11);
    expected.resize(11 + 16, 0xEE);
    EXPECT_EQ(thread_data(*group, 0, 11), expected);

    // A thread without blocks writes nothing.
    EXPECT_EQ(thread_data(*group, 1, 8), std::vector<BYTE>(24, 0xEE));
}

// ---- frame ranges ---------------------------------------------------------------

TEST(BlockGroupRanges, ChecksInOrderWithTheirTexts)
{
    GRID_DIR dir;
    auto gen = GROUP_SET{}.load(dir);
    auto group = make_group(*gen, "CRAM");
    struct CASE {
        DWORD start, end, thread, position, action;
        const char* text;  // null: accepted
    };
    // The accepted cases sit on the limits: frame 0x3FFF = 16383, action 31, position 3 and thread
    // 1. The last case breaks every rule at once and must report the start and end order, which
    // shows that this check comes before the others.
    for (const CASE& c : {
             CASE{1, 1, 0, 3, 0, nullptr},
             CASE{0x3FFF, 0x3FFF, 1, 0, 31, nullptr},
             CASE{1, 2, 0, 4, 0, "Invalid PR parameter, sector_idx (4) can't be greater than max allowed value (4)"},
             CASE{1, 2, 2, 0, 0, "Invalid PR parameter, thr_index (2) can't be greater than max allowed value (2)"},
             CASE{0x4000, 0x4000, 0, 0, 0,
                  "Invalid PR parameter(s), can't be greater than max allowed values (frame <= 16383, opcode <= 0x1F)"},
             CASE{1, 2, 0, 0, 32,
                  "Invalid PR parameter(s), can't be greater than max allowed values (frame <= 16383, opcode <= 0x1F)"},
             CASE{5, 4, 2, 4, 32, "Invalid PR parameter, frame range must be start (5) <= end (4)"},
         }) {
        if (c.text == nullptr)
            group->set_sector_frame_range(c.start, c.end, c.thread, c.position, c.action, "CRAM", false);
        else
            EXPECT_INTERNAL_ERROR(group->set_sector_frame_range(c.start, c.end, c.thread, c.position, c.action, "CRAM", false),
                                  c.text);
    }
    // A range is stored under its start frame, with the end in the low bits and the action from
    // bit 16 up. The refused calls have added nothing to the map.
    EXPECT_EQ(group->requested_ranges(0, 3), (RANGES{{1, 1}}));
    EXPECT_EQ(group->requested_ranges(1, 0), (RANGES{{0x3FFF, 0x3FFF | 31u << 16}}));
    // The start frame is the key, so a second range with the same start replaces the first, both
    // its end and its action. Two requests that start at the same frame cannot live side by side
    // at one position.
    group->set_sector_frame_range(1, 9, 0, 3, 2, "CRAM", false);
    EXPECT_EQ(group->requested_ranges(0, 3), (RANGES{{1, 9 | 2u << 16}}));
}

// With the last argument set, frame numbers count the spare rows too and are turned into numbers
// without them. A range above the spare rows moves down by their size, one below stays, and one
// that touches them is refused. The sector must already be in the group, because the spare
// location is taken from its block.
TEST(BlockGroupRanges, SpareRowsShiftRangesDown)
{
    GRID_DIR dir;
    GROUP_SET set;
    set.cram_spare_rows = {16, 23};  // row 2 of 8 frames: frames 16-23
    set.eram_spare_rows = {8, 15};   // 8 frames per IP row: row 1 of (4 / 2) x (8 / 8) = 2 frames: 2-3
    auto gen = set.load(dir);
    auto group = make_group(*gen, "CRAM");
    group->add_mblock(sector(*gen, 0, 0), 0);

    group->set_sector_frame_range(24, 30, 0, 0, 1, "CRAM", true);
    group->set_sector_frame_range(4, 15, 0, 0, 1, "CRAM", true);
    // The spare row covers 8 frames, so 24-30 becomes 16-22, while 4-15 lies below it and is kept.
    EXPECT_EQ(group->requested_ranges(0, 0), (RANGES{{16, 22 | 1u << 16}, {4, 15 | 1u << 16}}));
    // For ERAM the spare rows take 2 frames, 2 and 3, so 10-12 becomes 8-10. The range lands in
    // the same map as the CRAM ones, as the map is kept per position and not per block type.
    group->set_sector_frame_range(10, 12, 0, 0, 0, "ERAM", true);
    EXPECT_EQ(group->requested_ranges(0, 0).at(8), 10u);

    EXPECT_INTERNAL_ERROR(group->set_sector_frame_range(20, 25, 0, 0, 0, "CRAM", true),
                          "Invalid parameter(s), frame range [20, 25] can't overlap spare row location [16, 23]");
    EXPECT_INTERNAL_ERROR(group->set_sector_frame_range(0, 2, 0, 0, 0, "ERAM", true),
                          "Invalid parameter(s), frame range [0, 2] can't overlap spare row location [2, 3]");
    // The remaining stops are about what the range refers to: a type other than CRAM or ERAM, a
    // position with no sector (position 1 is empty), and a type name that finds no block.
    EXPECT_INTERNAL_ERROR(group->set_sector_frame_range(0, 2, 0, 0, 0, "REGSCAN", true),
                          "PR frame range setting only supported for CRAM or ERAM");
    EXPECT_INTERNAL_ERROR(group->set_sector_frame_range(0, 2, 0, 1, 0, "CRAM", true), "mblk != nullptr");
    EXPECT_INTERNAL_ERROR(group->set_sector_frame_range(0, 2, 0, 0, 0, "NOPE", true), "blk != nullptr");
}

// ---- collection ---------------------------------------------------------------------

TEST(BlockGroupCollect, FourCnocColumnRules)
{
    struct CASE {
        std::vector<UINT> cols;
        const char* text;
    };
    // Sectors of one column must stand next to each other, and a column with two sectors must come
    // before the single ones. {3, 4, 3} breaks the first rule, {3, 4, 4} the second, and {3, 3, 4}
    // keeps both.
    for (const CASE& c : {CASE{{3, 3, 4}, nullptr},
                          CASE{{3, 4, 3}, "Sectors with same sector x column must be grouped together"},
                          CASE{{3, 4, 4}, "Sectors with same sector x column must be grouped before others in block group"}}) {
        GRID_DIR dir;
        auto gen = columns(c.cols).load(dir);
        gen->get_mgr_param()->layout_variant = 1;
        auto group = make_group(*gen, "CRAM");
        add_sectors(*gen, *group, "CRAM", 3);
        if (c.text == nullptr)
            group->collect_data(false);
        else
            EXPECT_INTERNAL_ERROR(group->collect_data(false), c.text);
    }
    GRID_DIR dir;
    // Sector indices 0, 2, 3 and 4 share column 3 and index 1 has column 4, so one set can serve
    // the three stops below, with clear_group() between them.
    auto gen = columns({3, 4, 3, 3, 3}).load(dir);
    gen->get_mgr_param()->layout_variant = 1;
    auto group = make_group(*gen, "REGSCAN");
    fill_at(*gen, 0, "REGSCAN", 1, 4);
    fill_at(*gen, 1, "REGSCAN", 1, 4);
    group->add_mblock(sector_at(*gen, 0), 0);
    group->add_mblock(sector_at(*gen, 1), 1);
    group->add_mblock(sector_at(*gen, 2), 1);
    // Thread 0 holds column 3 and thread 1 holds columns 4 and 3. A column may belong to one
    // thread only, so the check has to look across both threads.
    EXPECT_INTERNAL_ERROR(group->collect_data(false), "Can't have multiple DC (CNOC) address the same sector x column");
    group->clear_group();
    for (DWORD i = 0; i < 5; ++i) group->add_mblock(sector_at(*gen, i), 0);
    // Five blocks on one thread pass the limit of four. All three limits must hold for a group in
    // the four-CNOC flow, and this count stops before the number of sectors per column is looked
    // at, which would fail here too.
    EXPECT_INTERNAL_ERROR(group->collect_data(false), "dc_blk_count must be < max 4 sector x columns per DC in block group");
    group->clear_group();
    for (DWORD i : {2u, 3u, 4u}) group->add_mblock(sector_at(*gen, i), 0);
    EXPECT_INTERNAL_ERROR(group->collect_data(false), "No more than 2 sectors allowed per sector x column in block group");
}

// The flags split a thread's sectors by column, and the switch tells whether the split is in use.
// One column alone, with one or two sectors, needs no split. Two single sectors in different
// columns are the special case: under remapping they keep flags 0 and 0 with the switch on, and
// are marked as an ERAM pair instead.
TEST(BlockGroupCollect, ThresholdAndSectorFlags)
{
    struct CASE {
        std::vector<UINT> cols;
        bool remap;
        std::vector<BYTE> flags;
        bool flag_switch;
    };
    for (const CASE& c : {
             CASE{{3}, false, {0}, false},
             CASE{{3, 4}, false, {0, 1}, true},
             CASE{{3, 3}, false, {0, 0}, false},
             CASE{{3, 3, 4}, false, {0, 0, 1}, true},
             CASE{{3, 3, 4, 4}, false, {0, 0, 1, 1}, true},
             CASE{{3}, true, {0}, false},
             CASE{{3, 4}, true, {0, 0}, true},  // the ERAM pairing flag
             CASE{{3, 3, 4}, true, {0, 0, 1}, true},
             CASE{{3, 3, 4, 4}, true, {0, 0, 1, 1}, true},
         }) {
        // Remapping can be asked for by the 2D flags or by the knob, and both ways must give the
        // same result. The knob pass is left out for the cases without remapping.
        for (bool by_knob : {false, true}) {
            if (by_knob && !c.remap) continue;
            GRID_DIR dir;
            auto gen = columns(c.cols).load(dir);
            gen->get_mgr_param()->layout_variant = 1;
            if (c.remap && !by_knob) gen->get_mgr_param()->flags_2d = 1;
            if (by_knob) cfg_set_value("fbgen_force_cram_phys_thr_remapping", "1");
            auto group = make_group(*gen, "CRAM");
            add_sectors(*gen, *group, "CRAM", static_cast<DWORD>(c.cols.size()));
            group->collect_data(false);
            // Knobs are global, so this one is cleared before the checks; otherwise the next pass
            // would run with remapping forced on.
            cfg_clear_value("fbgen_force_cram_phys_thr_remapping");
            const DWORD n = static_cast<DWORD>(c.cols.size());
            EXPECT_EQ(flags_of(group->thread(0), n), c.flags) << n << " remap " << c.remap;
            EXPECT_EQ(group->sector_flag_switch(), c.flag_switch) << n << " remap " << c.remap;
            EXPECT_EQ(group->thread(0).m_sector_flag_en, c.flag_switch);
            // The pair mark needs all three conditions: exactly two sectors, different columns and
            // remapping. The case {3, 3, 4, 4} has two columns as well but is told apart by its
            // flags.
            EXPECT_EQ(group->thread(0).m_eram_pair, n == 2 && c.cols[0] != c.cols[1] && c.remap ? 1 : 0);
        }
    }
}

// The layout variant alone would turn the four-CNOC flow on; the test mode flag wins over it,
// which the "TK 4CNOC: off" line shows. All three sectors then print flag 0 although their columns
// differ, and the empty second thread still prints its closing line.
TEST(BlockGroupCollect, TestModePrintsFlagsAndLeavesTheFourCnocFlowOff)
{
    GRID_DIR dir;
    auto gen = columns({3, 3, 4}).load(dir);
    gen->get_mgr_param()->layout_variant = 1;
    gen->get_mgr_param()->group_flag_2 = true;
    auto group = make_group(*gen, "CRAM");
    add_sectors(*gen, *group, "CRAM", 3);
    // The whole list of debug lines is compared below, so lines recorded while loading and
    // building the group have to go first.
    msg_clear_recorded();
    group->collect_data(false);
    const auto lines = scratch::debug_lines("FBGEN");
    EXPECT_EQ(lines, (std::vector<std::string>{"Block group collect_data() called with Multithread: off\n",
                                               "Block group collect_data() called with VL Test Mode: on\n",
                                               "Block group collect_data() called with TK 4CNOC: off\n",
                                               "Block group collect_data() called with TK ERAM Interleave: off\n",
                                               "0 ", "0 ", "0 ", "=> DC0\n", "=> DC1\n"}));
    EXPECT_TRUE(group->thread(0).m_sector_flag_en);
}

// Three blocks cannot form pairs, so thread 0 loses its interleaving, while thread 1, which is
// empty, keeps the group's setting. The blocks also keep the order of adding: position 1 holds
// sector 1 and not a sector of the other column, as it would after pairing.
TEST(BlockGroupCollect, OddEramCountTurnsTheThreadsInterleavingOff)
{
    GRID_DIR dir;
    auto gen = columns({3, 3, 4}).load(dir);
    gen->get_mgr_param()->layout_variant = 1;
    auto group = make_group(*gen, "ERAM");
    group->enable_interleaving(true);
    add_sectors(*gen, *group, "ERAM", 3);
    group->collect_data(false);
    EXPECT_FALSE(group->get_thread_interelave_en(0));
    EXPECT_TRUE(group->get_thread_interelave_en(1));
    EXPECT_EQ(flags_of(group->thread(0), 3), (std::vector<BYTE>{0, 0, 1}));
    EXPECT_EQ(group->thread(0).m_DBlocksArray[1], block_at(*gen, 1, "ERAM"));
}

// A lone sector at CNOC position (5, 2) under the 2D flag is marked as single-sector ERAM. The
// mark holds only for a thread with one block, so adding a second sector makes the next collection
// stop.
TEST(BlockGroupCollect, SingleSectorEramFlagAtFiveTwo)
{
    GRID_DIR dir;
    auto gen = columns({5, 4}).load(dir);
    // Sector 0 sits at CNOC (5, 1): move it to (5, 2).
    sector_at(*gen, 0)->set_position(5, 2);
    gen->get_mgr_param()->flags_2d = 1;
    auto group = make_group(*gen, "CRAM");
    add_sectors(*gen, *group, "CRAM", 1);
    group->collect_data(false);
    EXPECT_TRUE(group->single_sector_eram());
    group->add_mblock(sector_at(*gen, 1), 0);
    fill_at(*gen, 1, "CRAM", 2, 4);
    EXPECT_INTERNAL_ERROR(group->collect_data(false), "m_DcThreads[i].m_DBlocksArray.size() == 1");
}

// The type name is not checked when the group is made or a sector is added. The first collection
// is where a name that belongs to no block type is refused.
TEST(BlockGroupCollect, UnknownTypeNameStops)
{
    GRID_DIR dir;
    auto gen = GROUP_SET{}.load(dir);
    auto group = make_group(*gen, "NO_SUCH_BLOCK");
    group->add_mblock(sector(*gen, 0, 0), 0);
    EXPECT_INTERNAL_ERROR(group->collect_data(false), "Invalid block group type name");
}

// ---- partial reconfiguration ------------------------------------------------------

TEST(BlockGroupPr, MergerJoinsAdjacentRangesInTheGroupedFlow)
{
    GRID_DIR dir;
    auto gen = GROUP_SET{}.load(dir);
    gen->get_mgr_param()->layout_variant = 1;
    gen->get_mgr_param()->group_variant = 2;
    fill(*gen, 0, 0, "CRAM", 32, 4);
    auto group = make_group(*gen, "CRAM");
    group->add_mblock(sector(*gen, 0, 0), 0);
    // The first two ranges touch at 3 and 4, the third stands apart. They carry different actions
    // so that the result shows which one survives a merge.
    group->set_sector_frame_range(0, 3, 0, 0, 5, "CRAM", false);
    group->set_sector_frame_range(4, 7, 0, 0, 6, "CRAM", false);
    group->set_sector_frame_range(16, 19, 0, 0, 7, "CRAM", false);
    group->collect_data(false);
    const FBGEN_DC_THREAD& t = group->thread(0);
    // The joined range 0-7 keeps the action of the earlier range, 5, and the action 6 is dropped.
    EXPECT_EQ(t.m_partial_request_frame_info[0], (RANGES{{0, 7 | 5u << 16}, {16, 19 | 7u << 16}}));
    // The request itself stays as given.
    EXPECT_EQ(group->requested_ranges(0, 0).size(), 3u);
    // One row-repeat entry exists per merged range, and the entry for frame 16 comes before the
    // longer one of 8 frames. Code that walks this list must not assume that it follows the start
    // frames.
    ASSERT_EQ(t.m_row_repeat[0].size(), 2u);
    EXPECT_EQ(t.m_row_repeat[0][0].start, 16u);
    EXPECT_EQ(t.m_row_repeat[0][1].length, 8u);
    // Each range costs its frames plus one command slot: (8 + 1) + (4 + 1) = 14. The block has 32
    // frames, so the thread's frame count follows the request here and not the block.
    EXPECT_EQ(t.m_pr_frames, 14u);
    EXPECT_EQ(t.m_DcThreadFrames, 14u);
    // Block bytes plus (ceil(32 / 64) x 8 + 48) per range.
    EXPECT_EQ(group->get_thread_size(0), 128u + 2 * 56u);
}

// In this mode the requests of all positions are joined into one window and rounded out to whole
// rows. Frame 5 lies in row 0 and frame 131 in row 2 (131 / 64 = 2), so the window runs from 0 to
// 3 x 64 - 1 = 191. The spare row at 320 lies above it.
TEST(BlockGroupPr, ModeOneWidensToACommonWindowOfWholeRows)
{
    GRID_DIR dir;
    GROUP_SET set;
    set.brow_frame_size = 64;
    set.cram_spare_rows = {320, 383};  // one spare row of 64 frames, at row 5
    auto gen = set.load(dir);
    gen->get_mgr_param()->group_variant = 1;
    fill(*gen, 0, 0, "CRAM", 200, 1);
    fill(*gen, 1, 0, "CRAM", 200, 1);
    fill(*gen, 0, 1, "CRAM", 200, 1);
    auto group = make_group(*gen, "CRAM");
    group->add_mblock(sector(*gen, 0, 0), 0);
    group->add_mblock(sector(*gen, 1, 0), 0);
    group->add_mblock(sector(*gen, 0, 1), 0);
    group->set_sector_frame_range(5, 7, 0, 0, 3, "CRAM", false);
    group->set_sector_frame_range(130, 131, 0, 1, 4, "CRAM", false);
    group->collect_data(false);
    const FBGEN_DC_THREAD& t = group->thread(0);
    // Both positions get the same window but each keeps its own action. Position 2 made no request
    // and stays empty instead of taking the common window.
    EXPECT_EQ(t.m_partial_request_frame_info[0], (RANGES{{0, 191 | 3u << 16}}));
    EXPECT_EQ(t.m_partial_request_frame_info[1], (RANGES{{0, 191 | 4u << 16}}));
    EXPECT_TRUE(t.m_partial_request_frame_info[2].empty());
    // The bitmap has one bit per frame: 200 frames need 25 bytes, and the 192 frames of the window
    // fill the first 24.
    std::vector<BYTE> bitmap(25, 0);
    std::fill(bitmap.begin(), bitmap.begin() + 24, 0xFF);
    EXPECT_EQ(t.m_frame_bitmap[0], bitmap);
    EXPECT_EQ(t.m_frame_bitmap[2], std::vector<BYTE>(25, 0));
    // The count still covers all frames, 3 blocks x 200, since this mode does not reduce it to the
    // window.
    EXPECT_EQ(t.m_DcThreadFrames, 600u);
}

TEST(BlockGroupPr, EramRowColumnMapsAndChainedRanges)
{
    GRID_DIR dir;
    auto gen = GROUP_SET{}.load(dir);
    gen->get_mgr_param()->group_variant = 2;
    fill(*gen, 0, 0, "ERAM", 16, 2);
    auto group = make_group(*gen, "ERAM");
    group->add_mblock(sector(*gen, 0, 0), 0);
    // The first two ranges are adjacent and become a chain, the third stands alone and ends in the
    // middle of a row.
    group->set_sector_frame_range(0, 1, 0, 0, 1, "ERAM", false);
    group->set_sector_frame_range(2, 3, 0, 0, 2, "ERAM", false);
    group->set_sector_frame_range(10, 12, 0, 0, 3, "ERAM", false);
    group->collect_data(false);
    const FBGEN_DC_THREAD& t = group->thread(0);
    EXPECT_EQ(t.m_eram_cols[0], 2u);
    // The head of the chain is stretched to cover both ranges, 0-3. The second range stays in the
    // map under its own start, with 0x8000 set in its end to mark that an earlier entry already
    // covers it, so code reading an end must take that bit off first.
    EXPECT_EQ(t.m_partial_request_frame_info[0],
              (RANGES{{0, 3 | 1u << 16}, {2, 3 | 0x8000u | 2u << 16}, {10, 12 | 3u << 16}}));
    // The map goes from row to the last requested column, with two frames to a row. Frames 10 and
    // 11 are row 5 with both columns, and frame 12 is row 6 with column 0 alone, hence {6, 0}.
    EXPECT_EQ(t.m_eram_row_col_map[0], (RANGES{{0, 1}, {1, 1}, {5, 1}, {6, 0}}));
    // Frames 0-3 set the low four bits of the first byte. Frames 10, 11 and 12 are bits 2, 3 and 4
    // of the second: 0x04 + 0x08 + 0x10 = 0x1C.
    EXPECT_EQ(t.m_frame_bitmap[0], (std::vector<BYTE>{0x0F, 0x1C}));
    // PR mode 2 outside CRAM: the largest frame count + 1 per block.
    EXPECT_EQ(t.m_DcThreadFrames, 17u);
}

// All positions of a thread must take the same number of slots. Here the longer request sets the
// number and the shorter one is topped up with fillers, which leaves its requested frames as they
// are.
TEST(BlockGroupPr, SparseRangesInTheGroupedFlowGetRowRepeatsAndFillers)
{
    GRID_DIR dir;
    auto gen = columns({3, 4}).load(dir);
    gen->get_mgr_param()->layout_variant = 1;
    gen->get_mgr_param()->group_variant = 2;
    auto group = make_group(*gen, "CRAM");
    add_sectors(*gen, *group, "CRAM", 2, 32);
    for (DWORD start : {0u, 8u, 16u}) group->set_sector_frame_range(start, start + 1, 0, 0, 1, "CRAM", false);
    group->set_sector_frame_range(3, 3, 0, 1, 1, "CRAM", false);
    group->collect_data(false);
    const FBGEN_DC_THREAD& t = group->thread(0);
    // Three ranges of equal length at equal distance, one row of 8 frames apart, fold into one
    // entry of start 0, length 2 and repeat 3. One command then serves all three, so the slots are
    // 1 + 3 x 2 = 7.
    ASSERT_EQ(t.m_row_repeat[0].size(), 1u);
    EXPECT_EQ(t.m_row_repeat[0][0].start, 0u);
    EXPECT_EQ(t.m_row_repeat[0][0].length, 2u);
    EXPECT_EQ(t.m_row_repeat[0][0].repeat, 3u);
    EXPECT_EQ(t.m_pr_frames, 7u);
    // Position 1 needs 1 command + 1 frame = 2 slots and lacks 5. The missing number is kept in
    // the range map itself under a reserved key, offset by 0x7FFF, so code walking that map has to
    // treat this key apart from real ranges.
    EXPECT_EQ(t.m_partial_request_frame_info[1].at(PR_FILLER_KEY), 5u + 0x7FFFu);
    // Slot 0 holds the command, with the repeat count from bit 16 and the first frame below it.
    // The slots after it hold plain frame numbers.
    EXPECT_EQ(t.m_InterleaveMap[0], (RANGES{{0, PR_SPARSE_CMD_FLAG | 3u << 16 | 0},
                                            {1, 0}, {2, 1}, {3, 8}, {4, 9}, {5, 16}, {6, 17}}));
    const DWORD f = PR_SPARSE_FILLER_FLAG;
    EXPECT_EQ(t.m_InterleaveMap[1],
              (RANGES{{0, PR_SPARSE_CMD_FLAG | 1u << 16 | 3}, {1, 3}, {2, f}, {3, f}, {4, f}, {5, f}, {6, f}}));
    // Fillers leave no trace in the bitmap: position 1 has the one bit for frame 3 set and nothing
    // else.
    EXPECT_EQ(t.m_frame_bitmap[0], (std::vector<BYTE>{0x03, 0x03, 0x03, 0x00}));
    EXPECT_EQ(t.m_frame_bitmap[1], (std::vector<BYTE>{0x08, 0x00, 0x00, 0x00}));
    // The thread counts the slots of both positions, fillers included: 2 x 7 = 14.
    EXPECT_EQ(t.m_DcThreadFrames, 14u);
}

// Without the grouped flow there are no fillers. A position that needs more slots gets its range
// stretched to lower frame numbers, so frames that were not requested are sent as well.
TEST(BlockGroupPr, SparseRangesOutsideTheGroupedFlowWidenBackwards)
{
    GRID_DIR dir;
    auto gen = columns({3, 4}).load(dir);
    gen->get_mgr_param()->group_variant = 2;
    auto group = make_group(*gen, "CRAM");
    add_sectors(*gen, *group, "CRAM", 2, 32);
    group->set_sector_frame_range(4, 5, 0, 0, 1, "CRAM", false);
    group->set_sector_frame_range(2, 2, 0, 1, 1, "CRAM", false);
    group->set_sector_frame_range(6, 6, 0, 1, 1, "CRAM", false);
    group->collect_data(false);
    const FBGEN_DC_THREAD& t = group->thread(0);
    // Slots: 2 frames + 1 command; 2 frames + 2 commands + the 1 before.
    EXPECT_EQ(t.m_pr_frames, 5u);
    // Position 0 starts with 3 slots and has to reach 5, so its start moves down by 2, from 4 to
    // 2. One command and the frames 2 to 5 then fill the five slots.
    EXPECT_EQ(t.m_partial_request_frame_info[0], (RANGES{{2, 5 | 1u << 16}}));
    EXPECT_EQ(t.m_InterleaveMap[0], (RANGES{{0, PR_SPARSE_CMD_FLAG | 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}));
    // Position 1 begins with a skip slot, which fills the place before its first command and
    // brings its map to the same five entries as position 0.
    EXPECT_EQ(t.m_InterleaveMap[1], (RANGES{{0, PR_SPARSE_SKIP_FLAG}, {1, PR_SPARSE_CMD_FLAG | 2}, {2, 2},
                                            {3, PR_SPARSE_CMD_FLAG | 6}, {4, 6}}));
}

TEST(BlockGroupPr, EqualiserAndInterleaveStops)
{
    struct RANGE {
        DWORD position, start, end;
    };
    struct CASE {
        std::vector<RANGE> ranges;
        const char* text;
    };
    // Three requests that cannot be evened out or are invalid: a range pushed down too far, one
    // that starts at frame 0 and would have to grow past the last frame, and two ranges of one
    // position that overlap. The overlap is reported at the start of the later range, frame 3.
    for (const CASE& c : {
             CASE{{{0, 4, 5}, {0, 6, 6}, {1, 0, 9}}, "start_bit >= top_frame_range"},
             CASE{{{0, 0, 0}, {1, 0, 31}}, "dummy_frames + end_bit < (m_frames_per_row * m_num_rows)"},
             CASE{{{0, 0, 5}, {0, 3, 4}}, "PR frame ranges of block #0 overlap at frame 3"},
         }) {
        GRID_DIR dir;
        auto gen = columns({3, 4}).load(dir);
        gen->get_mgr_param()->group_variant = 2;
        auto group = make_group(*gen, "CRAM");
        add_sectors(*gen, *group, "CRAM", 2, 32);
        for (const RANGE& r : c.ranges) group->set_sector_frame_range(r.start, r.end, 0, r.position, 0, "CRAM", false);
        EXPECT_INTERNAL_ERROR(group->collect_data(false), c.text);
    }

    // A block without ranges gets [0, d - 1]; with layout 0 the skip slots
    // of earlier commands then leave the maps of unequal size.
    GRID_DIR dir;
    auto gen = columns({3, 4, 5}).load(dir);
    gen->get_mgr_param()->group_variant = 2;
    auto group = make_group(*gen, "CRAM");
    add_sectors(*gen, *group, "CRAM", 3, 32);
    group->set_sector_frame_range(4, 5, 0, 0, 0, "CRAM", false);
    group->set_sector_frame_range(10, 10, 0, 0, 0, "CRAM", false);
    group->set_sector_frame_range(2, 2, 0, 1, 0, "CRAM", false);
    // The size mismatch is printed to standard output and not to the debug log, so the capture has
    // to surround the stop.
    testing::internal::CaptureStdout();
    EXPECT_INTERNAL_ERROR(group->collect_data(false), "size == m_InterleaveMap[i].size()");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "first block size = 5 but block #2 size is 6\n");
    // The evened-out ranges are in the thread although the collection stopped, which shows that
    // this step ran before the maps were compared.
    EXPECT_EQ(group->thread(0).m_partial_request_frame_info[1], (RANGES{{1, 2}}));
    EXPECT_EQ(group->thread(0).m_partial_request_frame_info[2], (RANGES{{0, 1}}));
}

// ---- repeated collection ------------------------------------------------------------

TEST(BlockGroupRerun, EveryCollectionStartsFromTheSameState)
{
    // A collection changes ranges, maps, bitmaps and flags inside the thread, so it must rebuild
    // them from the request each time. If it worked on its own earlier output, the second run
    // would merge or top up ranges twice.
    GRID_DIR dir;
    auto gen = columns({3, 4, 5}).load(dir);
    gen->get_mgr_param()->layout_variant = 1;
    gen->get_mgr_param()->group_variant = 2;
    auto group = make_group(*gen, "CRAM");
    add_sectors(*gen, *group, "CRAM", 2, 32);
    for (DWORD start : {0u, 8u}) group->set_sector_frame_range(start, start + 1, 0, 0, 1, "CRAM", false);
    group->set_sector_frame_range(3, 3, 0, 1, 1, "CRAM", false);

    // Turns the thread's results into strings, one for the totals and one per position, so that
    // two collections can be compared as a whole and a failure prints the part that differs.
    auto snapshot = [&] {
        const FBGEN_DC_THREAD& t = group->thread(0);
        std::vector<std::string> s;
        s.push_back(std::to_string(t.m_size) + " " + std::to_string(t.m_DcThreadFrames) + " " +
                    std::to_string(t.m_pr_frames) + " " + std::to_string(t.m_DBlocksArray.size()));
        for (DWORD p = 0; p < 4; ++p) {
            std::string line;
            for (const auto& [k, v] : t.m_partial_request_frame_info[p]) line += std::to_string(k) + ":" + std::to_string(v) + " ";
            for (const auto& [k, v] : t.m_InterleaveMap[p]) line += std::to_string(k) + "=" + std::to_string(v) + " ";
            for (BYTE b : t.m_frame_bitmap[p]) line += std::to_string(b) + ",";
            line += std::to_string(t.m_row_repeat[p].size()) + " " + std::to_string(t.m_sector_flags[p]);
            s.push_back(line);
        }
        return s;
    };
    group->collect_data(false);
    const auto first = snapshot();
    group->collect_data(false);
    EXPECT_EQ(snapshot(), first);

    // Other meta blocks after clear_group are the ones used.
    group->clear_group();
    fill_at(*gen, 2, "CRAM", 5, 4);
    group->add_mblock(sector_at(*gen, 2), 0);
    // The mode is changed on the manager parameters after the group was made and still takes
    // effect, so the collection reads it anew. The new block has 5 frames x 4 bytes = 20, and the
    // interleave map of the earlier runs must be gone.
    gen->get_mgr_param()->group_variant = 0;
    group->collect_data(false);
    ASSERT_EQ(group->thread(0).m_DBlocksArray.size(), 1u);
    EXPECT_EQ(group->thread(0).m_DBlocksArray[0], block_at(*gen, 2, "CRAM"));
    EXPECT_EQ(group->get_thread_size(0), 20u);
    EXPECT_EQ(group->thread(0).m_DcThreadFrames, 5u);
    EXPECT_TRUE(group->thread(0).m_InterleaveMap[0].empty());
}

// ---- compressed thread streams ---------------------------------------------------

namespace {

// Records the last init's arguments and fails the chosen call once.
struct ZLIB_SPY {
    // The state is static because the hooks are plain functions without an object to keep it in.
    // It is therefore shared between tests, and a failure set in one and not used up would hit the
    // next.
    static inline int args[5] = {};
    static inline int fail_init = 0, fail_deflate = 0, fail_end = 0;
    static int init2(z_stream* s, int level, int method, int bits, int mem, int strategy)
    {
        const int a[5] = {level, method, bits, mem, strategy};
        std::copy(a, a + 5, args);
        // The arguments are recorded before a chosen failure is returned, and the exchange resets
        // the setting, so the call after the failing one goes through to zlib again.
        if (fail_init != 0) return std::exchange(fail_init, 0);
        return deflateInit2(s, level, method, bits, mem, strategy);
    }
    static int deflate_call(z_stream* s, int flush)
    {
        if (fail_deflate != 0) return std::exchange(fail_deflate, 0);
        return deflate(s, flush);
    }
    static int end(z_stream* s)
    {
        // The real deflateEnd() runs first in every case. A pretended failure therefore still
        // releases zlib's memory.
        const int rc = deflateEnd(s);
        if (fail_end != 0) return std::exchange(fail_end, 0);
        return rc;
    }
};

// Installs the spy for the lifetime of the object and puts the former functions back afterwards,
// also when a test leaves early. The table is a member because its address is handed over, so it
// must live as long as it is installed. Copying is ruled out, as a copy's destructor would restore
// the functions a second time.
class ZlibSpy {
public:
    ZlibSpy() { previous = zlib_set_deflate_ops(&ops); }
    ~ZlibSpy() { zlib_set_deflate_ops(previous); }
    ZlibSpy(const ZlibSpy&) = delete;
    ZlibSpy& operator=(const ZlibSpy&) = delete;

private:
    ZLIB_DEFLATE_OPS ops{ZLIB_SPY::init2, ZLIB_SPY::deflate_call, ZLIB_SPY::end};
    const ZLIB_DEFLATE_OPS* previous = nullptr;
};

// Raw inflate (window bits -13) of `size` bytes.
std::vector<BYTE> inflate_raw(const BYTE* data, std::size_t size)
{
    // A negative window size tells zlib to expect neither header nor checksum. The size must match
    // the one used to compress, 13 bits.
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, -13), Z_OK);
    std::vector<BYTE> out;
    BYTE chunk[4096];
    s.next_in = const_cast<BYTE*>(data);
    s.avail_in = static_cast<uInt>(size);
    int rc = Z_OK;
    // Each pass offers a fresh 4096-byte chunk and keeps the part that was written. The loop ends
    // with the stream's last block or with an error; input that is cut short runs out of progress,
    // returns something other than Z_OK and is then caught by the check on rc.
    while (rc == Z_OK) {
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        rc = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - s.avail_out));
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    // No input may be left over, which shows that the compressed data ends exactly where the 8
    // zero bytes begin.
    EXPECT_EQ(s.avail_in, 0u);
    inflateEnd(&s);
    return out;
}

// A thread's compressed data, checked for its 8 trailing zero bytes, inflated.
std::vector<BYTE> inflated_thread(FBGEN_MBLOCK_GROUP& group, DWORD thread, std::vector<BYTE>* raw = nullptr)
{
    const DWORD size = group.get_thread_size(thread);
    EXPECT_GT(size, 8u);
    // The expectation above does not leave the function, and size - 8 would wrap around in
    // unsigned arithmetic, so short data returns here.
    if (size <= 8) return {};
    // Asks for 8 bytes more than the thread holds, so that the byte right after the stream must
    // still have its preset 0xEE.
    std::vector<BYTE> data = thread_data(group, thread, size + 8);
    EXPECT_EQ(data[size], 0xEE);  // nothing read past the stream
    data.resize(size);
    for (DWORD k = size - 8; k < size; ++k) EXPECT_EQ(data[k], 0) << k;
    if (raw != nullptr) *raw = data;
    return inflate_raw(data.data(), size - 8);
}

// A frame header and the frame's data padded to 8 bytes.
void expect_frame(std::vector<BYTE>& out, FBGEN_IBLOCK* block, DWORD frame, DWORD ch, DWORD type, DWORD thr)
{
    const DWORD size = block->get_frame_size(frame);
    // The header gives the length in 4-byte words, rounded up. A frame of 12 bytes has length 3
    // and gets 4 bytes of padding; one of 8 bytes has length 2 and gets none, because the outer
    // remainder turns 8 into 0.
    const auto hdr = comp_header(ch, type, 0, thr, (size + 3) / 4);
    out.insert(out.end(), hdr.begin(), hdr.end());
    append_frame(out, block, frame);
    out.resize(out.size() + (8 - size % 8) % 8, 0);
}

// The standard input of the compression tests. The blocks differ in frame count and size, so the
// stream shows which position a frame came from, and the 12-byte frames need padding while the
// 8-byte ones do not. The compression option is set before the group is made.
std::unique_ptr<FBGEN_MBLOCK_GROUP> two_sector_cram(FBGEN_GEN& gen)
{
    fill(gen, 0, 0, "CRAM", 3, 12);
    fill(gen, 1, 0, "CRAM", 2, 8);
    gen.get_mgr_param()->group_option = true;
    auto group = make_group(gen, "CRAM");
    group->add_mblock(sector(gen, 0, 0), 0);
    group->add_mblock(sector(gen, 1, 0), 0);
    return group;
}

}  // namespace

// Both settings must give the same content after inflating and differ only in how it is packed.
// The spy sees the arguments in the order level, method, window bits, memory level and strategy;
// strategy 4 is zlib's fixed Huffman coding, which the block type below confirms.
TEST(BlockGroupStream, CompressesEachThreadAtLevelNineOrStored)
{
    GRID_DIR dir;
    auto gen = GROUP_SET{}.load(dir);
    ZlibSpy spy;
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored);
        gen->get_mgr_param()->store_uncompressed = stored;
        auto group = two_sector_cram(*gen);
        group->collect_data(false);
        const int expected_args[5] = {stored ? 0 : 9, 8, -13, 8, 4};
        EXPECT_TRUE(std::equal(expected_args, expected_args + 5, ZLIB_SPY::args));

        // Mode 15: the thread's channel and frame type, targets by position.
        const FBGEN_DC_THREAD& t = group->thread(0);
        std::vector<BYTE> expected;
        FBGEN_DBLOCK* a = data_block(*gen, 0, 0, "CRAM");
        FBGEN_DBLOCK* b = data_block(*gen, 1, 0, "CRAM");
        for (DWORD f = 0; f < 3; ++f) expect_frame(expected, a, f, t.m_frame_channel, t.m_frame_type, 0);
        for (DWORD f = 0; f < 2; ++f) expect_frame(expected, b, f, t.m_frame_channel, t.m_frame_type, 1);
        std::vector<BYTE> raw;
        EXPECT_EQ(inflated_thread(*group, 0, &raw), expected);
        ASSERT_FALSE(raw.empty());
        // The lowest bit of a deflate stream marks the last block, and the next two give the block
        // type: 0 for stored, 1 for fixed Huffman codes.
        EXPECT_EQ((raw[0] >> 1) & 3, stored ? 0 : 1);  // first block: stored or fixed Huffman

        // The thread without blocks keeps no data.
        EXPECT_EQ(group->get_thread_size(1), 0u);
        EXPECT_EQ(thread_data(*group, 1, 16), std::vector<BYTE>(32, 0xEE));
    }
    gen->get_mgr_param()->store_uncompressed = false;
}

// A failure in any of the three zlib steps, including the closing one, must stop the collection
// instead of leaving a partial stream. Each pass uses a new group, and the setting is put back to
// 0 in case the call was not reached, so that it cannot leak into the next pass.
TEST(BlockGroupStream, ZlibFailuresStopCollection)
{
    GRID_DIR dir;
    auto gen = GROUP_SET{}.load(dir);
    ZlibSpy spy;
    for (int* which : {&ZLIB_SPY::fail_init, &ZLIB_SPY::fail_deflate, &ZLIB_SPY::fail_end}) {
        auto group = two_sector_cram(*gen);
        *which = Z_STREAM_ERROR;
        EXPECT_INTERNAL_ERROR(group->collect_data(false), "Block group compress() failed");
        *which = 0;
    }
}

// The codebook replaces every byte of the stream before compression, so headers, frame data and
// padding are mapped alike; a padding zero becomes 255. The length does not change, which allows a
// byte-by-byte comparison with a second run without the codebook.
TEST(BlockGroupStream, LiteralCodebookMapsEveryByte)
{
    GRID_DIR dir;
    GROUP_SET set;
    for (UINT k = 0; k < 256; ++k) set.literals.push_back(255 - k);  // table[v] = 255 - v
    auto gen = set.load(dir);
    gen->get_mgr_param()->use_literal_codebook = true;
    auto group = two_sector_cram(*gen);
    group->collect_data(false);
    const std::vector<BYTE> mapped = inflated_thread(*group, 0);

    gen->get_mgr_param()->use_literal_codebook = false;
    auto plain = two_sector_cram(*gen);
    plain->collect_data(false);
    const std::vector<BYTE> unmapped = inflated_thread(*plain, 0);
    ASSERT_EQ(mapped.size(), unmapped.size());
    for (std::size_t k = 0; k < mapped.size(); ++k) ASSERT_EQ(mapped[k], 255 - unmapped[k]) << k;
}

TEST(BlockGroupStream, LiteralTableChecks)
{
    struct CASE {
        std::vector<UINT> values;
        const char* text;
    };
    // The table must hold each byte value exactly once. The three lists miss this in one way each:
    // 255 entries, a 256th entry that repeats 3, and a 256th entry of 256, which does not fit in a
    // byte.
    std::vector<UINT> short_list(255);
    for (UINT k = 0; k < 255; ++k) short_list[k] = k;
    std::vector<UINT> repeated = short_list;
    repeated.push_back(3);
    std::vector<UINT> too_big = short_list;
    too_big.push_back(256);
    // 255 values: the generator's codebook check stops before the table is built.
    const CASE cases[] = {{short_list, "codebook_size >= TK_GZIP_TOLVANE_CODEBOOK_SIZE"},
                          {repeated, "tmp_map.count(byte_val) == 0"},
                          {too_big, "byte_val <= MAXBYTE"}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text);
        GRID_DIR dir;
        GROUP_SET set;
        set.literals = c.values;
        auto gen = set.load(dir);
        gen->get_mgr_param()->use_literal_codebook = true;
        auto group = two_sector_cram(*gen);
        EXPECT_INTERNAL_ERROR(group->collect_data(false), c.text);
    }
}

// A write that does not fit is refused as a whole. After 4 bytes, 9 more would end at 13, so the
// position stays at 4 and no byte is changed; 8 more end exactly at the limit and are accepted.
TEST(BlockGroupStream, BoundedWriterRefusesAWritePastItsLimit)
{
    FBGEN_STREAM_BUFFER out(12);
    out.put_word(0x04030201);
    const BYTE bytes[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_INTERNAL_ERROR(out.put(bytes, 9), "Memory Corruption: data_to_compress_size (12) < offset (13)");
    EXPECT_EQ(out.used(), 4u);
    for (std::size_t k = 4; k < 12; ++k) EXPECT_EQ(out.data()[k], 0);
    out.put(bytes, 8);
    EXPECT_EQ(out.used(), 12u);
    EXPECT_INTERNAL_ERROR(out.put_word(1), "Memory Corruption: data_to_compress_size (12) < offset (16)");
}

// Stream mode 0 picks channel and target by the frame's place in its block and the block's place
// in the thread, unlike mode 15, which uses the thread's channel throughout. Three frames in the
// first block are enough to show a first, a middle and a last one.
TEST(BlockGroupStream, PlainModeChannelRules)
{
    GRID_DIR dir;
    auto gen = GROUP_SET{}.load(dir);
    gen->get_mgr_param()->stream_mode = 0;
    auto group = two_sector_cram(*gen);
    group->collect_data(false);
    gen->get_mgr_param()->stream_mode = 15;

    const DWORD type = group->thread(0).m_frame_type;
    FBGEN_DBLOCK* a = data_block(*gen, 0, 0, "CRAM");
    FBGEN_DBLOCK* b = data_block(*gen, 1, 0, "CRAM");
    std::vector<BYTE> expected;
    // A delay is a bare header of type 3. The field that holds the length of a data frame holds
    // the delay count here, and no data follows.
    auto delay = [&](DWORD ch, DWORD thr, DWORD count) {
        const auto hdr = comp_header(ch, 3, 0, thr, count);
        expected.insert(expected.end(), hdr.begin(), hdr.end());
    };
    // Position 0: frame 0 on channel 3, frame 1 on channel 2, frames 1 and 2
    // after a delay on target 1.
    expect_frame(expected, a, 0, 3, type, 0);
    delay(0, 1, 1024);
    expect_frame(expected, a, 1, 2, type, 0);
    delay(0, 1, 1024);
    expect_frame(expected, a, 2, 0, type, 0);
    // Position 1: channel 1, target 0, a delay of 4 before its first frame.
    delay(0, 0, 4);
    expect_frame(expected, b, 0, 1, type, 0);
    expect_frame(expected, b, 1, 1, type, 0);
    EXPECT_EQ(inflated_thread(*group, 0), expected);
}

// ---- stream content ------------------------------------------------------------------

namespace {

// The raw stream a test expects, built from the fixture's header layout.
struct RAW {
    std::vector<BYTE> bytes;
    // The S4 bit put into the headers that frame() and delay() add. A test that needs it must set
    // it before adding anything, since headers already written are not changed.
    DWORD s4 = 0;

    void header(DWORD ch, DWORD type, DWORD s4_flag, DWORD thr, DWORD len, DWORD ext = 0)
    {
        const auto hdr = comp_header(ch, type, s4_flag, thr, len, ext);
        bytes.insert(bytes.end(), hdr.begin(), hdr.end());
    }
    // (ch, 3, s4, thr, count)
    void delay(DWORD ch, DWORD thr, DWORD count) { header(ch, 3, s4, thr, count); }
    void frame(FBGEN_IBLOCK* block, DWORD f, DWORD ch, DWORD type, DWORD thr, DWORD ext = 0)
    {
        header(ch, type, s4, thr, (block->get_frame_size(f) + 3) / 4, ext);
        append_frame(bytes, block, f);
        pad();
    }
    void words(std::initializer_list<DWORD> values)
    {
        // Words go out with the lowest byte first: 4115 = 0x1013 becomes 13 10 00 00.
        for (DWORD v : values)
            for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<BYTE>(v >> (8 * k)));
    }
    void zeros(std::size_t n) { bytes.resize(bytes.size() + n, 0); }
    // Pads to the next multiple of 8 measured over the whole stream, so nothing is added when the
    // stream already ends on one.
    void pad() { zeros((8 - bytes.size() % 8) % 8); }
};

// Every block kind of the stream rules, in every sector.
const std::vector<UINT> k_stream_kinds{NPCF_BLOCK_BBUS,      NPCF_BLOCK_IO_CSR,   NPCF_BLOCK_IO_BBUS,
                                       NPCF_BLOCK_AIB_CSR,   NPCF_BLOCK_UIB_BBUS, NPCF_BLOCK_UIB_MMR,
                                       NPCF_BLOCK_IO_VAMM,   NPCF_BLOCK_HVIO_BBUS, NPCF_BLOCK_XCVR_AVMM,
                                       NPCF_BLOCK_AVMM2,     NPCF_BLOCK_BRAM,     NPCF_BLOCK_XCVR,
                                       NPCF_BLOCK_XCVR56};

// A loaded set with the stream kinds; `k` numbers the sectors x + y * 2.
struct STREAM_ENV {
    // The order of these members matters at the end: they are destroyed from last to first, so the
    // group goes before the generator it was made from, and the directory goes last.
    GRID_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
    std::unique_ptr<FBGEN_MBLOCK_GROUP> group;

    explicit STREAM_ENV(GROUP_SET set = {})
    {
        set.extra_blocks = k_stream_kinds;
        gen = set.load(dir);
        gen->get_mgr_param()->group_option = true;
    }
    FBGEN_MGR_PARAM& param() { return *gen->get_mgr_param(); }
    FBGEN_DBLOCK* block(DWORD k, UINT type)
    {
        return dynamic_cast<FBGEN_DBLOCK*>(grid_fixture::sector_gen(sector(*gen, k % 2, k / 2))->get_block(type, false));
    }
    // Gives sector k's block `count` frames of `size` bytes.
    FBGEN_DBLOCK* fill_block(DWORD k, UINT type, DWORD count, DWORD size = 4)
    {
        FBGEN_DBLOCK* b = block(k, type);
        EXPECT_NE(b, nullptr) << type;
        // The expectation above only records the failure, so the null block has to be caught here
        // before it is used.
        if (b == nullptr) return nullptr;
        // Old frames are removed first, so a block can be filled again with another count or size
        // in the same test.
        b->clear_frames();
        for (DWORD f = 0; f < count; ++f) b->add_frame(make_frame(k, type, f, size));
        return b;
    }
    // A group of `type` over the given blocks of thread 0.
    FBGEN_MBLOCK_GROUP& make(const std::string& type, const std::vector<FBGEN_DBLOCK*>& blocks)
    {
        // Replaces the former group, so a reference returned by an earlier call must not be used
        // after this one. The blocks are added directly and not through their sectors.
        group = make_group(*gen, type);
        for (FBGEN_DBLOCK* b : blocks) group->add_dblock(b, 0);
        return *group;
    }
    std::vector<BYTE> stream()
    {
        // Collects first, so parameters and knobs must still be set as the expected stream assumes
        // when this is called.
        group->collect_data(false);
        return inflated_thread(*group, 0);
    }
};

// One row of the stream table. run() prepares env.group and writes the expected bytes to raw but
// does not collect the main group; the test does that afterwards, while the knobs set by run() are
// still in force.
struct STREAM_CASE {
    const char* name;
    UINT device_type;
    // Sets up the group and the expected stream.
    void (*run)(STREAM_ENV& env, RAW& raw);
};

void two_of(STREAM_ENV& env, RAW& raw, UINT type, const char* group_type, DWORD ch0, DWORD thr0, DWORD ch1,
            DWORD thr1)
{
    FBGEN_DBLOCK* a = env.fill_block(0, type, 2);
    FBGEN_DBLOCK* b = env.fill_block(1, type, 2);
    env.make(group_type, {a, b});
    for (DWORD f = 0; f < 2; ++f) raw.frame(a, f, ch0, 0, thr0);
    for (DWORD f = 0; f < 2; ++f) raw.frame(b, f, ch1, 0, thr1);
}

// Firmware-frame classes over two CRAM blocks of 3 and 2 frames.
void mode_case(STREAM_ENV& env, RAW& raw, int mode)
{
    // The three modes differ in the first block alone: which channel its first, middle and last
    // frames use and which delays stand between them. The second block comes last in the thread
    // and goes out on channel 1 without delays in each mode.
    env.param().stream_mode = mode;
    FBGEN_DBLOCK* a = env.fill_block(0, NPCF_BLOCK_CRAM, 3);
    FBGEN_DBLOCK* b = env.fill_block(1, NPCF_BLOCK_CRAM, 2);
    env.make("CRAM", {a, b});
    if (mode == 3) {  // class A
        raw.frame(a, 0, 2, 1, 0);
        raw.delay(0, 1, 1024);
        raw.frame(a, 1, 2, 1, 0);
        raw.delay(0, 1, 4048);
        raw.delay(0, 1, 1024);
        raw.frame(a, 2, 2, 1, 0);
        raw.delay(0, 1, 1000);
        raw.delay(0, 0, 4);
    } else if (mode == 4) {  // classes A and B
        raw.frame(a, 0, 0, 1, 0);
        raw.delay(0, 1, 4048);
        raw.frame(a, 1, 0, 1, 0);
        raw.delay(0, 1, 4048);
        raw.frame(a, 2, 2, 1, 0);
    } else {  // classes A, B and C
        raw.frame(a, 0, 0, 1, 0);
        raw.delay(0, 1, 4048);
        raw.frame(a, 1, 0, 1, 0);
        raw.delay(0, 1, 1024);
        raw.delay(0, 0, 4);
        raw.frame(a, 2, 0, 1, 0);
    }
    for (DWORD f = 0; f < 2; ++f) raw.frame(b, f, 1, 1, 0);
}

// Stream mode 14 or XCVR_AVMM: two delays after every frame.
void cssm_case(STREAM_ENV& env, RAW& raw, UINT type, const char* group_type, DWORD frame_type, DWORD second)
{
    FBGEN_DBLOCK* a = env.fill_block(0, type, 2);
    env.make(group_type, {a});
    for (DWORD f = 0; f < 2; ++f) {
        // The two delays also follow the last frame of the block. The second one is a parameter
        // because its length differs: 15360 in stream mode 14, and the knob's value for XCVR_AVMM.
        raw.frame(a, f, 0, frame_type, 0);
        raw.delay(0, 1, 1024);
        raw.delay(0, 0, second);
    }
}

// AVMM2: a plain frame, a wait frame and a paired wait frame.
void avmm2_case(STREAM_ENV& env, RAW& raw, const char* variant, const char* knob, bool on)
{
    FBGEN_DBLOCK* a = env.fill_block(0, NPCF_BLOCK_AVMM2, 3);
    a->set_druvel_variant(variant);
    // Frame 0 stays plain, frames 1 and 2 are command frames, and frame 2 also waits for the
    // interrupt. Both command frames go out on channel 2.
    a->get_frame_at(1)->m_command = 1;
    a->get_frame_at(2)->m_command = 1;
    a->get_frame_at(2)->m_interrupt_wait = 1;
    // The knob is touched only to turn the wait off, so the cases with it on also check that on is
    // the default. The test loop clears it again.
    if (!on) cfg_set_value(knob, "0");
    env.make("AVMM2", {a});
    raw.frame(a, 0, 0, 0, 0);
    // With the wait on, the long delay of 15360 appears once, after the interrupt-wait frame, and
    // short delays of 1024 stand elsewhere. With it off, the long delay follows each frame.
    if (on) {
        raw.delay(0, 1, 1024);  // the no-operation delay
        raw.frame(a, 1, 2, 0, 0);
        raw.delay(0, 1, 1024);
        raw.frame(a, 2, 2, 0, 0);
        raw.delay(0, 1, 1024);
        raw.delay(0, 0, 15360);
    } else {
        raw.delay(0, 1, 15360);
        raw.frame(a, 1, 2, 0, 0);
        raw.delay(0, 1, 15360);
        raw.frame(a, 2, 2, 0, 0);
        raw.delay(0, 1, 15360);
    }
}

const STREAM_CASE k_stream_cases[] = {
    {"targets with sector flags", NPCF_DEVICE_VL5,
     [](STREAM_ENV& env, RAW& raw) {
         // Four-CNOC flow: the second sector (another column) is flagged.
         env.param().layout_variant = 1;
         FBGEN_DBLOCK* a = env.fill_block(0, NPCF_BLOCK_CRAM, 2);
         FBGEN_DBLOCK* b = env.fill_block(1, NPCF_BLOCK_CRAM, 2);
         // Built by hand instead of with make(), because the flags depend on the sectors' columns
         // and the sectors have to be added as such. The flag shows as target 2 on the frames of
         // the second sector.
         env.group = make_group(*env.gen, "CRAM");
         env.group->add_mblock(sector(*env.gen, 0, 0), 0);
         env.group->add_mblock(sector(*env.gen, 1, 0), 0);
         for (DWORD f = 0; f < 2; ++f) raw.frame(a, f, 0, 1, 0);
         for (DWORD f = 0; f < 2; ++f) raw.frame(b, f, 0, 1, 2);
     }},
    {"class A", NPCF_DEVICE_VL5, [](STREAM_ENV& env, RAW& raw) { mode_case(env, raw, 3); }},
    {"classes A and B", NPCF_DEVICE_VL5, [](STREAM_ENV& env, RAW& raw) { mode_case(env, raw, 4); }},
    {"classes A, B and C", NPCF_DEVICE_VL5, [](STREAM_ENV& env, RAW& raw) { mode_case(env, raw, 6); }},
    {"BBUS", NPCF_DEVICE_VL5,
     [](STREAM_ENV& env, RAW& raw) {
         FBGEN_DBLOCK* a = env.fill_block(0, NPCF_BLOCK_BBUS, 2);
         FBGEN_DBLOCK* b = env.fill_block(1, NPCF_BLOCK_BBUS, 2);
         env.make("BBUS", {a, b});
         // Channels by stream frame index AND (n - 1); the last position
         // ends each frame with a delay and a channel-16 header.
         raw.frame(a, 0, 0, 0, 0);
         raw.frame(a, 1, 1, 0, 0);
         // The stream index runs on from the first block, so these two frames have index 2 and 3.
         // With n = 2 the mask is 1, which gives channels 0 and 1.
         for (DWORD f = 0; f < 2; ++f) {
             raw.frame(b, f, f, 0, 0);
             raw.delay(0, 1, 100);
             raw.header(16, 3, 0, 0, 4);
         }
     }},
    {"REGSCAN", NPCF_DEVICE_VL5,
     [](STREAM_ENV& env, RAW& raw) { two_of(env, raw, NPCF_BLOCK_REGSCAN, "REGSCAN", 0, 0, 1, 0); }},
    {"IO_VAMM frame 248", NPCF_DEVICE_VL5,
     [](STREAM_ENV& env, RAW& raw) {
         // The 250 frames go one past frame 248, so the return to channel 0 at frame 249 shows
         // that the rule picks that one frame and not the end of the block.
         FBGEN_DBLOCK* a = env.fill_block(0, NPCF_BLOCK_IO_VAMM, 250);
         env.make("IO_VAMM", {a});
         for (DWORD f = 0; f < 250; ++f) raw.frame(a, f, f == 248 ? 1 : 0, 0, 0);
     }},
    {"HVIO_BBUS last frame", NPCF_DEVICE_VL5,
     [](STREAM_ENV& env, RAW& raw) {
         FBGEN_DBLOCK* a = env.fill_block(0, NPCF_BLOCK_HVIO_BBUS, 3);
         env.make("HVIO_BBUS", {a});
         for (DWORD f = 0; f < 3; ++f) raw.frame(a, f, f == 2 ? 1 : 0, 0, 0);
     }},
    {"IO_CSR, IO_BBUS, AIB_CSR, UIB_BBUS and UIB_MMR delays", NPCF_DEVICE_VL5,
     [](STREAM_ENV& env, RAW& raw) {
         cfg_set_value("fbgen_uibmmr_dly", "77");
         // Each entry gives the channel, target and count of the delay that follows a frame. The
         // last kind takes its count from the knob set above, the others use fixed ones.
         const std::pair<UINT, std::vector<DWORD>> kinds[] = {{NPCF_BLOCK_IO_CSR, {0, 0, 200}},
                                                              {NPCF_BLOCK_IO_BBUS, {0, 0, 200}},
                                                              {NPCF_BLOCK_AIB_CSR, {0, 1, 1000}},
                                                              {NPCF_BLOCK_UIB_BBUS, {0, 0, 1024}},
                                                              {NPCF_BLOCK_UIB_MMR, {0, 0, 77}}};
         // One block per group: the last kind's group is the one checked;
         // the others are built and checked here.
         for (const auto& [type, d] : kinds) {
             FBGEN_DBLOCK* a = env.fill_block(0, type, 2);
             env.make("OTHER", {a});
             RAW one;
             for (DWORD f = 0; f < 2; ++f) {
                 one.frame(a, f, 0, 0, 0);
                 one.delay(d[0], d[1], d[2]);
             }
             // The caller collects whatever group was made last, so the final kind must stay
             // uncollected here and hand its expected bytes over.
             if (type == NPCF_BLOCK_UIB_MMR) {
                 raw = one;
             } else {
                 EXPECT_EQ(env.stream(), one.bytes) << type;
             }
         }
     }},
    {"ERAM at die type 62", NPCF_DEVICE_VL7,
     [](STREAM_ENV& env, RAW& raw) {
         FBGEN_DBLOCK* a = env.fill_block(0, NPCF_BLOCK_ERAM, 2);
         env.make("ERAM", {a});
         // On this device each ERAM frame is followed by a delay, which the plain ERAM stream of
         // the other device type does not have in the case below.
         for (DWORD f = 0; f < 2; ++f) {
             raw.frame(a, f, 0, 2, 0);
             raw.delay(0, 1, 100);
         }
     }},
    {"ERAM in the grouped flow, one block interleaved", NPCF_DEVICE_VL5,
     [](STREAM_ENV& env, RAW& raw) {
         env.param().layout_variant = 1;
         FBGEN_DBLOCK* a = env.fill_block(0, NPCF_BLOCK_ERAM, 4);
         env.make("ERAM", {a}).enable_interleaving(true);
         // Two columns; extension = column + 5 - 8 / 2; the last column on channel 1.
         for (DWORD f = 0; f < 4; ++f) raw.frame(a, f, f % 2, 2, 0, f % 2 + 1);
     }},
    {"stream mode 14", NPCF_DEVICE_VL5,
     [](STREAM_ENV& env, RAW& raw) {
         env.param().stream_mode = 14;
         cssm_case(env, raw, NPCF_BLOCK_CRAM, "CRAM", 1, 15360);
     }},
    {"XCVR_AVMM", NPCF_DEVICE_VL5,
     [](STREAM_ENV& env, RAW& raw) {
         cfg_set_value("fbgen_cssm_avmm_delay_size", "99");
         cssm_case(env, raw, NPCF_BLOCK_XCVR_AVMM, "XCVR_AVMM", 0, 99);
     }},
    {"AVMM2 15780", NPCF_DEVICE_VL5,
     [](STREAM_ENV& env, RAW& raw) { avmm2_case(env, raw, "15780", "fbgen_enable_luf_avmm2_interrupt_wait", true); }},
    {"AVMM2 15780, knob off", NPCF_DEVICE_VL5,
     [](STREAM_ENV& env, RAW& raw) { avmm2_case(env, raw, "15780", "fbgen_enable_luf_avmm2_interrupt_wait", false); }},
    {"AVMM2 15770", NPCF_DEVICE_VL5,
     [](STREAM_ENV& env, RAW& raw) { avmm2_case(env, raw, "15770", "fbgen_enable_moz_avmm2_interrupt_wait", true); }},
    {"AVMM2 15770, knob off", NPCF_DEVICE_VL5,
     [](STREAM_ENV& env, RAW& raw) { avmm2_case(env, raw, "15770", "fbgen_enable_moz_avmm2_interrupt_wait", false); }},
    {"S4 flag", NPCF_DEVICE_VL5,
     [](STREAM_ENV& env, RAW& raw) {
         env.param().s4_mode = 0;
         env.param().s4_4bit = true;
         env.param().flags_2d = 8;
         FBGEN_DBLOCK* a = env.fill_block(0, NPCF_BLOCK_CRAM, 2, 12);
         env.make("CRAM", {a});
         // Has to come before the frames, as the bit is copied into each header when it is
         // written.
         raw.s4 = 1;
         for (DWORD f = 0; f < 2; ++f) raw.frame(a, f, 0, 1, 0);
     }},
};

}  // namespace

TEST(BlockGroupStream, StreamContentByBlockKindAndPosition)
{
    for (const STREAM_CASE& c : k_stream_cases) {
        SCOPED_TRACE(c.name);
        GROUP_SET set;
        set.device_type = c.device_type;
        // Every case gets its own generator, so parameters changed by one cannot reach the next.
        // Knobs are global and survive the environment, which is why they are cleared by hand at
        // the end of the pass.
        STREAM_ENV env(set);
        RAW raw;
        c.run(env, raw);
        EXPECT_EQ(env.stream(), raw.bytes);
        for (const char* knob : {"fbgen_uibmmr_dly", "fbgen_cssm_avmm_delay_size",
                                 "fbgen_enable_luf_avmm2_interrupt_wait", "fbgen_enable_moz_avmm2_interrupt_wait"})
            cfg_clear_value(knob);
    }
}

// ---- user data ------------------------------------------------------------------------

namespace {

// A user-data block of 4 frames of 6 bytes with the given chunks.
FBGEN_DBLOCK* user_block(STREAM_ENV& env, UINT type, const std::vector<CHUNK_INFO>& chunks)
{
    // A chunk is given as its first frame and its number of frames, so {0, 2}, {2, 1}, {3, 1}
    // divides the four frames into 0-1, 2 and 3. The 6-byte frames make the padding after address
    // and data visible.
    FBGEN_DBLOCK* b = env.fill_block(0, type, 4, 6);
    for (const CHUNK_INFO& c : chunks) b->add_chunk(c);
    return b;
}

// The BRAM or XCVR preamble and the load command of `chunks` chunks, with
// the default delays.
void preamble(RAW& raw, DWORD preamble_opcode, DWORD load_opcode, DWORD chunks)
{
    // The first command is one word long and is followed by a zero word that fills it up to 8
    // bytes. The load command needs no filling, as opcode and chunk count make up two words.
    raw.header(0, 0, 0, 0, 1);
    raw.words({preamble_opcode, 0});
    raw.delay(1, 0, 200);
    raw.delay(0, 0, 2);
    raw.header(0, 0, 0, 0, 2);
    raw.words({load_opcode, chunks});
    raw.delay(1, 0, 4096);
}

// A chunk frame: header, address and data padded together to 8 bytes.
void chunk_frame(RAW& raw, FBGEN_IBLOCK* block, DWORD f, bool last, DWORD address)
{
    // The length covers the address word as well: 6 bytes of data + 4 of address = 10, rounded up
    // to 3 words, which is (6 + 7) / 4. The last frame of a chunk goes out on channel 3 and the
    // others on channel 2.
    raw.header(last ? 3 : 2, 0, 0, 0, (block->get_frame_size(f) + 7) / 4);
    raw.words({address});
    append_frame(raw.bytes, block, f);
    raw.pad();
}

}  // namespace

TEST(BlockGroupStream, UserDataPreambleAndChunks)
{
    STREAM_ENV env;
    // BRAM, three chunks: bases 0, 0x3800, 0; a chunk delay between chunks.
    FBGEN_DBLOCK* bram = user_block(env, NPCF_BLOCK_BRAM, {{0, 2}, {2, 1}, {3, 1}});
    env.make("BRAM", {bram});
    RAW raw;
    preamble(raw, 0xA014, 0xA012, 3);
    chunk_frame(raw, bram, 0, false, 0);
    // Inside a chunk the address moves on by 2048 per frame, starting from the chunk's base. The
    // bases alternate between chunks.
    chunk_frame(raw, bram, 1, true, 2048);
    raw.delay(1, 0, 10000);
    chunk_frame(raw, bram, 2, true, 0x3800);
    raw.delay(1, 0, 10000);
    chunk_frame(raw, bram, 3, true, 0);
    // After the last chunk a short closing delay takes the place of the chunk delay.
    raw.delay(0, 0, 2);
    EXPECT_EQ(env.stream(), raw.bytes);
    EXPECT_EQ(env.group->thread(0).m_fw_chunk, 1);

    // XCVR: its preamble and load opcodes; a chunk delay of 40000 in pieces.
    cfg_set_value("fbgen_usr_xcvr_chunk_dly", "40000");
    FBGEN_DBLOCK* xcvr = user_block(env, NPCF_BLOCK_XCVR, {{0, 1}, {1, 1}});
    env.make("XCVR", {xcvr});
    raw = RAW{};
    preamble(raw, 0xA018, 0xA016, 2);
    chunk_frame(raw, xcvr, 0, true, 0);
    // One header carries a count of at most 16383, so a longer delay is split: 16383 + 16383 +
    // 7234 = 40000.
    for (DWORD piece : {16383u, 16383u, 7234u}) raw.delay(1, 0, piece);
    chunk_frame(raw, xcvr, 1, true, 0x3800);
    raw.delay(0, 0, 2);
    EXPECT_EQ(env.stream(), raw.bytes);
    cfg_clear_value("fbgen_usr_xcvr_chunk_dly");
    // Three chunks left this at 1 and two leave it at 0, so it is set anew for each collection and
    // does not run on from the group before.
    EXPECT_EQ(env.group->thread(0).m_fw_chunk, 0);

    // XCVR56 has no chunk delay; two blocks are refused.
    env.make("XCVR56", {user_block(env, NPCF_BLOCK_XCVR56, {{0, 1}, {1, 1}})});
    EXPECT_INTERNAL_ERROR(env.group->collect_data(false), "Unsupported GH NPCF Block Type");
    FBGEN_DBLOCK* other = env.fill_block(1, NPCF_BLOCK_BRAM, 1);
    other->add_chunk({0, 1});
    env.make("BRAM", {user_block(env, NPCF_BLOCK_BRAM, {{0, 1}}), other});
    EXPECT_INTERNAL_ERROR(env.group->collect_data(false), "blk_count == 1");
}

// ---- partial reconfiguration inside the stream ----------------------------------------

TEST(BlockGroupStream, SparseCramCommandsAndFillersInTheGroupedFlow)
{
    // The device-name rule: the filler delay is the LSM parameter on devices
    // named wv* or tkm*, 181 on others; the knob overrides both.
    const struct {
        const char* device;
        const char* knob;
        DWORD filler;
    } cases[] = {{"vl5", nullptr, 181}, {"wv7", nullptr, 333}, {"tkm3", nullptr, 333}, {"vl5", "55", 55}};
    // The loaded family and device are the same in each pass and the name alone is changed, so the
    // name is what selects 333 instead of 181. The last case sets the knob as well, and its value
    // wins.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        GRID_DIR dir;
        GROUP_SET set = columns({3, 4});
        set.lsm_delay_write = 333;
        auto gen = set.load(dir);
        gen->set_device_name(c.device);
        if (c.knob != nullptr) cfg_set_value("fbgen_pr_interframe_delay_size_single", c.knob);
        gen->get_mgr_param()->layout_variant = 1;
        gen->get_mgr_param()->group_variant = 2;
        gen->get_mgr_param()->group_option = true;
        auto group = make_group(*gen, "CRAM");
        add_sectors(*gen, *group, "CRAM", 2, 32);
        for (DWORD start : {0u, 8u, 16u}) group->set_sector_frame_range(start, start + 1, 0, 0, 1, "CRAM", false);
        group->set_sector_frame_range(3, 3, 0, 1, 1, "CRAM", false);
        group->collect_data(false);
        cfg_clear_value("fbgen_pr_interframe_delay_size_single");

        // Position 0: one command for 3 rows of 2 frames, then the frames.
        FBGEN_DBLOCK* a = block_at(*gen, 0, "CRAM");
        FBGEN_DBLOCK* b = block_at(*gen, 1, "CRAM");
        RAW raw;
        // The command's words follow the row repeat: the second holds the start frame from bit 8
        // and the frame total from bit 16, here 0 and 3 x 2 = 6; the third holds the repeat 3 from
        // bit 8 and the length 2 with 0x4000 set from bit 16. The length field counts three words;
        // the fourth, zero, fills up to 16 bytes.
        raw.header(2, 0, 0, 0, 3);
        raw.words({4115, 1 | 0 << 8 | 6 << 16, 1 | 3 << 8 | (2 | 0x4000) << 16, 0});
        raw.delay(0, 0, 500);
        for (DWORD f : {0u, 1u, 8u, 9u, 16u, 17u}) raw.frame(a, f, 0, 1, 0);
        // Position 1 (flagged, target 2): a command, its frame, five fillers.
        raw.header(2, 0, 0, 2, 3);
        raw.words({4115, 1 | 3 << 8 | 1 << 16, 1 | 1 << 8 | (1 | 0x4000) << 16, 0});
        raw.delay(0, 2, 500);
        raw.frame(b, 3, 0, 1, 2);
        // Seven slots less the command and its one frame leave five, and each filler slot is sent
        // as a delay, so both positions take the same number of steps.
        for (int k = 0; k < 5; ++k) raw.delay(0, 2, c.filler);
        EXPECT_EQ(inflated_thread(*group, 0), raw.bytes);
    }
}

TEST(BlockGroupStream, SparseCramCommandsOutsideTheGroupedFlow)
{
    GRID_DIR dir;
    auto gen = columns({3, 4}).load(dir);
    gen->get_mgr_param()->group_variant = 2;
    gen->get_mgr_param()->group_option = true;
    auto group = make_group(*gen, "CRAM");
    add_sectors(*gen, *group, "CRAM", 2, 32);
    group->set_sector_frame_range(4, 5, 0, 0, 1, "CRAM", false);
    group->set_sector_frame_range(2, 2, 0, 1, 1, "CRAM", false);
    group->set_sector_frame_range(6, 6, 0, 1, 1, "CRAM", false);
    group->collect_data(false);

    FBGEN_DBLOCK* a = block_at(*gen, 0, "CRAM");
    FBGEN_DBLOCK* b = block_at(*gen, 1, "CRAM");
    RAW raw;
    // Position 0: the range widened to [2, 5].
    raw.header(2, 0, 0, 0, 3);
    // Start 2 and 4 frames, the widened range and not the requested 4-5. The repeat field stays 0,
    // as rows are not folded outside the grouped flow, and the delay after a command is 1280
    // instead of 500.
    raw.words({4115, 1 | 2 << 8 | 4 << 16, 1 | (4 | 0x4000) << 16, 0});
    raw.delay(0, 0, 1280);
    for (DWORD f = 2; f <= 5; ++f) raw.frame(a, f, 0, 1, 0);
    // Position 1 skips slot 0; its second command is led by a DRAS-sized
    // empty frame (32 bits: one word, 8 bytes) and a delay.
    raw.header(2, 0, 0, 1, 3);
    raw.words({4115, 1 | 2 << 8 | 1 << 16, 1 | (1 | 0x4000) << 16, 0});
    raw.delay(0, 1, 1280);
    raw.frame(b, 2, 0, 1, 1);
    raw.header(1, 0, 0, 1, 1);
    // The empty frame's length says one word, but 8 bytes are sent because data is padded to that
    // size.
    raw.zeros(8);
    raw.delay(0, 1, 1280);
    raw.header(2, 0, 0, 1, 3);
    raw.words({4115, 1 | 6 << 8 | 1 << 16, 1 | (1 | 0x4000) << 16, 0});
    raw.delay(0, 1, 1280);
    raw.frame(b, 6, 0, 1, 1);
    EXPECT_EQ(inflated_thread(*group, 0), raw.bytes);
}

namespace {

// A compressed group of one sector's `type` block with `frames` frames of
// `size` bytes in the given PR mode and layout variant.
struct ONE_SECTOR_PR {
    ONE_SECTOR_PR(int pr_mode, const std::string& type, DWORD frames, DWORD size, int layout = 0)
        : gen(GROUP_SET{}.load(dir))
    {
        // The parameters are set before the group is made, and the one block is filled before its
        // sector is added. Requests are left to the test, which must make them before collecting.
        gen->get_mgr_param()->group_variant = pr_mode;
        gen->get_mgr_param()->layout_variant = layout;
        gen->get_mgr_param()->group_option = true;
        fill(*gen, 0, 0, type, frames, size);
        group = make_group(*gen, type);
        group->add_mblock(sector(*gen, 0, 0), 0);
        block = data_block(*gen, 0, 0, type);
    }
    // Has to stand before gen: members are initialised in the order they are declared, and gen is
    // loaded from this directory.
    GRID_DIR dir;
    std::unique_ptr<FBGEN_GEN> gen;
    std::unique_ptr<FBGEN_MBLOCK_GROUP> group;
    FBGEN_DBLOCK* block = nullptr;
};

}  // namespace

TEST(BlockGroupStream, FramesOutsideTheRequestedRowsAreNotSent)
{
    // (Row 3: the descriptor's S4 start row must not be the spare row, 2.)
    ONE_SECTOR_PR pr(1, "CRAM", 40, 4);
    pr.group->set_sector_frame_range(25, 26, 0, 0, 1, "CRAM", false);
    pr.group->collect_data(false);
    RAW raw;
    // The request 25-26 lies in row 3 and is widened to the whole row, frames 24-31. The other 32
    // of the block's 40 frames leave nothing in the stream, not even a header.
    for (DWORD f = 24; f < 32; ++f) raw.frame(pr.block, f, 0, 1, 0);
    EXPECT_EQ(inflated_thread(*pr.group, 0), raw.bytes);
}

TEST(BlockGroupStream, EramRangeCommandsAndColumns)
{
    ONE_SECTOR_PR pr(2, "ERAM", 16, 2);
    pr.group->set_sector_frame_range(0, 1, 0, 0, 1, "ERAM", false);
    pr.group->set_sector_frame_range(2, 3, 0, 0, 2, "ERAM", false);  // chained to the first
    pr.group->set_sector_frame_range(10, 12, 0, 0, 3, "ERAM", false);
    pr.group->collect_data(false);

    // Two columns a row. Outside the grouped flow the frame type is 0, the
    // channel the column (+3 on a row's last requested column) mod 4 and
    // the target bit 2 of that value.
    FBGEN_DBLOCK* a = pr.block;
    RAW raw;
    raw.header(3, 0, 0, 1, 3);
    // The second word holds the first row + 1 and, from bit 16, the number of rows. The chain 0-3
    // covers rows 0 and 1, giving 1 and 2; frames 10-12 cover rows 5 and 6, giving 6 and 2. One
    // command serves both chained ranges.
    raw.words({4116, 1 | 2 << 16, 0, 0});
    raw.delay(1, 0, 256);
    // Column 1 is the last one requested in its row, so its value is 1 + 3 = 4, which gives
    // channel 0 and target 1. Frame 12 is column 0 and also the last one requested in its row: 0 +
    // 3 = 3 gives channel 3 and target 0.
    raw.frame(a, 0, 0, 0, 0);
    raw.frame(a, 1, 0, 0, 1);
    raw.frame(a, 2, 0, 0, 0);
    raw.frame(a, 3, 0, 0, 1);
    raw.delay(1, 0, 256);
    raw.header(3, 0, 0, 1, 3);
    raw.words({4116, 6 | 2 << 16, 0, 0});
    raw.delay(1, 0, 256);
    raw.frame(a, 10, 0, 0, 0);
    raw.frame(a, 11, 0, 0, 1);
    raw.frame(a, 12, 3, 0, 0);
    EXPECT_EQ(inflated_thread(*pr.group, 0), raw.bytes);

    // The grouped flow, PR mode 1: the window of whole rows [0, 7], the
    // command on the block's target, data frames of type ERAM with the
    // extension field, the last column of each row on channel 1.
    ONE_SECTOR_PR grouped(1, "ERAM", 16, 2, 1);
    grouped.group->set_sector_frame_range(2, 3, 0, 0, 1, "ERAM", false);
    grouped.group->collect_data(false);
    raw = RAW{};
    raw.header(3, 0, 0, 0, 3);
    // Row 0 plus one, and four rows of two frames for the window 0-7, although two frames were
    // requested.
    raw.words({4116, 1 | 4 << 16, 0, 0});
    raw.delay(1, 0, 256);
    for (DWORD f = 0; f < 8; ++f) raw.frame(grouped.block, f, f % 2, 2, 0, f % 2 + 1);
    EXPECT_EQ(inflated_thread(*grouped.group, 0), raw.bytes);
}

// ---- LSM-delay suffix and literals -----------------------------------------------------

TEST(BlockGroupStream, LsmDelaySuffixByDieTypeThenFamily)
{
    const struct {
        UINT family, device;
        const char* suffix;
    } cases[] = {{NPCF_FAMILY_VARLO, NPCF_DEVICE_VL5, "_vl5"},     {NPCF_FAMILY_VARLO, NPCF_DEVICE_VL_FAKE, "_vl"},
                 {NPCF_FAMILY_VARLO, NPCF_DEVICE_VL7, "_vl"},      {NPCF_FAMILY_TESKAR, NPCF_DEVICE_TK8, "_tk"},
                 {NPCF_FAMILY_GHELT, NPCF_DEVICE_GHD, "_gh"},      {NPCF_FAMILY_BRENIC, NPCF_DEVICE_BRENIC3, nullptr}};
    for (const auto& c : cases) {
        GRID_DIR dir;
        NPCF_BUILDER f;
        // The smallest family and device that load: one header block and the few values it needs.
        // The suffix depends on the family and device numbers alone, so no group is built.
        f.family(c.family, 32);
        f.static_block(NPCF_BLOCK_CNOC_HEADER, 1);
        NPCF_BUILDER d;
        d.device(c.family, c.device);
        d.parameter(NPCF_PARAMETER_ENABLE_FBGEN, NPCF_BLOCK_CNOC_HEADER, {1});
        d.uint_arg(NPCF_ARGUMENT_DRA_BIT_INFO, NPCF_BLOCK_CNOC_HEADER, 1, {0});
        std::unique_ptr<FBGEN_GEN> gen(new FBGEN_GEN());
        gen->set_family_pcf(dir.write("family.ddb", f));
        gen->set_device_pcf(dir.write("device.ddb", d));
        ASSERT_EQ(gen->process_pcfs(false, false, false, nullptr, 0), FBGEN_NO_ERROR);
        // VL5 has a suffix of its own, while the other two VL devices fall back to their family's.
        // A family with neither stops and names both the family and the device in the message.
        if (c.suffix != nullptr) {
            EXPECT_EQ(fbgen_group_lsm_suffix(gen.get()), c.suffix);
        } else {
            EXPECT_INTERNAL_ERROR(fbgen_group_lsm_suffix(gen.get()), "lsm_delay not found for family: BRENIC, device: BRENIC3");
        }
    }
}

TEST(BlockGroupStream, LiteralTableOfTheWrongSize)
{
    GRID_DIR dir;
    GROUP_SET set;
    // The codebook itself is complete, so its own size check passes, and the stop comes from the
    // plain table, which is one value short.
    for (UINT k = 0; k < 256; ++k) set.literals.push_back(k);
    for (UINT k = 0; k < 255; ++k) set.plain_literals.push_back(k);
    auto gen = set.load(dir);
    gen->get_mgr_param()->use_literal_codebook = true;
    auto group = two_sector_cram(*gen);
    EXPECT_INTERNAL_ERROR(group->collect_data(false), "Unsupported literals size (255) != 256");
}

TEST(BlockGroupStream, BlocksWithTwoDEnginesSendTheirTwoDSegments)
{
    // Four rows of 8 frames with IPs of 6, 2, 6 and 12 bytes, twice that
    // under the sectors' two-bit S4 (52 bytes a frame); the first IP of
    // row 0 is zero in every frame, so the engine drops it there.
    GRID_DIR dir;
    GROUP_SET set;
    // The sizes add up to 6 + 2 + 6 + 12 = 26 bytes, doubled to the 52 used for each frame. The
    // first of them takes 6 x 2 = 12 bytes, which is the part set to zero below for the 8 frames
    // of row 0.
    set.ip_info = {0, 7, 1, 2};
    auto gen = set.load(dir);
    FBGEN_DBLOCK* cram = data_block(*gen, 0, 0, "CRAM");
    cram->clear_frames();
    for (DWORD f = 0; f < 32; ++f) {
        FBGEN_FRAME* frame = make_frame(0, NPCF_BLOCK_CRAM, f, 52);
        if (f < 8) std::memset(frame->get_segment(FBGEN_SEGMENT_DATA)->m_data, 0, 12);
        cram->add_frame(frame);
    }
    auto* engine = new FBGEN_VL_2D_ENGINE(cram, true);
    cram->set_2d_engine(engine);
    // The engine has to be attached, then hash the block, then build its prediction map before the
    // group is collected, as the collection uses the result to decide which segments to send.
    engine->hash_block_ips();
    engine->build_prediction_map();
    gen->get_mgr_param()->group_option = true;
    gen->get_mgr_param()->flags_2d = 8;
    auto group = make_group(*gen, "CRAM");
    group->add_mblock(sector(*gen, 0, 0), 0);
    group->collect_data(false);

    const FBGEN_DC_THREAD& t = group->thread(0);
    std::vector<BYTE> expected;
    for (DWORD f = 0; f < 32; ++f) {
        // The header still gives the full length of 52 / 4 = 13 words for the frames of row 0,
        // although only 40 of their bytes follow. No padding is added after the segments either,
        // so the stream cannot be split into frames by the length field alone.
        const auto hdr = comp_header(t.m_frame_channel, t.m_frame_type, 0, 0, 52 / 4);
        expected.insert(expected.end(), hdr.begin(), hdr.end());
        std::vector<BYTE> data(52);
        cram->get_frame_data(f, data.data());
        expected.insert(expected.end(), data.begin() + (f < 8 ? 12 : 0), data.end());
    }
    EXPECT_EQ(inflated_thread(*group, 0), expected);
    EXPECT_EQ(group->get_2d_setup_size(0), 64u + 8 + 32);
    gen->get_mgr_param()->flags_2d = 0;
}
