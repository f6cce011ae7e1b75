#pragma once
// The manager of frame type VL_ERAM: a sector's embedded-RAM image (user
// data of kind 1, rows of ERAM_COL_COUNT bits) is cut into memory blocks of
// ERAM_ROWS_PER_BLOCK rows by ERAM_COLS_PER_BLOCK columns, one frame each,
// block rows after one another and d = columns / columns per block frames
// per block row. In LSM mode (`no_packet_headers` 0) a frame is a packet:
// CNOC header, CNT header (write operation 4 at 0x26000, 6 with a trailer
// of 40 x d zero bytes on the last frame of a block row) and the ERAM
// header with the block's address and size; then the block's rows, the
// highest first. Spare rows (ERAM_SPARE_ROWS) are skipped: with
// `layout_variant` 1 the ranges met along the block rows, else all of them
// ahead of the data. The golden image is one "1"/"0" line per row; a 2D
// engine is attached when `flags_2d` bit 1 asks for it.
#include "framewright/framemgr/fbgen_frame_mgr.h"

#include <map>
#include <string>
#include <vector>

class FBGEN_FRAME;
class FBGEN_SBLOCK;

class FBGEN_VL_ERAM_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    static constexpr DWORD k_trailer_bytes_per_frame = 40;

    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // Frames first..last (inclusive); true without user data, false when
    // last is not below the frame count.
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

    // The first image row of each block row 0 .. block_rows - 1 beyond the
    // block row's own r x rows per block, under `layout_variant` 1: spare
    // ranges are skipped where they start at a block row's next physical
    // row, walking from block row 0 over the map as init built it.
    std::vector<DWORD> row_bases(DWORD block_rows) const;

private:
    const BYTE* checked_user_data(FBGEN_DBLOCK* block) const;
    FBGEN_FRAME* build_frame(const BYTE* data, DWORD frame, DWORD row_base, bool headers, DWORD x, DWORD y,
                             int layout_variant);

    FBGEN_DBLOCK* m_block = nullptr;
    DWORD m_rows = 0;
    DWORD m_cols = 0;
    DWORD m_dras_eram_1 = 0;
    DWORD m_rows_per_block = 0;
    DWORD m_cols_per_block = 0;
    DWORD m_data_bytes = 0;
    DWORD m_frames_per_row = 0;
    DWORD m_frame_count = 0;
    DWORD m_spare_rows = 0;
    DWORD m_override = 0;
    FBGEN_SBLOCK* m_eram_hdr_blk = nullptr;
    FBGEN_SBLOCK* m_cnoc_blk = nullptr;
    FBGEN_SBLOCK* m_cnt_blk = nullptr;
    DWORD m_eram_hdr_size = 0;
    DWORD m_cnoc_size = 0;
    DWORD m_cnt_size = 0;
    DWORD m_header_size = 0;
    std::map<DWORD, DWORD> m_spare_map;  // first spare row -> last spare row
};
