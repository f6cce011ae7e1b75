#pragma once
// The manager of frame type VL_IO_VAMM: three windows of the IO sector's
// register image (slot IO_VAMM), each frame led by its bus address. A range
// start selects the window (its data offset, bus address and frame length):
//   0    offset 0,        address 0,        1024 bytes;
//   1    offset 1024,     address 0x400000, F bytes;
//   255  offset 0x80400,  address 0x47F000, F bytes;
// frame i of the range (i = 0 .. end - start) is the window's frame i.
// `process` runs (0, 0), (1, 246) and (255, 256): 249 frames. The frame
// counter counts the frames since the last `process`.
#include "framewright/framemgr/fbgen_vl_window_frame_mgr.h"

class FBGEN_VL_IOVAMM_FRAME_MGR : public FBGEN_VL_WINDOW_FRAME_MGR {
public:
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    FBGEN_INPUT_FAULT check_range(DWORD start, DWORD end) override;
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
};
