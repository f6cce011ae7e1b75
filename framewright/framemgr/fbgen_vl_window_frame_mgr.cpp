/*
 * Supplies the steps a window manager strings together: fetch the user data and its byte length,
 * check that the windows fit, then copy each window into a new frame of the block. The frame
 * makers copy from the offset they are given without knowing the data length, so check_windows has
 * to come first.
 */
#include "framewright/framemgr/fbgen_vl_window_frame_mgr.h"

#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_vl_avmm_write.h"
#include "support/module_support.h"

#include <cstdint>
#include <cstring>

bool FBGEN_VL_WINDOW_FRAME_MGR::init()
{
    fbgen_vl_periphery_init(m_block, m_headers, m_frame_size);
    // Every window is F bytes long and IO AHB divides by F.
    MODULE_ASSERT(m_frame_size > 0);
    return true;
}

bool FBGEN_VL_WINDOW_FRAME_MGR::user_data(FBGEN_DBLOCK* block, FBGEN_BLOCK_DATA_TYPE slot, const BYTE*& data,
                                          std::uint64_t& bytes)
{
    data = block->get_user_data(slot);
    const DWORD bits = block->get_user_data_size(slot);
    // Widened before rounding up, so a bit count near the DWORD limit cannot wrap; 33 bits give 5
    // bytes.
    bytes = (std::uint64_t(bits) + 7) / 8;
    return data != nullptr && bits != 0;
}

// Dividing the room above offset by length tells whether offset + count x length would wrap,
// without computing it. A zero length skips the division and puts the end at offset. The end may
// equal the byte count but not exceed it.
void FBGEN_VL_WINDOW_FRAME_MGR::check_windows(std::uint64_t offset, std::uint64_t count, std::uint64_t length,
                                              std::uint64_t bytes)
{
    // (an end beyond 64 bits is named as the largest value)
    const std::uint64_t end = length != 0 && count > (UINT64_MAX - offset) / length ? UINT64_MAX : offset + count * length;
    if (end > bytes)
        MODULE_INTERNAL_ERROR_F("The user data of %d bytes ends before the window end %d", bytes, end);
}

void FBGEN_VL_WINDOW_FRAME_MGR::add_data_frame(FBGEN_DBLOCK* block, const BYTE* data, std::uint64_t offset,
                                               std::uint64_t length)
{
    const DWORD n = fbgen_vl_frame_length(length, "A window frame");
    auto* frame = new FBGEN_FRAME();
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, n, true));
    // An empty window still becomes a frame, with a data segment of zero bytes and no copy.
    if (n > 0) frame->write_segment(FBGEN_SEGMENT_DATA, data + offset, n, 0);
    block->add_frame(frame);
}

void FBGEN_VL_WINDOW_FRAME_MGR::add_addressed_frame(FBGEN_DBLOCK* block, DWORD address, const BYTE* data,
                                                    std::uint64_t offset, std::uint64_t length)
{
    const DWORD n = fbgen_vl_frame_length(length, "A window frame");
    auto* frame = new FBGEN_FRAME();
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_HEADER, 4, true));
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, n, true));
    frame->write_segment_u32(FBGEN_SEGMENT_HEADER, address, 0);
    if (n > 0) frame->write_segment(FBGEN_SEGMENT_DATA, data + offset, n, 0);
    block->add_frame(frame);
}
