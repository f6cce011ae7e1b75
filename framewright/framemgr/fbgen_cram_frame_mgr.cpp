#include "framewright/framemgr/fbgen_cram_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_frame_range.h"
#include "support/module_support.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr DWORD k_lutram_word_bits = 16;
// The LUTRAM-mode table reads the bit behind each data word in this
// address line of every LUTRAM row.
constexpr DWORD k_lutram_mode_line = 50;
constexpr DWORD k_dra_max_mask = 0xFFFFC000u;
constexpr DWORD k_edcrc_polynomial = 0x88010000u;

bool get_bit(const BYTE* data, DWORD bit) { return (data[bit / 8] >> (bit % 8)) & 1u; }
void set_bit(BYTE* data, DWORD bit) { data[bit / 8] |= static_cast<BYTE>(1u << (bit % 8)); }
void put_bit(BYTE* data, DWORD bit, bool value)
{
    const BYTE mask = static_cast<BYTE>(1u << (bit % 8));
    data[bit / 8] = value ? (data[bit / 8] | mask) : (data[bit / 8] & ~mask);
}

// The limit below which each of a map's first bits may start `span` bits:
// entries at or above it would read past `bits`.
DWORD span_limit(DWORD bits, DWORD span) { return bits > span ? bits - span : 0; }

}  // namespace

FBGEN_CRAM_FRAME_MGR::~FBGEN_CRAM_FRAME_MGR() { fbgen_cram_release_arrays(m_member); }

void FBGEN_CRAM_FRAME_MGR::set_random_filler(WORD filler)
{
    m_random_filler = filler;
    m_random_filler_low = static_cast<BYTE>(filler & 0xFF);
    m_random_filler_high = static_cast<BYTE>(filler >> 8);
}

FBGEN_MGR_PARAM& FBGEN_CRAM_FRAME_MGR::mgr_param() const
{
    MODULE_ASSERT(m_parent != NULL);
    FBGEN_GEN* gen = m_parent->get_gen();
    MODULE_ASSERT(gen != NULL);
    return *gen->get_mgr_param();
}

// The option-bit list of the generator's OPTION_BITS block.
const std::vector<NPCF_OB_DATA*>* FBGEN_CRAM_FRAME_MGR::option_bits() const
{
    MODULE_ASSERT(m_parent != NULL);
    FBGEN_GEN* gen = m_parent->get_gen();
    MODULE_ASSERT(gen != NULL);
    auto* ob_block = dynamic_cast<FBGEN_SBLOCK*>(gen->get_block("OPTION_BITS", false));
    MODULE_ASSERT(ob_block != NULL);
    std::string ob_name;
    if (!NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, NPCF_DYN_DATA_OPTION_BITS, &ob_name))
        MODULE_INTERNAL_ERROR(
            "NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, NPCF_DYN_DATA_OPTION_BITS, &ob_name)");
    const NPCF_DYN_DATA* dyn_data = ob_block->get_dyn_data_by_name(ob_name);
    MODULE_ASSERT(dyn_data != NULL);
    const std::vector<NPCF_OB_DATA*>* ob_list = dyn_data->ob_list;
    MODULE_ASSERT(ob_list != NULL);
    return ob_list;
}

// ---- init ---------------------------------------------------------------------------

