#pragma once
// The manager of frame type VL_CRAM: a sector's CRAM image (user data of
// kind 0, one image frame after the other) becomes one frame per bitstream
// frame, each holding the two data registers DR0 and DR1 of a CRAM row:
// - LSM mode (`no_packet_headers` 0): each register is preceded by a CNOC
//   and a CNT header (write operation 3 at 0x24000 for DR0, 5 at 0x25000
//   for DR1);
// - plain: DR0 then DR1, with a 32-bit pad between them when DRAS[0] is an
//   odd multiple of 32;
// - S4: four-bit codes, from pairs of image bits (two-bit) or from the
//   S4_4BIT_MASK (four-bit), refined by the frame's S2 list.
// The golden image is one "1"/"0" line per image row after the bit-swap
// list; a 2D engine is attached when `flags_2d` bit 0 asks for it.
#include "framewright/framemgr/fbgen_cram_common.h"
#include "framewright/framemgr/fbgen_frame_mgr.h"

#include <functional>
#include <string>
#include <vector>

class FBGEN_FRAME;
class FBGEN_GEN;
class FBGEN_SBLOCK;

class FBGEN_VL_CRAM_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    FBGEN_VL_CRAM_FRAME_MGR() = default;
    ~FBGEN_VL_CRAM_FRAME_MGR() override;

    // The whole block over the frame range, then the 2D engine.
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // Bitstream frames first..last (inclusive); true without user data,
    // false when last is not below the frame count.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD first, DWORD last) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return m_frame_count; }
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD count) override { m_override = count; }
    void dump_expected_data(const std::string& path) override;
    void register_2d_engine(FBGEN_DBLOCK* block) override;

    // Applies the bit-swap entries (type << 16 | base) to a row.
    static void apply_bit_swaps(BYTE* row, const std::vector<DWORD>& swaps, bool reverse);
    // The highest row bit an entry touches, or -1 for a type that touches
    // none.
    static std::int64_t highest_swap_bit(DWORD entry);

private:
    struct RUN;

    const BYTE* checked_user_data(FBGEN_DBLOCK* block) const;
    void check_maps(const RUN& run) const;
    FBGEN_FRAME* build_frame(const RUN& run, const BYTE* data, DWORD pos, const std::vector<S4_SII_BIT*>* s2) const;
    void fill_plain(const RUN& run, const BYTE* data, DWORD pos, BYTE* frame) const;
    void fill_s4(const RUN& run, const BYTE* data, DWORD pos, const std::vector<S4_SII_BIT*>* s2, BYTE* frame) const;
    BYTE refine_s2(const BYTE* data, BYTE code, DWORD s, const std::vector<S4_SII_BIT*>& s2) const;
    void put_frame_bit(BYTE* frame, std::uint64_t index) const;

    FBGEN_DBLOCK* m_block = nullptr;
    FBGEN_CRAM_MEMBER m_member;
    DWORD m_rows = 0;
    DWORD m_cols = 0;
    DWORD m_core_size = 0;
    DWORD m_frame_count = 0;
    DWORD m_spare_rows = 0;
    DWORD m_override = 0;
    DWORD m_dr0_bits = 0;
    DWORD m_dr1_bits = 0;
    DWORD m_cnoc_size = 0;
    DWORD m_cnt_size = 0;
    FBGEN_SBLOCK* m_cnoc_blk = nullptr;
    FBGEN_SBLOCK* m_cnt_blk = nullptr;
    std::vector<DWORD> m_bit_swaps;
    const DWORD* m_rbf_to_sof_map = nullptr;
    bool m_default_four_bit = true;
    bool m_four_bit = false;
};

// Shared by the VL CRAM and VL ERAM managers.

// Hands the block's 2D engine to the generator of the embedded block its
// sector belongs to; nothing without engine or outside a grid.
void fbgen_vl_register_2d_engine(FBGEN_DBLOCK* block);

// A golden image of `rows` rows of (cols + 7) / 8 bytes each (row r at
// byte r x L of `data`, `data_bytes` long): each row, after `edit`, is
// written bit-reversed over its 8 x L bits as one "1"/"0" line. Rows that
// reach past the data are an internal error; a file that cannot be
// written is skipped silently and leaves the previous one.
void fbgen_vl_dump_rows(const std::string& path, const BYTE* data, std::uint64_t data_bytes, DWORD rows, DWORD cols,
                        const std::function<void(BYTE*)>& edit);
