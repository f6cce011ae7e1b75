#pragma once
// The manager of frame type VL_HVIO_BBUS: the bus chains of an HVIO sector
// of a sector-grid family. The user data (slot CSR) is sent as one chain
// record (fbgen_vl_chain_image.h): its first D = (data bits + 7) / 8 bytes,
// bit-reversed as a whole, spread over frames of the block's frame size
// P = 4 x FRAME_INFO's core frame size from the data's end to its start.
// Frames carry no packet headers, but each holds S = P - (C + T) bytes, C
// and T being the sizes of the outer headers of the generator that owns the
// grid; frame 0 first carries the 48-byte image block and record header
// (lengths of D rounded up to 4, D4), so it holds S - 48 data bytes.
//
// The sector's row of the grid's BBUS_CHAIN_SIZES gives the data bits and
// a further bit count that only adds to the expected user-data length.
#include "framewright/framemgr/fbgen_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_packet.h"

#include <cstdint>

class FBGEN_VL_HVIO_BBUS_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    // The image block and record header in frame 0.
    static constexpr DWORD k_prefix_bytes = 48;

    // Checks the user-data length, then makes every frame.
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // Every frame; the range is not used.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    // The frame count of the last run; 0 before the first.
    DWORD get_number_of_potential_frames() override { return m_frame_count; }
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD) override {}
    void dump_expected_data(const std::string&) override {}

    DWORD frame_size() const { return m_frame_size; }
    DWORD header_size() const { return m_header_size; }
    DWORD data_bits() const { return m_data_bits; }
    std::uint64_t expected_bits() const { return m_expected_bits; }

private:
    // The user data when there is any (a length of 0 is none), after
    // checking its length against the expected one.
    const BYTE* checked_user_data(FBGEN_DBLOCK* block) const;

    FBGEN_DBLOCK* m_block = nullptr;
    FBGEN_VL_PACKET_HEADERS m_headers;
    DWORD m_header_size = 0;  // C + T
    DWORD m_frame_size = 0;   // P
    DWORD m_frame_count = 0;
    DWORD m_data_bits = 0;
    std::uint64_t m_expected_bits = 0;
};