bool FBGEN_CRAM_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_parent;
    MODULE_ASSERT(block != NULL);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != NULL);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);

    // 1. the record
    NPCF_INFO* device_pcf = gen->get_device_pcf_info();
    MODULE_ASSERT(device_pcf != NULL);
    fbgen_cram_read_config(m_member, device_pcf->get_device_info(), config);

    // 2. what this generation needs, and what it must not be given
    MODULE_ASSERT(m_member.algo == FBGEN_CRAM_BC_FLOW);
    MODULE_ASSERT(m_member.sof_to_rbf_map != NULL);
    MODULE_ASSERT(m_member.s4_sof_to_rbf_map == NULL && m_member.image_s4_frame_bits == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.dras_count > 0 && m_member.dras_count <= 8);
    MODULE_ASSERT(m_member.dras != NULL);
    MODULE_ASSERT(m_member.dras_order != NULL);
    MODULE_ASSERT(m_member.dra_bits != FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.dra_bit_info != NULL);
    MODULE_ASSERT(m_member.dra_s4_info != NULL);
    MODULE_ASSERT(m_member.lutram_datalines_count > 0);
    MODULE_ASSERT(m_member.lutram_datalines != NULL);
    MODULE_ASSERT(m_member.addrlines_per_row > 0);
    MODULE_ASSERT(m_member.lutram_remap_addrlines != NULL);
    MODULE_ASSERT(m_member.sof_to_edcrc_map != NULL);
    MODULE_ASSERT(m_member.edcrc_to_sof_map != NULL);
    MODULE_ASSERT(m_member.phantomless_map.size() == 0);
    MODULE_ASSERT(m_member.sof_in_frame_seq == false);
    MODULE_ASSERT(m_member.sof_filled_with_lowest_frame == false);
    MODULE_ASSERT(m_member.sof_filled_with_lowest_bit == false);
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

    // 3. the DRA header words and the frame values
    const DWORD first_dra = m_member.dras[0];
    const DWORD last_dra = m_member.dras[m_member.dras_count - 1];
    m_dra_header_word = ((first_dra << 14) | last_dra) << 4;
    m_plain_dra_header_word = ((first_dra << 14) | first_dra) << 4;
    fbgen_cram_read_instructions(m_member, *block);

    // 4. the timing values
    const std::vector<NPCF_OB_DATA*>* ob_list = option_bits();
    const auto optional_field = [ob_list](NPCF_OB_TYPE type) {
        bool found = false;
        const DWORD value = fbgen_get_ob_value(ob_list, static_cast<int>(type), &found);
        return found ? value : 0;
    };
    const DWORD user = optional_field(NPCF_OB_USR_READ_13) + optional_field(NPCF_OB_USR_R2W_10) +
                       optional_field(NPCF_OB_USR_W2R_9) + 2 * optional_field(NPCF_OB_USR_WRITE_16) + 12;
    const DWORD columns = fbgen_get_ob_value(ob_list, NPCF_OB_N_EDCRC_COLUMNS);
    FBGEN_MGR_STATSHARE* statshare = gen->get_mgr_statshare();
    MODULE_ASSERT(statshare != NULL);
    statshare->cram_user_cycles = 4 * columns + user;
    statshare->cram_user_read_cycles = fbgen_get_ob_value(ob_list, NPCF_OB_USR_READ_7) + 3;
    MODULE_ASSERT((m_member.bs_frame_bits % 32) == 0);
    statshare->cram_frame_words = m_member.bs_frame_bits / 32;
    statshare->cram_user_cycles_cover_edcrc = DWORD(user - 6) >= DWORD(4 * columns);
    return true;
}

// ---- runs ---------------------------------------------------------------------------

bool FBGEN_CRAM_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != NULL);
    block->clear_frames();
    prepare_run();
    const FBGEN_FRAME_RANGE range =
        fbgen_frame_range(mgr_param(), NPCF_BLOCK_CRAM, m_member.bs_frame_count, m_frame_count_override);
    return partial_process(block, config, range.start, range.end);
}

void FBGEN_CRAM_FRAME_MGR::prepare_run()
{
    MODULE_ASSERT(m_parent != NULL);
    fbgen_cram_bind_image(m_member, *m_parent);

    // The DRAs: 14-bit lengths, an order that is a permutation, and a
    // bitstream frame made of whole DRAs of whole configuration words.
    for (DWORD dra = 0; dra < m_member.dras_count; ++dra) {
        const DWORD dra_max_mask = k_dra_max_mask;
        MODULE_ASSERT((m_member.dras[dra] & dra_max_mask) == 0);
    }
    bool dra_checked[8] = {};
    for (DWORD dra = 0; dra < m_member.dras_count; ++dra) {
        MODULE_ASSERT(m_member.dras_order[dra] < m_member.dras_count && dra_checked[m_member.dras_order[dra]] == false);
        dra_checked[m_member.dras_order[dra]] = true;
    }
    MODULE_ASSERT(m_member.dra_bits == (m_member.dras[0] * m_member.config_data_width));
    MODULE_ASSERT(m_member.bs_frame_bits == m_member.dra_bits * m_member.dras_count &&
                  (m_member.bs_frame_bits % m_member.config_data_width) == 0);

    check_maps();

    // The image frames, the LUTRAM remap and the LUTRAM-mode table.
    const FBGEN_MGR_PARAM& param = mgr_param();
    build_image_frames();
    if (param.cram_lutram_remap) remap_lutram();
    if (param.cram_lutram_info) build_lutram_mode();

    FBGEN_MGR_STATSHARE* statshare = m_parent->get_gen()->get_mgr_statshare();
    MODULE_ASSERT(statshare != NULL);
    statshare->injected_sof_bits.clear();
    statshare->injected_rbf_bits.clear();
    statshare->injected_edcrc_bits.clear();

    if (param.random_filler != 0) set_random_filler(static_cast<WORD>(param.random_filler & 0xFFFF));
}

