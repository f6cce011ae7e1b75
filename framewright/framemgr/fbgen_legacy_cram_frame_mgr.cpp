/*
 * Turns the CRAM image of a block into bitstream frames. init loads the configuration into
 * m_member; process then rebuilds m_user_sof_data, the unpacked image frames, and hands a frame
 * range to partial_process. That method maps each bitstream index to its image frame, and
 * make_frame takes the payload from s4_data or plain_data, depending on whether s2_bits_of finds a
 * list. S4 codes and LUTRAM masking look up bits in other image frames, so the whole image is
 * unpacked before the first frame is built. init has to come first, and partial_process called
 * alone works on the last prepared run.
 */
#include "framewright/framemgr/fbgen_legacy_cram_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_frame_range.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "support/module_support.h"

#include <cstdint>
#include <memory>

namespace {

constexpr DWORD k_edcrc_polynomial = 0xF4ACFB13u;
constexpr BYTE k_no_lutram = 255;

// Bits count from the low end of each byte, so bit 10 is mask 0x04 of byte 1.
bool get_bit(const BYTE* data, DWORD bit) { return (data[bit / 8] >> (bit % 8)) & 1u; }
void set_bit(BYTE* data, DWORD bit) { data[bit / 8] |= static_cast<BYTE>(1u << (bit % 8)); }
void clear_bit(BYTE* data, DWORD bit) { data[bit / 8] &= static_cast<BYTE>(~(1u << (bit % 8))); }

}  // namespace

FBGEN_LEGACY_CRAM_FRAME_MGR::~FBGEN_LEGACY_CRAM_FRAME_MGR() { fbgen_cram_release_arrays(m_member); }

// The whole value goes into the tag segment and the two halves into the tag's CRC, low byte first:
// 0x1234 becomes 0x34 and 0x12. Frames built before the call keep the old filler.
void FBGEN_LEGACY_CRAM_FRAME_MGR::set_random_filler(WORD filler)
{
    m_random_filler = filler;
    m_random_filler_low = static_cast<BYTE>(filler & 0xFF);
    m_random_filler_high = static_cast<BYTE>(filler >> 8);
}

FBGEN_MGR_PARAM& FBGEN_LEGACY_CRAM_FRAME_MGR::mgr_param() const { return fbgen_cram_mgr_param(m_parent); }

// ---- init ---------------------------------------------------------------------------

bool FBGEN_LEGACY_CRAM_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_parent;
    MODULE_ASSERT(block != NULL);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != NULL);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    NPCF_INFO* device_pcf = gen->get_device_pcf_info();
    MODULE_ASSERT(device_pcf != NULL);
    NPCF_DEVICE_INFO* device_info = device_pcf->get_device_info();
    fbgen_cram_read_config(m_member, device_info, config);

    // These asserts fix which fields the legacy flow fills and which stay unset, marked by null or
    // FBGEN_INVALID_DWORD. The maps, dras and lutram_info are later read without another null
    // test.
    MODULE_ASSERT(m_member.algo == FBGEN_CRAM_LEGACY_FLOW);
    MODULE_ASSERT(m_member.sof_to_rbf_map != NULL);
    MODULE_ASSERT(m_member.dras_count != FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.dras != NULL);
    MODULE_ASSERT(m_member.dras_order == NULL);
    MODULE_ASSERT(m_member.dra_bits == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.dra_bit_info == NULL);
    MODULE_ASSERT(m_member.dra_s4_info != NULL);
    MODULE_ASSERT(m_member.lutram_datalines_count == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_datalines == NULL);
    MODULE_ASSERT(m_member.addrlines_per_row == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_remap_addrlines == NULL);
    MODULE_ASSERT(m_member.sof_to_edcrc_map == NULL);
    MODULE_ASSERT(m_member.edcrc_to_sof_map == NULL);
    MODULE_ASSERT(m_member.phantomless_map.size() == 0);
    MODULE_ASSERT(m_member.sof_include_edcrc_bits != FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.parallel_frame_size != FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_info != NULL);
    MODULE_ASSERT(m_member.lutram_block_count != FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_block_bits != FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_block_bits_offset != FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_row_size != FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.rscnt26_bit_col_offset != FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.rscnt26_bit_row_offset != FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.s4_sof_to_rbf_map != NULL && m_member.image_s4_frame_bits != FBGEN_INVALID_DWORD);

    // Cleared so that a repeated init starts over. Without device information both lists stay
    // empty, and edcrc then fails its assert on a LUTRAM frame.
    m_lutram_simplified_col.clear();
    m_lutram_simplified_row.clear();
    if (device_info != nullptr) device_info->get_simplified_lutram(m_lutram_simplified_col, m_lutram_simplified_row);
    // A LUTRAM_INFO byte names a column; 255 means none.
    MODULE_ASSERT(m_lutram_simplified_col.size() < 255);

    fbgen_cram_read_instructions(m_member, *block);
    m_user_frame_bytes = (m_member.image_frame_bits + 7) / 8;
    return true;
}

