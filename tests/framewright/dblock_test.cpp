// The dynamic block: its frame list and accessors, the by-name argument and
// parameter queries, processing through its frame manager and the
// deferred-processing flag.
#include "common/test_support.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "gen_fixture.h"
#include "progdata/progdata.h"

#include <gtest/gtest.h>

#include <vector>

using namespace gen_fixture;

namespace {

// A frame with one data segment holding `bytes`.
FBGEN_FRAME* data_frame(std::vector<BYTE> bytes)
{
    // The vector parameter dies when this function returns and the segment is given only a raw
    // pointer, so the bytes are first moved to a heap array. Handing over bytes.data() would leave
    // the frame with a dangling pointer.
    auto* data = new BYTE[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), data);
    auto* frame = new FBGEN_FRAME();
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, DWORD(bytes.size()), data));
    return frame;
}

// A free-standing block of the generator with a frame type.
std::unique_ptr<FBGEN_DBLOCK> block_of(FBGEN_GEN& gen, NPCF_FRAME_TYPE frame_type, DWORD data_words = 0)
{
    // The block points to the generator but is not fetched from it by name, so a test can pick a
    // frame type freely. The caller must keep the generator alive as long as the block. data_words
    // matters only where a test checks a size derived from it.
    std::unique_ptr<FBGEN_DBLOCK> block(new FBGEN_DBLOCK(NPCF_BLOCK_CRAM, &gen));
    auto* info = new FRAME_INFO();
    info->frame_type = frame_type;
    info->data_words = data_words;
    block->set_frame_info(info);
    return block;
}

}  // namespace

// A frame goes in so that `following` frames remain behind it, giving position = count -
// following. The cases share one growing block: 2 - 0 = 2, then 3 - 3 = 0, then 4 - 2 = 2. With 5
// frames present, 6 cannot follow and the call is refused. Reordering the cases changes the
// expected positions.
TEST(DBlock, InsertFrameAtEndCountsFromTheBack)
{
    auto gen = classic();
    auto block = block_of(*gen, NPCF_FRAME_TK_ESRAM_BBUS);
    block->add_frame(data_frame({1}));
    block->add_frame(data_frame({2}));
    const struct {
        DWORD following;
        bool inserted;
        DWORD position;
    } cases[] = {{0, true, 2}, {3, true, 0}, {2, true, 2}, {6, false, 0}};
    BYTE tag = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.following);
        const DWORD before = block->get_number_of_frames();
        FBGEN_FRAME* frame = data_frame({tag});
        EXPECT_EQ(block->insert_frame_at_end(frame, c.following), c.inserted);
        if (!c.inserted) {
            // A refused frame still belongs to the caller, so it is deleted here. An accepted one
            // must not be, because the block's list holds it from then on.
            delete frame;
            EXPECT_EQ(block->get_number_of_frames(), before);
            continue;
        }
        EXPECT_EQ(block->get_number_of_frames(), before + 1);
        EXPECT_EQ(block->get_frame_at(c.position), frame);
        ++tag;
    }
}

