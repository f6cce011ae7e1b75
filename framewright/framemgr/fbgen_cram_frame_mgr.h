#pragma once
// The manager of frame type CRAM (CRAM_ALGO 0, the classic families): each
// run turns the block's SOF image into one frame per bitstream frame of a
// header (frame value, 0xFFFFFFFC, DRA word), the converted bitstream data
// (image bits moved through SOF_TO_RBF_MAP, LUTRAM remapping, the LUTRAM
// EDCRC word in the last four bytes, optional dummy fill) and a tag with
// the random filler and a CRC-16. The first frame of a run carries the
// ASSERT_ARIN (and SKIP_DOWN) instruction frames, the last one
// WRITE_LAST_FRAME, CLEAR_AR and CONFIG_DONE. `init` reports the CRAM
// timing values to the statshare record. No golden image.
//
// Not built here: DRA expansion with S2 lists and the forced DRA mask,
// flipped locations, column EDCRC and the option-bit updates; a run that
// would need the DRA expansion stops with an internal error.
#include "framewright/framemgr/fbgen_cram_common.h"
#include "framewright/framemgr/fbgen_frame_mgr.h"

#include <vector>

class FBGEN_FRAME;
struct FBGEN_MGR_PARAM;

class FBGEN_CRAM_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    FBGEN_CRAM_FRAME_MGR() = default;
    ~FBGEN_CRAM_FRAME_MGR() override;

    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start_frame,
                         DWORD end_frame) override;
    void set_block(FBGEN_DBLOCK* block) override { m_parent = block; }
    FBGEN_DBLOCK* get_block() override { return m_parent; }
    DWORD get_number_of_potential_frames() override { return m_member.bs_frame_count; }
    bool init() override;
    void set_random_filler(WORD filler) override;
    void overwrite_frame_count(DWORD count) override { m_frame_count_override = count; }
    void dump_expected_data(const std::string&) override {}

    // For inspection.
    const FBGEN_CRAM_MEMBER& member() const { return m_member; }
    DWORD dra_header_word() const { return m_dra_header_word; }
    DWORD plain_dra_header_word() const { return m_plain_dra_header_word; }
    WORD random_filler() const { return m_random_filler; }
    // The image frames of the last prepared run (after the LUTRAM remap).
    const std::vector<std::vector<BYTE>>& image_frames() const { return m_image_frames; }
    // The LUTRAM mode of data line d in LUTRAM row r: entry r x lines + d.
    const std::vector<BYTE>& lutram_mode() const { return m_lutram_mode; }

private:
    FBGEN_MGR_PARAM& mgr_param() const;
    const std::vector<NPCF_OB_DATA*>* option_bits() const;
    void prepare_run();
    void check_maps() const;
    void build_image_frames();
    void remap_lutram();
    void build_lutram_mode();
    FBGEN_FRAME* make_frame(DWORD index, DWORD sof_index, bool first, bool last);
    BYTE* convert_frame(DWORD sof_index, DWORD& frame_bits);
    bool lutram_line_on(DWORD sof_index, DWORD line) const;
    const NPCF_INSTRUCTION* instruction(UINT type, const char* type_check) const;
    FBGEN_FRAME* instruction_frame(const NPCF_INSTRUCTION& instr, std::int32_t padding) const;

    FBGEN_DBLOCK* m_parent = nullptr;
    FBGEN_CRAM_MEMBER m_member;
    DWORD m_frame_count_override = 0;
    WORD m_random_filler = 0;
    BYTE m_random_filler_low = 0;
    BYTE m_random_filler_high = 0;
    DWORD m_dra_header_word = 0;
    DWORD m_plain_dra_header_word = 0;
    std::vector<std::vector<BYTE>> m_image_frames;  // one per image frame, LSB-first
    std::vector<BYTE> m_lutram_mode;                // empty: no LUTRAM-mode table
};
