#pragma once
// The manager of frame type VL_FW_XCVR_PHY: the block's first firmware
// file (ihex) becomes a memory image cut into frames of at most 2020 data
// bytes, each with a write header naming its address above the base
// `fw_xcvr_phy_option`. An image larger than a fixed limit is refused
// like a malformed file.
#include "framewright/framemgr/fbgen_frame_mgr.h"

#include <string>
#include <vector>

class FBGEN_VL_FW_XCVR_PHY_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    static constexpr DWORD k_chunk_bytes = 2020;
    static constexpr DWORD k_image_limit = 16u << 20;  // bytes of the largest image

    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // The frames of the image; the range is not used.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_parent = block; }
    FBGEN_DBLOCK* get_block() override { return m_parent; }
    DWORD get_number_of_potential_frames() override { return m_chunk_count; }
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD) override {}
    void dump_expected_data(const std::string&) override {}

private:
    FBGEN_DBLOCK* m_parent = nullptr;
    DWORD m_image_length = 0;
    DWORD m_chunk_count = 0;
    DWORD m_base_address = 0;
    std::string m_current_file;
    std::vector<BYTE> m_image;
};
