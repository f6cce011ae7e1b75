#pragma once
// The manager of frame type IOCSR (the classic families): the I/O
// configuration shift registers and, optionally, the MCU control-block
// chains. The configuration data describes both as parallel segments, each
// data line of a configuration word feeding one segment; the user's IOCSR
// and MCU bit streams are interleaved across the data lines row by row
// (the MCU chains first), every IOCSR segment right-aligned to the longest
// one behind a lead padding, and cut into frames of a fixed number of rows,
// each with a header (WRITE_LAST_FRAME value in the last frame, the row
// count), the rows and a tag with CRC-16. No golden image.
//
// User data: the IOCSR stream is read from slot 3 (FBGEN_BLOCK_DATA_CSR),
// the MCU stream from slot 2 (FBGEN_BLOCK_DATA_IOCSR).
#include "framewright/framemgr/fbgen_frame_mgr.h"

#include <cstdint>
#include <memory>

class FBGEN_FRAME;

class FBGEN_IOCSR_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    static constexpr DWORD CONTROL_BLOCK_DATA_WIDTH_32 = 32;

    FBGEN_IOCSR_FRAME_MGR() = default;

    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start_frame,
                         DWORD end_frame) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return m_frame_count; }
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    void set_random_filler(WORD filler) override { m_random_filler = filler; }
    void overwrite_frame_count(DWORD count) override { m_frame_count_override = count; }
    void dump_expected_data(const std::string&) override {}

    // For inspection.
    DWORD frame_rows() const { return m_frame_rows; }
    DWORD segment_bits() const { return m_segment_bits; }
    DWORD lead_padding() const { return m_lead_padding; }
    DWORD longest_iocsr_segment() const { return m_longest_iocsr_segment; }
    DWORD longest_mcu_segment() const { return m_longest_mcu_segment; }
    // Length (lead padding included) and stream offset of IOCSR segment k.
    DWORD iocsr_segment(DWORD k) const { return m_iocsr_segments[k]; }
    DWORD iocsr_offset(DWORD k) const { return m_iocsr_offsets[k]; }

private:
    // The frame rows: member 3 of the frame information, or derived from
    // the frame of the block named "CRAM" when it is 0.
    DWORD read_frame_rows(const FBGEN_DBLOCK& block) const;
    // The user IOCSR stream with the lead padding in front of every segment.
    void prepare_iocsr_stream(const FBGEN_DBLOCK& block);
    // The MCU stream after the length checks; null when the block has none.
    const BYTE* checked_mcu_stream(const FBGEN_DBLOCK& block) const;
    FBGEN_FRAME* make_frame(const FBGEN_DBLOCK& block, DWORD index, const BYTE* mcu) const;
    void fill_row(BYTE* row, DWORD width, std::uint64_t position, const BYTE* mcu) const;

    DWORD m_longest_mcu_segment = 0;
    DWORD m_longest_iocsr_segment = 0;
    std::unique_ptr<DWORD[]> m_mcu_segments;
    std::unique_ptr<DWORD[]> m_iocsr_segments;
    std::unique_ptr<DWORD[]> m_mcu_offsets;
    std::unique_ptr<DWORD[]> m_iocsr_offsets;
    FBGEN_DBLOCK* m_block = nullptr;
    DWORD m_pcf_iocsr_size = 0;
    DWORD m_pcf_mcu_size = 0;
    DWORD m_frame_rows = 0;
    WORD m_random_filler = 0;
    DWORD m_frame_count = 0;
    DWORD m_frame_count_override = 0;
    DWORD m_segment_bits = 0;
    DWORD m_lead_padding = 0;
    std::unique_ptr<BYTE[]> m_manipulated_iocsr_data;
    std::unique_ptr<DWORD[]> m_iocsr_seg_order;
    // Counts of the two segment tables.
    DWORD m_pcf_mcu_segments = 0;
    DWORD m_pcf_iocsr_segments = 0;
};
