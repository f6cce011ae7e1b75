/*
 * Fills a CRAM record from a block's configuration, instructions and user data, and holds the
 * helpers that turn the image into frames. fbgen_cram_read_config comes first, because the image
 * dimensions it sets are what fbgen_cram_check_image, fbgen_cram_bind_image and
 * fbgen_cram_user_frames measure the image against. The maps and masks in the record are pointers
 * to rows of the configuration's arguments, while the two DRA arrays are owned by the record and
 * freed by fbgen_cram_release_arrays. The remaining functions choose frame words, close a frame
 * with its CRC, group and look up bit locations, and pick small bit fields out of words and bytes.
 */
#include "framewright/framemgr/fbgen_input_checks.h"
#include "framewright/framemgr/fbgen_cram_common.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "support/module_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// A scalar parameter of the block, 0 when it has none.
DWORD param_or_zero(const FBGEN_BLOCK_CONFIG* config, NPCF_PARAMETER_TYPE type)
{
    // An absent parameter and one set to 0 look the same to the caller, who has to refuse 0 where
    // it is not a legal value.
    return config->get_param(type) != nullptr ? config->get_param_value(type, 0) : 0;
}

// Sets `field` from a scalar parameter the block has; leaves it otherwise.
void read_param(const FBGEN_BLOCK_CONFIG* config, NPCF_PARAMETER_TYPE type, DWORD& field)
{
    if (config->get_param(type) != nullptr) field = config->get_param_value(type, 0);
}

void read_param(const FBGEN_BLOCK_CONFIG* config, NPCF_PARAMETER_TYPE type, bool& field)
{
    // Any nonzero value sets the flag, not just 1.
    if (config->get_param(type) != nullptr) field = config->get_param_value(type, 0) != 0;
}

// The one row of an optional 32-bit argument and its width; null (width
// untouched) when the block has no such argument.
const DWORD* one_uint_row(const FBGEN_BLOCK_CONFIG* config, NPCF_ARGUMENT_TYPE type, DWORD& width)
{
    NPCF_ARG* arg = config->get_arg(type);
    if (arg == nullptr) return nullptr;
    UINT arg_width = 0;
    std::vector<UINT*> uint_arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
    MODULE_ASSERT(uint_arg_list.size() == 1);
    width = arg_width;
    // The local vector holds only row pointers, so the row is not destroyed with it on return.
    return uint_arg_list[0];
}

// The byte counterpart of one_uint_row, with the same contract: null and an untouched width when
// the argument is absent, exactly one row otherwise. The width here counts bytes.
const BYTE* one_byte_row(const FBGEN_BLOCK_CONFIG* config, NPCF_ARGUMENT_TYPE type, DWORD& width)
{
    NPCF_ARG* arg = config->get_arg(type);
    if (arg == nullptr) return nullptr;
    UINT arg_width = 0;
    std::vector<BYTE*> byte_arg_list = NPCF_MANAGER::get_byte_arg_list(arg, arg_width);
    MODULE_ASSERT(byte_arg_list.size() == 1);
    width = arg_width;
    return byte_arg_list[0];
}

// Step 3: the two frame maps, each a single row of a fixed width.
void read_frame_maps(FBGEN_CRAM_MEMBER& m, const FBGEN_BLOCK_CONFIG* config)
{
    UINT arg_width = 0;
    NPCF_ARG* arg = config->get_arg(NPCF_ARGUMENT_CRAM_SOF_FRAME_TO_BS_FRAME_MAP);
    MODULE_ASSERT(arg != NULL);
    std::vector<UINT*> uint_arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
    // The forward map has one entry per image frame and the reverse map one per bitstream frame.
    // With 100 image frames and 4 spare rows, the widths must be 100 and 96.
    MODULE_ASSERT(arg_width == m.image_frame_count && uint_arg_list.size() == 1);
    m.sof_frame_to_bs_frame_map = uint_arg_list[0];
    MODULE_ASSERT(m.sof_frame_to_bs_frame_map != NULL);

    arg = config->get_arg(NPCF_ARGUMENT_CRAM_BS_FRAME_TO_SOF_FRAME_MAP);
    MODULE_ASSERT(arg != NULL);
    uint_arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
    MODULE_ASSERT(arg_width == m.bs_frame_count && uint_arg_list.size() == 1);
    m.bs_frame_to_sof_frame_map = uint_arg_list[0];
    MODULE_ASSERT(m.bs_frame_to_sof_frame_map != NULL);
}

