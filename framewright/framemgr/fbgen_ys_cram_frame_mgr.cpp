/*
 * Builds configuration frames from a CRAM image: each frame gets a header, its real bits spread
 * over interleaved segments, and a filler with a CRC. init reads the device tables and asserts the
 * shape the later code relies on. process then runs prepare_run, which binds the image, checks the
 * maps and derives the per-run tables, before partial_process makes the frames, so a partial run
 * needs an earlier full run. The info word of each image frame steers the choices: memory frame or
 * not, segment count, trailer. Each run ends by publishing a CRC over the whole image.
 */
#include "framewright/framemgr/fbgen_ys_cram_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_frame_range.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "support/module_support.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

// These flags sit in the first little-endian word of an image frame's row in phantomless_map, the
// word info_of answers.
constexpr DWORD k_memory_frame = 0x20000000u;  // info bit 29
constexpr DWORD k_trailer = 0x40000000u;       // info bit 30
constexpr DWORD k_flash = 0x80000000u;         // info bit 31
constexpr DWORD k_trailer_bytes = 64;
constexpr DWORD k_image_crc_polynomial = 0xEDB88320u;

// Bit 0 is the least significant bit of byte 0; bit 10 is bit 2 of byte 1. set_bit uses the same
// order.
bool get_bit(const BYTE* data, std::uint64_t bit) { return (data[bit / 8] >> (bit % 8)) & 1u; }
void set_bit(BYTE* data, DWORD bit) { data[bit / 8] |= static_cast<BYTE>(1u << (bit % 8)); }
// The sum is widened so that it cannot wrap; ceil_div(100, 32) is 131 / 32 = 4.
DWORD ceil_div(DWORD a, DWORD b) { return DWORD((std::uint64_t(a) + b - 1) / b); }

}  // namespace

FBGEN_YS_CRAM_FRAME_MGR::~FBGEN_YS_CRAM_FRAME_MGR() { fbgen_cram_release_arrays(m_member); }

// The two halves are kept for the CRC in make_frame, which runs over them low byte first: 0x1234
// gives 0x34, then 0x12.
void FBGEN_YS_CRAM_FRAME_MGR::set_random_filler(WORD filler)
{
    m_random_filler = filler;
    m_random_filler_low = static_cast<BYTE>(filler & 0xFF);
    m_random_filler_high = static_cast<BYTE>(filler >> 8);
}

FBGEN_MGR_PARAM& FBGEN_YS_CRAM_FRAME_MGR::mgr_param() const { return fbgen_cram_mgr_param(m_parent); }

// This count bounds every frame range. It relies on m_memory_frame_count, which init sets and
// prepare_run computes again.
DWORD FBGEN_YS_CRAM_FRAME_MGR::get_number_of_potential_frames()
{
    if (!mgr_param().cram_skip_eram_frame) return m_member.bs_frame_count;
    return m_member.bs_frame_count - m_memory_frame_count;
}

DWORD FBGEN_YS_CRAM_FRAME_MGR::info_of(DWORD sof_index) const
{
    return fbgen_get_le32(m_member.phantomless_map[sof_index]);
}

// The least number of data words a frame has for its segment count. A frame with fewer words of
// real bits is filled up with padding words in front; any other segment count stops the run.
DWORD FBGEN_YS_CRAM_FRAME_MGR::minimum_words(DWORD dr_segment)
{
    switch (dr_segment) {
    case 4:
        return 5;
    case 8:
        return 6;
    case 16:
        return 11;
    case 32:
        return 31;
    default:
        MODULE_INTERNAL_ERROR("dr_segment == 4 || dr_segment == 8 || dr_segment == 16 || dr_segment == 32");
        return 0;
    }
}

// ---- init ---------------------------------------------------------------------------

