/*
 * Turns each firmware file of a block into a run of frames. process reads a file into records,
 * bounds them by the area its fw_sizes entry gives, assembles them into m_image and has
 * partial_process append the frames. partial_process works from what the earlier calls leave in
 * the members: the stored mode and header size from init, then the image, file index and last-file
 * flags from process. So init comes first and process second. The number of chunk frames follows
 * the area, not the length of the image.
 */
#include "framewright/framemgr/fbgen_vl_fw_file_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "support/module_support.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace {

// Taken when fw_chunk_size is 0, which also keeps the divisions by the chunk size defined.
constexpr DWORD k_default_chunk_size = 2052;
constexpr DWORD k_loader_header_bytes = 12;  // 0x2020, 0, value
constexpr std::int32_t k_stream_head = 12;   // stream_mode with the head frame and the 0x1000000 offset
constexpr std::uint64_t k_stream_head_offset = 0x1000000;
constexpr DWORD k_head_bytes = 1024;

// Little-endian words at `offset` of a segment; words past its end are
// left out.
void put_words(FBGEN_FRAME* frame, int segment, DWORD offset, std::initializer_list<DWORD> words)
{
    for (DWORD word : words) {
        frame->write_segment_u32(segment, word, offset);
        offset += 4;
    }
}

}  // namespace

bool FBGEN_VL_FW_FILE_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != NULL);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != NULL);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    const FRAME_INFO* info = block->frame_info();
    MODULE_ASSERT(info != nullptr);
    m_frame_count = 0;
    m_stored_mode = info->mode;
    // The header size follows the stored mode and is fixed here, while stream_mode is looked at
    // only when frames are built. Every offset in partial_process that starts from h depends on
    // this value.
    m_header_size = m_stored_mode != 0 ? k_loader_header_bytes : 0;
    return true;
}

bool FBGEN_VL_FW_FILE_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != NULL);
    m_files = block->get_user_datafile();
    // Without files the block keeps the frames it already has, since the clearing comes after this
    // return.
    if (m_files.empty()) return true;
    m_several_files = m_files.size() > 1;
    // Cleared once, ahead of the loop, because the files append their frames one after another to
    // the same block.
    block->clear_frames();
    m_last_addresses.clear();
    m_last_lengths.clear();

    bool result = true;
    for (std::size_t index = 0; index < m_files.size(); ++index) {
        // The index stays on the last file, so a later partial_process
        // builds that file's frames again.
        m_file_index = index;
        m_last_file = index + 1 == m_files.size();
        m_records.clear();
        m_image.clear();
        m_frame_count = 0;
        m_current_file = m_files[m_file_index];
        m_last_blk_address = 0;
        m_last_blk_len = 0;

        // The area the file feeds bounds the file and its records before
        // anything is allocated.
        const FBGEN_FW_FORMAT format = fbgen_fw_format(m_current_file);
        if (format == FBGEN_FW_FORMAT::UNKNOWN) MODULE_INTERNAL_ERROR("Unknown firmware format");
        FBGEN_GEN* gen = block->get_gen();
        MODULE_ASSERT(gen != NULL);
        const std::uint64_t area_end = file_area_end(*gen->get_mgr_param());
        bool read = false;
        switch (format) {
        case FBGEN_FW_FORMAT::IHEX:
            read = fbgen_read_ihex_file(m_current_file, area_end, m_records, m_last_blk_address, m_last_blk_len);
            break;
        case FBGEN_FW_FORMAT::ROM:
            read = fbgen_read_rom_file(m_current_file, area_end, m_records, m_last_blk_address, m_last_blk_len);
            break;
        case FBGEN_FW_FORMAT::UNKNOWN:
            MODULE_INTERNAL_ERROR("Unknown firmware format");
        }
        m_last_addresses.push_back(m_last_blk_address);
        m_last_lengths.push_back(m_last_blk_len);

        // Stays false when the reader fails or the image is too short for its head, so such a file
        // adds no frames and turns the overall result false.
        bool made = false;
        // head_fits has to pass before the frames are built: for stream_mode 12 partial_process
        // copies 1024 bytes from the front of the image and subtracts 0x1000000 from its size,
        // which would wrap for a shorter image.
        if (read && head_fits(*gen->get_mgr_param(), m_records.image_end())) {
            (void)chunk_area(*gen->get_mgr_param(), m_records.image_end());
            m_image = fbgen_fw_assemble_image(m_records);
            made = partial_process(block, config, 0, 1);
        }
        // The records are done with once the image is assembled. The image itself stays, for
        // image() and for a later partial_process.
        m_records.clear();
        // Every file counts: one that failed fails the processing.
        result = result && made;
    }
    return result;
}

