#pragma once
// The manager of frame type VL_FW_PARAMS: the parameters that the device's
// firmware reads. Its output follows the firmware type of the run (the
// manager parameters' `stream_mode`, an FBGEN_VL_FW_TYPE):
//   FBGEN_VL_MAIN_FW  one 104-byte LSM parameter block per sector of
//                     "SECTOR_ARRAY", gathered from the REGSCAN, CRAM, ERAM
//                     and BBUS blocks of the sector's generator and from the
//                     grid's arguments (layout below);
//   FBGEN_VL_IO_FW    a zero frame of 16 bytes per sector of "IO_ARRAY";
//   FBGEN_VL_UIB_FW   a zero frame of 4 bytes per sector of "UIB_ARRAY";
//   other types       nothing.
// In header mode (`no_packet_headers` 0) every frame reserves the CNOC and
// CNT header space of the block's generator in front of its payload.
//
// LSM parameter block (little-endian):
//    0  u32       REGSCAN "RET_PATH_SEL" [0]
//    4  u32       REGSCAN "CNTR_SEL" [0]
//    8  u32       REGSCAN "CNTR_SEL" [1]
//   12  u32       timer deltas (bits 0-7, 8-15), "ARRAY_TYPE" (16-23), sector index (24-31)
//   16  u32       CRAM "DRAS" [0] / 32 | ("DRAS" [1] / 32) << 16
//   20  u32       ERAM "DRAS_ERAM" [0] / E | ("DRAS_ERAM" [1] / E) << 16, E = "ERAM_COLS_PER_BLOCK"
//   24  u32       "BBUS_CHAIN_SIZES" (s, 1) | (s, 2) << 16
//   28  u32       clock-network length B = "BBUS_CHAIN_SIZES" (s, 0) | MLAB offset count << 16
//   32  20 x u16  MLAB byte offsets
//   72  32 bytes  clock-network masks
// Device types VL_MINICHIP, VL_MINIMINICHIP and VL5 have a shorter layout
// that is not settled; the manager refuses them when it is initialised.
#include "framewright/fbgen_vl_fw_type.h"
#include "framewright/framemgr/fbgen_frame_mgr.h"

class FBGEN_GEN;
class FBGEN_FRAME;
class FBGEN_IBLOCK;

class FBGEN_VL_SSM_PARAMS_MGR : public FBGEN_FRAME_MGR {
public:
    // Bytes of one LSM parameter block.
    static constexpr DWORD k_lsm_param_size = 104;
    // MLAB byte offsets per block.
    static constexpr DWORD k_mlab_offset_limit = 20;
    // Bytes of the clock-network masks.
    static constexpr DWORD k_clk_mask_bytes = 32;

    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // The range is not used: the output is made whole.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return m_frame_count; }
    // Takes the header blocks, the block size and the x bounds (second
    // member of the block's frame information: 1 keeps x < 32, 2 keeps
    // x >= 32). A device type without a settled layout is reported as an
    // internal error and fails the initialisation.
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD count) override { m_overwrite_count = count; }
    void dump_expected_data(const std::string&) override {}

    // The clock-network masks of a sector: the segments of "CLK_NTW_SEGMENTS"
    // (length in column 0, type in column 2) that end the variant run
    // whose running sum reaches `length`, encoded backwards into `masks`
    // (k_clk_mask_bytes bytes).
    static void encode_clock_masks(FBGEN_IBLOCK& bbus, DWORD length, BYTE* masks);

private:
    bool placeholder_frames(FBGEN_DBLOCK& block, FBGEN_GEN& gen, const char* grid, DWORD payload,
                            bool first_word_one);
    bool lsm_param_blocks(FBGEN_DBLOCK& block, FBGEN_GEN& gen);
    // A zero frame of `payload` bytes, behind the header space in header mode.
    FBGEN_FRAME* new_frame(FBGEN_GEN& gen, DWORD payload) const;
    // The block size must be the one the layout has.
    void check_lsm_param_size() const;
    bool header_mode(FBGEN_GEN& gen) const;

    FBGEN_DBLOCK* m_block = nullptr;
    DWORD m_frame_count = 0;  // never raised
    DWORD m_overwrite_count = 0;  // kept, not used
    DWORD m_header_size = 0;
    FBGEN_IBLOCK* m_cnoc_blk = nullptr;
    FBGEN_IBLOCK* m_cnt_blk = nullptr;
    DWORD m_cnoc_header_size = 0;
    DWORD m_cnt_header_size = 0;
    DWORD m_lsm_blk_param_size = 0;
    DWORD m_x_lower_bound = 0;
    DWORD m_x_upper_bound = 0xFFFF;
};