// A bit map from image to bitstream (one row of the image frame's width)
// and its reverse, which must come with it and whose width becomes the
// bitstream frame's. False when the block has no forward map.
bool read_map_pair(FBGEN_CRAM_MEMBER& m, const FBGEN_BLOCK_CONFIG* config, NPCF_ARGUMENT_TYPE forward,
                   NPCF_ARGUMENT_TYPE reverse, const DWORD*& forward_map, const DWORD*& reverse_map)
{
    NPCF_ARG* arg = config->get_arg(forward);
    if (arg == nullptr) return false;
    UINT arg_width = 0;
    std::vector<UINT*> uint_arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
    MODULE_ASSERT(arg_width == m.image_frame_bits && uint_arg_list.size() == 1);
    forward_map = uint_arg_list[0];
    arg = config->get_arg(reverse);
    MODULE_ASSERT(arg != NULL);
    uint_arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
    MODULE_ASSERT(uint_arg_list.size() == 1);
    reverse_map = uint_arg_list[0];
    // The bitstream frame's width is not given by a parameter; it is known only from the reverse
    // map. When both the plain and the 32-bit reversed pair are present, the pair read last sets
    // it.
    m.bs_frame_bits = arg_width;
    return true;
}

// Steps 4 and 5: the bit maps and their 32-bit reversed forms; a reverse
// map alone is refused for the first pair.
void read_bit_maps(FBGEN_CRAM_MEMBER& m, const FBGEN_BLOCK_CONFIG* config)
{
    if (!read_map_pair(m, config, NPCF_ARGUMENT_SOF_TO_RBF_MAP, NPCF_ARGUMENT_RBF_TO_SOF_MAP, m.sof_to_rbf_map,
                       m.rbf_to_sof_map))
        MODULE_ASSERT(config->get_arg(NPCF_ARGUMENT_RBF_TO_SOF_MAP) == NULL);
    read_map_pair(m, config, NPCF_ARGUMENT_SOF_TO_RBF_MAP_REV32, NPCF_ARGUMENT_RBF_TO_SOF_MAP_REV32,
                  m.sof_to_rbf_map_rev32, m.rbf_to_sof_map_rev32);
}

// Step 6: the S4 maps, the reverse again required with the forward one.
void read_s4_maps(FBGEN_CRAM_MEMBER& m, const FBGEN_BLOCK_CONFIG* config)
{
    UINT arg_width = 0;
    if (NPCF_ARG* arg = config->get_arg(NPCF_ARGUMENT_S4_SOF_TO_RBF_MAP)) {
        std::vector<UINT*> uint_arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
        // The forward map may have several rows, of which the first is used; its width defines the
        // S4 image frame instead of being compared with a known size. The reverse map must be a
        // single row, and its width defines the S4 bitstream frame.
        MODULE_ASSERT(!uint_arg_list.empty());
        m.image_s4_frame_bits = arg_width;
        m.s4_sof_to_rbf_map = uint_arg_list[0];
        arg = config->get_arg(NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP);
        MODULE_ASSERT(arg != NULL);
        uint_arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
        MODULE_ASSERT(uint_arg_list.size() == 1);
        m.s4_rbf_to_sof_map = uint_arg_list[0];
        m.bs_s4_frame_bits = arg_width;
    } else {
        MODULE_ASSERT(config->get_arg(NPCF_ARGUMENT_S4_RBF_TO_SOF_MAP) == NULL);
    }
}

// Step 9: the DRA lengths and their order, owned by the record.
void read_dras(FBGEN_CRAM_MEMBER& m, const FBGEN_BLOCK_CONFIG* config)
{
    if (config->get_param(NPCF_PARAMETER_DRAS) == nullptr) {
        // An order without the lengths it would sort is refused.
        MODULE_ASSERT(config->get_param(NPCF_PARAMETER_DRAS_ORDER) == NULL);
        return;
    }
    // Frees the arrays of an earlier read before the pointers are overwritten, and leaves
    // dras_order null when this configuration gives no order.
    fbgen_cram_release_arrays(m);
    m.dras = config->get_param_values(NPCF_PARAMETER_DRAS, m.dras_count);
    if (config->get_param(NPCF_PARAMETER_DRAS_ORDER) != nullptr) {
        DWORD param_length = 0;
        m.dras_order = config->get_param_values(NPCF_PARAMETER_DRAS_ORDER, param_length);
        // The order needs one entry per DRA length.
        MODULE_ASSERT(param_length == m.dras_count);
    }
}

}  // namespace

