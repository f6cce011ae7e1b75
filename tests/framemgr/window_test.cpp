// The UIB MMR, IO VAMM and IO AHB managers: fixed windows of the user data
// in frames of F bytes (IO VAMM's first window in frames of 1024), the two
// IO managers' frames led by the bus address; the windows checked against
// the data's length, F above 0, and the frame counters of the last run.
#include "framewright/framemgr/fbgen_vl_ioahb_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_iovamm_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_uibmmr_frame_mgr.h"
#include "framemgr/periphery_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace periphery_fixture;

// A frame of the IO managers: bus address (segment 0) and data (segment 1).
struct ADDRESSED {
    DWORD address;
    Bytes data;
};

ADDRESSED addressed(FBGEN_DBLOCK& block, DWORD index)
{
    const mgr_fixture::FRAME_VIEW f = mgr_fixture::view_frame(block, index);
    EXPECT_EQ(f.segments.size(), 2u);
    EXPECT_EQ(f.segments.at(0).id, 0);
    EXPECT_EQ(f.segments.at(0).bytes.size(), 4u);
    return ADDRESSED{f.word(0), f.segment(1)};
}

std::string short_text(std::uint64_t bytes, std::uint64_t end)
{
    return "The user data of " + std::to_string(bytes) + " bytes ends before the window end " + std::to_string(end);
}

}  // namespace

TEST(WindowMgrs, UserDataMustBeWholeWords)
{
    GRID grid;
    struct SLOT {
        FBGEN_DBLOCK* block;
        FBGEN_BLOCK_DATA_TYPE slot;
    };
    for (const SLOT& s : {SLOT{grid.uib(), FBGEN_BLOCK_DATA_UIB_MMR}, SLOT{grid.io("IO_VAMM"), FBGEN_BLOCK_DATA_IO_VAMM},
                          SLOT{grid.io("IO_AHB"), FBGEN_BLOCK_DATA_IO_AHB}}) {
        SCOPED_TRACE(s.slot);
        // No data: no frames.
        EXPECT_TRUE(s.block->process(false));
        EXPECT_EQ(s.block->get_number_of_frames(), 0u);
        EXPECT_EQ(s.block->get_number_of_potential_frames(), 0u);
        grid.image(s.block, s.slot, 8, 33);
        EXPECT_INTERNAL_ERROR(s.block->process(false), "User data is not DWORD aligned");
    }
}

// Eight frames of F bytes from 0x2C000 + c x 4096; the counter counts the
// frames of the last run; an image that ends inside the last window is
// refused before any frame.
TEST(WindowMgrs, UibMmrChannels)
{
    GRID grid;  // F = 64
    FBGEN_DBLOCK* block = grid.uib();
    ASSERT_NE(dynamic_cast<FBGEN_VL_UIBMMR_FRAME_MGR*>(block->frame_mgr()), nullptr);
    const std::size_t need = 0x2C000 + 7 * 4096 + 64;
    const Bytes& data = grid.image(block, FBGEN_BLOCK_DATA_UIB_MMR, need);
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(block->process(false));
        ASSERT_EQ(block->get_number_of_frames(), 8u);
        EXPECT_EQ(block->get_number_of_potential_frames(), 8u);
    }
    for (DWORD c = 0; c < 8; ++c) {
        const mgr_fixture::FRAME_VIEW f = mgr_fixture::view_frame(*block, c);
        ASSERT_EQ(f.segments.size(), 1u);
        EXPECT_EQ(f.segments[0].id, 1);
        EXPECT_EQ(f.bytes, slice(data, 0x2C000 + c * 4096, 64)) << c;
    }
    grid.image(block, FBGEN_BLOCK_DATA_UIB_MMR, need - 4);
    EXPECT_INTERNAL_ERROR(block->process(false), short_text(need - 4, need));
    EXPECT_EQ(block->get_number_of_frames(), 0u);
}