bool FBGEN_YS_CRAM_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_parent;
    MODULE_ASSERT(block != NULL);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != NULL);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    NPCF_INFO* device_pcf = gen->get_device_pcf_info();
    MODULE_ASSERT(device_pcf != NULL);
    fbgen_cram_read_config(m_member, device_pcf->get_device_info(), config);

    // The asserts below pin down one table layout: two segment counts in dras, and the optional
    // tables absent. The frame code reads dras[0] and dras[1] and applies no remapping, so a
    // configuration of another shape must not get past this point.
    MODULE_ASSERT(m_member.algo == FBGEN_CRAM_YS_FLOW);
    MODULE_ASSERT(m_member.sof_to_rbf_map != NULL);
    MODULE_ASSERT(m_member.s4_sof_to_rbf_map == NULL && m_member.image_s4_frame_bits == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.dras_count == 2);
    MODULE_ASSERT(m_member.dras != NULL);
    MODULE_ASSERT(m_member.dras_order == NULL);
    MODULE_ASSERT(m_member.dra_bits == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.dra_bit_info == NULL);
    MODULE_ASSERT(m_member.dra_s4_info == NULL);
    MODULE_ASSERT(m_member.lutram_datalines_count == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_datalines == NULL);
    MODULE_ASSERT(m_member.addrlines_per_row == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_remap_addrlines == NULL);
    MODULE_ASSERT(m_member.sof_to_edcrc_map == NULL);
    MODULE_ASSERT(m_member.edcrc_to_sof_map == NULL);
    // Equal counts let one index range serve both bitstream and image frames. The memory frame
    // loops run to bs_frame_count but index phantomless_map, whose size is the image frame count.
    MODULE_ASSERT(m_member.bs_frame_count == m_member.image_frame_count);
    MODULE_ASSERT(m_member.phantomless_map.size() == m_member.image_frame_count);
    MODULE_ASSERT(m_member.sof_include_edcrc_bits == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.parallel_frame_size == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_odd_bit_flip == false);
    MODULE_ASSERT(m_member.lutram_info == NULL);
    MODULE_ASSERT(m_member.lutram_block_count == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_block_bits == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_block_bits_offset == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_row_size == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.rscnt26_bit_col_offset == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.rscnt26_bit_row_offset == FBGEN_INVALID_DWORD);

    m_user_frame_bytes = (m_member.bs_frame_bits + 7) / 8;
    // The memory frames are known from the rows alone, so the frame count
    // of slot 5 holds before the first run too.
    m_memory_frame_count = 0;
    for (DWORD s = 0; s < m_member.bs_frame_count; ++s)
        if ((info_of(s) & k_memory_frame) != 0) ++m_memory_frame_count;
    return true;
}

// ---- runs ---------------------------------------------------------------------------

bool FBGEN_YS_CRAM_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    // The order matters: prepare_run refreshes the memory frame count and the maps, and the range
    // is computed from the count that results.
    MODULE_ASSERT(block != NULL);
    block->clear_frames();
    prepare_run();
    const FBGEN_FRAME_RANGE range =
        fbgen_frame_range(mgr_param(), NPCF_BLOCK_CRAM, get_number_of_potential_frames(), m_frame_count_override);
    return partial_process(block, config, range.start, range.end);
}

// Rebuilds everything a run derives from the current image. The vectors are cleared first because
// frames are appended to one of them, and a second run would otherwise double its entries.
void FBGEN_YS_CRAM_FRAME_MGR::prepare_run()
{
    MODULE_ASSERT(m_parent != NULL);
    FBGEN_CRAM_MEMBER& m = m_member;
    fbgen_cram_bind_image(m, *m_parent);
    m_user_sof_data.clear();
    m_bs_frame_to_sof_frame_map_without_memory.clear();

    // Every bit map entry lies inside the bitstream frame or is one of the
    // codes passed over: checked once here.
    fbgen_cram_check_map("SOF_TO_RBF_MAP", m.sof_to_rbf_map, m.image_frame_bits, m.bs_frame_bits,
                         {SOF_TO_RBF_INVALID, SOF_TO_RBF_SKIP_CONV_EDCRC, SOF_TO_RBF_SKIP_CONV_PB3});

    // One byte buffer per image frame, placed in bitstream bit order by the map checked above.
    // Only image_crc reads the contents; make_frame takes its bits from the image itself.
    m_user_sof_data = fbgen_cram_user_frames(m, m_user_frame_bytes, m.sof_to_rbf_map);

    // dras holds the segment count of flash frames first and that of the others second;
    // minimum_words limits both to 4, 8, 16 or 32.
    m_flash_dr_segment = m.dras[0];
    m_non_flash_dr_segment = m.dras[1];
    MODULE_ASSERT(m_flash_dr_segment > 0);
    MODULE_ASSERT(m_non_flash_dr_segment > 0);

    // Entry 0 is tested on its own because the next line uses it as an index before the whole map
    // is checked.
    MODULE_ASSERT(m_member.bs_frame_to_sof_frame_map[0] < m_member.image_frame_count);
    m_first_frame_flash = (info_of(m.bs_frame_to_sof_frame_map[0]) & k_flash) != 0;
    // The rows of the frame map's image frames are read below and by the
    // image CRC.
    fbgen_cram_check_map("CRAM_BS_FRAME_TO_SOF_FRAME_MAP", m.bs_frame_to_sof_frame_map, m.bs_frame_count,
                         m.image_frame_count);

    m_memory_frame_count = 0;
    for (DWORD s = 0; s < m.bs_frame_count; ++s)
        if ((info_of(s) & k_memory_frame) != 0) ++m_memory_frame_count;
    // The short map keeps bitstream order and closes the gaps: for a map of 5, 3, 7 with 3 a
    // memory frame it becomes 5, 7.
    for (DWORD j = 0; j < m.bs_frame_count; ++j) {
        const DWORD s = m.bs_frame_to_sof_frame_map[j];
        if ((info_of(s) & k_memory_frame) == 0) m_bs_frame_to_sof_frame_map_without_memory.push_back(s);
    }
}

