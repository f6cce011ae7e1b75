#pragma once
// The manager of frame type ERAM (the classic families): the block's ERAM
// image is a grid of ERAM_ROW_COUNT rows by ERAM_COL_COUNT bits (blocks of
// 40); each bitstream frame carries one image row behind a two-word header
// (frame word, data word count) and ends with a tag of the random filler
// and a CRC-16. The last frame of a run can carry the end sequence and the
// CONFIG_DONE instruction frame as trailing children. No golden image.
#include "framewright/framemgr/fbgen_frame_mgr.h"

class FBGEN_FRAME;

class FBGEN_ERAM_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    static constexpr DWORD ERAM_BLOCK_WIDTH = 40;
    static constexpr DWORD FIRST_FRAME_WORD = 0x2C907;
    static constexpr DWORD DEFAULT_FRAME_WORD = 0x368C1;
    static constexpr DWORD LAST_FRAME_WORD = 0x3F783;
    static constexpr DWORD END_SEQUENCE_WORD = 0x18A8B;
    static constexpr DWORD END_SEQUENCE_ZERO_WORDS = 20;

    FBGEN_ERAM_FRAME_MGR() = default;

    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start_frame,
                         DWORD end_frame) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return m_total_frames; }
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    void set_random_filler(WORD filler) override { m_random_filler = filler; }
    void overwrite_frame_count(DWORD count) override { m_frame_count_override = count; }
    void dump_expected_data(const std::string&) override {}

    // For inspection.
    DWORD rows() const { return m_rows; }
    DWORD cols() const { return m_cols; }
    DWORD core_size() const { return m_core_size; }

private:
    // Whether the image's length is rows x columns; `image` is the image,
    // null when there is none (a length of 0 counts as none).
    bool image_matches(const FBGEN_DBLOCK& block, const BYTE*& image) const;
    DWORD last_index() const;
    FBGEN_FRAME* make_frame(DWORD index, DWORD sof_index, const BYTE* image) const;
    FBGEN_FRAME* end_sequence_frame(DWORD word_bytes) const;

    FBGEN_DBLOCK* m_block = nullptr;
    DWORD m_rows = 0;
    DWORD m_cols = 0;
    DWORD m_core_size = 0;
    WORD m_random_filler = 0;
    DWORD m_total_frames = 0;
    DWORD m_frame_count_override = 0;
    const DWORD* m_bs_frame_to_sof_frame_map = nullptr;
    const DWORD* m_sof_frame_to_bs_frame_map = nullptr;
};