// The steps run in a fixed order because later ones test widths against values set earlier: the
// frame maps need both frame counts, the DRA masks need the algorithm, and the reverse EDCRC map
// needs the bitstream frame width from the bit maps. Most optional fields are written only when
// the block has the argument or parameter, so values already in the record show through; start
// from a fresh record.
void fbgen_cram_read_config(FBGEN_CRAM_MEMBER& m, NPCF_DEVICE_INFO* device, const FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(config != NULL);
    // 1. the image's size
    m.algo = static_cast<FBGEN_CRAM_ALGO>(param_or_zero(config, NPCF_PARAMETER_CRAM_ALGO));
    m.image_frame_count = param_or_zero(config, NPCF_PARAMETER_CRAM_FRAME_COUNT);
    m.image_frame_bits = param_or_zero(config, NPCF_PARAMETER_CRAM_BIT_COUNT);
    // Catches missing parameters as well, which arrive here as 0. fbgen_cram_user_frames later
    // divides by these two sizes.
    MODULE_ASSERT(m.image_frame_count > 0);
    MODULE_ASSERT(m.image_frame_bits > 0);
    // 2. the bitstream frames: the image's less the spare rows
    m.bs_frame_count = m.image_frame_count;
    if (const NPCF_ARG* spare = config->get_arg(NPCF_ARGUMENT_CRAM_SPARE_ROWS)) {
        // More spare rows than frames leave a count that no frame map matches.
        m.bs_frame_count -= NPCF_MANAGER::get_total_spare_rows(spare);
    }
    // 3.-6. the frame maps and bit maps
    read_frame_maps(m, config);
    read_bit_maps(m, config);
    read_s4_maps(m, config);
    // 7. masks of the S4 codes and the sector's S4 frame sizes
    DWORD width = 0;
    // width is shared by the optional rows below. The helpers set it only when they return a row,
    // so it may be read only inside the matching branch.
    if (const DWORD* row = one_uint_row(config, NPCF_ARGUMENT_S4_4BIT_MASK, width)) {
        m.s4_4bit_mask = row;
        m.s4_4bit_mask_count = width;
    }
    if (const DWORD* row = one_uint_row(config, NPCF_ARGUMENT_SECTOR_S4_FS, width)) {
        m.sector_s4_fs = row;
        m.sector_s4_fs_width = width;
    }
    // 8. the per-frame S4/S2 list of the device (its own, else a shared one)
    m.s2_list = nullptr;
    if (device != nullptr) {
        m.s2_list = device->get_s4_s2_list(1);
        if (m.s2_list == nullptr) m.s2_list = device->get_s4_s2_list(0);
    }
    // The count is written only when there is a list, so test s2_list before relying on it.
    if (m.s2_list != nullptr) m.s2_list_count = static_cast<DWORD>(m.s2_list->size());
    // 9. the DRAs
    read_dras(m, config);
    // 10. the DRA bit information
    if (const BYTE* row = one_byte_row(config, NPCF_ARGUMENT_DRA_BIT_INFO, width)) {
        m.dra_bit_info = row;
        // The row's width in bytes is taken as the number of DRA bits.
        m.dra_bits = width;
    }
    // 11. the DRA mask of each frame: a byte per frame, or a bit per frame
    if (const BYTE* row = one_byte_row(config, NPCF_ARGUMENT_DRA_S4_INFO, width)) {
        const DWORD arg_width = width;
        // The algorithm decides the layout: 0 and 3 to 7 use a byte per frame, the others a bit
        // per frame. For 1001 frames the row must be 1001 bytes wide in the first case and (1001 +
        // 7) / 8 = 126 in the second.
        if (m.algo == 0 || (m.algo >= 3 && m.algo <= 7)) {
            MODULE_ASSERT(m.image_frame_count == arg_width);
        } else {
            MODULE_ASSERT((m.image_frame_count + 7)/8 == arg_width);
        }
        m.dra_s4_info = row;
    }
    // 12. LUTRAM data lines and address remapping
    if (const DWORD* row = one_uint_row(config, NPCF_ARGUMENT_LUTRAM_DATALINES, width)) {
        m.lutram_datalines = row;
        m.lutram_datalines_count = width;
    }
    if (const DWORD* row = one_uint_row(config, NPCF_ARGUMENT_LUTRAM_REMAP_ADDRLINES, width)) {
        m.lutram_remap_addrlines = row;
        m.addrlines_per_row = width;
    }
    // 13. the EDCRC maps
    UINT arg_width = 0;
    if (NPCF_ARG* arg = config->get_arg(NPCF_ARGUMENT_SOF_TO_EDCRC_MAP)) {
        std::vector<UINT*> uint_arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
        MODULE_ASSERT(arg_width == m.image_frame_bits && uint_arg_list.size() == 1);
        m.sof_to_edcrc_map = uint_arg_list[0];
    }
    if (NPCF_ARG* arg = config->get_arg(NPCF_ARGUMENT_EDCRC_TO_SOF_MAP)) {
        std::vector<UINT*> uint_arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
        // bs_frame_bits was set by the bit maps in steps 4 and 5, so this step cannot move ahead
        // of them.
        MODULE_ASSERT(arg_width == m.bs_frame_bits && uint_arg_list.size() == 1);
        // Signed and unsigned variants of one type may alias.
        m.edcrc_to_sof_map = reinterpret_cast<const std::int32_t*>(uint_arg_list[0]);
    }
    // 14. the phantomless map: a row per image frame
    if (NPCF_ARG* arg = config->get_arg(NPCF_ARGUMENT_PHANTOMLESS_MAP)) {
        std::vector<BYTE*> byte_arg_list = NPCF_MANAGER::get_byte_arg_list(arg, arg_width);
        // Each row is a fixed lead of PGM_PHANTOMLESS_INFO_REVERSED_BYTE bytes followed by one bit
        // per image-frame bit, rounded up to whole bytes.
        MODULE_ASSERT(arg_width == PGM_PHANTOMLESS_INFO_REVERSED_BYTE + (m.image_frame_bits + 7)/8);
        // Replaces any earlier rows. Only the row pointers are stored, so the argument's data must
        // outlive the record's use of them.
        m.phantomless_map.assign(byte_arg_list.begin(), byte_arg_list.end());
    }
    // 15. flags and sizes of the image layout
    read_param(config, NPCF_PARAMETER_SOF_IN_FRAME_SEQ, m.sof_in_frame_seq);
    // This flag and the next decide whether fbgen_cram_user_frames mirrors the frame and bit
    // numbers it computes from the image.
    read_param(config, NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_FRAME, m.sof_filled_with_lowest_frame);
    read_param(config, NPCF_PARAMETER_SOF_FILLED_WITH_LOWEST_BIT, m.sof_filled_with_lowest_bit);
    read_param(config, NPCF_PARAMETER_SOF_CRAM_INCLUDE_EDCRC_BITS, m.sof_include_edcrc_bits);
    read_param(config, NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE, m.parallel_frame_size);
    // 16. MRAM (a bit per frame) and LUTRAM (a byte per frame) information
    if (const BYTE* row = one_byte_row(config, NPCF_ARGUMENT_MRAM_INFO, width)) {
        arg_width = width;
        MODULE_ASSERT(arg_width == (m.image_frame_count + 7)/8);
        m.mram_info = row;
    }
    if (const BYTE* row = one_byte_row(config, NPCF_ARGUMENT_LUTRAM_INFO, width)) {
        arg_width = width;
        MODULE_ASSERT(arg_width == m.image_frame_count);
        m.lutram_info = row;
    }
    // 17. LUTRAM geometry and the EDCRC frames
    read_param(config, NPCF_PARAMETER_LUTRAM_ODD_BIT_FLIP, m.lutram_odd_bit_flip);
    read_param(config, NPCF_PARAMETER_LUTRAM_BLOCK_COUNT, m.lutram_block_count);
    read_param(config, NPCF_PARAMETER_LUTRAM_BLOCK_BITS, m.lutram_block_bits);
    read_param(config, NPCF_PARAMETER_LUTRAM_BLOCK_BITS_OFFSET, m.lutram_block_bits_offset);
    read_param(config, NPCF_PARAMETER_LUTRAM_ROW_SIZE, m.lutram_row_size);
    read_param(config, NPCF_PARAMETER_RSCNT26_BIT_COL_OFFSET, m.rscnt26_bit_col_offset);
    read_param(config, NPCF_PARAMETER_RSCNT26_BIT_ROW_OFFSET, m.rscnt26_bit_row_offset);
    if (config->get_param(NPCF_PARAMETER_FAKE_EDCRC_FRAME_COUNT) != nullptr) {
        m.fake_edcrc_frame_count = config->get_param_value(NPCF_PARAMETER_FAKE_EDCRC_FRAME_COUNT, 0);
        // A parameter that is present must name at least one frame; leaving it out is the way to
        // have none.
        MODULE_ASSERT(m.fake_edcrc_frame_count != 0);
    }
}