// ---- runs ---------------------------------------------------------------------------

bool FBGEN_LEGACY_CRAM_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != NULL);
    // partial_process appends its frames, so those of an earlier run have to be dropped here.
    block->clear_frames();
    prepare_run();
    const FBGEN_FRAME_RANGE range =
        fbgen_frame_range(mgr_param(), NPCF_BLOCK_CRAM, m_member.bs_frame_count, m_frame_count_override);
    return partial_process(block, config, range.start, range.end);
}

// Binds the image and derives the per-run sizes, then unpacks the image frames. The size checks
// come before the unpacking, so a configuration that does not fit is caught before image data is
// used.
void FBGEN_LEGACY_CRAM_FRAME_MGR::prepare_run()
{
    MODULE_ASSERT(m_parent != NULL);
    FBGEN_CRAM_MEMBER& m = m_member;
    fbgen_cram_bind_image(m, *m_parent);
    MODULE_ASSERT((m_member.bs_frame_bits % m_member.config_data_width) == 0);
    MODULE_ASSERT((m_member.bs_s4_frame_bits % m_member.config_data_width) == 0);
    // The EDCRC walk indexes DRAS by data line, from config_data_width - 1 down to 0, so there has
    // to be one entry per line.
    MODULE_ASSERT(m_member.dras_count == m_member.config_data_width);
    m_bs_frame_bytes = m.bs_frame_bits / 8;
    m_bs_s4_frame_bytes = m.bs_s4_frame_bits / 8;
    const FRAME_INFO* info = m_parent->frame_info();
    MODULE_ASSERT(info != NULL);
    // The tag's CRC reads the first header word.
    if (info->data_words == 0) MODULE_INTERNAL_ERROR("The LEGACY_CRAM frame information gives no header word");
    if (info->extra_words_a != 0) check_edcrc_walk();

    m_user_sof_data.clear();
    m_user_sof_data = fbgen_cram_user_frames(m, m_user_frame_bytes, nullptr);
}

// The EDCRC walk reads CRAM_PARALLEL_FRAME_SIZE - DRAS[l] bits per data
// line from SOF_CRAM_INCLUDE_EDCRC_BITS on; it must end exactly at the end
// of the frame. Checked before any frame is read.
void FBGEN_LEGACY_CRAM_FRAME_MGR::check_edcrc_walk() const
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    // Summed in 64 bits so that a wrapped total cannot pass as a match. With 32 lines, a parallel
    // size of 100, DRAS values adding up to 200 and a start at bit 8, the walk ends at 8 + 3200 -
    // 200 = 3008, which has to equal image_frame_bits.
    std::uint64_t offset = m.sof_include_edcrc_bits;
    std::uint64_t calculated_size = 0;
    for (DWORD l = m.config_data_width; l-- > 0;) {
        if (m.dras[l] > m.parallel_frame_size)
            MODULE_INTERNAL_ERROR_F("DRAS[%u] = %u is above CRAM_PARALLEL_FRAME_SIZE %u", l, m.dras[l],
                                    m.parallel_frame_size);
        calculated_size += m.parallel_frame_size;
        offset += m.parallel_frame_size - m.dras[l];
    }
    if (!(offset == m.image_frame_bits &&
          calculated_size == std::uint64_t(m.parallel_frame_size) * m.config_data_width))
        MODULE_INTERNAL_ERROR("offset == m_member.image_frame_bits && (calculated_size == "
                              "(m_member.parallel_frame_size * m_member.config_data_width))");
}

