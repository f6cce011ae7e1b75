#include "framewright/framemgr/fbgen_iocsr_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_cram_common.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint64_t k_dword_limit = 0xFFFFFFFFu;

// The sequence table of `count` segments: for each sequence position the
// segment shifted there. A segment's position is its value of `seq_type`
// when that parameter has values, else its own index; every position must
// be taken once, since the offsets and the stream layout walk them all.
std::unique_ptr<DWORD[]> sequence_order(const FBGEN_BLOCK_CONFIG& config, NPCF_PARAMETER_TYPE seq_type,
                                        const char* seq_name, DWORD count)
{
    std::unique_ptr<DWORD[]> order(new DWORD[count]);
    std::fill(order.get(), order.get() + count, FBGEN_INVALID_DWORD);
    const bool given = config.get_param_size(seq_type) > 0;
    for (DWORD i = 0; i < count; ++i) {
        const DWORD position = given ? config.get_param_value(seq_type, i) : i;
        if (position >= count || order[position] != FBGEN_INVALID_DWORD)
            MODULE_INTERNAL_ERROR_F("%s places segment %u at position %u, which is not a free position below %u",
                                    seq_name, i, position, count);
        order[position] = i;
    }
    return order;
}

// The lengths of `count` segments from `cff_type`: their sum (which must
// fit 32 bits, as user-data lengths do) and the longest.
std::unique_ptr<DWORD[]> segment_lengths(const FBGEN_BLOCK_CONFIG& config, NPCF_PARAMETER_TYPE cff_type,
                                         const char* cff_name, DWORD count, DWORD& total, DWORD& longest)
{
    std::unique_ptr<DWORD[]> lengths(new DWORD[count]);
    std::uint64_t sum = 0;
    longest = 0;
    for (DWORD i = 0; i < count; ++i) {
        lengths[i] = config.get_param_value(cff_type, i);
        sum += lengths[i];
        longest = std::max(longest, lengths[i]);
    }
    if (sum > k_dword_limit)
        MODULE_INTERNAL_ERROR_F("%s segments of %ld bits in all are too long", cff_name, static_cast<long>(sum));
    total = static_cast<DWORD>(sum);
    return lengths;
}

// Offsets: walking the sequence positions in order, each segment starts
// behind the segments before it in the sequence.
void assign_offsets(const DWORD* order, const DWORD* lengths, DWORD* offsets, DWORD count)
{
    DWORD offset = 0;
    for (DWORD position = 0; position < count; ++position) {
        offsets[order[position]] = offset;
        offset += lengths[order[position]];
    }
}

bool bit_at(const BYTE* data, std::uint64_t bit) { return ((data[bit / 8] >> (bit % 8)) & 1u) != 0; }

}  // namespace