// Frame 0 has a single three-byte data segment, while frame 1 has a one-byte header ahead of two
// data bytes. Both are three bytes long, which separates the calls that count the whole frame from
// those that count only its data segment.
TEST(DBlock, FrameAccessorsAndOutOfRangeIndexes)
{
    auto gen = classic();
    auto block = block_of(*gen, NPCF_FRAME_TK_ESRAM_BBUS, 2);
    block->add_frame(data_frame({0x11, 0x22, 0x33}));
    auto* two = new FBGEN_FRAME();
    two->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_HEADER, 1, true));
    two->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, 2, false));
    block->add_frame(two);

    EXPECT_EQ(block->get_frame_size(0), 3u);
    EXPECT_EQ(block->get_frame_size(1), 3u);
    // An index past the last frame is answered with a size of 0 by the size and copy calls and
    // with a null pointer by the pointer call. None of them stops with an internal error.
    EXPECT_EQ(block->get_frame_size(2), 0u);
    EXPECT_EQ(block->get_block_size(), 6u);
    BYTE all[6] = {};
    block->read_block_data(all);
    // Frames are read back to back in list order, headers included: three bytes of frame 0, then
    // the 0x00 header and the two 0xFF data bytes of frame 1.
    EXPECT_EQ(std::vector<BYTE>(all, all + 6), (std::vector<BYTE>{0x11, 0x22, 0x33, 0x00, 0xFF, 0xFF}));
    BYTE one[3] = {};
    EXPECT_EQ(block->get_frame_data(1, one), 3u);
    EXPECT_EQ(block->get_frame_data(2, one), 0u);
    EXPECT_EQ(block->get_frame_data_ptr(0)[1], 0x22);
    EXPECT_EQ(block->get_frame_data_ptr(1)[0], 0x00);  // the first segment: the header
    EXPECT_EQ(block->get_frame_data_ptr(2), nullptr);

    BYTE value = 0;
    // Offsets here start at the data segment and skip the header. Offset 1 is therefore the last
    // data byte of frame 1, although it is byte 2 of the frame as a whole.
    EXPECT_TRUE(block->get_frame_single_byte(1, 1, value));
    EXPECT_EQ(value, 0xFF);
    EXPECT_FALSE(block->get_frame_single_byte(1, 2, value));  // beyond the data segment
    EXPECT_FALSE(block->get_frame_single_byte(2, 0, value));
    EXPECT_TRUE(block->update_frame_data(0, 2, 0x44));
    EXPECT_FALSE(block->update_frame_data(0, 3, 0x44));
    EXPECT_FALSE(block->update_frame_data(1, 2, 0x44));  // inside the frame, past its data segment
    EXPECT_FALSE(block->update_frame_data(2, 0, 0x44));
    EXPECT_EQ(block->get_frame_data_ptr(0)[2], 0x44);

    // Offset 4 is byte 1 of frame 1; the frame bytes are width x data words / 8.
    int frame_bytes = 0;
    block->invert_byte_data(4, frame_bytes);
    // The block is 32 bits wide and was made with 2 data words, so 32 x 2 / 8 = 8. This number
    // does not come from the three bytes the frame really holds.
    EXPECT_EQ(frame_bytes, 8);
    EXPECT_TRUE(block->get_frame_single_byte(1, 1, value));
    EXPECT_EQ(value, 0x00);
    // Offset 5 less the three bytes of frame 0 is byte 2 of frame 1. The frame is long enough for
    // that, but its data segment has only bytes 0 and 1, so the inner read fails and the call
    // stops.
    EXPECT_INTERNAL_ERROR(block->invert_byte_data(5, frame_bytes),
                          "get_frame_single_byte(frame_index, offset_in_frame, value)");

    block->clear_frames();
    EXPECT_EQ(block->get_number_of_frames(), 0u);
    // With the list empty, frame 0 has size 0, and the search for the frame holding the offset
    // stops on that.
    EXPECT_INTERNAL_ERROR(block->invert_byte_data(0, frame_bytes), "frame_size > 0");
}