// Null means the frame has no S2 list and is built as plain data; any other result switches
// make_frame to S4 codes. An entry that exists must have a first list, and further lists in it are
// not read.
const std::vector<S4_SII_BIT*>* FBGEN_LEGACY_CRAM_FRAME_MGR::s2_bits_of(DWORD sof_index) const
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    if (m.s2_list == nullptr || sof_index >= m.s2_list_count || sof_index >= m.s2_list->size()) return nullptr;
    S4_SII* frame_list = (*m.s2_list)[sof_index];
    if (frame_list == nullptr) return nullptr;
    std::vector<std::vector<S4_SII_BIT*>*>* s2_bits_list = frame_list->get_data_list();
    MODULE_ASSERT(s2_bits_list != NULL);
    const std::vector<S4_SII_BIT*>* s2_bit_list = s2_bits_list->empty() ? nullptr : s2_bits_list->front();
    MODULE_ASSERT(s2_bit_list != NULL);
    return s2_bit_list;
}

bool FBGEN_LEGACY_CRAM_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD start_frame,
                                                  DWORD end_frame)
{
    MODULE_ASSERT(block != NULL);
    const FBGEN_CRAM_MEMBER& m = m_member;
    MODULE_ASSERT(start_frame <= end_frame && end_frame < m_member.bs_frame_count);
    // The frames are built from the run that process prepared.
    MODULE_ASSERT(m_user_sof_data.size() == m.image_frame_count);
    for (DWORD index = start_frame; index <= end_frame; ++index) {
        const DWORD sof_index = m.bs_frame_to_sof_frame_map[index];
        // The two maps have to undo each other here, or one image frame's data would go out in
        // another's place.
        MODULE_ASSERT(sof_index < m_member.image_frame_count && m_member.sof_frame_to_bs_frame_map[sof_index] == index);
        // First and last refer to the requested range, not to the block: a run of frames 5 to 7
        // marks 5 as first and 7 as last, and a run of one frame sets both.
        FBGEN_FRAME* frame = make_frame(sof_index, index == start_frame, index == end_frame, s2_bits_of(sof_index));
        MODULE_ASSERT(frame != NULL);
        block->add_frame(frame);
    }
    return true;
}

// ---- frames -------------------------------------------------------------------------