bool FBGEN_YS_CRAM_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD start_frame,
                                              DWORD end_frame)
{
    MODULE_ASSERT(block != NULL);
    const FBGEN_CRAM_MEMBER& m = m_member;
    const bool skip_memory = mgr_param().cram_skip_eram_frame;
    const DWORD final_frame_count = get_number_of_potential_frames();
    // The end is inclusive, unlike an exclusive bound, so start 0 and end 0 make one frame. With a
    // final count of zero no range passes.
    MODULE_ASSERT(start_frame <= end_frame && end_frame < final_frame_count);
    // The frames are built from the run that process prepared.
    MODULE_ASSERT(m_user_sof_data.size() == m.image_frame_count);
    // With memory frames skipped, the index counts positions in the short map, not bitstream
    // frames.
    const DWORD* map = skip_memory ? m_bs_frame_to_sof_frame_map_without_memory.data() : m.bs_frame_to_sof_frame_map;

    for (DWORD index = start_frame; index <= end_frame; ++index) {
        const DWORD sof_index = map[index];
        // The two frame maps must be inverses of each other. That cannot be asked of the short
        // map, whose positions shift after each dropped frame, so there only the range of
        // sof_index is tested.
        if (!(sof_index < m.image_frame_count && (m.sof_frame_to_bs_frame_map[sof_index] == index || skip_memory)))
            MODULE_INTERNAL_ERROR("sof_index < m_member.image_frame_count && (m_member.sof_frame_to_bs_frame_map[sof_index] "
                                  "== index || m_parent->get_parent()->get_mgr_param()->cram_skip_eram_frame)");
        FBGEN_FRAME* frame = make_frame(sof_index, skip_memory);
        MODULE_ASSERT(frame != NULL);
        block->add_frame(frame);
    }
    FBGEN_MGR_STATSHARE* statshare = m_parent->get_gen()->get_mgr_statshare();
    MODULE_ASSERT(statshare != NULL);
    // The CRC covers every bitstream frame, whatever range was made and whether or not memory
    // frames were skipped.
    statshare->ys_image_crc = image_crc();
    return true;
}

// ---- frames -------------------------------------------------------------------------