TEST(DBlock, UserDataAndSettingsAreKept)
{
    auto gen = classic();
    auto block = block_of(*gen, NPCF_FRAME_TK_ESRAM_BBUS);
    BYTE data[2] = {1, 2};
    BYTE second[1] = {3};
    block->set_data(static_cast<FBGEN_BLOCK_DATA_TYPE>(4), data, 12, second);
    // The getters give back the very pointers that were passed in, so the block refers to the
    // caller's arrays. They must stay alive for as long as the block may use them.
    EXPECT_EQ(block->get_user_data(static_cast<FBGEN_BLOCK_DATA_TYPE>(4)), data);
    EXPECT_EQ(block->get_user_second_data(static_cast<FBGEN_BLOCK_DATA_TYPE>(4)), second);
    EXPECT_EQ(block->get_user_data_size(static_cast<FBGEN_BLOCK_DATA_TYPE>(4)), 12u);
    EXPECT_EQ(block->get_user_data(static_cast<FBGEN_BLOCK_DATA_TYPE>(0)), nullptr);
    // A slot beyond the table is refused, never written past it.
    EXPECT_INTERNAL_ERROR(block->set_data(FBGEN_BLOCK_DATA_COUNT, data, 1, nullptr),
                          "static_cast<DWORD>(type) < FBGEN_BLOCK_DATA_COUNT");
    // Cast to DWORD, -1 becomes 0xFFFFFFFF, so the one unsigned comparison catches negative slots
    // as well as those past the end.
    EXPECT_INTERNAL_ERROR(block->get_user_data(static_cast<FBGEN_BLOCK_DATA_TYPE>(-1)),
                          "static_cast<DWORD>(type) < FBGEN_BLOCK_DATA_COUNT");
    block->set_data_from_file(static_cast<FBGEN_BLOCK_DATA_TYPE>(9), "a.hex");
    // A second file for the same slot is added after the first and does not replace it.
    block->set_data_from_file(static_cast<FBGEN_BLOCK_DATA_TYPE>(9), "b.hex");
    EXPECT_EQ(block->get_user_datafile(), (std::vector<std::string>{"a.hex", "b.hex"}));
    block->set_druvel_variant("pcie");
    EXPECT_EQ(block->get_druvel_variant(), "pcie");
    block->add_chunk({2, 5});
    ASSERT_EQ(block->get_chunks().size(), 1u);
    EXPECT_EQ(block->get_chunks()[0].frame_num, 5u);

    DWORD sizes[3] = {4, 5, 6};
    block->set_custom_frame_sizes(sizes, 3);
    // Changing the caller's array after the call shows that the sizes were copied: entry 0 must
    // still read 4.
    sizes[0] = 9;
    EXPECT_TRUE(block->is_custom());
    EXPECT_EQ(block->num_custom_frames(), 3u);
    EXPECT_EQ(block->custom_frame_sizes()[0], 4u);
    block->set_custom_frame_sizes(sizes, 0);
    EXPECT_FALSE(block->is_custom());
    // The block is made custom again first, so that the null pointer on the next line has
    // something to clear. A zero count and a null array each end the custom state.
    block->set_custom_frame_sizes(sizes, 2);
    block->set_custom_frame_sizes(nullptr, 2);
    EXPECT_FALSE(block->is_custom());
    EXPECT_EQ(block->num_custom_frames(), 0u);
}

TEST(DBlock, ArgumentsByName)
{
    auto gen = classic();
    FBGEN_DBLOCK* pad = dblock(*gen, "DYN_OB_PAD");
    EXPECT_EQ(pad->get_arg_size("CRAM_SPARE_ROWS"), 2u);
    EXPECT_EQ(pad->get_arg_width("CRAM_SPARE_ROWS"), 2u);
    EXPECT_EQ(pad->get_arg_value("CRAM_SPARE_ROWS", 0, 1), 31u);
    // A name that is known but absent from this block has size and width 0. A name that is not
    // known at all stops with an internal error, as the end of the test checks.
    EXPECT_EQ(pad->get_arg_size("SOF_TO_RBF_MAP"), 0u);  // another block's
    EXPECT_EQ(pad->get_arg_width("SOF_TO_RBF_MAP"), 0u);
    FBGEN_DBLOCK* post = dblock(*gen, "POSTAMBLE");
    EXPECT_EQ(post->get_arg_size("RBF_TO_SOF_MAP"), 64u);
    EXPECT_EQ(post->get_arg_value("RBF_TO_SOF_MAP", 0, 63), 0u);

    // Reading a value is stricter than asking for its size. The argument has one index with two
    // values, so only offsets 0 and 1 at index 0 can be read.
    EXPECT_INTERNAL_ERROR(pad->get_arg_value("CRAM_SPARE_ROWS", 1, 0),
                          "Invalid PCF argument access (CRAM_SPARE_ROWS): Index 1 (max size 1), Offset 0 (max size 2)");
    EXPECT_INTERNAL_ERROR(pad->get_arg_value("CRAM_SPARE_ROWS", 0, 2),
                          "Invalid PCF argument access (CRAM_SPARE_ROWS): Index 0 (max size 1), Offset 2 (max size 2)");
    // The argument is not on this block, so both limits are 0 and even index 0, offset 0 is out of
    // range.
    EXPECT_INTERNAL_ERROR(pad->get_arg_value("SOF_TO_RBF_MAP", 0, 0),
                          "Invalid PCF argument access (SOF_TO_RBF_MAP): Index 0 (max size 0), Offset 0 (max size 0)");
    EXPECT_INTERNAL_ERROR(pad->get_arg_size("NO_SUCH_ARG"), "Unrecognized argument name");
    EXPECT_INTERNAL_ERROR(pad->get_arg_width("NO_SUCH_ARG"), "Unrecognized argument name");
    EXPECT_INTERNAL_ERROR(pad->get_arg_value("NO_SUCH_ARG", 0, 0), "Unrecognized argument name");
}

