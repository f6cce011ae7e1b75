#pragma once
// The manager of frame type VL_XCVR_AVMM: the memory-mapped registers of
// the transceiver quads of a tile. The user data (slot AVMM) holds the
// quads' register images one after the other, each QUAD_SIZE bytes (the
// grid's parameter); a register's byte offset is also its address. With a
// programming sequence every quad follows all of the record's blocks (one
// "AVMM" section each, whatever their names): pieces go out in AVMM write
// frames (fbgen_vl_avmm_write.h) packed with room for the CNOC and CNT
// headers (C + T), and a marker (-1, -1) flushes them and adds a marker
// frame (0x300E, 1; both flags set). Without one, each quad sends the
// default address list. The quad count is QUAD_COUNT's value 0 for the
// sector at meta position (0, 0) and its value 1 elsewhere.
//
// Every piece, of every quad and of the default list, must lie inside the
// user data, and the frame size must lie above C + T + 16.
#include "framewright/framemgr/fbgen_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_avmm_write.h"

#include <cstdint>

namespace PB {
class BLOCKS_PROGRAMMING_SEQUENCE;
}

class FBGEN_VL_XCVR_AVMM_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    static constexpr DWORD k_marker_word = 0x300E;

    // Checks the user-data length (a multiple of 32 bits), clears the frames
    // and runs; no user data: no frames, the frame count kept.
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // The whole run; start and end are ignored.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    // The write frames of the last run.
    DWORD get_number_of_potential_frames() override { return m_frame_count; }
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD) override {}
    void dump_expected_data(const std::string&) override {}

    DWORD quad_count() const { return m_quad_count; }
    DWORD quad_size() const { return m_quad_size; }

private:
    // Packs and appends the pending pieces; answers the write frames made.
    DWORD flush(FBGEN_DBLOCK* block, const BYTE* data, FBGEN_AVMM_PIECES& pending) const;

    FBGEN_DBLOCK* m_block = nullptr;
    FBGEN_VL_PACKET_HEADERS m_headers;
    DWORD m_frame_count = 0;
    std::uint64_t m_frame_size = 0;
    DWORD m_quad_count = 0;
    DWORD m_quad_size = 0;
    const PB::BLOCKS_PROGRAMMING_SEQUENCE* m_sequence = nullptr;  // the block's, during a run
};