FBGEN_FRAME* FBGEN_YS_CRAM_FRAME_MGR::make_frame(DWORD sof_index, bool skip_memory) const
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    const FRAME_INFO* info = m_parent->frame_info();
    MODULE_ASSERT(info != NULL);
    const BYTE* row = m.phantomless_map[sof_index];
    // A row starts with the info word, followed by the number of real bits; the mask of real bits
    // comes later in the row.
    const DWORD phantomless_info = fbgen_get_le32(row);
    const DWORD real_bit = fbgen_get_le32(row + 4);
    // Refused before anything is sized by it: the frame cannot hold more
    // real bits than it has bits.
    if (real_bit > m.image_frame_bits) MODULE_INTERNAL_ERROR("real_bit_detection == real_bit");

    // With 100 real bits, a width of 32 and 8 segments, the data needs 4 words but the minimum is
    // 6, so the frame gets 6 words, 2 of them padding.
    const DWORD data_words = ceil_div(real_bit, m.config_data_width);
    const DWORD dr_segment = (phantomless_info & k_flash) != 0 ? m_flash_dr_segment : m_non_flash_dr_segment;
    const DWORD min_words = minimum_words(dr_segment);
    const DWORD words = std::max(data_words, min_words);
    const DWORD pad_words = words - data_words;

    auto frame = std::make_unique<FBGEN_FRAME>();
    const DWORD header_bytes = info->data_words * m.config_data_bytes;
    auto* header = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_HEADER, header_bytes, true);
    frame->add_segment(header);
    // The top byte is the number of data words plus one, and the low seven info bits go to bits 16
    // to 22. For 6 words and info bits 0x05 the header word is 0x07050000.
    frame->write_segment_u32(FBGEN_SEGMENT_HEADER, ((words + 1) << 24) | ((phantomless_info & 0x7F) << 16), 0);
    // The short map holds no memory frames, so one arriving here means that the map and the rows
    // disagree.
    if (skip_memory) MODULE_ASSERT((phantomless_info & 0x20000000) == 0);

    const DWORD data_bytes = words * m.config_data_bytes;
    BYTE* core_data = layout_data(sof_index, dr_segment, words, pad_words);
    MODULE_ASSERT(core_data != NULL);
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, data_bytes, core_data));

    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_TAG_CRC, m.config_data_bytes, true));
    // The filler must match the bytes fed to the CRC below. It takes bytes 0 and 1 of the segment,
    // the CRC bytes 2 and 3.
    frame->write_segment_u16(FBGEN_SEGMENT_TAG_CRC, m_random_filler, 0);
    // One CRC-16 is carried from 0xFFFF through header, data and filler, in the order of the
    // segments. The data part includes the padding words.
    WORD crc = fbgen_crc16_bits(header->m_data, 0, header_bytes * 8, 0xFFFF);
    crc = fbgen_crc16_bits(core_data, 0, data_bytes * 8, crc);
    const BYTE filler[2] = {m_random_filler_low, m_random_filler_high};
    crc = fbgen_crc16_bits(filler, 0, 16, crc);
    frame->write_segment_u16(FBGEN_SEGMENT_TAG_CRC, crc, 2);

    // The trailer is added only to a flagged frame that is of the same kind, flash or not, as the
    // first bitstream frame. It comes after the CRC has been taken and is not covered by it.
    if ((phantomless_info & k_trailer) != 0 && ((phantomless_info & k_flash) != 0) == m_first_frame_flash)
        frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_TAG_CRC, k_trailer_bytes, false));
    return frame.release();
}

