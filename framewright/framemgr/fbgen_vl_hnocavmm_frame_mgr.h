#pragma once
// The manager of frame types VL_HNOC_AVMM (22) and VL_HNOC_AXI4LITE (24):
// the register space of the network-on-chip instances at one edge of a
// sector-grid device. The user data (slot HNOC_AVMM) is the register image;
// the programming sequence tells, per NoC instance (a record block named
// like the instance, with a section of type "AVMM" for 22 or "AXI4LITE"
// for 24 and the edge's offset), where the instance's registers lie in it,
// and the instance table gives the bus base address. The edge is BOTTOM for
// a sector whose meta block has y = 1, TOP otherwise. The registers go out
// as AVMM write frames (fbgen_vl_avmm_write.h) without headers; no closing
// frame.
//
// Piece arithmetic is done in signed 64 bits: a negative start, length or
// offset, or an end beyond the image, is refused before anything wraps,
// and a frame size of 16 bytes or less (no room for a data byte) is an
// internal error, never a packing loop without end.
#include "framewright/framemgr/fbgen_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_packet.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace PB {
class BLOCKS_PROGRAMMING_SEQUENCE;
}

// The NoC instances of an edge and frame type, in order: (name, base address).
using FBGEN_HNOC_INSTANCES = std::vector<std::pair<std::string, DWORD>>;
// Edge ("TOP", "BOTTOM") to frame type to instances; built at load,
// read-only.
const std::map<std::string, std::map<DWORD, FBGEN_HNOC_INSTANCES>>& fbgen_hnoc_instance_table();

class FBGEN_VL_HNOCAVMM_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    // Checks the user-data length (a multiple of 32 bits), clears the frames
    // and runs; no user data: no frames.
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // The whole run; start and end are ignored.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return 0; }
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD count) override { m_frame_count_override = count; }
    void dump_expected_data(const std::string&) override {}

    std::uint64_t frame_size() const { return m_frame_size; }

private:
    FBGEN_DBLOCK* m_block = nullptr;
    DWORD m_frame_count_override = 0;  // kept, not used
    FBGEN_VL_PACKET_HEADERS m_headers;  // required by init, not written
    std::uint64_t m_frame_size = 0;     // 4 x FRAME_INFO's core frame size
    const PB::BLOCKS_PROGRAMMING_SEQUENCE* m_sequence = nullptr;  // the block's, during a run
};