void fbgen_cram_read_instructions(FBGEN_CRAM_MEMBER& m, const FBGEN_DBLOCK& block)
{
    struct WORD_OF {
        NPCF_INSTRUCTION_TYPE type;
        DWORD FBGEN_CRAM_MEMBER::*field;
    };
    // Pairs each instruction type with the record field it fills, so a new frame word needs only
    // one more row here and its field.
    static const WORD_OF words[] = {
        {NPCF_INSTRUCTION_FIRST_FRAME, &FBGEN_CRAM_MEMBER::first_frame_word},
        {NPCF_INSTRUCTION_LAST_FRAME, &FBGEN_CRAM_MEMBER::last_frame_word},
        {NPCF_INSTRUCTION_DEFAULT_FRAME, &FBGEN_CRAM_MEMBER::default_frame_word},
        {NPCF_INSTRUCTION_FIRST_S4_FRAME, &FBGEN_CRAM_MEMBER::first_s4_frame_word},
        {NPCF_INSTRUCTION_LAST_S4_FRAME, &FBGEN_CRAM_MEMBER::last_s4_frame_word},
        {NPCF_INSTRUCTION_DEFAULT_S4_FRAME, &FBGEN_CRAM_MEMBER::default_s4_frame_word},
    };
    // The word is taken from the instruction's address. A block without an instruction of some
    // type leaves that field as it was.
    for (const WORD_OF& w : words)
        if (const NPCF_INSTRUCTION* instruction = block.get_instruction(w.type)) m.*w.field = instruction->address;
}

