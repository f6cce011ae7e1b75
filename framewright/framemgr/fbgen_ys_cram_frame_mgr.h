#pragma once
// The manager of frame type YS_CRAM (CRAM_ALGO 1): the family stores only
// the "real" bits of each image frame, and a phantomless row per image
// frame (PHANTOMLESS_MAP) says which image bits are real, how many there
// are, and carries the frame's information word (bits 0-6 go into the
// header, bit 29 marks a memory frame, bit 30 asks for a 64-byte trailer,
// bit 31 a flash frame). Each bitstream frame is a header word
// ((W + 1) << 24 | (info & 0x7F) << 16), the real bits laid out over 4, 8,
// 16 or 32 DR segments in W configuration words, a tag with the random
// filler and a CRC-16, and, when asked for, the trailer of 64 bytes of
// 0xFF. With the manager parameter `cram_skip_eram_frame` memory frames
// are left out. After a run, a CRC-32 of the image in bitstream bit order
// goes to the statshare record's `ys_image_crc`. No golden image.
//
// The image CRC pairs bitstream index i with image frame
// bs_frame_to_sof_frame_map[i]: its user data, or zero bits when that
// frame is a memory frame.
#include "framewright/framemgr/fbgen_cram_common.h"
#include "framewright/framemgr/fbgen_frame_mgr.h"

#include <string>
#include <vector>

class FBGEN_FRAME;
struct FBGEN_MGR_PARAM;

class FBGEN_YS_CRAM_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    FBGEN_YS_CRAM_FRAME_MGR() = default;
    ~FBGEN_YS_CRAM_FRAME_MGR() override;

    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // Frames start to end (inclusive) of the slot-5 count, then the image
    // CRC; needs a run prepared by `process`.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start_frame,
                         DWORD end_frame) override;
    void set_block(FBGEN_DBLOCK* block) override { m_parent = block; }
    FBGEN_DBLOCK* get_block() override { return m_parent; }
    // The bitstream frames, less the memory frames with cram_skip_eram_frame.
    DWORD get_number_of_potential_frames() override;
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    FBGEN_INPUT_FAULT check_range(DWORD start, DWORD end) override;
    void set_random_filler(WORD filler) override;
    void overwrite_frame_count(DWORD count) override { m_frame_count_override = count; }
    void dump_expected_data(const std::string&) override {}

    // The minimum word count of a frame laid out over `dr_segment` DR
    // segments (5, 6, 11, 31 for 4, 8, 16, 32); an internal error for any
    // other count.
    static DWORD minimum_words(DWORD dr_segment);

    // For inspection.
    const FBGEN_CRAM_MEMBER& member() const { return m_member; }
    DWORD memory_frame_count() const { return m_memory_frame_count; }
    bool first_frame_flash() const { return m_first_frame_flash; }
    // The user data of the last prepared run: per image frame, the image
    // bits at their bitstream positions.
    const std::vector<std::vector<BYTE>>& user_sof_data() const { return m_user_sof_data; }

private:
    FBGEN_MGR_PARAM& mgr_param() const;
    void prepare_run();
    DWORD info_of(DWORD sof_index) const;
    FBGEN_FRAME* make_frame(DWORD sof_index, bool skip_memory) const;
    BYTE* layout_data(DWORD sof_index, DWORD dr_segment, DWORD words, DWORD pad_words) const;
    DWORD image_crc() const;

    FBGEN_DBLOCK* m_parent = nullptr;
    FBGEN_CRAM_MEMBER m_member;
    DWORD m_frame_count_override = 0;
    WORD m_random_filler = 0;
    BYTE m_random_filler_low = 0;
    BYTE m_random_filler_high = 0;
    DWORD m_user_frame_bytes = 0;
    DWORD m_flash_dr_segment = 0;
    DWORD m_non_flash_dr_segment = 0;
    bool m_first_frame_flash = false;
    DWORD m_memory_frame_count = 0;
    std::vector<std::vector<BYTE>> m_user_sof_data;            // one per image frame
    std::vector<DWORD> m_bs_frame_to_sof_frame_map_without_memory;
};
