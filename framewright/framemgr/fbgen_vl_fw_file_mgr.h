#pragma once
// The manager of frame type VL_FW_FILE: the block's firmware files (ihex
// or ROM, told by the extension) become, file after file, a memory image
// cut into loader frames of `fw_chunk_size` bytes over the file's
// `fw_sizes` area, framed by the command frames of the loader mode (0-3:
// the block's frame-information mode, or 2 for `stream_mode` 4 and 3 for
// `stream_mode` 6 and 7). A file that fails to read (a format error, a
// record past its area, a file too large for its area) makes no frames and
// fails the processing; the other files are still processed.
#include "framewright/framemgr/fbgen_frame_mgr.h"
#include "framewright/framemgr/fbgen_fw_reader.h"

#include <cstdint>
#include <string>
#include <vector>

struct FBGEN_MGR_PARAM;
class FBGEN_FRAME;

class FBGEN_VL_FW_FILE_MGR : public FBGEN_FRAME_MGR {
public:
    bool process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config) override;
    // The frames of the current file; the range is not used.
    bool partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config, DWORD start, DWORD end) override;
    void set_block(FBGEN_DBLOCK* block) override { m_block = block; }
    FBGEN_DBLOCK* get_block() override { return m_block; }
    // The frames made for the last file processed.
    DWORD get_number_of_potential_frames() override { return m_frame_count; }
    bool init() override;
    FBGEN_INPUT_FAULT check_inputs(FBGEN_DBLOCK& block) const override;
    void set_random_filler(WORD) override {}
    void overwrite_frame_count(DWORD count) override { m_frame_count_override = count; }
    void dump_expected_data(const std::string&) override {}

    // The image of the current file (address 0 at index 0).
    const std::vector<BYTE>& image() const { return m_image; }

private:
    // The loader mode of this build, from the stored mode and `stream_mode`.
    DWORD loader_mode(const FBGEN_MGR_PARAM& param) const;
    // The end of the image area the current file feeds: its `fw_sizes`
    // entry, or for `stream_mode` 12 the head offset 0x1000000 plus the
    // entry less the 1024 head bytes.
    std::uint64_t file_area_end(const FBGEN_MGR_PARAM& param) const;
    // For `stream_mode` 12 the image must reach the head offset; prints the
    // file's error otherwise.
    bool head_fits(const FBGEN_MGR_PARAM& param, std::uint64_t image_end) const;
    // The chunked area of the current file (its `fw_sizes` entry, less the
    // head for `stream_mode` 12) after checking that an image ending at
    // `image_end` fits it.
    DWORD chunk_area(const FBGEN_MGR_PARAM& param, std::uint64_t image_end) const;
    // A new frame with a zero-filled data segment of `bytes`, appended to
    // the block; counted unless said otherwise.
    FBGEN_FRAME* add_frame(FBGEN_DBLOCK* block, DWORD bytes, bool counted = true);
    // The loader header (0x2020, 0, v), written only in modes other than 0.
    void write_loader_header(FBGEN_FRAME* frame, DWORD value) const;

    FBGEN_DBLOCK* m_block = nullptr;
    DWORD m_frame_count = 0;
    DWORD m_frame_count_override = 0;  // kept, not used
    bool m_several_files = false;
    bool m_last_file = false;
    std::string m_current_file;
    std::vector<std::string> m_files;
    std::size_t m_file_index = 0;
    FBGEN_FW_RECORDS m_records;
    DWORD m_last_blk_address = 0;  // of the last data record read
    DWORD m_last_blk_len = 0;
    DWORD m_stored_mode = 0;  // the frame-information mode
    DWORD m_mode = 0;         // the loader mode of the current build
    DWORD m_header_size = 0;
    std::vector<DWORD> m_last_addresses;  // per file read
    std::vector<DWORD> m_last_lengths;
    std::vector<BYTE> m_image;
};