void fbgen_cram_bind_image(FBGEN_CRAM_MEMBER& m, const FBGEN_DBLOCK& block)
{
    // Needs the dimensions from fbgen_cram_read_config, since the image size is compared with them
    // below. The record keeps a pointer to the block's image data, so the data must stay in place
    // while the record is used.
    m.config_data_width = block.config_width();
    MODULE_ASSERT(m.config_data_width == 8 || m.config_data_width == 32);
    m.config_data_bytes = m.config_data_width / 8;
    m.image_bits = block.get_user_data_size(FBGEN_BLOCK_DATA_CRAM);
    m.image_data = block.get_user_data(FBGEN_BLOCK_DATA_CRAM);
    MODULE_ASSERT(m.image_data != NULL);
    // In 64 bits: a product that wraps must not match a short image.
    const std::uint64_t image_size = std::uint64_t(m.image_frame_count) * m.image_frame_bits;
    // For example 65536 frames of 65536 bits make 2^32, which would be 0 in 32 bits and would
    // match an empty image.
    MODULE_ASSERT(m.image_bits == image_size);
}

FBGEN_INPUT_FAULT fbgen_cram_check_image(const FBGEN_CRAM_MEMBER& m, const FBGEN_DBLOCK& block)
{
    // Uses the same 64-bit product as fbgen_cram_bind_image but answers with a fault that spells
    // out the dimensions, so it can be called before the binding that would assert. The record's
    // dimensions must already be read.
    return fbgen_check_required_bits(block, FBGEN_BLOCK_DATA_CRAM, std::uint64_t(m.image_frame_count) * m.image_frame_bits,
                                     std::to_string(m.image_frame_count) + " image frames of " +
                                         std::to_string(m.image_frame_bits) + " bits");
}

DWORD fbgen_cram_frame_value(FBGEN_CRAM_MEMBER m, bool first, bool last, bool s4)
{
    // first is tested before last, so an image of a single frame, which is both, gets the
    // first-frame word.
    if (s4) return first ? m.first_s4_frame_word : last ? m.last_s4_frame_word : m.default_s4_frame_word;
    return first ? m.first_frame_word : last ? m.last_frame_word : m.default_frame_word;
}