TEST(DBlock, ParametersByName)
{
    auto gen = classic();
    FBGEN_DBLOCK* pad = dblock(*gen, "DYN_OB_PAD");
    EXPECT_EQ(pad->get_param_size("ENABLE_FBGEN"), 1u);
    // The type of the second argument selects the query: a DWORD is the position of a value, a
    // string is the name of one.
    EXPECT_EQ(pad->get_param_value("ENABLE_FBGEN", DWORD(0)), 1u);
    EXPECT_EQ(pad->get_param_value("CRAM_RBF_PADDING", std::string("PAD")), 2u);
    // An unmatched name yields 0 as long as the parameter has values. If the parameter is empty on
    // this block, as CFF_BITS is below, the same kind of lookup stops.
    EXPECT_EQ(pad->get_param_value("CRAM_RBF_PADDING", std::string("OTHER")), 0u);
    EXPECT_EQ(pad->get_param_size("CFF_BITS"), 0u);
    FBGEN_DBLOCK* post = dblock(*gen, "POSTAMBLE");
    EXPECT_EQ(post->get_param_size("CFF_BITS"), 4u);
    EXPECT_EQ(post->get_param_value("CFF_BITS", DWORD(1)), 16u);
    EXPECT_EQ(post->get_param_value("CFF_BITS", DWORD(3)), 0u);  // within the count, no value there

    EXPECT_INTERNAL_ERROR(pad->get_param_value("ENABLE_FBGEN", DWORD(1)),
                          "Parameter ENABLE_FBGEN (4) index (1) out of range (1)");
    EXPECT_INTERNAL_ERROR(pad->get_param_value("CFF_BITS", std::string()),
                          "Paramter CFF_BITS size is 0 but user expected non-empty return value with name ()");
    EXPECT_INTERNAL_ERROR(pad->get_param_size("NO_SUCH_PARAM"), "Unrecognized parameter name");
    EXPECT_INTERNAL_ERROR(pad->get_param_value("NO_SUCH_PARAM", DWORD(0)), "Unrecognized parameter name");
    EXPECT_INTERNAL_ERROR(pad->get_param_value("NO_SUCH_PARAM", std::string("x")), "Unrecognized parameter name");
}

TEST(DBlock, DeferredProcessingMarksTheBlock)
{
    auto gen = classic();
    FBGEN_DBLOCK* pad = dblock(*gen, "DYN_OB_PAD");
    ASSERT_TRUE(pad->process(false));
    // process(false) does the work but leaves the flag clear, so each such call builds the frames
    // anew. The extra frames added in this test serve as a probe: they vanish when the work is
    // done and survive when it is skipped.
    EXPECT_FALSE(pad->is_processed());
    pad->add_frame(data_frame({1}));
    ASSERT_TRUE(pad->process(false));  // processes again: the extra frame is gone
    EXPECT_EQ(pad->get_number_of_frames(), 1u);

    ASSERT_TRUE(pad->process(true));
    EXPECT_TRUE(pad->is_processed());
    pad->add_frame(data_frame({1}));
    EXPECT_TRUE(pad->process(true));  // done already: no work
    EXPECT_EQ(pad->get_number_of_frames(), 2u);
    // Clearing the flag is what lets a deferred run work again. Without it the count would stay at
    // 2.
    pad->reset_process();
    EXPECT_TRUE(pad->process(true));
    EXPECT_EQ(pad->get_number_of_frames(), 1u);
}

