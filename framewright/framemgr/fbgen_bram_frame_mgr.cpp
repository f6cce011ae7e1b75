/*
 * Cuts a block's memory image into chunks of host-given word counts and each chunk into plain data
 * frames of at most 2048 bytes. check_inputs applies the size rules first and returns a fault the
 * caller can report, while partial_process enforces the same rules as internal errors. process
 * empties the chunk list and hands the run to the shared whole-word routine; partial_process then
 * walks the sizes, and add_chunk_frames makes the frames whose count goes into the chunk record.
 */
#include "framewright/framemgr/fbgen_bram_frame_mgr.h"

#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "framewright/framemgr/fbgen_vl_avmm_write.h"
#include "support/module_support.h"

#include <algorithm>
#include <string>

bool FBGEN_BRAM_FRAME_MGR::init()
{
    std::uint64_t frame_size = 0;  // not used: the frames are 2048 bytes
    // Works on m_block, so set_block has to come before init.
    fbgen_vl_periphery_init(m_block, m_headers, frame_size);
    return true;
}

bool FBGEN_BRAM_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != nullptr);
    // The chunks name the frames of this run only.
    block->clear_chunks();
    return fbgen_process_whole_words(*this, block, config, FBGEN_BLOCK_DATA_BRAM_XCVR, "Mismatch in user data size");
}

bool FBGEN_BRAM_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD, DWORD)
{
    MODULE_ASSERT(block != nullptr);
    const BYTE* data = block->get_user_data(FBGEN_BLOCK_DATA_BRAM_XCVR);
    const DWORD bits = block->get_user_data_size(FBGEN_BLOCK_DATA_BRAM_XCVR);
    const DWORD* sizes = block->custom_frame_sizes();
    const DWORD count = block->num_custom_frames();
    if (data == nullptr || bits == 0 || sizes == nullptr || count == 0) return true;
    const std::uint64_t user_data_bytes = (std::uint64_t(bits) + 7) / 8;
    // start_loc counts bytes into the image; frame counts the frames made by this call and starts
    // at 0, so the recorded first-frame numbers are right only when the block held no frames
    // before.
    std::uint64_t start_loc = 0;
    DWORD frame = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (!(start_loc < user_data_bytes)) MODULE_INTERNAL_ERROR("start_loc < user_data_bytes");
        // Widened before the multiplication: 0x40000000 words would wrap to 0 bytes in 32 bits and
        // slip past the buffer limit.
        const std::uint64_t data_size_bytes = 4 * std::uint64_t(sizes[i]);
        if (!(data_size_bytes <= NW_BUFFER_SIZE))
            MODULE_INTERNAL_ERROR("data_size_bytes <= static_cast<DWORD>(NW_BUFFER_SIZE)");
        const std::uint64_t total_frames_in_chunk = (data_size_bytes + k_frame_bytes - 1) / k_frame_bytes;
        // A chunk of no words is no chunk.
        if (sizes[i] == 0 || !(total_frames_in_chunk <= get_max_frame_num()))
            MODULE_INTERNAL_ERROR("total_frames_in_chunk <= get_max_frame_num()");
        // The last chunk may ask for more than is left: 1024 words (4096 bytes) with 2500 bytes
        // remaining gives size 2500 and frames of 2048 and 452 bytes.
        const std::uint64_t size = std::min(data_size_bytes, user_data_bytes - start_loc);
        const DWORD made = add_chunk_frames(block, data, start_loc, size);
        block->add_chunk(CHUNK_INFO{frame, made});
        frame += made;
        // Advances by the size asked for, not the size cut, so a further entry after a cut chunk
        // fails the start_loc test.
        start_loc += data_size_bytes;
    }
    return true;
}

DWORD FBGEN_BRAM_FRAME_MGR::add_chunk_frames(FBGEN_DBLOCK* block, const BYTE* data, std::uint64_t start,
                                             std::uint64_t size)
{
    if (!(size <= NW_BUFFER_SIZE)) MODULE_INTERNAL_ERROR("data_size <= static_cast<DWORD>(NW_BUFFER_SIZE)");
    const std::uint64_t total_frames = (size + k_frame_bytes - 1) / k_frame_bytes;
    if (!(total_frames <= get_max_frame_num())) MODULE_INTERNAL_ERROR("total_frames <= get_max_frame_num()");
    for (std::uint64_t at = 0; at < size; at += k_frame_bytes) {
        const auto length = static_cast<DWORD>(std::min<std::uint64_t>(k_frame_bytes, size - at));
        std::unique_ptr<FBGEN_FRAME> f = fbgen_avmm_data_frame(length);
        f->write_segment(FBGEN_SEGMENT_DATA, data + start + at, length, 0);
        // release() ends the unique_ptr's hold, so the frame outlives this loop pass.
        block->add_frame(f.release());
    }
    return static_cast<DWORD>(total_frames);
}

FBGEN_INPUT_FAULT FBGEN_BRAM_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    if (FBGEN_INPUT_FAULT f = fbgen_check_whole_words(block, FBGEN_BLOCK_DATA_BRAM_XCVR)) return f;
    const DWORD bits = block.get_user_data_size(FBGEN_BLOCK_DATA_BRAM_XCVR);
    const DWORD* sizes = block.custom_frame_sizes();
    const DWORD count = block.num_custom_frames();
    if (block.get_user_data(FBGEN_BLOCK_DATA_BRAM_XCVR) == nullptr || bits == 0 || sizes == nullptr || count == 0)
        return {};
    // Each custom frame size is a chunk of words that starts inside the
    // data and fits the buffer of the frames of one chunk.
    const std::uint64_t user_bytes = (std::uint64_t(bits) + 7) / 8;
    // Both limits come to 14336 bytes (7 frames of 2048), hence 3584 words.
    const std::uint64_t most_words = std::min<std::uint64_t>(NW_BUFFER_SIZE, get_max_frame_num() * k_frame_bytes) / 4;
    std::uint64_t start = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (sizes[i] == 0 || sizes[i] > most_words)
            return FBGEN_INPUT_FAULT::custom_frame_sizes(
                int(i), "chunk of " + std::to_string(sizes[i]) + " words: a chunk holds 1 to " +
                            std::to_string(most_words) + " words");
        // A chunk starting exactly at the end is refused too, since it would have no byte to send.
        if (start >= user_bytes)
            return FBGEN_INPUT_FAULT::custom_frame_sizes(
                int(i), "chunk " + std::to_string(i) + " starts at byte " + std::to_string(start) + ", past the " +
                            std::to_string(user_bytes) + " bytes of the BRAM_XCVR user data");
        start += 4 * std::uint64_t(sizes[i]);
    }
    return {};
}
