#pragma once
// The manager of frame type VL_BBUS: the bus chains of one sector of a
// sector-grid family. The user data (slot BBUS) holds the chains one after
// the other, each from a byte boundary; the manager sends one VL packet
// frame per chain: CNT operation 6, AREG 2, then the sector's BBUS header
// block (CH 2 for chain 0 and 3 for the others, OP 0 for a full frame and
// 3 for a variant frame, SDL the chain's length) and the chain's bits in
// reverse order. Chain 0 also goes out first as up to three variant frames
// whose typed segments are cleared (fbgen_bbus_variants.h); variant 0 then
// sets the sector's overwrite bits.
//
// The chain sizes are the sector's row of the grid's BBUS_CHAIN_SIZES; the
// variants come from the block's CLK_NTW_VARIANTS and CLK_NTW_SEGMENTS, the
// overwrite bits from the grid's BBUS_BIT_OVERWRITE.
#include "framewright/framemgr/fbgen_bbus_variants.h"
#include "framewright/framemgr/fbgen_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_packet.h"

#include <vector>

class FBGEN_FRAME;
class FBGEN_SBLOCK;

class FBGEN_VL_BBUS_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    // Checks the user-data length, then makes the variant frames and the
    // full frame of chain 0.
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // The variant frames of chain 0, then the full frames of chains start to
    // end (inclusive); false, making nothing, when end is not a chain.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return m_total_frames; }
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD count) override { m_frame_count_override = count; }
    // The chains, one "1"/"0" line each.
    void dump_expected_data(const std::string& path) override;

    const std::vector<DWORD>& chain_sizes() const { return m_chain_sizes; }
    const std::vector<DWORD>& overwrite_bits() const { return m_overwrite_bits; }
    const FBGEN_BBUS_VARIANTS& variants() const { return m_variants; }

private:
    void read_variants(FBGEN_BLOCK_CONFIG* config);
    void read_overwrite_bits(const FBGEN_VL_SECTOR& sector);
    // The user data when there is any (a length of 0 is none), after
    // checking its length against the chain total.
    const BYTE* checked_user_data(FBGEN_DBLOCK* block) const;
    // The frame of chain `chain` in variant `variant` (0-3), or null when
    // the run skips the variant.
    FBGEN_FRAME* build_frame(const BYTE* data, const FBGEN_VL_PACKET_RUN& run, DWORD chain, DWORD variant);
    void write_bbus_header(DWORD ch, DWORD op, DWORD sdl);

    FBGEN_DBLOCK* m_block = nullptr;
    DWORD m_chain_total = 0;  // sum over the chains of their size rounded up to 8 bits
    DWORD m_total_frames = 0;
    DWORD m_frame_count_override = 0;  // kept, not used
    FBGEN_VL_PACKET_HEADERS m_headers;
    FBGEN_SBLOCK* m_bbus_hdr_blk = nullptr;
    std::vector<DWORD> m_chain_sizes;
    std::vector<std::uint64_t> m_chain_offsets;  // first byte of each chain in the user data
    FBGEN_BBUS_VARIANTS m_variants;
    std::vector<DWORD> m_overwrite_bits;
};
