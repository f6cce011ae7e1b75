/*
 * Turns an ERAM image of m_rows by m_cols bits into one frame per bitstream index, taking the
 * image row for each index from a map. init must run first, since it sets the dimensions, the
 * frame count and both maps that the other methods rely on. process checks the image, clears the
 * block and picks the range; partial_process then builds that range and appends it only once it is
 * complete. Frame layout is read from the block given to set_block, so that has to be the block
 * being processed.
 */
#include "framewright/framemgr/fbgen_eram_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_cram_common.h"
#include "framewright/framemgr/fbgen_frame_range.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// The one row of a frame-map argument of `expected_width` entries;
// `width_check` is the text of a failed width check.
const DWORD* frame_map(const FBGEN_BLOCK_CONFIG* config, NPCF_ARGUMENT_TYPE type, DWORD expected_width,
                       const char* width_check)
{
    NPCF_ARG* arg = config->get_arg(type);
    MODULE_ASSERT(arg != NULL);
    UINT arg_width = 0;
    std::vector<UINT*> uint_arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
    if (!(arg_width == expected_width && uint_arg_list.size() == 1)) MODULE_INTERNAL_ERROR(width_check);
    // init stores this pointer without copying the row, so the row must stay valid for as long as
    // frames are made.
    return uint_arg_list[0];
}

}  // namespace

bool FBGEN_ERAM_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != NULL);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != NULL);
    const DWORD config_data_width = block->config_width();
    MODULE_ASSERT(config_data_width > 0);
    // Rounds up to whole bytes: 32 bits give 4, 33 give 5. partial_process and make_frame use the
    // same rounding, and the three must agree.
    const DWORD config_width_bytes = (config_data_width + 7) / 8;

    // An absent parameter becomes 0, which the assertion after it rejects.
    m_rows = config->get_param(NPCF_PARAMETER_ERAM_ROW_COUNT) != nullptr
                 ? config->get_param_value(NPCF_PARAMETER_ERAM_ROW_COUNT, 0)
                 : 0;
    MODULE_ASSERT(m_rows > 0);
    m_cols = config->get_param(NPCF_PARAMETER_ERAM_COL_COUNT) != nullptr
                 ? config->get_param_value(NPCF_PARAMETER_ERAM_COL_COUNT, 0)
                 : 0;
    // make_frame copies whole column blocks only, so a remainder of columns would never reach the
    // frame.
    MODULE_ASSERT(m_cols > 0 && (m_cols % ERAM_BLOCK_WIDTH == 0));
    // Bytes of one row, padded to whole configuration words. With 80 columns and a 32-bit width,
    // (80 + 31) / 32 gives 3 words, so 12 bytes, of which the image bits fill 10.
    const std::uint64_t core_size =
        std::uint64_t(config_width_bytes) * ((std::uint64_t(m_cols) + config_data_width - 1) / config_data_width);
    m_core_size = static_cast<DWORD>(core_size);
    // Absent spare rows count as none.
    m_total_frames = m_rows - NPCF_MANAGER::get_total_spare_rows(config->get_arg(NPCF_ARGUMENT_ERAM_SPARE_ROWS));

    // The two maps differ in length: this one has an entry per bitstream frame, without spare
    // rows, while the reverse map has one per image row, spares included.
    const DWORD* bs_map = frame_map(config, NPCF_ARGUMENT_ERAM_BS_FRAME_TO_SOF_FRAME_MAP, m_total_frames,
                                    "arg_width == m_total_frames && uint_arg_list.size() == 1");
    m_bs_frame_to_sof_frame_map = bs_map;
    MODULE_ASSERT(m_bs_frame_to_sof_frame_map != NULL);
    const DWORD* sof_map = frame_map(config, NPCF_ARGUMENT_ERAM_SOF_FRAME_TO_BS_FRAME_MAP, m_rows,
                                     "arg_width == m_rows && uint_arg_list.size() == 1");
    m_sof_frame_to_bs_frame_map = sof_map;
    MODULE_ASSERT(m_sof_frame_to_bs_frame_map != NULL);
    return true;
}