DWORD FBGEN_VL_FW_FILE_MGR::loader_mode(const FBGEN_MGR_PARAM& param) const
{
    // stream_mode goes before the stored mode, so the range check below concerns only a stored
    // mode that is really used: stream_mode 6 with a stored mode of 9 gives 3 and no error.
    if (param.stream_mode == 4) return 2;
    if (param.stream_mode == 6 || param.stream_mode == 7) return 3;
    // Modes 0-3 are the loader's; another value has no frame program.
    if (m_stored_mode > 3) MODULE_INTERNAL_ERROR_F("Unknown firmware loader mode %u", unsigned(m_stored_mode));
    return m_stored_mode;
}

std::uint64_t FBGEN_VL_FW_FILE_MGR::file_area_end(const FBGEN_MGR_PARAM& param) const
{
    // Entries of fw_sizes pair with the files by position, so file 2 needs at least three entries.
    if (m_file_index >= param.fw_sizes.size())
        MODULE_INTERNAL_ERROR_F("fw_sizes has no entry for firmware file %d (%s)", int(m_file_index),
                                m_current_file.c_str());
    const std::uint64_t area = param.fw_sizes[m_file_index];
    if (param.stream_mode != k_stream_head) return area;
    // The head frame copies the first 1024 bytes and the chunks start at
    // 0x1000000 of the image.
    if (area < k_head_bytes)
        MODULE_INTERNAL_ERROR_F("stream_mode 12 needs a fw_sizes entry of at least 1024: fw_sizes entry %u (%s)",
                                unsigned(area), m_current_file.c_str());
    // An entry of 4096 ends the area at 0x1000000 + 4096 - 1024 = 0x1000C00. The test above keeps
    // the subtraction from going below the head offset.
    return k_stream_head_offset + area - k_head_bytes;
}

bool FBGEN_VL_FW_FILE_MGR::head_fits(const FBGEN_MGR_PARAM& param, std::uint64_t image_end) const
{
    if (param.stream_mode != k_stream_head || image_end >= k_stream_head_offset) return true;
    std::printf("Error: firmware image of %s ends at 0x%llx, below 0x1000000 where the chunks of stream_mode 12 "
                "start\n",
                m_current_file.c_str(), static_cast<unsigned long long>(image_end));
    return false;
}

DWORD FBGEN_VL_FW_FILE_MGR::chunk_area(const FBGEN_MGR_PARAM& param, std::uint64_t image_end) const
{
    // The readers stop at a record past file_area_end(), so this holds.
    const std::uint64_t area_end = file_area_end(param);
    if (image_end > area_end) MODULE_INTERNAL_ERROR("fw_size >= (m_last_blk_address + m_last_blk_len)");
    const std::uint64_t area = param.fw_sizes[m_file_index];
    // With stream_mode 12 an entry of 4096 leaves 3072 bytes for the chunks, as the head frame
    // carries the other 1024.
    return static_cast<DWORD>(param.stream_mode == k_stream_head ? area - k_head_bytes : area);
}

FBGEN_FRAME* FBGEN_VL_FW_FILE_MGR::add_frame(FBGEN_DBLOCK* block, DWORD bytes, bool counted)
{
    auto* frame = new FBGEN_FRAME();
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, bytes, true));
    // The frame joins the block before its words are written, so the order of add_frame calls is
    // the order of the frames, and callers fill the frame through the returned pointer.
    block->add_frame(frame);
    if (counted) ++m_frame_count;
    return frame;
}

void FBGEN_VL_FW_FILE_MGR::write_loader_header(FBGEN_FRAME* frame, DWORD value) const
{
    if (m_mode != 0) put_words(frame, FBGEN_SEGMENT_DATA, 0, {0x2020, 0, value});
}

