#pragma once
// The base of the UIB MMR, IO VAMM and IO AHB managers: each cuts fixed
// windows of its block's user data into frames of its own layout, without
// packet headers. The base holds what the three share: the block, the
// header blocks that `init` requires (not written), the frame size F
// (4 x FRAME_INFO's core frame size, above 0), the frame counter that
// get_number_of_potential_frames answers, and the frame makers, which check
// that the user data reaches the end of every window they copy.
#include "framewright/fbgen_block.h"
#include "framewright/framemgr/fbgen_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_packet.h"

#include <cstdint>

class FBGEN_VL_WINDOW_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return m_frame_count; }
    // The periphery checks (fbgen_vl_avmm_write.h) and F above 0.
    bool init() override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD) override {}
    void dump_expected_data(const std::string&) override {}

    std::uint64_t frame_size() const { return m_frame_size; }

protected:
    // The user data of `slot` and its length in bytes; false without data.
    static bool user_data(FBGEN_DBLOCK* block, FBGEN_BLOCK_DATA_TYPE slot, const BYTE*& data,
                          std::uint64_t& bytes);
    // Stops unless `count` windows of `length` bytes from `offset` lie
    // inside `bytes` bytes of data.
    static void check_windows(std::uint64_t offset, std::uint64_t count, std::uint64_t length, std::uint64_t bytes);
    // Appends a frame of one segment (id 1) holding data[offset, offset + length).
    static void add_data_frame(FBGEN_DBLOCK* block, const BYTE* data, std::uint64_t offset, std::uint64_t length);
    // Appends a frame of the bus address (segment id 0, one little-endian
    // word) and data[offset, offset + length) (segment id 1).
    static void add_addressed_frame(FBGEN_DBLOCK* block, DWORD address, const BYTE* data, std::uint64_t offset,
                                    std::uint64_t length);

    FBGEN_DBLOCK* m_block = nullptr;
    FBGEN_VL_PACKET_HEADERS m_headers;
    std::uint64_t m_frame_size = 0;
    DWORD m_frame_count = 0;
};
