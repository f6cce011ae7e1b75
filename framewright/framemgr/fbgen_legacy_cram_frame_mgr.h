#pragma once
// The manager of frame type LEGACY_CRAM (CRAM_ALGO 2): one frame per
// bitstream frame of a header (word 0 the frame value of the block's
// FIRST/LAST/DEFAULT(_S4)_FRAME instructions), the data (the image
// frame's bits moved through SOF_TO_RBF_MAP, or, for a frame with an S2
// list, its bit pairs expanded to four-bit S4 codes through
// S4_SOF_TO_RBF_MAP), an EDCRC segment when the family's frame
// information asks for one, and a tag with the random filler and a
// CRC-16 over the first header word, the data, the EDCRC segment and the
// filler. The EDCRC is a CRC-32 (0xF4ACFB13, left-shifting, from 1) over
// the frame walked by data line from the last down to 0, each line led by
// DRAS[line] zero bits, with the LUTRAM blocks of LUTRAM frames masked.
// Frames with an S2 list or a set MRAM_INFO bit keep an all-zero EDCRC.
// No instruction frames, nothing in the statshare record, no golden
// image.
//
// A LUTRAM row of the simplified row list r spans LUTRAM_BLOCK_COUNT
// blocks of LUTRAM_BLOCK_BITS bits, each followed by a gap of
// LUTRAM_BLOCK_BITS_OFFSET bits; the blocks and gaps together must make
// LUTRAM_ROW_SIZE.
#include "framewright/framemgr/fbgen_cram_common.h"
#include "framewright/framemgr/fbgen_frame_mgr.h"

#include <string>
#include <vector>

class FBGEN_FRAME;
struct FBGEN_MGR_PARAM;

class FBGEN_LEGACY_CRAM_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    FBGEN_LEGACY_CRAM_FRAME_MGR() = default;
    ~FBGEN_LEGACY_CRAM_FRAME_MGR() override;

    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // Frames start to end (inclusive); needs a run prepared by `process`.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start_frame,
                         DWORD end_frame) override;
    void set_block(FBGEN_DBLOCK* block) override { m_parent = block; }
    FBGEN_DBLOCK* get_block() override { return m_parent; }
    DWORD get_number_of_potential_frames() override { return m_member.bs_frame_count; }
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    FBGEN_INPUT_FAULT check_range(DWORD start, DWORD end) override;
    void set_random_filler(WORD filler) override;
    void overwrite_frame_count(DWORD count) override { m_frame_count_override = count; }
    void dump_expected_data(const std::string&) override {}

    // For inspection.
    const FBGEN_CRAM_MEMBER& member() const { return m_member; }
    const std::vector<DWORD>& lutram_simplified_col() const { return m_lutram_simplified_col; }
    const std::vector<DWORD>& lutram_simplified_row() const { return m_lutram_simplified_row; }
    // The image frames of the last prepared run, in image bit order.
    const std::vector<std::vector<BYTE>>& user_sof_data() const { return m_user_sof_data; }
    // The EDCRC of image frame `sof_index` of the prepared run.
    DWORD edcrc(DWORD sof_index) const;

private:
    FBGEN_MGR_PARAM& mgr_param() const;
    void prepare_run();
    void check_edcrc_walk() const;
    const std::vector<S4_SII_BIT*>* s2_bits_of(DWORD sof_index) const;
    FBGEN_FRAME* make_frame(DWORD sof_index, bool first, bool last, const std::vector<S4_SII_BIT*>* s2_bits) const;
    BYTE* plain_data(DWORD sof_index) const;
    BYTE* s4_data(DWORD sof_index, const std::vector<S4_SII_BIT*>& s2_bits) const;
    bool user_bit(DWORD frame, DWORD bit) const;

    FBGEN_DBLOCK* m_parent = nullptr;
    FBGEN_CRAM_MEMBER m_member;
    DWORD m_frame_count_override = 0;
    WORD m_random_filler = 0;
    BYTE m_random_filler_low = 0;
    BYTE m_random_filler_high = 0;
    DWORD m_user_frame_bytes = 0;
    DWORD m_bs_frame_bytes = 0;
    DWORD m_bs_s4_frame_bytes = 0;
    std::vector<std::vector<BYTE>> m_user_sof_data;  // one per image frame
    std::vector<DWORD> m_lutram_simplified_col;
    std::vector<DWORD> m_lutram_simplified_row;
};