FBGEN_FRAME* FBGEN_LEGACY_CRAM_FRAME_MGR::make_frame(DWORD sof_index, bool first, bool last,
                                                     const std::vector<S4_SII_BIT*>* s2_bits) const
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    const FRAME_INFO* info = m_parent->frame_info();
    MODULE_ASSERT(info != NULL);
    const DWORD edcrc_words = info->extra_words_a;

    auto frame = std::make_unique<FBGEN_FRAME>();
    const DWORD header_bytes = info->data_words * m.config_data_bytes;
    auto* header = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_HEADER, header_bytes, true);
    frame->add_segment(header);
    frame->write_segment_u32(FBGEN_SEGMENT_HEADER, fbgen_cram_frame_value(m, first, last, s2_bits != nullptr), 0);

    bool with_edcrc = false;
    // An S4 frame gets no computed EDCRC, and a plain frame gets one unless its mram_info bit is
    // set. The map is therefore required for plain frames alone.
    if (edcrc_words != 0 && s2_bits == nullptr) {
        MODULE_ASSERT(m_member.mram_info != NULL);
        with_edcrc = !get_bit(m.mram_info, sof_index);
    }

    const DWORD data_bytes = s2_bits != nullptr ? m_bs_s4_frame_bytes : m_bs_frame_bytes;
    BYTE* core_data = s2_bits != nullptr ? s4_data(sof_index, *s2_bits) : plain_data(sof_index);
    MODULE_ASSERT(core_data != NULL);
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, data_bytes, core_data));

    FBGEN_FRAME_SEGMENT* edcrc_segment = nullptr;
    // The segment is added even when no value is computed, so the order of segments stays the
    // same, and its contents enter the tag's CRC either way.
    if (edcrc_words != 0) {
        edcrc_segment = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_EDCRC, edcrc_words * m.config_data_bytes, true);
        frame->add_segment(edcrc_segment);
        if (with_edcrc) frame->write_segment_u32(FBGEN_SEGMENT_EDCRC, edcrc(sof_index), 0);
    }

    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_TAG_CRC, m.config_data_bytes, true));
    frame->write_segment_u16(FBGEN_SEGMENT_TAG_CRC, m_random_filler, 0);
    // The CRC-16 starts at 0xFFFF and runs on from piece to piece, so the order header word, data,
    // EDCRC, filler affects the result. Later header words are left out, and the EDCRC has to be
    // written before this point.
    WORD crc = fbgen_crc16_bits(header->m_data, 0, m.config_data_width, 0xFFFF);
    crc = fbgen_crc16_bits(core_data, 0, data_bytes * 8, crc);
    if (edcrc_segment != nullptr) crc = fbgen_crc16_bits(edcrc_segment->m_data, 0, edcrc_segment->m_length * 8, crc);
    // The filler sits at offset 0 of the tag and the CRC at offset 2, so the CRC covers the filler
    // but not itself.
    const BYTE filler[2] = {m_random_filler_low, m_random_filler_high};
    crc = fbgen_crc16_bits(filler, 0, 16, crc);
    frame->write_segment_u16(FBGEN_SEGMENT_TAG_CRC, crc, 2);
    return frame.release();
}

bool FBGEN_LEGACY_CRAM_FRAME_MGR::user_bit(DWORD frame, DWORD bit) const
{
    return get_bit(m_user_sof_data[frame].data(), bit);
}

// The image frame's bits at their bitstream positions; EDCRC bits are
// passed over.
BYTE* FBGEN_LEGACY_CRAM_FRAME_MGR::plain_data(DWORD sof_index) const
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    std::unique_ptr<BYTE[]> held(new BYTE[m_bs_frame_bytes]());
    const std::uint64_t core_data_bit_size = std::uint64_t(m_bs_frame_bytes) * 8;
    const BYTE* user = m_user_sof_data[sof_index].data();
    for (DWORD b = 0; b < m.image_frame_bits; ++b) {
        if (!get_bit(user, b)) continue;
        // If entry 10 of the map is 42, a set image bit 10 becomes mask 0x04 of byte 5. Zero bits
        // need no write because the buffer starts as zeros.
        const DWORD dest = m.sof_to_rbf_map[b];
        // The marker is not a position, so it has to be caught before the range assert.
        if (dest == SOF_TO_RBF_SKIP_CONV_EDCRC) continue;
        MODULE_ASSERT(dest < core_data_bit_size);
        set_bit(held.get(), dest);
    }
    return held.release();
}

