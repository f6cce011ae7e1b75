#pragma once
// The frame range of a run of the managers that make one frame per
// bitstream frame of a block (the CRAM, YS and legacy CRAM, ERAM, VL CRAM
// and VL ERAM managers): the host's frame-count override first, then the
// `first_frame` / `last_frame` manager parameters of the block type.
#include "framewright/fbgen_mgr_param.h"

struct FBGEN_FRAME_RANGE {
    DWORD start = 0;
    DWORD end = 0;  // inclusive
};

// Over `frame_count` frames: end = override - 1 when the override is
// non-zero and below the count, else count - 1; start = first_frame of the
// block type when it is not -1 and below end, else 0; end = last_frame
// when it is not -1, below end and not below start. Comparisons are
// unsigned. A count of 0 gives an end of 0xFFFFFFFF, which the callers'
// range checks refuse.
FBGEN_FRAME_RANGE fbgen_frame_range(const FBGEN_MGR_PARAM& param, UINT block_type, DWORD frame_count,
                                    DWORD override_count);
