#pragma once
// The manager of frame type DYN_OB_PAD: one frame of 0xFF bytes whose
// length lines the surrounding configuration data up, either with a CRAM
// frame (less the option-bit block) or with a multiple of a block size
// after the CRAM and ERAM blocks. No frame range, no tag, no CRC.
#include "framewright/framemgr/fbgen_frame_mgr.h"

class FBGEN_DYN_OB_PAD_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return 1; }
    bool init() override;
    void set_random_filler(WORD filler) override;
    void overwrite_frame_count(DWORD count) override;
    void dump_expected_data(const std::string&) override {}

    // The padding length of the last run, in bytes.
    DWORD padding_length() const { return m_padding_length; }

private:
    DWORD compute_padding_length(const FBGEN_DBLOCK* block) const;

    FBGEN_DBLOCK* m_block = nullptr;
    DWORD m_padding_length = 0;
};