// The image frame's bit pairs from SOF_CRAM_INCLUDE_EDCRC_BITS on as
// four-bit S4 codes; a 01 or 10 pair whose 1 bit the frame's S2 list
// names takes the code of the first of its image bits that is set.
BYTE* FBGEN_LEGACY_CRAM_FRAME_MGR::s4_data(DWORD sof_index, const std::vector<S4_SII_BIT*>& s2_bits) const
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    std::unique_ptr<BYTE[]> held(new BYTE[m_bs_s4_frame_bytes]());
    const std::uint64_t core_data_bit_size = std::uint64_t(m_bs_s4_frame_bytes) * 8;
    const BYTE* user = m_user_sof_data[sof_index].data();
    std::size_t cursor = 0;  // forward only: the queries ascend
    // p takes two image bits a step and q four map entries, from the same start, so q = start + 2
    // * (p - start). With a start of 8, the pair at bit 14 uses entries 20 to 23.
    DWORD q = m.sof_include_edcrc_bits;
    for (DWORD p = m.sof_include_edcrc_bits; p < m.image_frame_bits; p += 2, q += 4) {
        if (std::uint64_t(q) + 4 > m.image_s4_frame_bits)
            MODULE_INTERNAL_ERROR_F("S4_SOF_TO_RBF_MAP of %u entries has no codes for the bits %u of image frame %u",
                                    m.image_s4_frame_bits, p, sof_index);
        // An odd number of bits after the start leaves the last pair half filled; its second bit
        // then counts as 0.
        const bool second = p + 1 < m.image_frame_bits && get_bit(user, p + 1);
        // Bit p is the low bit of the code: a pair with just bit p set gives 1, one with just bit
        // p + 1 set gives 2.
        BYTE code = static_cast<BYTE>((get_bit(user, p) ? 1 : 0) | (second ? 2 : 0));
        const DWORD one_bit = (code & 1) != 0 ? p : p + 1;
        if (fbgen_s4_code(code, false)) {
            // Entries below the current query can be skipped for good, provided the list ascends
            // by number; an entry out of order could be passed over, and its pair would keep its
            // own code. A null entry stops the loop and fails the assert below.
            while (cursor < s2_bits.size() && s2_bits[cursor] != nullptr && s2_bits[cursor]->number < one_bit)
                ++cursor;
            if (cursor < s2_bits.size()) MODULE_ASSERT(s2_bits[cursor] != NULL);
            if (cursor < s2_bits.size() && s2_bits[cursor]->number == one_bit) {
                for (const S4_SI* si : s2_bits[cursor]->si_list) {
                    MODULE_ASSERT(si != NULL);
                    if (si->frame >= m.image_frame_count || si->bit >= m.image_frame_bits)
                        MODULE_INTERNAL_ERROR_F("The S2 list of image frame %u names image bit (%u, %u), outside the "
                                                "%u frames of %u bits",
                                                sof_index, si->frame, si->bit, m.image_frame_count, m.image_frame_bits);
                    if (!user_bit(si->frame, si->bit)) continue;
                    // Bit 0 is set, bit 1 follows the flag, and bits 2 and 3 take the low two bits
                    // of si->code: with code 2, a set flag gives 1 + 2 + 8 = 11 and a clear one
                    // gives 9. If no listed image bit is set, the pair's own code stays.
                    code = static_cast<BYTE>(1u | (1u << (si->flag ? 1 : 0)) | ((si->code & 3u) << 2));
                    break;
                }
            }
        }
        for (DWORD k = 0; k < 4; ++k) {
            const DWORD dest = m.s4_sof_to_rbf_map[q + k];
            // Tested for zero bits too, so a map entry out of range shows up whatever the image
            // holds.
            MODULE_ASSERT(dest < core_data_bit_size);
            if ((code >> k) & 1u) set_bit(held.get(), dest);
        }
    }
    return held.release();
}