// Every map entry the conversion uses as an index is checked once here, so
// the inner loops index without checks.
void FBGEN_CRAM_FRAME_MGR::check_maps() const
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    // The last four bytes of a bitstream frame hold the EDCRC word.
    MODULE_ASSERT(m.bs_frame_bits >= 32);
    fbgen_cram_check_map("SOF_TO_RBF_MAP", m.sof_to_rbf_map, m.image_frame_bits, m.bs_frame_bits,
                         {SOF_TO_RBF_INVALID, SOF_TO_RBF_SKIP_CONV_EDCRC, SOF_TO_RBF_SKIP_CONV_PB3});
    fbgen_cram_check_map("SOF_TO_EDCRC_MAP", m.sof_to_edcrc_map, m.image_frame_bits, m.bs_frame_bits,
                         {FBGEN_INVALID_DWORD});
    const bool mode_table = mgr_param().cram_lutram_info;
    fbgen_cram_check_map("LUTRAM_DATALINES", m.lutram_datalines, m.lutram_datalines_count,
                         span_limit(m.image_frame_bits, mode_table ? k_lutram_word_bits : k_lutram_word_bits - 1));
    fbgen_cram_check_map("LUTRAM_REMAP_ADDRLINES", m.lutram_remap_addrlines, m.addrlines_per_row,
                         m.addrlines_per_row);
    if (mode_table && m.addrlines_per_row <= k_lutram_mode_line)
        MODULE_INTERNAL_ERROR_F("LUTRAM_REMAP_ADDRLINES has %u address lines; the LUTRAM-mode table reads line %u",
                                m.addrlines_per_row, k_lutram_mode_line);
}

// Part of the image per image frame: bit b of frame f is image bit
// f x image_frame_bits + b.
void FBGEN_CRAM_FRAME_MGR::build_image_frames()
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    m_image_frames.clear();
    m_lutram_mode.clear();
    m_image_frames.assign(m.image_frame_count, std::vector<BYTE>((m.image_frame_bits + 7) / 8));
    DWORD image_bit = 0;
    for (DWORD f = 0; f < m.image_frame_count; ++f) {
        BYTE* frame = m_image_frames[f].data();
        if (m.image_frame_bits % 8 == 0 && image_bit % 8 == 0) {
            std::memcpy(frame, m.image_data + image_bit / 8, m.image_frame_bits / 8);
            image_bit += m.image_frame_bits;
            continue;
        }
        for (DWORD b = 0; b < m.image_frame_bits; ++b, ++image_bit)
            if (get_bit(m.image_data, image_bit)) set_bit(frame, b);
    }
}

// Each LUTRAM row's address line a takes the 16-bit data words of address
// line lutram_remap_addrlines[a]; every word is read before any is written.
void FBGEN_CRAM_FRAME_MGR::remap_lutram()
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    const DWORD lines = m.addrlines_per_row;
    MODULE_ASSERT((m.image_frame_count % m.addrlines_per_row) == 0);
    std::vector<WORD> words(lines);
    for (DWORD row = 0; row < m.image_frame_count / lines; ++row) {
        for (DWORD d = 0; d < m.lutram_datalines_count; ++d) {
            const DWORD w = m.lutram_datalines[d];
            for (DWORD a = 0; a < lines; ++a) {
                const BYTE* source = m_image_frames[row * lines + m.lutram_remap_addrlines[a]].data();
                WORD word = 0;
                for (DWORD k = 0; k < k_lutram_word_bits; ++k)
                    if (get_bit(source, w + k)) word = static_cast<WORD>(word | (1u << k));
                words[a] = word;
            }
            for (DWORD a = 0; a < lines; ++a) {
                BYTE* target = m_image_frames[row * lines + a].data();
                for (DWORD k = 0; k < k_lutram_word_bits; ++k) put_bit(target, w + k, (words[a] >> k) & 1u);
            }
        }
    }
}

