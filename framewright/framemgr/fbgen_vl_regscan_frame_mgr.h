#pragma once
// The manager of frame type VL_REGSCAN: the register-scan image of one
// sector (user data slot REGSCAN, a plain byte stream) cut into VL packet
// frames of the core size (FRAME_INFO's core frame size, in bytes; 4096 for
// a run without custom sizes), CNT operation 3 at offset 0x21000, or of the
// block's custom frame sizes, each starting where the one before it ended.
//
// With the manager parameter `marked_words` the image (11808 bytes) goes
// out as one frame of its own size, CNT operation 5, AREG 4, offset 0:
// every 32-bit word with bit 31 set, then the word 0x80000000 and a zero
// word. The block's custom frame sizes stay as the host set them.
#include "framewright/framemgr/fbgen_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_packet.h"

#include <cstdint>
#include <vector>

class FBGEN_FRAME;

class FBGEN_VL_REGSCAN_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    // The image sizes of the marked-words mode and of a frame without custom sizes.
    static constexpr DWORD k_marked_image_bytes = 11808;
    static constexpr DWORD k_core_frame_bytes = 4096;

    // Checks the core and image sizes, then makes every frame.
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // Frames start to end (inclusive); false, making nothing, when end is
    // not a frame of the image.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return m_potential_frames; }
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD count) override { m_frame_count_override = count; }
    void dump_expected_data(const std::string&) override {}

    DWORD core_frame_size() const { return m_core_frame_size; }

private:
    // How one run cuts the image.
    struct PLAN {
        const BYTE* data = nullptr;  // null: no user data
        DWORD bits = 0;
        DWORD image_bytes = 0;       // U
        bool marked = false;
        std::vector<DWORD> sizes;    // the run's frame sizes; empty: frames of the core size
        std::vector<std::uint64_t> starts;  // where each of them starts in the image
        std::uint64_t frame_count = 0;
    };
    // Frame sizes that do not fit the image stop the run.
    PLAN make_plan(FBGEN_DBLOCK* block) const;
    FBGEN_FRAME* build_frame(const PLAN& plan, const FBGEN_VL_PACKET_RUN& run, DWORD a) const;

    FBGEN_DBLOCK* m_block = nullptr;
    DWORD m_potential_frames = 0;
    DWORD m_frame_count_override = 0;  // kept, not used
    FBGEN_VL_PACKET_HEADERS m_headers;
    DWORD m_core_frame_size = 0;
};