// process: 1 frame of 1024 bytes from 0 at 0, 246 of F from 1024 at
// 0x400000 + i F, 2 of F from 0x80400 at 0x47F000 + i F.
TEST(WindowMgrs, IoVammWindows)
{
    GRID grid;  // F = 64
    FBGEN_DBLOCK* block = grid.io("IO_VAMM", 1);
    ASSERT_NE(dynamic_cast<FBGEN_VL_IOVAMM_FRAME_MGR*>(block->frame_mgr()), nullptr);
    const std::size_t need = 0x80400 + 2 * 64;  // above 1024 + 246 x 64
    const Bytes& data = grid.image(block, FBGEN_BLOCK_DATA_IO_VAMM, need);
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(block->process(false));
        ASSERT_EQ(block->get_number_of_frames(), 249u);
        EXPECT_EQ(block->get_number_of_potential_frames(), 249u);
    }
    struct EXPECTED {
        DWORD index, address, offset, length;
    };
    for (const EXPECTED& e : {EXPECTED{0, 0, 0, 1024}, EXPECTED{1, 0x400000, 1024, 64},
                              EXPECTED{2, 0x400040, 1088, 64}, EXPECTED{246, 0x400000 + 245 * 64, 1024 + 245 * 64, 64},
                              EXPECTED{247, 0x47F000, 0x80400, 64}, EXPECTED{248, 0x47F040, 0x80440, 64}}) {
        SCOPED_TRACE(e.index);
        const ADDRESSED f = addressed(*block, e.index);
        EXPECT_EQ(f.address, e.address);
        EXPECT_EQ(f.data, slice(data, e.offset, e.length));
    }

    // The host's ranges: (0, 2) three 1024-byte frames at 0, 1024, 2048;
    // another start "false"; end below start.
    block->clear_frames();
    ASSERT_TRUE(block->partial_process(0, 2));
    ASSERT_EQ(block->get_number_of_frames(), 3u);
    for (DWORD i = 0; i < 3; ++i) {
        const ADDRESSED f = addressed(*block, i);
        EXPECT_EQ(f.address, 1024 * i);
        EXPECT_EQ(f.data, slice(data, 1024 * i, 1024));
    }
    EXPECT_EQ(block->get_number_of_potential_frames(), 249u + 3u);
    EXPECT_INTERNAL_ERROR(block->partial_process(2, 4), "false");
    EXPECT_INTERNAL_ERROR(block->partial_process(1, 0), "end_frame >= start_frame");
    // A range beyond the data: nothing made.
    block->clear_frames();
    EXPECT_INTERNAL_ERROR(block->partial_process(255, 257), short_text(need, 0x80400 + 3 * 64));
    EXPECT_INTERNAL_ERROR(block->partial_process(0, 0xFFFFFFFF), short_text(need, 1024ull << 32));
    EXPECT_EQ(block->get_number_of_frames(), 0u);

    // An image that ends inside the last window: refused before that
    // window's frames.
    grid.image(block, FBGEN_BLOCK_DATA_IO_VAMM, need - 4);
    EXPECT_INTERNAL_ERROR(block->process(false), short_text(need - 4, need));
    EXPECT_EQ(block->get_number_of_frames(), 247u);
}

// Whole frames of F bytes from 0 at 0x47B000 + i F; a part frame is not
// sent.
TEST(WindowMgrs, IoAhbWholeFrames)
{
    GRID grid;  // F = 64
    FBGEN_DBLOCK* block = grid.io("IO_AHB");
    ASSERT_NE(dynamic_cast<FBGEN_VL_IOAHB_FRAME_MGR*>(block->frame_mgr()), nullptr);
    const Bytes& data = grid.image(block, FBGEN_BLOCK_DATA_IO_AHB, 160);  // 2.5 frames
    ASSERT_TRUE(block->process(false));
    ASSERT_EQ(block->get_number_of_frames(), 2u);
    EXPECT_EQ(block->get_number_of_potential_frames(), 2u);
    for (DWORD i = 0; i < 2; ++i) {
        const ADDRESSED f = addressed(*block, i);
        EXPECT_EQ(f.address, 0x47B000 + 64 * i);
        EXPECT_EQ(f.data, slice(data, 64 * i, 64));
    }
    // 0 bits: none, and the counter follows.
    block->set_data(FBGEN_BLOCK_DATA_IO_AHB, grid.held.back().data(), 0, nullptr);
    ASSERT_TRUE(block->process(false));
    EXPECT_EQ(block->get_number_of_frames(), 0u);
    EXPECT_EQ(block->get_number_of_potential_frames(), 0u);
    // The host's run after a shorter image: the counter of the last
    // process would read past it.
    grid.image(block, FBGEN_BLOCK_DATA_IO_AHB, 192);
    ASSERT_TRUE(block->process(false));
    grid.image(block, FBGEN_BLOCK_DATA_IO_AHB, 64);
    EXPECT_INTERNAL_ERROR(block->partial_process(0, 0), short_text(64, 192));
}

// F = 0 would make frames of nothing (and IO AHB divide by it): init
// refuses it, so the grid does not load.
TEST(WindowMgrs, FrameSizeAboveZero)
{
    DATA data;
    data.core = 0;
    // (the NoC, transceiver and BRAM managers take F = 0 at init; the
    // window managers stop there)
    EXPECT_INTERNAL_ERROR(GRID grid(data), "m_frame_size > 0");
}