// Per LUTRAM row and data line: the bit behind the data word in address
// line 50 of the row tells whether the line is in LUTRAM mode.
void FBGEN_CRAM_FRAME_MGR::build_lutram_mode()
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    MODULE_ASSERT(m_lutram_mode.empty() && (m.image_frame_count % m.addrlines_per_row) == 0);
    const DWORD rows = m.image_frame_count / m.addrlines_per_row;
    m_lutram_mode.assign(std::size_t(rows) * m.lutram_datalines_count, 0);
    for (DWORD row = 0; row < rows; ++row) {
        const BYTE* frame = m_image_frames[row * m.addrlines_per_row + k_lutram_mode_line].data();
        for (DWORD d = 0; d < m.lutram_datalines_count; ++d)
            m_lutram_mode[std::size_t(row) * m.lutram_datalines_count + d] =
                get_bit(frame, m.lutram_datalines[d] + k_lutram_word_bits) ? 1 : 0;
    }
}

bool FBGEN_CRAM_FRAME_MGR::lutram_line_on(DWORD sof_index, DWORD line) const
{
    if (m_lutram_mode.empty()) return false;
    const DWORD row = sof_index / m_member.addrlines_per_row;
    return m_lutram_mode[std::size_t(row) * m_member.lutram_datalines_count + line] != 0;
}

bool FBGEN_CRAM_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD start_frame,
                                           DWORD end_frame)
{
    MODULE_ASSERT(block != NULL);
    const FBGEN_MGR_PARAM& param = mgr_param();
    const bool first_actions = param.first_frame_actions && param.cram_insert_first_frame_instructions;
    const bool last_actions = param.last_frame_actions && param.cram_insert_last_frame_instructions;
    MODULE_ASSERT(start_frame <= end_frame && end_frame < m_member.bs_frame_count);

    for (DWORD index = start_frame; index <= end_frame; ++index) {
        const DWORD sof_index = m_member.bs_frame_to_sof_frame_map[index];
        MODULE_ASSERT(sof_index < m_member.image_frame_count &&
                      m_member.sof_frame_to_bs_frame_map[sof_index] == index);
        if (param.s4_mode != 0 && m_member.dra_s4_info[sof_index] != 0)
            MODULE_INTERNAL_ERROR_F("CRAM frame %u selects DRAs 0x%02X for S4 expansion, which this build does not make",
                                    index, DWORD(m_member.dra_s4_info[sof_index]));
        if (param.s4_mode != 0 && (param.forced_dra_mask & 0xFF) != 0 &&
            param.forced_dra_mask < (1u << m_member.dras_count))
            MODULE_INTERNAL_ERROR_F("The forced DRA mask 0x%02X asks for S4 expansion, which this build does not make",
                                    param.forced_dra_mask);

        const bool first = index == start_frame;
        const bool last = index == end_frame;
        // Held until the block takes it, so a stop in the instruction
        // frames below leaves nothing behind.
        std::unique_ptr<FBGEN_FRAME> frame(make_frame(index, sof_index, first, last));
        MODULE_ASSERT(frame != nullptr);

        if (first && first_actions) {
            const NPCF_INSTRUCTION* arin =
                instruction(NPCF_INSTRUCTION_ASSERT_ARIN, "NPCF_INSTRUCTION_TYPE(type) == NPCF_INSTRUCTION_ASSERT_ARIN");
            FBGEN_FRAME* cf_instr = instruction_frame(*arin, arin->padding_count);
            MODULE_ASSERT(cf_instr != NULL);
            frame->add_child_frame(cf_instr, true);
            if (index > 0) {
                const NPCF_INSTRUCTION* skip =
                    instruction(NPCF_INSTRUCTION_SKIP_DOWN, "NPCF_INSTRUCTION_TYPE(type) == NPCF_INSTRUCTION_SKIP_DOWN");
                FBGEN_FRAME* sdf_instr =
                    instruction_frame(*skip, skip->padding_count < 0 ? std::int32_t(index) : skip->padding_count);
                MODULE_ASSERT(sdf_instr != NULL);
                frame->add_child_frame(sdf_instr, true);
            }
        }
        if (last && last_actions) {
            const NPCF_INSTRUCTION* write_last = instruction(
                NPCF_INSTRUCTION_WRITE_LAST_FRAME, "NPCF_INSTRUCTION_TYPE(type) == NPCF_INSTRUCTION_WRITE_LAST_FRAME");
            std::int32_t padding = write_last->padding_count;
            if (padding < 0) {
                const std::vector<NPCF_OB_DATA*>* ob_list = option_bits();
                const std::uint64_t words = std::uint64_t(fbgen_get_ob_value(ob_list, NPCF_OB_CFG_WRITE_NWB_CNT)) +
                                            fbgen_get_ob_value(ob_list, NPCF_OB_CFG_WRITE_ADDEN_HIGH) +
                                            fbgen_get_ob_value(ob_list, NPCF_OB_CFG_WRITE_WB_CNT) +
                                            fbgen_get_ob_value(ob_list, NPCF_OB_CFG_WRITE_ADDEN_LOW) +
                                            4 * std::uint64_t(m_member.dras[0]) + 2;
                // A count that does not fit is broken configuration data,
                // not a request for gigabytes of padding.
                if (words > 0x7FFFFFFFu)
                    MODULE_INTERNAL_ERROR_F("WRITE_LAST_FRAME padding of %ld words is too long", static_cast<long>(words));
                padding = static_cast<std::int32_t>(words);
            }
            FBGEN_FRAME* lf_instr = instruction_frame(*write_last, padding);
            MODULE_ASSERT(lf_instr != NULL);
            frame->add_child_frame(lf_instr, false);
            if (param.skip_block[NPCF_BLOCK_ERAM] && param.cram_clear_ar_without_eram) {
                const NPCF_INSTRUCTION* clear =
                    instruction(NPCF_INSTRUCTION_CLEAR_AR, "NPCF_INSTRUCTION_TYPE(type) == NPCF_INSTRUCTION_CLEAR_AR");
                FBGEN_FRAME* car_instr = instruction_frame(*clear, clear->padding_count);
                MODULE_ASSERT(car_instr != NULL);
                frame->add_child_frame(car_instr, false);
            }
            const NPCF_INSTRUCTION* done =
                instruction(NPCF_INSTRUCTION_CONFIG_DONE, "NPCF_INSTRUCTION_TYPE(type) == NPCF_INSTRUCTION_CONFIG_DONE");
            FBGEN_FRAME* cd_instr = instruction_frame(*done, done->padding_count);
            MODULE_ASSERT(cd_instr != NULL);
            frame->add_child_frame(cd_instr, false);
        }
        block->add_frame(frame.release());
    }
    return true;
}

