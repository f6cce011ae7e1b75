#pragma once
// The manager of frame type VL_IO_AHB: the IO sector's AHB image (slot
// IO_AHB) in whole frames of F bytes, frame i from byte i x F at bus address
// 0x47B000 + i x F, led by its address; a partial last frame is not sent.
// The frame counter is the number of whole frames of the last `process`.
#include "framewright/framemgr/fbgen_vl_window_frame_mgr.h"

class FBGEN_VL_IOAHB_FRAME_MGR : public FBGEN_VL_WINDOW_FRAME_MGR {
public:
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    static constexpr DWORD k_base_address = 0x47B000;

    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // The frames; start and end are ignored.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
};