bool FBGEN_IOCSR_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != NULL);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != NULL);
    const DWORD config_data_width = block->config_width();
    MODULE_ASSERT(config_data_width > 0);

    const DWORD pcf_mcu_segments = config->get_param_size(NPCF_PARAMETER_MCU_CFF);
    MODULE_ASSERT(pcf_mcu_segments == 0 || pcf_mcu_segments == CONTROL_BLOCK_DATA_WIDTH_32);
    const DWORD pcf_iocsr_segments = config->get_param_size(NPCF_PARAMETER_IOCSR_CFF);
    MODULE_ASSERT(pcf_iocsr_segments > 0 && (pcf_iocsr_segments % 8) == 0);
    MODULE_ASSERT((config_data_width % pcf_iocsr_segments) == 0 && pcf_iocsr_segments <= config_data_width);
    MODULE_ASSERT(pcf_mcu_segments == 0 || pcf_mcu_segments == pcf_iocsr_segments);
    m_pcf_mcu_segments = pcf_mcu_segments;
    m_pcf_iocsr_segments = pcf_iocsr_segments;
    m_segment_bits = config_data_width / pcf_iocsr_segments;

    MODULE_ASSERT(m_mcu_segments == NULL);
    MODULE_ASSERT(m_iocsr_segments == NULL);
    MODULE_ASSERT(m_mcu_offsets == NULL);
    MODULE_ASSERT(m_iocsr_offsets == NULL);
    MODULE_ASSERT(m_iocsr_seg_order == NULL);

    // The segment tables and their sequence order.
    m_mcu_segments = segment_lengths(*config, NPCF_PARAMETER_MCU_CFF, "MCU_CFF", pcf_mcu_segments, m_pcf_mcu_size,
                                     m_longest_mcu_segment);
    std::unique_ptr<DWORD[]> mcu_seg_order =
        sequence_order(*config, NPCF_PARAMETER_MCU_CFF_SEQ, "MCU_CFF_SEQ", pcf_mcu_segments);
    MODULE_ASSERT(mcu_seg_order != NULL);
    m_iocsr_segments = segment_lengths(*config, NPCF_PARAMETER_IOCSR_CFF, "IOCSR_CFF", pcf_iocsr_segments,
                                       m_pcf_iocsr_size, m_longest_iocsr_segment);
    m_iocsr_seg_order = sequence_order(*config, NPCF_PARAMETER_IOCSR_CFF_SEQ, "IOCSR_CFF_SEQ", pcf_iocsr_segments);

    m_frame_rows = read_frame_rows(*block);

    // Lead padding: the longest IOCSR and MCU segments together up to the
    // next multiple of the segment bits, plus IOCSR_LEADING_PADDING_COUNT
    // segment-bit steps.
    std::uint64_t lead_padding = (std::uint64_t(m_longest_iocsr_segment) + m_longest_mcu_segment) % m_segment_bits;
    if (lead_padding != 0) lead_padding = m_segment_bits - lead_padding;
    if (config->get_param(NPCF_PARAMETER_IOCSR_LEADING_PADDING_COUNT) != nullptr)
        lead_padding +=
            std::uint64_t(config->get_param_value(NPCF_PARAMETER_IOCSR_LEADING_PADDING_COUNT, 0)) * m_segment_bits;
    // The padded stream and its longest segment must stay within 32-bit
    // bit positions.
    const std::uint64_t padded_stream = m_pcf_iocsr_size + lead_padding * pcf_iocsr_segments;
    if (padded_stream > k_dword_limit || m_longest_iocsr_segment + lead_padding > k_dword_limit)
        MODULE_INTERNAL_ERROR_F("IOCSR lead padding of %ld bits per segment is too long",
                                static_cast<long>(lead_padding));
    m_lead_padding = static_cast<DWORD>(lead_padding);
    if (m_lead_padding != 0) {
        for (DWORD k = 0; k < pcf_iocsr_segments; ++k) m_iocsr_segments[k] += m_lead_padding;
        m_longest_iocsr_segment += m_lead_padding;
    }

    // The frame count as the configuration data defines it: the lead
    // padding counts once more on top of a longest segment that holds it.
    const FRAME_INFO* info = block->frame_info();
    MODULE_ASSERT(info != NULL);
    const std::uint64_t rows_bits = std::uint64_t(m_frame_rows) * m_segment_bits;
    const std::uint64_t frame_count = (std::uint64_t(info->mode / pcf_iocsr_segments) + m_longest_iocsr_segment +
                                       m_lead_padding + rows_bits + m_longest_mcu_segment - 1) /
                                      rows_bits;
    if (frame_count > k_dword_limit)
        MODULE_INTERNAL_ERROR_F("IOCSR frame count %ld is too large", static_cast<long>(frame_count));
    m_frame_count = static_cast<DWORD>(frame_count);

    m_mcu_offsets.reset(new DWORD[pcf_mcu_segments]);
    m_iocsr_offsets.reset(new DWORD[pcf_iocsr_segments]);
    assign_offsets(mcu_seg_order.get(), m_mcu_segments.get(), m_mcu_offsets.get(), pcf_mcu_segments);
    assign_offsets(m_iocsr_seg_order.get(), m_iocsr_segments.get(), m_iocsr_offsets.get(), pcf_iocsr_segments);
    return true;
}

DWORD FBGEN_IOCSR_FRAME_MGR::read_frame_rows(const FBGEN_DBLOCK& block) const
{
    const FRAME_INFO* info = block.frame_info();
    MODULE_ASSERT(info != NULL);
    if (info->core_frame_size != 0) return info->core_frame_size;

    // Derived: the rows of a CRAM frame less this block's header and
    // further words, computed without wrap.
    FBGEN_GEN* gen = block.get_gen();
    MODULE_ASSERT(gen != NULL);
    auto* cram_block = dynamic_cast<FBGEN_DBLOCK*>(gen->get_block("CRAM", false));
    MODULE_ASSERT(cram_block != NULL);
    const std::uint64_t cram_words = fbgen_cram_frame_words(*cram_block);
    const std::uint64_t own_words =
        std::uint64_t(info->data_words) + info->extra_words_a + info->extra_words_b;
    if (cram_words <= own_words || cram_words - own_words > k_dword_limit)
        MODULE_INTERNAL_ERROR_F(
            "IOCSR frame rows: the CRAM frame of %ld words (CRAM_PARALLEL_FRAME_SIZE, CRAM_RBF_PADDING and frame "
            "words %u + %u + %u) less this block's frame words %u + %u + %u leave %ld rows",
            static_cast<long>(cram_words), cram_block->frame_info()->data_words,
            cram_block->frame_info()->extra_words_a, cram_block->frame_info()->extra_words_b, info->data_words,
            info->extra_words_a, info->extra_words_b,
            static_cast<long>(cram_words) - static_cast<long>(own_words));
    return static_cast<DWORD>(cram_words - own_words);
}