// ---- frames -------------------------------------------------------------------------

FBGEN_FRAME* FBGEN_CRAM_FRAME_MGR::make_frame(DWORD index, DWORD sof_index, bool first, bool last)
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    if (index == 0) MODULE_ASSERT(first);
    if (index == m.bs_frame_count - 1) MODULE_ASSERT(last);
    const FRAME_INFO* info = m_parent->frame_info();
    MODULE_ASSERT(info != NULL);

    auto frame = std::make_unique<FBGEN_FRAME>();
    // Header: frame value, 0xFFFFFFFC and the DRA word, clipped to the
    // family's header word count.
    const DWORD header_bytes = info->data_words * m.config_data_bytes;
    auto* header = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_HEADER, header_bytes, true);
    frame->add_segment(header);
    frame->write_segment_u32(FBGEN_SEGMENT_HEADER, fbgen_cram_frame_value(m, first, last, false), 0);
    frame->write_segment_u32(FBGEN_SEGMENT_HEADER, 0xFFFFFFFCu, 4);
    frame->write_segment_u32(FBGEN_SEGMENT_HEADER, m_plain_dra_header_word, 8);

    DWORD frame_bits = 0;
    BYTE* core_data = convert_frame(sof_index, frame_bits);
    MODULE_ASSERT(core_data != NULL && frame_bits > 0 && (frame_bits % 8) == 0);
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, frame_bits / 8, core_data));

    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_TAG_CRC, m.config_data_bytes, true));
    frame->write_segment_u16(FBGEN_SEGMENT_TAG_CRC, m_random_filler, 0);
    WORD crc = fbgen_crc16_bits(header->m_data, 0, header_bytes * 8, 0xFFFF);
    crc = fbgen_crc16_bits(core_data, 0, frame_bits, crc);
    const BYTE filler[2] = {m_random_filler_low, m_random_filler_high};
    crc = fbgen_crc16_bits(filler, 0, 16, crc);
    frame->write_segment_u16(FBGEN_SEGMENT_TAG_CRC, crc, 2);
    return frame.release();
}

