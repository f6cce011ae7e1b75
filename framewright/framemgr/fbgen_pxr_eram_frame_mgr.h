#pragma once
// The manager of frame type PXR_ERAM: the embedded memory blocks of the
// PXR family. The user data (slot ERAM) holds groups of 512 rows; in a
// group, each row holds the 40-bit words of the d = ERAM_COL_COUNT / 40
// blocks side by side, and a group takes d x frame bytes. One PXR frame
// (fbgen_pxr_frame.h) per block and group: a header word numbering both,
// the block's 512 words from row 511 down to row 0, and the CRC.
#include "framewright/framemgr/fbgen_frame_mgr.h"

class FBGEN_FRAME;

class FBGEN_PXR_ERAM_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    static constexpr DWORD k_block_bits = 40;
    static constexpr DWORD k_group_rows = 512;

    // Checks the user-data length, makes every frame and stores the frame
    // count under statshare key 4.
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // Frames start to end (inclusive); false without user data.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return m_frame_count; }
    // Reads the row and column counts; a row count below one group of 512
    // rows is refused, so that a run always has a frame.
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    FBGEN_INPUT_FAULT check_range(DWORD start, DWORD end) override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD) override {}
    void dump_expected_data(const std::string&) override {}

    // The header word of frame `frame`.
    DWORD header_word(DWORD frame) const;

private:
    // The user data, null for none (length 0), after the length check.
    const BYTE* checked_user_data(FBGEN_DBLOCK* block) const;
    FBGEN_FRAME* build_frame(const BYTE* data, DWORD frame) const;

    FBGEN_DBLOCK* m_block = nullptr;
    DWORD m_row_count = 0;
    DWORD m_col_count = 0;
    DWORD m_blocks_per_row = 0;
    DWORD m_frame_bytes = 0;
    DWORD m_frame_count = 0;
    DWORD m_width = 0;
};