void FBGEN_IOCSR_FRAME_MGR::prepare_iocsr_stream(const FBGEN_DBLOCK& block)
{
    // Slot 3 (FBGEN_BLOCK_DATA_CSR) holds the IOCSR stream, slot 2
    // (FBGEN_BLOCK_DATA_IOCSR) the MCU stream.
    const DWORD user_iocsr_size = block.get_user_data_size(FBGEN_BLOCK_DATA_CSR);
    const DWORD user_mcu_size = block.get_user_data_size(FBGEN_BLOCK_DATA_IOCSR);
    MODULE_ASSERT(user_iocsr_size == m_pcf_iocsr_size);
    MODULE_ASSERT(user_mcu_size == m_pcf_mcu_size);
    m_manipulated_iocsr_data.reset();
    const BYTE* cff_user_data = block.get_user_data(FBGEN_BLOCK_DATA_CSR);
    MODULE_ASSERT(user_iocsr_size > 0 && cff_user_data != NULL);

    const DWORD lead_padding = m_lead_padding;
    const DWORD extra_bits = m_pcf_iocsr_segments * lead_padding;  // init keeps the sum within 32 bits
    const std::uint64_t bytes = (std::uint64_t(user_iocsr_size) + extra_bits + 7) / 8;
    std::unique_ptr<BYTE[]> data(new BYTE[bytes]());
    if (lead_padding == 0) {
        std::memcpy(data.get(), cff_user_data, (user_iocsr_size + 7) / 8);
    } else {
        // Segment by segment in sequence order: the padding, then the
        // segment's own bits (the segment at that position, whose length
        // the offsets of init also take).
        DWORD src_index = 0;
        DWORD dest_index = 0;
        for (DWORD position = 0; position < m_pcf_iocsr_segments; ++position) {
            const DWORD own_bits = m_iocsr_segments[m_iocsr_seg_order[position]] - lead_padding;
            dest_index += lead_padding;
            fbgen_copy_bits(cff_user_data, src_index, data.get(), dest_index, own_bits, true);
            src_index += own_bits;
            dest_index += own_bits;
        }
        MODULE_ASSERT(src_index == user_iocsr_size);
        MODULE_ASSERT(dest_index == (user_iocsr_size + extra_bits));
    }
    m_manipulated_iocsr_data = std::move(data);
}

const BYTE* FBGEN_IOCSR_FRAME_MGR::checked_mcu_stream(const FBGEN_DBLOCK& block) const
{
    // The lengths again: a host may have changed the user data since
    // `process`. Slot 3 holds the IOCSR stream, slot 2 the MCU stream.
    const DWORD user_iocsr_size = block.get_user_data_size(FBGEN_BLOCK_DATA_CSR);
    const DWORD user_mcu_size = block.get_user_data_size(FBGEN_BLOCK_DATA_IOCSR);
    MODULE_ASSERT(user_iocsr_size == m_pcf_iocsr_size);
    MODULE_ASSERT(user_mcu_size == m_pcf_mcu_size);
    return user_mcu_size == 0 ? nullptr : block.get_user_data(FBGEN_BLOCK_DATA_IOCSR);
}

bool FBGEN_IOCSR_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != NULL);
    prepare_iocsr_stream(*block);
    block->clear_frames();
    const DWORD end = m_frame_count_override != 0 && m_frame_count_override < m_frame_count
                          ? m_frame_count_override - 1
                          : m_frame_count - 1;
    return partial_process(block, config, 0, end);
}

bool FBGEN_IOCSR_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD start_frame,
                                            DWORD end_frame)
{
    MODULE_ASSERT(block != NULL);
    if (end_frame >= m_frame_count) return false;
    const BYTE* mcu = checked_mcu_stream(*block);
    if (m_manipulated_iocsr_data == nullptr && mcu == nullptr) return true;

    // The run's frames are held until all are built, so that a stop on the
    // way leaves nothing behind.
    std::vector<std::unique_ptr<FBGEN_FRAME>> frames;
    for (std::uint64_t f = start_frame; f <= end_frame; ++f)
        frames.emplace_back(make_frame(*block, static_cast<DWORD>(f), mcu));
    for (std::unique_ptr<FBGEN_FRAME>& frame : frames) block->add_frame(frame.release());
    return true;
}

