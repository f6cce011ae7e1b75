/*
 * Cuts the IO_AHB user data into equal frames, each led by its bus address. process sets
 * m_frame_count and clears the old frames; partial_process takes its frame count from there, so
 * process has to run first.
 */
#include "framewright/framemgr/fbgen_vl_ioahb_frame_mgr.h"

#include "framewright/fbgen_dblock.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "support/module_support.h"

bool FBGEN_VL_IOAHB_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != nullptr);
    const DWORD bits = block->get_user_data_size(FBGEN_BLOCK_DATA_IO_AHB);
    if (bits % 32 != 0) MODULE_INTERNAL_ERROR("User data is not DWORD aligned");
    MODULE_ASSERT(m_frame_size > 0);
    // The division drops a tail shorter than a frame: 40000 bits with 1024-byte frames give 40000
    // / 8192 = 4.
    m_frame_count = static_cast<DWORD>(bits / (8 * m_frame_size));
    block->clear_frames();
    const BYTE* data = nullptr;
    std::uint64_t bytes = 0;
    if (!user_data(block, FBGEN_BLOCK_DATA_IO_AHB, data, bytes)) return true;
    return partial_process(block, config, 0, 0);
}

bool FBGEN_VL_IOAHB_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD, DWORD)
{
    MODULE_ASSERT(block != nullptr);
    const BYTE* data = nullptr;
    std::uint64_t bytes = 0;
    if (!user_data(block, FBGEN_BLOCK_DATA_IO_AHB, data, bytes)) return true;
    MODULE_ASSERT(block->get_gen() != nullptr);
    const std::uint64_t f = m_frame_size;
    check_windows(0, m_frame_count, f, bytes);
    // Data offset and address advance together: with 1024-byte frames, frame 2 takes bytes from
    // 2048 and goes to 0x47B800.
    for (DWORD i = 0; i < m_frame_count; ++i)
        add_addressed_frame(block, static_cast<DWORD>(k_base_address + i * f), data, i * f, f);
    return true;
}

FBGEN_INPUT_FAULT FBGEN_VL_IOAHB_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    return fbgen_check_whole_words(block, FBGEN_BLOCK_DATA_IO_AHB);
}
