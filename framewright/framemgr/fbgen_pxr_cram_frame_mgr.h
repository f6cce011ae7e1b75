#pragma once
// The manager of frame type PXR_CRAM: the CRAM image of the PXR family as
// F frames of B bits, grouped into R rows of P frames (place a of row r is
// image frame a + P·r). Each image frame goes out as one PXR frame
// (fbgen_pxr_frame.h): a header word with the place and the row, the
// frame's 32-bit words in reverse order, and the CRC. After the rows, the
// image CRC-32 (MLAB contents masked) goes to the statshare record's
// ys_image_crc and R x P to its key 3.
//
// The manager holds a CRAM record (fbgen_cram_common.h) like the other
// CRAM managers but reads its own values; its destructor releases the
// record's arrays.
#include "framewright/framemgr/fbgen_cram_common.h"
#include "framewright/framemgr/fbgen_frame_mgr.h"

#include <utility>
#include <vector>

class FBGEN_FRAME;

class FBGEN_PXR_CRAM_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    ~FBGEN_PXR_CRAM_FRAME_MGR() override;

    // Checks the image length, makes the rows from row 0, then the image
    // CRC and the statshare values.
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // Places start to end - 1 (the end is exclusive) of the current row;
    // false without an image.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return 0; }
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    FBGEN_INPUT_FAULT check_range(DWORD start, DWORD end) override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD) override {}
    void dump_expected_data(const std::string&) override {}

    // The row the next partial_process makes (process starts at row 0).
    DWORD row() const { return m_row; }
    void set_row(DWORD row) { m_row = row; }
    static DWORD header_word(DWORD place, DWORD row);

private:
    // The image CRC-32 of an image of F x B bits.
    DWORD image_crc(const BYTE* image, DWORD image_bits) const;
    // The image, null for none (length 0), after the length check.
    const BYTE* checked_image(FBGEN_DBLOCK* block) const;
    FBGEN_FRAME* build_frame(const BYTE* image, DWORD place) const;

    FBGEN_DBLOCK* m_block = nullptr;
    FBGEN_CRAM_MEMBER m_cram;
    DWORD m_algo = 0;
    DWORD m_width = 0;
    DWORD m_frames = 0;         // F
    DWORD m_frame_bits = 0;     // B
    DWORD m_rows = 0;           // R
    DWORD m_row_frames = 0;     // P
    DWORD m_row = 0;
    DWORD m_drl_bits = 0;
    DWORD m_drr_bits = 0;
    std::pair<DWORD, DWORD> m_r_nram{0, 0};           // frame, bit
    std::vector<std::pair<DWORD, DWORD>> m_mlab;     // frame, bit
};
