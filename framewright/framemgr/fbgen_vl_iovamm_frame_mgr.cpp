/*
 * Sends three windows of the IO_VAMM user data as addressed frames. process resets the block's
 * frames and the counter, then calls partial_process once per window; there start selects the
 * window, and start and end together give the number of frames. check_inputs and check_range
 * repeat the window arithmetic to return faults ahead of a run, so offsets and lengths must be
 * changed in these places together.
 */
#include "framewright/framemgr/fbgen_vl_iovamm_frame_mgr.h"

#include "framewright/fbgen_dblock.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "support/module_support.h"

#include <algorithm>

bool FBGEN_VL_IOVAMM_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != nullptr);
    if (block->get_user_data_size(FBGEN_BLOCK_DATA_IO_VAMM) % 32 != 0)
        MODULE_INTERNAL_ERROR("User data is not DWORD aligned");
    block->clear_frames();
    // partial_process only adds to the counter, so a full run has to begin at 0.
    m_frame_count = 0;
    const BYTE* data = nullptr;
    std::uint64_t bytes = 0;
    if (!user_data(block, FBGEN_BLOCK_DATA_IO_VAMM, data, bytes)) return true;
    // Every part must succeed.
    bool ok = partial_process(block, config, 0, 0);
    // The call stands left of && so that this part runs even when an earlier one returned false.
    ok = partial_process(block, config, 1, 246) && ok;
    ok = partial_process(block, config, 255, 256) && ok;
    return ok;
}

bool FBGEN_VL_IOVAMM_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD start, DWORD end)
{
    MODULE_ASSERT(block != nullptr);
    if (end < start) MODULE_INTERNAL_ERROR("end_frame >= start_frame");
    const BYTE* data = nullptr;
    std::uint64_t bytes = 0;
    if (!user_data(block, FBGEN_BLOCK_DATA_IO_VAMM, data, bytes)) return true;
    MODULE_ASSERT(block->get_gen() != nullptr);
    std::uint64_t offset = 0;
    std::uint64_t address = 0;
    std::uint64_t length = 0;
    switch (start) {
    case 0:
        length = 1024;
        break;
    case 1:
        offset = 1024;
        address = 0x400000;
        length = m_frame_size;
        break;
    // With 2048-byte frames, the second frame of this window takes data from 0x80C00 and goes to
    // address 0x47F800.
    case 255:
        offset = 0x80400;
        address = 0x47F000;
        length = m_frame_size;
        break;
    default:
        MODULE_INTERNAL_ERROR("false");
    }
    // Both ends count, so (1, 246) makes 246 frames. The sum is taken in 64 bits because a range
    // over all DWORD values would wrap to 0.
    const std::uint64_t frames = std::uint64_t(end - start) + 1;
    // All frames' data first: a range the image does not hold makes none.
    check_windows(offset, frames, length, bytes);
    for (std::uint64_t i = 0; i < frames; ++i) {
        add_addressed_frame(block, static_cast<DWORD>(address + i * length), data, offset + i * length, length);
        ++m_frame_count;
    }
    return true;
}

FBGEN_INPUT_FAULT FBGEN_VL_IOVAMM_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    if (FBGEN_INPUT_FAULT f = fbgen_check_whole_words(block, FBGEN_BLOCK_DATA_IO_VAMM)) return f;
    // The three parts a full run makes: 1024 bytes at 0, 246 windows from
    // 1024 and 2 from 0x80400.
    const std::uint64_t f = frame_size();
    // Which window ends last depends on f: for 2048 it is the third (529408 against 504832), for
    // 4096 the second (1008640 against 533504).
    const std::uint64_t end = std::max({std::uint64_t(1024), 1024 + 246 * f, 0x80400 + 2 * f});
    return fbgen_check_min_bytes(block, FBGEN_BLOCK_DATA_IO_VAMM, end, "its windows");
}

FBGEN_INPUT_FAULT FBGEN_VL_IOVAMM_FRAME_MGR::check_range(DWORD start, DWORD end)
{
    // A range starts one of the three windows.
    if (start != 0 && start != 1 && start != 255)
        return FBGEN_INPUT_FAULT::range("frames " + std::to_string(start) + " to " + std::to_string(end) +
                                        ": a range starts at window 0, 1 or 255");
    // Must come before the subtraction end - start below. The real upper limit is the end of the
    // user data, tested further down.
    if (FBGEN_INPUT_FAULT f = fbgen_check_frame_range(start, end, UINT64_MAX)) return f;
    // The windows must lie in the image (when the block has one).
    const BYTE* data = nullptr;
    std::uint64_t bytes = 0;
    // No block or no data is no fault, just as partial_process then makes no frames and succeeds.
    if (m_block == nullptr || !user_data(m_block, FBGEN_BLOCK_DATA_IO_VAMM, data, bytes)) return {};
    const std::uint64_t offset = start == 0 ? 0 : start == 1 ? 1024 : 0x80400;
    const std::uint64_t length = start == 0 ? 1024 : m_frame_size;
    // For (1, 246) and 2048-byte frames this is 1024 + 246 * 2048 = 504832; data of exactly that
    // length passes.
    const std::uint64_t window_end = offset + (std::uint64_t(end - start) + 1) * length;
    if (window_end <= bytes) return {};
    return FBGEN_INPUT_FAULT::range("frames " + std::to_string(start) + " to " + std::to_string(end) +
                                    ": the windows end at byte " + std::to_string(window_end) + ", past the " +
                                    std::to_string(bytes) + " bytes of the IO_VAMM user data");
}
