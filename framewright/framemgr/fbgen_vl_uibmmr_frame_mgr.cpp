/*
 * Cuts one fixed-size frame per channel out of a register image and appends it to the block. The
 * full run checks the length, drops the old frames and hands over to the partial run, which does
 * the cutting. The input check tests the same limits beforehand and answers a fault.
 */
#include "framewright/framemgr/fbgen_vl_uibmmr_frame_mgr.h"

#include "framewright/fbgen_dblock.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "support/module_support.h"

bool FBGEN_VL_UIBMMR_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != nullptr);
    if (block->get_user_data_size(FBGEN_BLOCK_DATA_UIB_MMR) % 32 != 0)
        MODULE_INTERNAL_ERROR("User data is not DWORD aligned");
    block->clear_frames();
    // Reset here because partial_process only adds to the counter; a block without data thus
    // reports zero frames.
    m_frame_count = 0;
    const BYTE* data = nullptr;
    std::uint64_t bytes = 0;
    if (!user_data(block, FBGEN_BLOCK_DATA_UIB_MMR, data, bytes)) return true;
    return partial_process(block, config, 0, 0);
}

bool FBGEN_VL_UIBMMR_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD, DWORD)
{
    MODULE_ASSERT(block != nullptr);
    const BYTE* data = nullptr;
    std::uint64_t bytes = 0;
    if (!user_data(block, FBGEN_BLOCK_DATA_UIB_MMR, data, bytes)) return true;
    MODULE_ASSERT(block->get_gen() != nullptr);
    const std::uint64_t f = m_frame_size;
    // The windows have equal length and rising offsets, so checking the last one covers them all.
    // It starts at 0x2C000 + 7 x 4096 = 0x33000; with F = 4096 the data must hold 0x34000 bytes.
    check_windows(k_first_window + std::uint64_t(k_channels - 1) * k_channel_stride, 1, f, bytes);
    for (DWORD c = 0; c < k_channels; ++c) {
        add_data_frame(block, data, k_first_window + std::uint64_t(c) * k_channel_stride, f);
        ++m_frame_count;
    }
    return true;
}

FBGEN_INPUT_FAULT FBGEN_VL_UIBMMR_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    if (FBGEN_INPUT_FAULT f = fbgen_check_whole_words(block, FBGEN_BLOCK_DATA_UIB_MMR)) return f;
    return fbgen_check_min_bytes(block, FBGEN_BLOCK_DATA_UIB_MMR,
                                 k_first_window + std::uint64_t(k_channels - 1) * k_channel_stride + frame_size(),
                                 "the windows of its " + std::to_string(k_channels) + " channels");
}
