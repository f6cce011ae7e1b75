#pragma once
// The manager of frame type VL_UIB_CSR: the bus or CSR chains of a UIB
// sector of a sector-grid family. The user data (slot CSR) holds the chains
// one after the other, each from a byte boundary, the chain lengths being
// the block's CSR_OFFSETS. The chains are grouped into frames by the
// block's CHANNEL_MAP (one row per chain: frame, position; without it one
// chain per frame); every frame is one image block (fbgen_vl_chain_image.h)
// of its chains' records, each chain in a slot of its own size, sent as a
// VL packet frame with CNT operation 6, AREG 6 and the outer headers of the
// generator that owns the grid.
//
// The last two chains may be missing from the user data: their slots stay
// zero. The end of a partial range is exclusive.
#include "framewright/framemgr/fbgen_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_packet.h"

#include <cstdint>
#include <vector>

class FBGEN_FRAME;

class FBGEN_VL_UIB_CSR_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    // Checks the user-data length, then makes every frame of the map.
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // Frames start to end - 1; false, making nothing, when end lies beyond
    // the frame map.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return m_num_frames; }
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD count) override { m_frame_count_override = count; }
    // Every chain, one "1"/"0" line each; a chain the data leaves out is
    // written as zeros, as its slot is sent.
    void dump_expected_data(const std::string& path) override;

    // Entry f: the chains of frame f in record order.
    const std::vector<std::vector<DWORD>>& frame_map() const { return m_frame_map; }
    const std::vector<DWORD>& slot_sizes() const { return m_slot_sizes; }
    // The user-data length in bits that data of `bits` bits must have.
    std::uint64_t expected_bits(DWORD bits) const;

private:
    void build_frame_map(FBGEN_BLOCK_CONFIG* config);
    // The user-data length, after checking it.
    DWORD checked_user_bits(FBGEN_DBLOCK* block) const;
    FBGEN_FRAME* build_frame(const BYTE* data, DWORD bits, const FBGEN_VL_PACKET_RUN& run, DWORD frame_no) const;
    // First byte after chain i in the user data.
    std::uint64_t chain_end(DWORD i) const;

    FBGEN_DBLOCK* m_block = nullptr;
    DWORD m_frame_count_override = 0;  // kept, not used
    FBGEN_VL_PACKET_HEADERS m_headers;
    DWORD m_num_chains = 0;
    std::vector<std::uint64_t> m_chain_offsets;  // first byte of each chain in the user data
    std::vector<DWORD> m_chain_sizes;            // bits
    std::vector<DWORD> m_slot_sizes;             // bytes: the chain's 32-bit words
    DWORD m_num_frames = 0;
    std::vector<std::vector<DWORD>> m_frame_map;
};