// Reports the image pointer even when the length is wrong, and null for an empty image.
// partial_process needs both answers to tell a missing image from a mismatched one.
bool FBGEN_ERAM_FRAME_MGR::image_matches(const FBGEN_DBLOCK& block, const BYTE*& image) const
{
    const DWORD bits = block.get_user_data_size(FBGEN_BLOCK_DATA_ERAM);
    image = bits == 0 ? nullptr : block.get_user_data(FBGEN_BLOCK_DATA_ERAM);
    // In 64 bits: a product that wraps must not match a short image.
    return std::uint64_t(bits) == std::uint64_t(m_cols) * m_rows;
}

// Index of the frame that closes the whole bitstream, whatever range is being built. Of 512
// frames, an override of 10 gives 9; an override of 0, or of 512 and more, gives 511.
DWORD FBGEN_ERAM_FRAME_MGR::last_index() const
{
    return m_frame_count_override != 0 && m_frame_count_override < m_total_frames ? m_frame_count_override - 1
                                                                                  : m_total_frames - 1;
}

bool FBGEN_ERAM_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != NULL);
    const BYTE* image = nullptr;
    // Tested before the frames are cleared, so a refused image leaves the block's earlier frames
    // in place.
    if (!image_matches(*block, image)) return false;
    block->clear_frames();
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    const FBGEN_FRAME_RANGE range =
        fbgen_frame_range(*gen->get_mgr_param(), NPCF_BLOCK_ERAM, m_total_frames, m_frame_count_override);
    return partial_process(block, config, range.start, range.end);
}

bool FBGEN_ERAM_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD start_frame,
                                           DWORD end_frame)
{
    MODULE_ASSERT(block != NULL);
    // The range includes end_frame, and the map has m_total_frames entries, so the last valid
    // index is one less. A start beyond the end makes no frames and still succeeds. Frames already
    // in the block are kept.
    if (end_frame >= m_total_frames) return false;
    // A host can reach this directly with an image of another length; a
    // block without an image (or of length 0) makes no frames.
    const BYTE* image = nullptr;
    if (!image_matches(*block, image) && image != nullptr) return false;
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    const FBGEN_MGR_PARAM& param = *gen->get_mgr_param();
    const DWORD word_bytes = (block->config_width() + 7) / 8;

    // The run's frames are built before any is appended, and held so that
    // a stop on the way leaves nothing behind.
    std::vector<std::unique_ptr<FBGEN_FRAME>> frames;
    for (DWORD index = start_frame; index <= end_frame; ++index) {
        const DWORD sof_index = m_bs_frame_to_sof_frame_map[index];
        // The maps must be inverse to each other for this index. The bound comes first because it
        // protects the read of the reverse map and, later, the image row.
        MODULE_ASSERT(sof_index < m_rows && m_sof_frame_to_bs_frame_map[sof_index] == index);
        // Without an image the loop still runs, so the maps are checked even though nothing is
        // built.
        if (image == nullptr) continue;
        std::unique_ptr<FBGEN_FRAME> frame(make_frame(index, sof_index, image));
        MODULE_ASSERT(frame != nullptr);
        // Tied to the end of this run, not of the bitstream: a run of 0 to 9 out of 512 carries
        // the end sequence on frame 9. The end sequence is added before CONFIG_DONE.
        if (index == end_frame && param.last_frame_actions && param.eram_end_instr) {
            frame->add_child_frame(end_sequence_frame(word_bytes), false);
            const NPCF_INSTRUCTION* instruction = block->get_instruction(NPCF_INSTRUCTION_CONFIG_DONE);
            MODULE_ASSERT(instruction != NULL);
            // A negative count would ask for gigabytes of padding.
            if (instruction->padding_count < 0)
                MODULE_INTERNAL_ERROR_F("CONFIG_DONE has a negative padding count %d", instruction->padding_count);
            FBGEN_FRAME* cd_instr = fbgen_create_crc_frame(
                instruction->address, word_bytes, instruction->doubled_header, instruction->data_count,
                instruction->data_fill, static_cast<DWORD>(instruction->padding_count), instruction->padding_fill,
                m_random_filler);
            MODULE_ASSERT(cd_instr != NULL);
            frame->add_child_frame(cd_instr, false);
        }
        frames.push_back(std::move(frame));
    }
    // Nothing can be refused from here on; release hands each frame to the block.
    for (std::unique_ptr<FBGEN_FRAME>& frame : frames) block->add_frame(frame.release());
    return true;
}