std::uint64_t fbgen_cram_frame_words(const FBGEN_DBLOCK& cram_block)
{
    const FBGEN_BLOCK_CONFIG* cram_config = cram_block.block_config();
    MODULE_ASSERT(cram_config != NULL);
    const FRAME_INFO* cram_info = cram_block.frame_info();
    MODULE_ASSERT(cram_info != nullptr);
    // The first term is widened to 64 bits, and as the sum runs from left to right the later
    // additions are made in 64 bits too.
    return std::uint64_t(cram_config->get_param_value(NPCF_PARAMETER_CRAM_PARALLEL_FRAME_SIZE, 0)) +
           cram_config->get_param_value(NPCF_PARAMETER_CRAM_RBF_PADDING, 0) + cram_info->data_words +
           cram_info->extra_words_a + cram_info->extra_words_b;
}

// Appends the CRC segment to a frame whose header and data are already written: the filler goes in
// at offset 0 and the CRC at offset 2. The CRC runs over the header if asked for, then the data,
// then the filler, each part continuing from the previous result. The order matters, because the
// receiver has to run the same sequence to get the same value.
void fbgen_classic_close_frame(FBGEN_FRAME& frame, DWORD word_bytes, WORD filler, bool with_header)
{
    const DWORD crc_segm_size = word_bytes;
    MODULE_ASSERT(crc_segm_size > 0);
    frame.add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_TAG_CRC, crc_segm_size, true));
    frame.write_segment_u16(FBGEN_SEGMENT_TAG_CRC, filler, 0);
    // The CRC starts from 0xFFFF; a segment the frame lacks simply contributes nothing.
    WORD crc = 0xFFFF;
    if (with_header) {
        if (const FBGEN_FRAME_SEGMENT* header = frame.get_segment(FBGEN_SEGMENT_HEADER))
            crc = fbgen_crc16_bits(header->m_data, 0, header->m_length * 8, crc);
    }
    if (const FBGEN_FRAME_SEGMENT* data = frame.get_segment(FBGEN_SEGMENT_DATA))
        crc = fbgen_crc16_bits(data->m_data, 0, data->m_length * 8, crc);
    // The filler enters the CRC low byte first: 0x1234 is fed as 0x34, then 0x12.
    const BYTE filler_bytes[2] = {static_cast<BYTE>(filler & 0xFF), static_cast<BYTE>(filler >> 8)};
    crc = fbgen_crc16_bits(filler_bytes, 0, 16, crc);
    frame.write_segment_u16(FBGEN_SEGMENT_TAG_CRC, crc, 2);
}

void fbgen_cram_release_arrays(FBGEN_CRAM_MEMBER& m)
{
    // The pointers are set to null after the delete, so a second call does nothing. The arrays
    // must come from new[], as delete[] requires. dras_count is left alone, so test the pointer
    // and not the count afterwards.
    if (m.dras != nullptr) {
        delete[] m.dras;
        m.dras = nullptr;
    }
    if (m.dras_order != nullptr) {
        delete[] m.dras_order;
        m.dras_order = nullptr;
    }
}

void fbgen_cram_check_map(const char* name, const DWORD* map, DWORD count, DWORD limit,
                          std::initializer_list<DWORD> codes)
{
    MODULE_ASSERT(map != NULL || count == 0);
    for (DWORD i = 0; i < count; ++i) {
        const DWORD value = map[i];
        // An entry passes if it is below the limit or equals one of the listed codes. With limit
        // 100, 99 passes and 100 fails unless 100 is among the codes.
        if (value < limit || std::find(codes.begin(), codes.end(), value) != codes.end()) continue;
        MODULE_INTERNAL_ERROR_F("%s[%u] = 0x%08X is not below %u", name, i, value, limit);
    }
}

