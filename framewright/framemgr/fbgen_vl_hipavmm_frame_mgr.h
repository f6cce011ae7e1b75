#pragma once
// The manager of frame type VL_HIP_AVMM: the memory-mapped register space
// (AVMM2) of one hard-IP tile. The user data (slot AVMM) is the tile's
// register image; on every path but the generic one a register's byte
// offset in it is also its AVMM2 address. The tile variant (the block's
// variant code, looked up in the variant table below) picks the path:
//   - ZUV, LUF and MOZ follow the programming sequence of the tile (the
//     record's blocks named like the tile id): pieces of the image go out
//     in AVMM2 write frames of (address, byte count, data) runs, MOZ
//     markers (-1, -1) send the commands 0x3035 (-100) and 0x3037 (-50);
//   - without a sequence MOZ sends fixed address ranges mapped onto the
//     block's segment table (SOF_OFFSETS), ZUV the segment table itself;
//     LUF must have one;
//   - every other variant sends a stream of (address, value) register
//     pairs in the layout of the block's frame information (mode 1, 2 or
//     another value), in VL packet frames.
// Each write frame may be followed by an interrupt-wait frame (0x202B);
// unless the layout is 2, a closing frame carries the write-frame count.
//
// The frame size F of a run must leave room for one data byte in a write
// frame (F > C + T + 20, C and T the sizes of the top generator's
// CNOC_HEADER and CNT_HEADER); piece arithmetic from the record and the
// segment table is done in 64 bits and checked against the image, so a
// range that passes the checks lies inside the image.
#include "framewright/framemgr/fbgen_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_packet.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace PB {
class BLOCKS_PROGRAMMING_SEQUENCE;
}
class FBGEN_FRAME;

// A half-open byte range [start, end) of the user data.
struct FBGEN_HIP_RANGE {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const FBGEN_HIP_RANGE&) const = default;
};
using FBGEN_HIP_RANGES = std::vector<FBGEN_HIP_RANGE>;

// `list` minus each range of `excluded` in turn: a range of the list that
// holds the excluded one is split in two (either may be empty); every
// excluded range must split exactly one. The result is sorted by start.
FBGEN_HIP_RANGES fbgen_hip_exclude(FBGEN_HIP_RANGES list, const FBGEN_HIP_RANGES& excluded);
// The parts of `ranges` that lie in the segments (walked in order, one
// segment index carried from range to range), each range checked against
// the image of `user_bytes` bytes and each segment visited against it too.
FBGEN_HIP_RANGES fbgen_hip_map_to_segments(const FBGEN_HIP_RANGES& ranges, const FBGEN_HIP_RANGES& segments,
                                           std::uint64_t user_bytes);

// The tile-variant table: kind (1-10) to (tile id, variant code); built at
// load, read-only.
const std::map<int, std::pair<std::string, std::string>>& fbgen_hip_variant_table();
// The kind whose code equals `code` exactly; 0 when none does.
int fbgen_hip_variant_kind(const std::string& code);

class FBGEN_VL_HIPAVMM_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    // The frame words of the command and interrupt-wait frames.
    static constexpr DWORD k_command_word = 0x2020;
    static constexpr DWORD k_interrupt_wait_word = 0x202B;
    static constexpr DWORD k_command_begin = 0x3035;  // between the two halves of a run
    static constexpr DWORD k_command_final = 0x3037;  // at the end of a MOZ sequence
    static constexpr DWORD k_max_channels = 34;       // frames of a layout-1 generic run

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
    bool interrupt_wait() const { return m_interrupt_wait; }

private:
    // check_inputs of the paths that read SOF_OFFSETS (generic, segment
    // table, MOZ fixed ranges); `group` is the variant's group.
    FBGEN_INPUT_FAULT check_table_paths(FBGEN_DBLOCK& block, int group, std::uint64_t user_bytes) const;
    using PIECE = FBGEN_HIP_RANGE;
    using PIECES = FBGEN_HIP_RANGES;
    struct RUN;

    std::int64_t run_frame_size(const char* knob) const;
    DWORD sequence_path(RUN& run, int kind);
    DWORD fixed_range_path(RUN& run);
    DWORD segment_table_path(RUN& run);
    DWORD generic_path(RUN& run);

    // Packs the pieces into write frames (each followed by an interrupt-wait
    // frame when asked for); the pieces are used up.
    void pack(RUN& run, PIECES pieces);
    // The rows of SOF_OFFSETS as byte ranges.
    PIECES segments() const;

    void emit(RUN& run, std::unique_ptr<FBGEN_FRAME> frame);
    std::unique_ptr<FBGEN_FRAME> command_frame(DWORD command) const;
    std::unique_ptr<FBGEN_FRAME> generic_frame(const RUN& run, const FBGEN_VL_PACKET_RUN& packets, std::uint64_t k) const;

    FBGEN_DBLOCK* m_block = nullptr;
    bool m_interrupt_wait = false;
    DWORD m_frame_count_override = 0;  // kept, not used
    FBGEN_VL_PACKET_HEADERS m_headers;  // the top generator's CNOC and CNT headers
    std::uint64_t m_frame_size = 0;     // 4 x FRAME_INFO's core frame size
    std::vector<BYTE> m_pairs;          // the generic path's register pairs, during a run
    const PB::BLOCKS_PROGRAMMING_SEQUENCE* m_sequence = nullptr;  // the block's, during a run
};
