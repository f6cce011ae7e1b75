#pragma once
// The manager of frame type BRAM_XCVR: the block's memory-block image (slot
// BRAM_XCVR) cut into the chunks whose sizes (in 32-bit words) the host
// gives as custom frame sizes. A chunk fits the device's network buffer of
// NW_BUFFER_SIZE bytes and goes out in frames of at most 2048 bytes (at
// most 7), plain data without headers; per chunk the block records its
// first frame and the frames made (CHUNK_INFO), which the block group
// reads. A last chunk cut at the data's end counts only its real frames.
#include "framewright/framemgr/fbgen_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_packet.h"

#include <cstdint>

class FBGEN_BRAM_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    static constexpr DWORD NW_BUFFER_SIZE = 14336;
    static constexpr DWORD k_frame_bytes = 2048;

    // Checks the user-data length (a multiple of 32 bits), clears the
    // frames and the chunks, and runs; no user data: nothing.
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // The chunks; the range is ignored.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return 0; }
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD count) override { m_frame_count_override = count; }
    void dump_expected_data(const std::string&) override {}

    static constexpr DWORD get_max_frame_num() { return 7; }

private:
    // The frames of one chunk, data[start, start + size); answers their number.
    static DWORD add_chunk_frames(FBGEN_DBLOCK* block, const BYTE* data, std::uint64_t start, std::uint64_t size);

    FBGEN_DBLOCK* m_block = nullptr;
    FBGEN_VL_PACKET_HEADERS m_headers;  // required by init, not written
    DWORD m_frame_count_override = 0;   // kept, not used
};
