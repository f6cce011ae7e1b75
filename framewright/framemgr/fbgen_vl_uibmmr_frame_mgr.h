#pragma once
// The manager of frame type VL_UIB_MMR: eight channel windows of the UIB's
// memory-mapped register image (slot UIB_MMR), channel c at byte
// 0x2C000 + c x 4096, each sent as one frame of F bytes. The frame counter
// counts the frames of the last `process`.
#include "framewright/framemgr/fbgen_vl_window_frame_mgr.h"

class FBGEN_VL_UIBMMR_FRAME_MGR : public FBGEN_VL_WINDOW_FRAME_MGR {
public:
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    static constexpr DWORD k_channels = 8;
    static constexpr DWORD k_first_window = 0x2C000;
    static constexpr DWORD k_channel_stride = 4096;

    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // The eight frames; start and end are ignored.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
};