// Appends the frames of the current file in a fixed order: set-up, head, chunks, closing and
// count. It clears neither the block nor m_frame_count, as process does both before calling it.
bool FBGEN_VL_FW_FILE_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD, DWORD)
{
    FBGEN_GEN* gen = block != nullptr ? block->get_gen() : nullptr;
    MODULE_ASSERT(gen != NULL);
    const FBGEN_MGR_PARAM& param = *gen->get_mgr_param();
    m_mode = loader_mode(param);
    const DWORD m = m_mode;
    const DWORD h = m_header_size;
    const bool head_stream = param.stream_mode == k_stream_head;

    // Loader set-up.
    if (m < 2) {
        // Mode 1 has a 12-byte loader header, so this frame takes 24 bytes with the 7 at offset
        // 16. In mode 0 there is no header and the frame is 8 bytes with the 7 at offset 0.
        FBGEN_FRAME* a = add_frame(block, (m == 1 ? 12 : 8) + h);
        write_loader_header(a, 0x10006);
        put_words(a, FBGEN_SEGMENT_DATA, h + (m == 1 ? 4 : 0), {7});
        FBGEN_FRAME* b = add_frame(block, h + 12);
        write_loader_header(b, 0);
    }
    if (m == 0) {
        const bool grouped = param.layout_variant == 1;
        // Layout variant 1 puts one more frame in front and changes the middle word of the next
        // one from 3 to 7.
        if (grouped) put_words(add_frame(block, 12), FBGEN_SEGMENT_DATA, 0, {0x4000168, 1, 0});
        put_words(add_frame(block, 12), FBGEN_SEGMENT_DATA, 0, {0x4000148, grouped ? 7u : 3u, 0});
    }

    // Chunks over the file's area.
    const DWORD chunk = param.fw_chunk_size != 0 ? param.fw_chunk_size : k_default_chunk_size;
    // The fit of the image is checked again here, because partial_process can also be called by
    // itself on the image of the last file.
    const DWORD area = chunk_area(param, m_image.size());
    const std::uint64_t offset = head_stream ? k_stream_head_offset : 0;
    // Cannot wrap for a head stream as long as head_fits has accepted the image.
    const std::uint64_t data_end = m_image.size() - offset;  // chunk data ends with the image
    // Rounds up, with the remainder as the last chunk: an area of 5000 in chunks of 2052 gives n =
    // 3 and last_bytes = 896, while 4104 divides evenly into two full chunks. An area of 0 gives
    // no chunks.
    const DWORD n = area / chunk + (area % chunk != 0 ? 1 : 0);
    const DWORD last_bytes = area % chunk != 0 ? area % chunk : chunk;
    const DWORD header_bytes = (m == 3 ? 12 : 4) + h;

    if (head_stream) {
        auto* frame = new FBGEN_FRAME();
        frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_HEADER, header_bytes, true));
        auto* data = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, k_head_bytes, true);
        // The head is the first 1024 bytes of the image, sent under a header segment left at zero.
        // Image bytes between the head and 0x1000000 go into no frame.
        std::copy_n(m_image.begin(), k_head_bytes, data->m_data);
        frame->add_segment(data);
        block->add_frame(frame);
        ++m_frame_count;
    }
    for (DWORD j = 0; j < n; ++j) {
        const DWORD b = j + 1 == n ? last_bytes : chunk;
        auto* frame = new FBGEN_FRAME();
        frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_HEADER, header_bytes, true));
        auto* data = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, b, true);
        frame->add_segment(data);
        if (m != 0) {
            // The low bits take the chunk number from 1, and the bytes that follow are counted in
            // words from bit 8 up. In mode 1 a first chunk of 2052 bytes with h = 12 gives 2064
            // bytes, 0x204 words and the value 0x20401. Mode 3 counts 8 bytes more for its two
            // extra header words.
            const DWORD word0 = (j + 1) | (((b + (m == 3 ? 8 : 0) + h) << 6) & ~0xFFu);
            const DWORD command = m == 1 ? 4 : m == 2 ? 0x40004 : 0x20006;
            put_words(frame, FBGEN_SEGMENT_HEADER, 0, {word0, 0, command});
        }
        if (m != 3) {
            // Modes 0 to 2 name the chunk's address in the image. For a head stream, chunk index 2
            // of 2052 bytes gets 0x1000000 + 4104 = 0x1001008.
            put_words(frame, FBGEN_SEGMENT_HEADER, h, {static_cast<DWORD>(std::uint64_t(j) * chunk + offset)});
        } else {
            // Mode 3 carries half the chunk's bytes, rounded up, from bit 8 and the chunk number
            // below it: 2052 bytes give 0x402, so the first chunk has 0x40201.
            put_words(frame, FBGEN_SEGMENT_HEADER, h + 4, {((((b + 1) << 7)) & ~0xFFu) | (j + 1)});
            if (param.stream_mode == 7) put_words(frame, FBGEN_SEGMENT_HEADER, h + 8, {0x1000000});
        }
        const std::uint64_t start = std::uint64_t(j) * chunk;
        // Chunks cover the whole area even where the image is shorter, and the rest keeps its zero
        // fill. With 2052-byte chunks and 3000 image bytes, the second chunk takes 948 bytes and a
        // third one stays zero.
        if (start < data_end) {
            const std::uint64_t count = std::min<std::uint64_t>(b, data_end - start);
            std::copy_n(m_image.begin() + std::ptrdiff_t(offset + start), count, data->m_data);
        }
        block->add_frame(frame);
        ++m_frame_count;
        // Mode 3 follows each chunk with this separate frame. It adds to m_frame_count but not to
        // the chunk numbers.
        if (m == 3) put_words(add_frame(block, 12), FBGEN_SEGMENT_DATA, 0, {0x202B, 0, 0});
    }

    // Closing and count frames.
    if (m == 3) {
        FBGEN_FRAME* closing = add_frame(block, h + 12);
        // The closing frame goes on with the chunk numbering, so after three chunks and with h =
        // 12 it holds number 4 and 20 bytes, or 5 words: 0x504.
        put_words(closing, FBGEN_SEGMENT_DATA, 0, {(n + 1) | (((h + 8) << 6) & ~0xFFu), 0, 0x20006});
        put_words(closing, FBGEN_SEGMENT_DATA, h + 4, {n + 1});
        if (param.stream_mode == 7) put_words(closing, FBGEN_SEGMENT_DATA, h + 8, {0x1000000});
    }
    // Mode 3 counts its closing frame as a numbered one. The count frame holds one more than the
    // count, so three chunks give 4 in modes 1 and 2, and 5 in mode 3.
    const DWORD count = m == 3 ? n + 1 : n;
    if (m != 0) put_words(add_frame(block, 12), FBGEN_SEGMENT_DATA, 0, {count + 1, 0, 0});
    if (m <= 1) {
        FBGEN_FRAME* frame = add_frame(block, h + 12);
        write_loader_header(frame, 4);
        put_words(frame, FBGEN_SEGMENT_DATA, h, {0x40000E8, 0, 2});
    }
    if (m == 1) put_words(add_frame(block, 12), FBGEN_SEGMENT_DATA, 0, {0x2026, 0, 0});
    if (m == 2) {
        FBGEN_FRAME* frame = add_frame(block, h + 16);
        // Mode 2 ends each file with a command frame. With several files, an interrupt wait
        // follows for all but the last, so that it stands between the frames of two files.
        frame->m_command = 1;
        write_loader_header(frame, 0x10006);
        put_words(frame, FBGEN_SEGMENT_DATA, h, {0, 0x3019, 0, 0});
        if (m_several_files && !m_last_file) {
            // The interrupt wait between two files is not one of this file's frames.
            FBGEN_FRAME* wait = add_frame(block, 12, false);
            wait->m_command = 1;
            wait->m_interrupt_wait = 1;
            put_words(wait, FBGEN_SEGMENT_DATA, 0, {0x202B, 0, 0});
        }
    }
    return true;
}