// The real bits of image frame `sof_index` over `dr_segment` segments: the
// k-th bit of a segment goes to row H - 1 - k, segment i of row j being
// bit i + dr_segment x j behind the padding words.
BYTE* FBGEN_YS_CRAM_FRAME_MGR::layout_data(DWORD sof_index, DWORD dr_segment, DWORD words, DWORD pad_words) const
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    const BYTE* row = m.phantomless_map[sof_index];
    const BYTE* real_mask = row + PGM_PHANTOMLESS_INFO_REVERSED_BYTE;
    const DWORD real_bit = fbgen_get_le32(row + 4);
    const DWORD segment_count = dr_segment;
    const DWORD data_words = ceil_div(real_bit, m.config_data_width);

    // The real bits are split as evenly as possible, with the longer segments first. For 100 bits
    // over 8 segments the length is 13 and long_segments is 100 - 8 x 12 = 4: four segments of 13
    // and four of 12. A frame without real bits has length 0 and stops at the assert.
    const DWORD segment_length = ceil_div(real_bit, segment_count);
    MODULE_ASSERT(segment_length > 0 && segment_count > 0 && ((segment_count % 4) == 0));
    MODULE_ASSERT((segment_length * segment_count) >= real_bit);
    const DWORD safe_segment = segment_length * segment_count - real_bit;
    MODULE_ASSERT(safe_segment <= segment_count);
    DWORD long_segments = real_bit - segment_count * (segment_length - 1);
    // The number of rows, taken from the whole data words and not from the real bits. 4 words of
    // 32 bits over 8 segments give 16 rows, so segments of 13 leave the lowest three rows zero.
    const DWORD max_segment_length = ceil_div(data_words * m.config_data_width, segment_count);

    const DWORD data_bytes = words * m.config_data_bytes;
    const std::uint64_t data_bits = std::uint64_t(data_bytes) * 8;
    const DWORD first_bit = pad_words * m.config_data_width;
    // Held until it is returned, so a stop in the layout leaves nothing
    // behind.
    std::unique_ptr<BYTE[]> held(new BYTE[data_bytes]());

    DWORD current_segment = 0;
    DWORD segment_detection = 0;
    DWORD current_length = long_segments > 0 ? segment_length : segment_length - 1;
    DWORD real_bit_detection = 0;
    for (DWORD b = 0; b < m.image_frame_bits; ++b) {
        // The image is stored bit position by bit position, with one bit per frame: of 1000
        // frames, bit 2 of frame 3 is image bit 2003.
        const bool bit_set = get_bit(m.image_data, sof_index + std::uint64_t(b) * m.image_frame_count);
        // A position outside the mask takes no room in the frame, so a one there would be lost;
        // the assert stops the run instead.
        if (!get_bit(real_mask, b)) {
            MODULE_ASSERT(!bit_set);
            continue;
        }
        // Signed, so that running past row 0 gives a negative number which the check below
        // catches, where an unsigned value would wrap.
        const std::int64_t segment_index = std::int64_t(max_segment_length) - 1 - segment_detection;
        if (!(current_segment < segment_count && segment_index >= 0 && segment_index < max_segment_length &&
              segment_detection < current_length))
            MODULE_INTERNAL_ERROR("current_segment < segment_count && segment_index >= 0 && segment_index < "
                                  "max_segment_length && segment_detection < segment_length");
        // Continuing the case of 100 bits with 2 padding words: the first real bit goes to row 15
        // of segment 0, 64 + 0 + 8 x 15 = bit 184 of 192. The second goes to bit 176, and real bit
        // 13, the first of segment 1, to bit 185.
        const std::uint64_t out = first_bit + current_segment + std::uint64_t(segment_count) * segment_index;
        // At width 8 the rows of 16 or 32 segments can reach past the
        // frame's words.
        if (out >= data_bits)
            MODULE_INTERNAL_ERROR_F("YS CRAM image frame %u: real bit %u goes to data bit %u, beyond the %u data bits "
                                    "of the frame",
                                    sof_index, b, DWORD(out), DWORD(data_bits));
        if (bit_set) set_bit(held.get(), DWORD(out));
        ++real_bit_detection;
        // When a segment is full the next one starts again at the top row. With four long
        // segments, the counter reaches 0 after the fourth and the length drops from 13 to 12.
        if (++segment_detection == current_length) {
            ++current_segment;
            segment_detection = 0;
            if (long_segments > 0) --long_segments;
            current_length = long_segments > 0 ? segment_length : segment_length - 1;
        }
    }
    // Catches a mask with fewer set bits than the row's count. One with more is stopped in the
    // loop, once every segment is full.
    MODULE_ASSERT(real_bit_detection == real_bit);
    return held.release();
}

// CRC-32 (0xEDB88320, from 0xFFFFFFFF, not inverted) over the bitstream
// frames in order: for index i the user data of image frame
// bs_frame_to_sof_frame_map[i], zero bits for a memory frame.
DWORD FBGEN_YS_CRAM_FRAME_MGR::image_crc() const
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    DWORD crc = 0xFFFFFFFFu;
    // The CRC value is carried from frame to frame, so the order of the map affects the result.
    // Each frame adds exactly bs_frame_bits bits, not its rounded-up byte length.
    for (DWORD i = 0; i < m.bs_frame_count; ++i) {
        const DWORD s = m.bs_frame_to_sof_frame_map[i];
        // A null pointer stands for zero bits, so a memory frame still counts with its full length
        // but its contents do not affect the CRC.
        const BYTE* data = (info_of(s) & k_memory_frame) != 0 ? nullptr : m_user_sof_data[s].data();
        crc = fbgen_crc32_lsb_bits(data, 0, m.bs_frame_bits, crc, k_image_crc_polynomial);
    }
    return crc;
}

// Works on the tables init has read, so init has to come first.
FBGEN_INPUT_FAULT FBGEN_YS_CRAM_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    return fbgen_cram_check_image(m_member, block);
}

// The limit is the count partial_process asserts against, so it is lower when memory frames are
// skipped.
FBGEN_INPUT_FAULT FBGEN_YS_CRAM_FRAME_MGR::check_range(DWORD start, DWORD end)
{
    return fbgen_check_frame_range(start, end, get_number_of_potential_frames());
}