TEST(DBlock, FailedDeferredRunIsNotMarkedDone)
{
    // The classic ERAM manager refuses an image of the wrong length.
    auto gen = classic();
    FBGEN_DBLOCK* block = dblock(*gen, "ERAM");
    static BYTE short_image[8] = {};
    block->set_data(FBGEN_BLOCK_DATA_ERAM, short_image, 64, nullptr);
    EXPECT_FALSE(block->process(true));
    // Only a successful run sets the flag. Were it set here, the next process(true) would return
    // early with success and hide the failure.
    EXPECT_FALSE(block->is_processed());
    EXPECT_FALSE(block->process(true));  // tried again, fails again
    EXPECT_EQ(block->get_number_of_frames(), 0u);
}

TEST(DBlock, SkippedBlockSucceedsAndKeepsItsFrames)
{
    auto gen = classic();
    FBGEN_DBLOCK* pad = dblock(*gen, "DYN_OB_PAD");
    pad->add_frame(data_frame({1, 2}));
    pad->add_frame(data_frame({3}));
    gen->skip_block_processing("DYN_OB_PAD");
    // Skipping counts as success and leaves the frame list alone. An ordinary process(false) on
    // this block would have replaced the two added frames by one.
    EXPECT_TRUE(pad->process(false));
    EXPECT_EQ(pad->get_number_of_frames(), 2u);
    EXPECT_EQ(pad->get_block_size(), 3u);
}

TEST(DBlock, FrameTypesOutsideTheCatalogueAreRefused)
{
    auto gen = classic();
    for (NPCF_FRAME_TYPE type : {NPCF_FRAME_DUMMY3, NPCF_FRAME_MAX}) {
        SCOPED_TRACE(type);
        auto block = block_of(*gen, type);
        EXPECT_INTERNAL_ERROR(block->init_frame_mgr(), "Unsupported Dynamic Block");
        // process() needs a manager too, so it ends in the same refusal even when init_frame_mgr()
        // was not called first.
        EXPECT_INTERNAL_ERROR(block->process(false), "Unsupported Dynamic Block");
    }
    std::unique_ptr<FBGEN_DBLOCK> bare(new FBGEN_DBLOCK(NPCF_BLOCK_CRAM, gen.get()));
    // Without frame info the type reads as NPCF_FRAME_MAX, which sends a bare block down the same
    // refusal path as the loop above.
    EXPECT_EQ(bare->frame_type(), NPCF_FRAME_MAX);
    EXPECT_INTERNAL_ERROR(bare->process(false), "Unsupported Dynamic Block");
    EXPECT_INTERNAL_ERROR(FBGEN_DBLOCK(NPCF_BLOCK_CRAM, nullptr), "parent != nullptr");
}

TEST(DBlock, FactoryMakesABareBlockOfTheGenerator)
{
    auto gen = classic();
    // The generator is declared before the block, so the block is destroyed first and never
    // outlives the parent it points to.
    std::unique_ptr<FBGEN_DBLOCK> block(fbgen_get_block_factory()->create_dblock(NPCF_BLOCK_XCVR, gen.get()));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->block_type(), UINT(NPCF_BLOCK_XCVR));
    EXPECT_EQ(block->get_gen(), gen.get());
    EXPECT_EQ(block->config_width(), 32u);
    EXPECT_EQ(block->frame_info(), nullptr);
    EXPECT_EQ(block->frame_mgr(), nullptr);
    // The configuration object exists from the start, merely empty, whereas frame info and manager
    // stay null until they are set up. Parameters and arguments can thus be added to a fresh
    // block.
    EXPECT_EQ(block->block_config()->number_of_params(), 0u);
    EXPECT_EQ(block->block_config()->number_of_args(), 0u);
    EXPECT_EQ(block->get_number_of_frames(), 0u);
    EXPECT_FALSE(block->is_custom());
}