// Finds, from the file names and parameters alone, inputs that process would stop on with an
// internal error, and returns the first as a fault. The files are not opened, so errors in their
// content show up only in process.
FBGEN_INPUT_FAULT FBGEN_VL_FW_FILE_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    const std::vector<std::string> files = block.get_user_datafile();
    FBGEN_GEN* gen = block.get_gen();
    if (files.empty() || gen == nullptr) return {};
    const FBGEN_MGR_PARAM& param = *gen->get_mgr_param();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (fbgen_fw_format(files[i]) == FBGEN_FW_FORMAT::UNKNOWN)
            return FBGEN_INPUT_FAULT::data_file(int(i), "firmware file " + files[i] +
                                                            ": the extension must be hex, ihex or rom");
        if (i >= param.fw_sizes.size())
            return FBGEN_INPUT_FAULT::mgr_param("fw_sizes", -1,
                                                "fw_sizes has " + std::to_string(param.fw_sizes.size()) +
                                                    " entries: the block's firmware file " + std::to_string(i) +
                                                    " (" + files[i] + ") needs one");
        // The same limit as in file_area_end: a smaller entry could not hold the head.
        if (param.stream_mode == k_stream_head && param.fw_sizes[i] < k_head_bytes)
            return FBGEN_INPUT_FAULT::mgr_param("fw_sizes", int(i),
                                                "fw_sizes entry " + std::to_string(param.fw_sizes[i]) +
                                                    ": stream_mode 12 takes at least 1024 bytes, its head");
    }
    return {};
}