// CRC-32 (0xF4ACFB13, left-shifting, from 1) of the image frame, data line
// by data line from the last down to 0: DRAS[l] zero bits, then the next
// CRAM_PARALLEL_FRAME_SIZE - DRAS[l] bits of the frame. A LUTRAM frame is
// masked first.
DWORD FBGEN_LEGACY_CRAM_FRAME_MGR::edcrc(DWORD sof_index) const
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    const DWORD sof_frame_no = sof_index;
    // This method is public and can be called outside process, so the prepared image and the walk
    // are checked again.
    MODULE_ASSERT(m_user_sof_data.size() == m.image_frame_count && sof_frame_no < m.image_frame_count);
    check_edcrc_walk();
    // Masking works on a copy, because the data segment and the mode bits of LUTRAM frames are
    // read from the unmasked image.
    std::vector<BYTE> data = m_user_sof_data[sof_frame_no];

    if (m.lutram_info[sof_frame_no] != k_no_lutram) {
        MODULE_ASSERT(m_lutram_simplified_col.size() > 0 && m_lutram_simplified_row.size() > 0);
        MODULE_ASSERT(m_member.lutram_info[sof_frame_no] < BYTE(m_lutram_simplified_col.size()));
        // lutram_info picks an entry of the column list, and that entry plus the offset is the
        // image frame holding the mode bits, which need not be the frame being summed.
        const std::uint64_t column =
            std::uint64_t(m_lutram_simplified_col[m.lutram_info[sof_frame_no]]) + m.rscnt26_bit_col_offset;
        if (column >= m.image_frame_count)
            MODULE_INTERNAL_ERROR_F("The LUTRAM column of image frame %u is frame %u, beyond the %u image frames",
                                    sof_frame_no, DWORD(column), m.image_frame_count);
        const std::uint64_t block_span = std::uint64_t(m.lutram_block_bits) + m.lutram_block_bits_offset;
        for (const DWORD r : m_lutram_simplified_row) {
            const std::uint64_t mode_index = std::uint64_t(m.rscnt26_bit_row_offset) + r;
            if (mode_index >= m.image_frame_bits)
                MODULE_INTERNAL_ERROR_F("The LUTRAM mode bit %u of row %u lies beyond the %u bits of a frame",
                                        DWORD(mode_index), r, m.image_frame_bits);
            // The last bit to be masked is tested once, as the loops below clear bits without a
            // range test. With r = 10 and 4 blocks of 8 bits with gaps of 2, it is 10 + 3 * 10 + 8
            // - 1 = 47. A count or size of 0 clears nothing and would make the formula wrap.
            if (m.lutram_block_count > 0 && m.lutram_block_bits > 0) {
                const std::uint64_t last = r + (m.lutram_block_count - 1) * block_span + m.lutram_block_bits - 1;
                if (last >= m.image_frame_bits)
                    MODULE_INTERNAL_ERROR_F("The LUTRAM blocks of row %u reach bit %u, beyond the %u bits of a frame",
                                            r, DWORD(last), m.image_frame_bits);
            }
            const bool mode = user_bit(DWORD(column), DWORD(mode_index));
            std::uint64_t total_lutram_row = 0;
            DWORD index = r;
            for (DWORD block = 0; block < m.lutram_block_count; ++block) {
                for (DWORD k = 0; k < m.lutram_block_bits; ++k, ++index)
                    if (mode || (m.lutram_odd_bit_flip && (k % 4 == 1 || k % 4 == 2))) clear_bit(data.data(), index);
                index += m.lutram_block_bits_offset;
                total_lutram_row += block_span;
            }
            // Four blocks of 8 bits with gaps of 2 add up to 40, the last gap included.
            if (total_lutram_row != m.lutram_row_size) MODULE_INTERNAL_ERROR("total_lutram_row == m_member.lutram_row_size");
        }
    }

    DWORD crc = 1;
    DWORD offset = m.sof_include_edcrc_bits;
    for (DWORD l = m.config_data_width; l-- > 0;) {
        // The zero bits enter the CRC but use up no frame bits, so offset moves by the real bits
        // alone. With a parallel size of 100 and a DRAS of 3, the line feeds 3 zeros and then 97
        // bits, and the next line goes on right after them.
        if (m.dras[l] != 0) crc = fbgen_crc32_msb_bits(nullptr, 0, m.dras[l], crc, k_edcrc_polynomial);
        const DWORD bits = m.parallel_frame_size - m.dras[l];
        crc = fbgen_crc32_msb_bits(data.data(), offset, bits, crc, k_edcrc_polynomial);
        offset += bits;
    }
    return crc;
}

FBGEN_INPUT_FAULT FBGEN_LEGACY_CRAM_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    return fbgen_cram_check_image(m_member, block);
}

FBGEN_INPUT_FAULT FBGEN_LEGACY_CRAM_FRAME_MGR::check_range(DWORD start, DWORD end)
{
    return fbgen_check_frame_range(start, end, get_number_of_potential_frames());
}