TEST(DBlock, ManagerForwardsWithoutAManager)
{
    auto gen = classic();
    auto block = block_of(*gen, NPCF_FRAME_VL_EXT_FILE);
    EXPECT_EQ(block->get_number_of_potential_frames(), 0u);
    EXPECT_EQ(block->get_user_data_lfsr(1, 2, 3, 4), 0u);
    // With no manager to forward to, these two calls change nothing, and the null check after them
    // shows that they do not create one either. Only dump_expected_data insists on a manager.
    block->overwrite_frame_count(5);
    block->register_2d_engine();
    EXPECT_EQ(block->frame_mgr(), nullptr);
    EXPECT_INTERNAL_ERROR(block->dump_expected_data("x.img"), "m_frame_mgr != nullptr");
}

TEST(DBlock, FrameTwoDimensionalSegments)
{
    auto gen = classic();
    // POSTAMBLE has no BROW_FRAME_SIZE argument; give a block one.
    NPCF_ARG brow;
    brow.arg_type = NPCF_ARGUMENT_BROW_FRAME_SIZE;
    brow.width = 1;
    // Two frames share a row, so the row is the frame index divided by 2: frames 0 and 1 use row
    // 0, frame 2 uses row 1.
    brow.uint_data = {2};
    auto block = block_of(*gen, NPCF_FRAME_TK_ESRAM_BBUS);
    // Only the address of `brow` is passed. It is declared ahead of the block and so outlives it.
    block->block_config()->add_arg(&brow);
    block->add_frame(data_frame({0, 1, 2, 3, 4, 5, 6, 7}));
    block->add_frame(data_frame({10, 11, 12, 13, 14, 15, 16, 17}));
    block->add_frame(data_frame({20, 21, 22, 23, 24, 25, 26, 27}));
    EXPECT_EQ(block->get_frame_2d_segments(0, nullptr), 0u);  // no 2D engine

    // Row 0: bytes 1-2 and 5-7; row 1: bytes 0-3.
    const std::vector<DWORD> segs = {0x0000FFFF, 1 << 16 | 3, 5 << 16 | 8, 0x0001FFFF, 0 << 16 | 4};
    BYTE out[16] = {};
    // A word with 0xFFFF in its low half opens the row named in its high half. The words after it
    // hold a start in the high half and an exclusive end in the low half. For frame 1, row 0 gives
    // 1-3 and 5-8, which is 2 + 3 = 5 bytes. The row 1 marker ends the list.
    EXPECT_EQ(block->copy_2d_segments(segs, 1, out), 5u);
    EXPECT_EQ(std::vector<BYTE>(out, out + 5), (std::vector<BYTE>{11, 12, 15, 16, 17}));
    EXPECT_EQ(block->copy_2d_segments(segs, 2, out), 4u);
    EXPECT_EQ(std::vector<BYTE>(out, out + 4), (std::vector<BYTE>{20, 21, 22, 23}));

    // Frame 2 belongs to row 1, but the list has a marker for row 0 only, so the search runs to
    // the end and stops.
    EXPECT_INTERNAL_ERROR(block->copy_2d_segments({0x0000FFFF}, 2, out), "it != two_d_segs.end()");
    // The end is exclusive, so 8 would be the largest one allowed for a data segment of 8 bytes.
    EXPECT_INTERNAL_ERROR(block->copy_2d_segments({0x0000FFFF, 4 << 16 | 9}, 0, out),
                          "2D segment 4-9 of frame 0 lies outside its data segment of 8 bytes");
    EXPECT_INTERNAL_ERROR(block->copy_2d_segments({0x0000FFFF, 6 << 16 | 2}, 0, out),
                          "2D segment 6-2 of frame 0 runs backwards");
}