// Spreads the packed image into one zeroed byte vector per frame. Each set image bit is turned
// into a frame number and a bit number, mirrored if the layout flags ask for it, sent through the
// optional bit map and set in its frame.
std::vector<std::vector<BYTE>> fbgen_cram_user_frames(const FBGEN_CRAM_MEMBER& m, DWORD frame_bytes,
                                                      const DWORD* bit_map)
{
    MODULE_ASSERT(m.image_data != NULL || m.image_bits == 0);
    const std::uint64_t image_size = std::uint64_t(m.image_frame_count) * m.image_frame_bits;
    MODULE_ASSERT(m.image_bits == image_size);
    // Without a map, bit b lands at position b, so the frame must hold all image bits. With a map,
    // its entries below SOF_TO_RBF_INVALID must be less than frame_bytes * 8; fbgen_cram_check_map
    // can establish that beforehand.
    MODULE_ASSERT(bit_map != NULL || std::uint64_t(frame_bytes) * 8 >= m.image_frame_bits);
    std::vector<std::vector<BYTE>> frames(m.image_frame_count, std::vector<BYTE>(frame_bytes, 0));
    const std::uint64_t image_bytes = (std::uint64_t(m.image_bits) + 7) / 8;
    for (std::uint64_t byte = 0; byte < image_bytes; ++byte) {
        const BYTE value = m.image_data[byte];
        // The frames start out as zeros, so only set bits need work and a zero byte can be skipped
        // whole.
        if (value == 0) continue;
        for (DWORD k = 0; k < 8; ++k) {
            const std::uint64_t bit = byte * 8 + k;
            // The last byte may reach past the image: with 12 image bits, bits 4 to 7 of the
            // second byte are ignored.
            if (((value >> k) & 1u) == 0 || bit >= m.image_bits) continue;
            const DWORD n = static_cast<DWORD>(bit);
            DWORD a = 0;
            DWORD b = 0;
            // Two layouts of the image. Take 4 frames of 10 bits and image bit 23: in frame
            // sequence, neighbouring bits belong to neighbouring frames, giving frame 23 % 4 = 3
            // and bit 23 / 4 = 5; otherwise whole frames follow each other, giving frame 2 and bit
            // 3.
            if (m.sof_in_frame_seq) {
                a = n % m.image_frame_count;
                b = n / m.image_frame_count;
            } else {
                a = n / m.image_frame_bits;
                b = n % m.image_frame_bits;
            }
            // Without the lowest-first flags the numbering runs from the top: of 4 frames, 2
            // becomes 1, and of 10 bits, 3 becomes 6.
            if (!m.sof_filled_with_lowest_frame) a = m.image_frame_count - 1 - a;
            if (!m.sof_filled_with_lowest_bit) b = m.image_frame_bits - 1 - b;
            // The map is indexed after mirroring. Entries from SOF_TO_RBF_INVALID upwards have no
            // place in the frame, so their image bits are dropped.
            const DWORD t = bit_map != nullptr ? bit_map[b] : b;
            if (t >= SOF_TO_RBF_INVALID) continue;
            // Position 19 is byte 2, bit 3. The OR keeps what earlier image bits have set in the
            // same byte.
            frames[a][t / 8] |= static_cast<BYTE>(1u << (t % 8));
        }
    }
    return frames;
}

FBGEN_CRAM_LOCATIONS fbgen_cram_group_locations(const DWORD key[2], DWORD frame_count, DWORD bit_count,
                                                std::vector<DWORD> list)
{
    FBGEN_CRAM_LOCATIONS groups;
    // The list is the two key values followed by frame and bit pairs, so it has an even length and
    // at least 4 values. Too short a list, an odd length or another key gives no groups.
    if (list.size() < 4 || list.size() % 2 != 0 || list[0] != key[0] || list[1] != key[1]) return groups;
    for (std::size_t i = 2; i < list.size(); i += 2) {
        const DWORD frame = list[i];
        const DWORD bit = list[i + 1];
        // One pair out of range voids the whole result, not just that pair, so the caller sees the
        // same empty answer as for a foreign key.
        if (frame >= frame_count || bit >= bit_count) return {};
        // Keeps the groups in ascending frame order whatever the order of the list, which
        // fbgen_cram_frame_locations depends on. After the key, the pairs (7,5), (2,9), (7,1)
        // become the groups {2, 9} and {7, 1, 5}.
        auto group = std::lower_bound(groups.begin(), groups.end(), frame,
                                      [](const std::vector<DWORD>& g, DWORD f) { return g.front() < f; });
        if (group == groups.end() || group->front() != frame) group = groups.insert(group, std::vector<DWORD>{frame});
        // The search starts after the first element, which is the frame number and not a bit.
        auto at = std::lower_bound(group->begin() + 1, group->end(), bit);
        // A repeated pair also voids the whole list.
        if (at != group->end() && *at == bit) return {};
        group->insert(at, bit);
    }
    return groups;
}

