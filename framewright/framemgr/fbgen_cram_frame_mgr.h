#pragma once
// The manager of frame type CRAM (CRAM_ALGO 0, the classic families): each
// run turns the block's SOF image into one frame per bitstream frame of a
// header (frame value, 0xFFFFFFFC, DRA word), the converted bitstream data
// (image bits moved through SOF_TO_RBF_MAP, LUTRAM remapping, single image
// bits flipped from the host's location list, the EDCRC word, the S4 coding
// of the DRAs of the frame's DRA mask guided by the device's S2 lists,
// optional dummy fill) and a tag with the random filler and a CRC-16. The
// first frame of a run carries the ASSERT_ARIN (and SKIP_DOWN) instruction
// frames, the last one WRITE_LAST_FRAME, CLEAR_AR and CONFIG_DONE. `init`
// reports the CRAM timing values to the statshare record; every run adds
// the flipped bits (injection lists, emptied per run) and appends the
// error-correction option-bit updates. With `column_edcrc` the column
// EDCRC words of a run are printed on standard output. No golden image.
#include "framewright/framemgr/fbgen_cram_common.h"
#include "framewright/framemgr/fbgen_frame_mgr.h"

#include <memory>
#include <vector>

class FBGEN_FRAME;
struct FBGEN_MGR_PARAM;
struct FBGEN_MGR_STATSHARE;

// The S2 list of one image frame: one entry per DRA, null or the bits in
// ascending bit number.
using FBGEN_S2_LIST = std::vector<std::vector<S4_SII_BIT*>*>;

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
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    FBGEN_INPUT_FAULT check_range(DWORD start, DWORD end) override;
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
    // The forced DRA mask and limit and the grouped locations of the last
    // prepared run; the column EDCRC words of its frames.
    BYTE dra_fake_s4_segment() const { return m_dra_fake_s4_segment; }
    DWORD forced_dra_limit() const { return m_forced_dra_limit; }
    const FBGEN_CRAM_LOCATIONS& locations() const { return m_locations; }
    const std::vector<DWORD>& column_edcrc() const { return m_column_edcrc; }

    // The data of bitstream frame `index` (image frame `sof_index`) of a
    // prepared run: its flipped image bits, its S2 list (null for none) and
    // DRA mask. Returns a new buffer (the caller's) and its length in bits.
    BYTE* convert_frame(DWORD index, DWORD sof_index, const std::vector<DWORD>& locations,
                        FBGEN_S2_LIST* s2_bits_list, DWORD mask, DWORD& frame_bits);

private:
    FBGEN_MGR_PARAM& mgr_param() const;
    const std::vector<NPCF_OB_DATA*>* option_bits() const;
    void prepare_run();
    void check_maps() const;
    void build_image_frames();
    void remap_lutram();
    void build_lutram_mode();
    void prepare_locations();
    void add_option_bit_updates(FBGEN_MGR_STATSHARE& statshare) const;
    FBGEN_S2_LIST* frame_s2_list(DWORD sof_index) const;
    DWORD frame_dra_mask(DWORD sof_index) const;
    FBGEN_FRAME* make_frame(DWORD index, DWORD sof_index, bool first, bool last,
                            const std::vector<DWORD>& locations, FBGEN_S2_LIST* s2_bits_list);
    bool lutram_line_on(DWORD sof_index, DWORD line) const;
    bool in_lutram_word(DWORD sof_index, DWORD bit) const;
    void expand_dras(DWORD sof_index, FBGEN_S2_LIST* s2_bits_list, DWORD mask,
                     std::unique_ptr<BYTE[]>& held, DWORD& frame_bits) const;
    BYTE s2_code(BYTE code, const std::vector<S4_SII_BIT*>& entry, DWORD q1, DWORD q0,
                 std::size_t& cursor1, std::size_t& cursor0) const;
    bool image_bit(const S4_SI& si) const;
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
    BYTE m_dra_fake_s4_segment = 0;                 // DRA mask forced into every frame
    DWORD m_forced_dra_limit = 0;                   // most DRAs it may add; 0: no limit
    FBGEN_CRAM_LOCATIONS m_locations;               // image bits to flip
    std::vector<DWORD> m_column_edcrc;              // dras[0] - 1 running column words
};