FBGEN_FRAME* FBGEN_IOCSR_FRAME_MGR::make_frame(const FBGEN_DBLOCK& block, DWORD index, const BYTE* mcu) const
{
    const DWORD config_data_width = block.config_width();
    MODULE_ASSERT(config_data_width != 0);
    const DWORD config_bytes = (config_data_width + 7) / 8;
    const FRAME_INFO* info = block.frame_info();
    MODULE_ASSERT(info != NULL);
    const std::uint64_t header_bytes = std::uint64_t(info->data_words) * config_bytes;
    const std::uint64_t core_size = std::uint64_t(m_frame_rows) * config_bytes;
    if (header_bytes > k_dword_limit || core_size > k_dword_limit)
        MODULE_INTERNAL_ERROR_F("IOCSR frame of %u header words and %u rows is too large", info->data_words,
                                m_frame_rows);

    auto frame = std::make_unique<FBGEN_FRAME>();
    // Header: the WRITE_LAST_FRAME value in the last frame, the row count.
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_HEADER, static_cast<DWORD>(header_bytes), true));
    if (std::uint64_t(index) + 1 == m_frame_count) {
        const NPCF_INSTRUCTION* instruction = block.get_instruction(NPCF_INSTRUCTION_WRITE_LAST_FRAME);
        MODULE_ASSERT(instruction != NULL);
        frame->write_segment_u32(FBGEN_SEGMENT_HEADER, instruction->address, 0);
    }
    frame->write_segment_u32(FBGEN_SEGMENT_HEADER, m_frame_rows, config_bytes);

    // Data: one configuration word per row.
    MODULE_ASSERT(core_size > 0);
    auto* data = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, static_cast<DWORD>(core_size), true);
    frame->add_segment(data);
    const BYTE fill = info->mode_top_bit != 0 ? 0xFF : 0x00;
    for (DWORD r = 0; r < m_frame_rows; ++r) {
        BYTE* row = data->m_data + std::uint64_t(r) * config_bytes;
        const std::uint64_t position = std::uint64_t(m_segment_bits) * (std::uint64_t(index) * m_frame_rows + r);
        if (position >= std::uint64_t(m_longest_mcu_segment) + m_longest_iocsr_segment)
            std::memset(row, fill, config_bytes);
        else
            fill_row(row, config_data_width, position, mcu);
    }
    if (index == 0 && m_lead_padding != 0) {
        const std::uint64_t totol_lead_padding_bits = std::uint64_t(m_pcf_iocsr_segments) * m_lead_padding;
        MODULE_ASSERT((totol_lead_padding_bits % 8) == 0);
        // Clipped to the frame's data.
        const std::uint64_t lead_bytes = std::min<std::uint64_t>(totol_lead_padding_bits / 8, core_size);
        std::memset(data->m_data, 0xFF, lead_bytes);
    }

    fbgen_classic_close_frame(*frame, config_bytes, m_random_filler, info->flag != 0);
    return frame.release();
}

void FBGEN_IOCSR_FRAME_MGR::fill_row(BYTE* row, DWORD width, std::uint64_t position, const BYTE* mcu) const
{
    const std::uint64_t mcu_length = m_longest_mcu_segment;
    const BYTE* iocsr = m_manipulated_iocsr_data.get();
    for (DWORD j = 0; j < width; ++j) {
        bool bit = false;
        if (position < mcu_length) {
            // The MCU chains feed the first data lines, one line each.
            if (mcu != nullptr && j < m_pcf_mcu_segments && position < m_mcu_segments[j])
                bit = bit_at(mcu, m_mcu_offsets[j] + position);
        } else if (iocsr != nullptr) {
            // Line j carries bit q of segment k's chunk; a segment shorter
            // than the longest starts that much later.
            const DWORD k = j % m_pcf_iocsr_segments;
            const DWORD q = j / m_pcf_iocsr_segments;
            const std::uint64_t delay = m_longest_iocsr_segment - m_iocsr_segments[k];
            if (position + q - mcu_length >= delay)
                bit = bit_at(iocsr, m_iocsr_offsets[k] + q + position - delay - mcu_length);
        }
        if (bit) row[j / 8] |= static_cast<BYTE>(1u << (j % 8));
    }
}

FBGEN_INPUT_FAULT FBGEN_IOCSR_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    // Slot 3 holds the IOCSR stream, which processing cannot go without;
    // slot 2 the MCU stream of the length the data give (none for 0).
    if (FBGEN_INPUT_FAULT f =
            fbgen_check_required_bits(block, FBGEN_BLOCK_DATA_CSR, m_pcf_iocsr_size, "its IOCSR stream"))
        return f;
    if (block.get_user_data_size(FBGEN_BLOCK_DATA_IOCSR) == m_pcf_mcu_size) return {};
    if (m_pcf_mcu_size == 0)
        return FBGEN_INPUT_FAULT::user_data(FBGEN_BLOCK_DATA_IOCSR, "IOCSR user data of " +
                                                                        std::to_string(block.get_user_data_size(
                                                                            FBGEN_BLOCK_DATA_IOCSR)) +
                                                                        " bits: the block takes no MCU stream");
    return fbgen_check_required_bits(block, FBGEN_BLOCK_DATA_IOCSR, m_pcf_mcu_size, "its MCU stream");
}
