#include "framewright/framemgr/fbgen_vl_iovamm_frame_mgr.h"

#include "framewright/fbgen_dblock.h"
#include "support/module_support.h"

bool FBGEN_VL_IOVAMM_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != nullptr);
    if (block->get_user_data_size(FBGEN_BLOCK_DATA_IO_VAMM) % 32 != 0)
        MODULE_INTERNAL_ERROR("User data is not DWORD aligned");
    block->clear_frames();
    m_frame_count = 0;
    const BYTE* data = nullptr;
    std::uint64_t bytes = 0;
    if (!user_data(block, FBGEN_BLOCK_DATA_IO_VAMM, data, bytes)) return true;
    // Every part must succeed.
    bool ok = partial_process(block, config, 0, 0);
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
    case 255:
        offset = 0x80400;
        address = 0x47F000;
        length = m_frame_size;
        break;
    default:
        MODULE_INTERNAL_ERROR("false");
    }
    const std::uint64_t frames = std::uint64_t(end - start) + 1;
    // All frames' data first: a range the image does not hold makes none.
    check_windows(offset, frames, length, bytes);
    for (std::uint64_t i = 0; i < frames; ++i) {
        add_addressed_frame(block, static_cast<DWORD>(address + i * length), data, offset + i * length, length);
        ++m_frame_count;
    }
    return true;
}