// One header word followed by END_SEQUENCE_ZERO_WORDS words of padding, with no CRC added here.
// The caller takes over the new frame.
FBGEN_FRAME* FBGEN_ERAM_FRAME_MGR::end_sequence_frame(DWORD word_bytes) const
{
    auto* frame = new FBGEN_FRAME;
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_HEADER, word_bytes, true));
    frame->write_segment_u32(FBGEN_SEGMENT_HEADER, END_SEQUENCE_WORD, 0);
    auto* padding = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_PADDING, END_SEQUENCE_ZERO_WORDS * word_bytes, true);
    const BYTE* padd_address = padding->m_data;
    MODULE_ASSERT(padd_address != NULL);
    frame->add_segment(padding);
    return frame;
}

FBGEN_FRAME* FBGEN_ERAM_FRAME_MGR::make_frame(DWORD index, DWORD sof_index, const BYTE* image) const
{
    const DWORD config_data_width = m_block->config_width();
    MODULE_ASSERT(config_data_width != 0);
    const DWORD config_width_bytes = (config_data_width + 7) / 8;
    // Keeps the word count written to the header exact; a remainder would be lost in the division.
    MODULE_ASSERT(m_core_size % config_width_bytes == 0);
    const FRAME_INFO* info = m_block->frame_info();
    MODULE_ASSERT(info != NULL);

    auto frame = std::make_unique<FBGEN_FRAME>();
    // Header: the frame word and the data word count, clipped to the
    // header's words.
    const DWORD header_bytes = info->data_words * config_width_bytes;
    auto* header = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_HEADER, header_bytes, true);
    frame->add_segment(header);
    // Index 0 is tested first, so a bitstream of a single frame gets FIRST_FRAME_WORD although it
    // is also the last.
    const DWORD word = index == 0 ? FIRST_FRAME_WORD : index == last_index() ? LAST_FRAME_WORD : DEFAULT_FRAME_WORD;
    frame->write_segment_u32(FBGEN_SEGMENT_HEADER, word, 0);
    // The count goes into the second header word and covers the data segment only: 12 bytes in
    // 4-byte words give 3.
    frame->write_segment_u32(FBGEN_SEGMENT_HEADER, m_core_size / config_width_bytes, config_width_bytes);

    // Data: the image row's 40-bit column blocks one after another.
    auto* data = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, m_core_size, true);
    frame->add_segment(data);
    // For row 3 of 80 columns the row starts at image bit 240, so block 1 is read from bit 280 and
    // written to data bit 40. The cast back to DWORD loses nothing, because partial_process has
    // matched the row and column product to a DWORD bit count.
    const std::uint64_t row_first = std::uint64_t(sof_index) * m_cols;
    for (DWORD k = 0; k < m_cols / ERAM_BLOCK_WIDTH; ++k)
        fbgen_copy_bits(image, static_cast<DWORD>(row_first + std::uint64_t(k) * ERAM_BLOCK_WIDTH), data->m_data,
                        k * ERAM_BLOCK_WIDTH, ERAM_BLOCK_WIDTH, true);

    // Tag: the random filler and the CRC-16 of header, data and filler.
    fbgen_classic_close_frame(*frame, config_width_bytes, m_random_filler, true);
    return frame.release();
}

// Lets a host learn of a wrong image length before a run, using the same 64-bit product as
// image_matches. It needs init to have set the dimensions. The text names the expected shape, such
// as "512 rows of 80 bits".
FBGEN_INPUT_FAULT FBGEN_ERAM_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    // Processing fails without an image of this length.
    return fbgen_check_required_bits(block, FBGEN_BLOCK_DATA_ERAM, std::uint64_t(m_cols) * m_rows,
                                     std::to_string(m_rows) + " rows of " + std::to_string(m_cols) + " bits");
}
