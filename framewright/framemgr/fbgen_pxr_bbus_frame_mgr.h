#pragma once
// The manager of frame types PXR_PERIPHERY_BBUS and PXR_CLOCK_BBUS: the
// bus chains of a PXR block, sent side by side. The user data (slot BBUS)
// holds the chains of the block's BBUS_CHAIN_SIZES one after the other,
// each from a byte boundary. The sending chains (10 of type 0 in a
// periphery block, 3 of type 2 in a clock block) give one bit each to
// every 16-bit row of a PXR frame (fbgen_pxr_frame.h) of o rows, from
// their last bit to their first and right-aligned, so that every chain's
// bit 0 is in the last row of the last frame.
//
// A CLOCK_BBUS_P1 block also has clock-network variants
// (CLK_NTW_VARIANTS_SECTORA2, CLK_NTW_SEGMENTS_SECTORA2,
// fbgen_bbus_variants.h): its type-2 chains whose length is a variant are
// sent with their typed segments cleared.
//
// The chain tables live from init until the manager goes; a run keeps its
// masked copies only while it makes frames.
#include "framewright/framemgr/fbgen_bbus_variants.h"
#include "framewright/framemgr/fbgen_frame_mgr.h"

#include <cstdint>
#include <map>
#include <vector>

class FBGEN_FRAME;

class FBGEN_PXR_BBUS_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    // Checks the user-data length and the sending chains, makes every frame
    // and stores the frame count under statshare key 1 (periphery) or 5.
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // Frames start to end (inclusive); false without user data.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    // (M + o - 1) / o, M the longest sending chain, o the rows per frame.
    DWORD get_number_of_potential_frames() override;
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    FBGEN_INPUT_FAULT check_range(DWORD start, DWORD end) override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD) override {}
    void dump_expected_data(const std::string&) override {}

    DWORD packet_size() const { return m_packet_size; }
    const FBGEN_BBUS_VARIANTS& variants() const { return m_variants; }

private:
    struct SENDING {
        DWORD first = 0;  // the first chain of the sending type
        DWORD count = 0;  // chains of that type
    };
    // The sending chains; stops when they are missing or not as many as the
    // row layout has room for.
    SENDING sending_chains() const;
    // The user data, null for none (length 0), after the length check.
    const BYTE* checked_user_data(FBGEN_DBLOCK* block) const;
    // Masked copies of the variant chains of a clock block with variants.
    void mask_variant_chains(const BYTE* data);
    FBGEN_FRAME* build_frame(const BYTE* data, const SENDING& sending, DWORD frame, DWORD frame_count);

    FBGEN_DBLOCK* m_block = nullptr;
    bool m_periphery = false;
    bool m_clock_variants = false;
    std::vector<DWORD> m_chain_sizes;
    std::vector<std::int32_t> m_chain_types;
    std::vector<DWORD> m_chain_offsets;  // bit offset of each chain in the user data
    DWORD m_chain_total = 0;             // the expected user-data length in bits
    DWORD m_packet_size = 0;
    DWORD m_width = 0;
    FBGEN_BBUS_VARIANTS m_variants;
    std::map<DWORD, std::vector<BYTE>> m_masked;  // chain index -> masked chain bytes
};