namespace {

// The walk of fbgen_cram_frame_locations over groups in search order:
// `past` ends the search at a group beyond the frame.
template <class ITER, class PAST>
std::vector<DWORD> walk_locations(ITER iter, ITER end, DWORD frame, DWORD& cursor, PAST past)
{
    for (; iter != end; ++iter) {
        // A group is a frame number and at least one bit.
        MODULE_ASSERT((*iter).size() > 1);
        const DWORD group_frame = (*iter).front();
        if (group_frame == frame) {
            // Moves past the matched group, so asking for the same frame again finds nothing. The
            // answer holds the bits alone, without the leading frame number.
            ++cursor;
            return std::vector<DWORD>((*iter).begin() + 1, (*iter).end());
        }
        // The group belongs to a frame still to come, so the cursor stays on it. With groups for
        // frames 2 and 7 in ascending order, frame 0 leaves the cursor at 0, frame 2 moves it to
        // 1, and frame 5 stops at group 7 with the cursor still at 1.
        if (past(group_frame)) break;
        ++cursor;
    }
    return {};
}

}  // namespace

std::vector<DWORD> fbgen_cram_frame_locations(const FBGEN_CRAM_LOCATIONS& locations, DWORD frame, DWORD& cursor,
                                              bool ascending)
{
    // The cursor counts groups already passed, from the front when ascending and from the back
    // when descending. Start it at 0, ask for frames in the chosen direction and keep that
    // direction between calls, because passed groups are not looked at again.
    const DWORD index = cursor;
    // A cursor equal to the size is legal: all groups are used up and the answer is empty.
    MODULE_ASSERT(index <= DWORD(locations.size()));
    if (ascending)
        return walk_locations(locations.begin() + index, locations.end(), frame, cursor,
                              [frame](DWORD f) { return f > frame; });
    return walk_locations(locations.rbegin() + index, locations.rend(), frame, cursor,
                          [frame](DWORD f) { return f < frame; });
}

// Gathers count bits of value, lowest first. index is left on the last bit read, not after it, so
// the caller steps it before the next read. For value 0xB4, index 2 and count 3, bits 2, 3 and 4
// are 1, 0 and 1, giving 5 with index at 4.
BYTE fbgen_get_dword_bits(DWORD value, DWORD& index, DWORD count)
{
    MODULE_ASSERT(count > 0 && count <= 8 && index < 32 && (index + count) <= 32);
    BYTE result = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (i > 0) ++index;
        result |= static_cast<BYTE>(((value >> index) & 1u) << i);
    }
    return result;
}

// Like fbgen_get_dword_bits over a byte array, but index may also run backwards. The first bit
// read goes to bit 0 of the result in both directions, so reading backwards reverses the bits: for
// a first byte of 0xB4, index 5 and count 3, bits 5, 4 and 3 are 1, 1 and 0, giving 3 with index
// at 3. The caller must keep index inside the data, whose length is not known here.
BYTE fbgen_get_byte_bits(const BYTE* data, DWORD& index, DWORD count, bool forward)
{
    MODULE_ASSERT(count > 0 && count <= 8);
    BYTE result = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (i > 0) {
            if (forward) {
                ++index;
            } else {
                // index is unsigned, so stepping below bit 0 would wrap to a huge position.
                MODULE_ASSERT(index > 0);
                --index;
            }
        }
        result |= static_cast<BYTE>(((data[index / 8] >> (index % 8)) & 1u) << i);
    }
    return result;
}

// Turns a two-bit code into a four-bit one in place, with the two bits moved up and swapped: 0
// gives 0, 1 gives 8, 2 gives 4 and 3 gives 12. The answer is true only for codes 1 and 2 when
// keep is false. As code is overwritten, pass each code through once.
bool fbgen_s4_code(BYTE& code, bool keep)
{
    const BYTE two_bits = code;
    MODULE_ASSERT(two_bits < 4);
    code = static_cast<BYTE>(two_bits << 2);
    if (code == 4 || code == 8) {
        // 4 and 8 are the shifted forms of 1 and 2, the two codes that a swap of their bits
        // changes.
        code = code == 4 ? 8 : 4;
        return !keep;
    }
    return false;
}

FBGEN_MGR_PARAM& fbgen_cram_mgr_param(FBGEN_DBLOCK* m_parent)
{
    // The block must already be attached to its generator, from which the shared parameters are
    // taken.
    MODULE_ASSERT(m_parent != NULL);
    FBGEN_GEN* gen = m_parent->get_gen();
    MODULE_ASSERT(gen != NULL);
    return *gen->get_mgr_param();
}