// The bitstream data of image frame `sof_index` (DRA mask 0): image bits
// at their bitstream positions, the EDCRC word of the LUTRAM-mode data
// words in the last four bytes, then the dummy bits when asked for.
BYTE* FBGEN_CRAM_FRAME_MGR::convert_frame(DWORD sof_index, DWORD& frame_bits)
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    const FBGEN_MGR_PARAM& param = mgr_param();
    const BYTE* user_data = m_image_frames.empty() ? nullptr : m_image_frames[sof_index].data();
    MODULE_ASSERT(user_data != NULL && (m_member.dra_bits % 32) == 0);
    const DWORD frame_bytes = m.bs_frame_bits / 8;
    // Held until it is returned, so a stop in the conversion leaves nothing
    // behind.
    std::unique_ptr<BYTE[]> held(new BYTE[frame_bytes]());
    BYTE* result = held.get();
    std::vector<BYTE> edcrc;
    bool edcrc_needed = false;

    if (!param.cram_skip_image_data) {
        for (DWORD b = 0; b < m.image_frame_bits; ++b) {
            if (!get_bit(user_data, b)) continue;
            const DWORD t = m.sof_to_rbf_map[b];
            if (t < SOF_TO_RBF_INVALID) set_bit(result, t);
        }
        for (DWORD d = 0; d < m.lutram_datalines_count && !m_lutram_mode.empty(); ++d) {
            if (!lutram_line_on(sof_index, d)) continue;
            for (DWORD k = m.lutram_datalines[d]; k < m.lutram_datalines[d] + k_lutram_word_bits; ++k) {
                if (!get_bit(user_data, k)) continue;
                edcrc_needed = true;
                const DWORD rbf_index = m.sof_to_rbf_map[k];
                if (!param.cram_ignore_lutram_skip_codes) {
                    MODULE_ASSERT(rbf_index != SOF_TO_RBF_SKIP_CONV_EDCRC);
                    MODULE_ASSERT(rbf_index != SOF_TO_RBF_SKIP_CONV_PB3);
                } else if (rbf_index == SOF_TO_RBF_SKIP_CONV_EDCRC || rbf_index == SOF_TO_RBF_SKIP_CONV_PB3) {
                    continue;
                }
                const DWORD dest_index = m.sof_to_edcrc_map[k];
                MODULE_ASSERT(dest_index != UINT(-1));
                if (edcrc.empty()) edcrc.assign(frame_bytes, 0);
                set_bit(edcrc.data(), dest_index);
            }
        }
    }

    DWORD edcrc_word = 0;
    if (edcrc_needed) {
        if (edcrc.empty()) edcrc.assign(frame_bytes, 0);
        edcrc_word = fbgen_crc32_lsb_bits(edcrc.data(), 0, m.bs_frame_bits - 32, 0, k_edcrc_polynomial);
    }
    std::memset(result + frame_bytes - 4, 0, 4);
    if (edcrc_word != 0) fbgen_put_le32(edcrc_word, result + frame_bytes - 4);

    frame_bits = m.bs_frame_bits;
    if (param.s4_mode == 0 && param.cram_fill_dummy_bits) {
        MODULE_ASSERT(frame_bits == m_member.bs_frame_bits);
        for (DWORD j = 0; j < frame_bits; ++j)
            if (m.rbf_to_sof_map[j] == RBF_TO_SOF_SKIP_CONV_DUMMY) set_bit(result, j);
    }
    return held.release();
}

// ---- instruction frames -------------------------------------------------------------

const NPCF_INSTRUCTION* FBGEN_CRAM_FRAME_MGR::instruction(UINT type, const char* type_check) const
{
    const NPCF_INSTRUCTION* instruction = m_parent->get_instruction(static_cast<NPCF_INSTRUCTION_TYPE>(type));
    MODULE_ASSERT(instruction != NULL);
    if (instruction->instruction_type != type) MODULE_INTERNAL_ERROR(type_check);
    return instruction;
}

FBGEN_FRAME* FBGEN_CRAM_FRAME_MGR::instruction_frame(const NPCF_INSTRUCTION& instr, std::int32_t padding) const
{
    // A negative count left here is broken configuration data; as a word
    // count it would ask for gigabytes of padding.
    if (padding < 0)
        MODULE_INTERNAL_ERROR_F("Instruction %u has a negative padding count %d", instr.instruction_type, padding);
    return fbgen_create_crc_frame(instr.address, m_member.config_data_bytes, instr.doubled_header, instr.data_count,
                                  instr.data_fill, static_cast<DWORD>(padding), instr.padding_fill, m_random_filler);
}
