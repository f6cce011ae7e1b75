#pragma once
// The firmware types of a run: the manager parameters' `stream_mode` read
// as the kind of firmware stream. The SSM parameters manager chooses its
// output by it; the block group counts the IO CNOC addresses of
// FBGEN_VL_IO_FW.
#include "progdata/npcf_types.h"

enum FBGEN_VL_FW_TYPE : int {
    FBGEN_VL_MAIN_FW = 0,      // one LSM parameter block per sector
    FBGEN_VL_FW_TYPE_1 = 1,
    FBGEN_VL_IO_FW = 2,        // placeholder frames per sector of the IO array
    FBGEN_VL_FW_TYPE_3 = 3,
    FBGEN_VL_FW_TYPE_4 = 4,
    FBGEN_VL_UIB_FW = 5,       // placeholder frames per sector of the UIB array
    FBGEN_VL_FW_TYPE_6 = 6,
    FBGEN_VL_FW_TYPE_7 = 7,
    FBGEN_VL_FW_TYPE_8 = 8,
    FBGEN_VL_FW_TYPE_9 = 9,
    FBGEN_VL_FW_TYPE_10 = 10,
    FBGEN_VL_FW_TYPE_11 = 11,
    FBGEN_VL_FW_TYPE_12 = 12,
    FBGEN_VL_FW_TYPE_13 = 13,
    FBGEN_VL_FW_TYPE_14 = 14,
    FBGEN_VL_NO_FW = 15,       // the default stream mode: no firmware output
    FBGEN_VL_FW_TYPE_MAX = 16
};

// Whether the SSM parameters manager (frame type VL_FW_PARAMS) takes a
// device of the type: not VL_MINICHIP, VL_MINIMINICHIP and VL5, whose
// parameter block has no register-scan prefix (92 bytes, MLAB limit 10), a
// layout that is not settled. Hosts check it before they make a generator.
inline bool fbgen_vl_ssm_params_device_supported(std::uint32_t device_type)
{
    return device_type != NPCF_DEVICE_VL_MINICHIP && device_type != NPCF_DEVICE_VL_MINIMINICHIP &&
           device_type != NPCF_DEVICE_VL5;
}
