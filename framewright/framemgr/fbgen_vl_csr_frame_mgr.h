#pragma once
// The manager of frame type VL_CSR: the control and status register chains
// of one sector of a sector-grid family (an IO sector's IO_CSR block). The
// user data (slot CSR) holds the chains one after the other, each from a
// byte boundary, the chain lengths being the block's CSR_OFFSETS. The
// manager builds a chain image (fbgen_vl_chain_image.h), every chain in a
// slot of the largest chain's size, and cuts it into VL packet frames, CNT
// operation 4; the outer headers are those of the generator that owns the
// grid.
//
// Layouts (FRAME_INFO's mode): 2 is sliced, every frame one image block
// holding one slice of the core size P = 4 x FRAME_INFO's core frame size
// of every chain; any other value is flat, one image cut into frames of P
// bytes. Layout 1 also wraps each frame's payload in a tag word and inner
// headers (CNT operation 6, AREG 6) and ends with a 16-byte closing frame.
//
// When the grid gives IOSSM_AUX_MASTER (one value per sector), the last
// chain is the auxiliary chain: left out of the main records and of the
// expected data everywhere but in the master sector (value 1), where it
// goes out as an auxiliary block of its own (chain index 32).
#include "framewright/framemgr/fbgen_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_packet.h"

#include <cstdint>
#include <memory>
#include <vector>

class FBGEN_FRAME;

class FBGEN_VL_CSR_FRAME_MGR : public FBGEN_FRAME_MGR {
public:
    // The auxiliary information of the sector.
    enum AUX_MODE : BYTE { AUX_NONE = 0, AUX_NOT_MASTER = 1, AUX_MASTER = 2 };
    // FRAME_INFO modes.
    static constexpr DWORD k_layout_wrapped = 1;
    static constexpr DWORD k_layout_sliced = 2;

    // Checks the user-data length, then runs the block's layout.
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // The flat run, whatever the layout; the range is not used.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    DWORD get_number_of_potential_frames() override { return m_total_frames; }
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD count) override { m_frame_count_override = count; }
    // The data chains, one "1"/"0" line each.
    void dump_expected_data(const std::string& path) override;

    const std::vector<DWORD>& chain_sizes() const { return m_chain_sizes; }
    DWORD max_frame_size() const { return m_max_frame_size; }
    DWORD core_frame_size() const { return m_core_frame_size; }
    AUX_MODE aux_mode() const { return m_aux_mode; }
    DWORD data_chain_count() const { return m_data_chains; }
    // Bytes of user data the run expects.
    std::uint64_t expected_user_bytes() const;

private:
    // The user data when there is any (a length of 0 is none), after
    // checking its length against the expected one.
    const BYTE* checked_user_data(FBGEN_DBLOCK* block) const;
    DWORD layout() const;
    // Writes the main block of the flat image at `out` (its length is
    // flat_main_length()) and the auxiliary block of the master after it.
    void write_flat_image(const BYTE* data, BYTE* out) const;
    void write_aux_block(const BYTE* data, BYTE* out) const;
    std::uint64_t flat_main_length() const;
    // Frames of the image cut into steps of `step` bytes.
    void add_packet_frames(std::vector<std::unique_ptr<FBGEN_FRAME>>& frames, const FBGEN_VL_PACKET_RUN& run,
                           const std::vector<BYTE>& image, std::uint64_t step, bool wrapped) const;
    bool run_flat(FBGEN_DBLOCK* block, const BYTE* data);
    bool run_sliced(FBGEN_DBLOCK* block, const BYTE* data);

    FBGEN_DBLOCK* m_block = nullptr;
    DWORD m_total_frames = 0;  // chains, the auxiliary chain included
    DWORD m_frame_count_override = 0;  // kept, not used
    DWORD m_max_frame_size = 0;        // the slot size in bytes
    DWORD m_core_frame_size = 0;       // P
    FBGEN_VL_PACKET_HEADERS m_headers;
    std::vector<DWORD> m_chain_sizes;
    std::vector<std::uint64_t> m_chain_data_addresses;  // first byte of each data chain
    std::uint64_t m_data_length = 0;                     // bytes of the data chains
    DWORD m_data_chains = 0;
    AUX_MODE m_aux_mode = AUX_NONE;
    DWORD m_io_aux_size = 0;  // the master's auxiliary slot, in bytes
};
