/*
 * Cuts the ERAM user data into one frame per memory block and group of 512 rows. Init derives the
 * blocks per row, the frame size and the frame count from the configuration, and everything else
 * works from these values. A full run is a partial run over all frames, followed by storing the
 * count. Frame numbers run through the blocks of one group before moving on to the next, so the
 * remainder and quotient by blocks per row give block and group, both in the header word and in
 * the data offsets.
 */
#include "framewright/framemgr/fbgen_pxr_eram_frame_mgr.h"

#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "framewright/framemgr/fbgen_pxr_frame.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::int32_t k_statshare_key = 4;

}  // namespace

bool FBGEN_PXR_ERAM_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != nullptr);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != nullptr);
    m_width = block->config_width();
    MODULE_ASSERT(m_width > 0);
    m_row_count = config->get_param_value(NPCF_PARAMETER_ERAM_ROW_COUNT, 0);
    if (m_row_count == 0)
        MODULE_INTERNAL_ERROR_F("NPCF_PARAMETER_ERAM_ROW_COUNT must be greater than 0, but found %d", m_row_count);
    // At least one whole group is needed: with a frame count of 0, the last frame number that
    // process computes would wrap.
    if (m_row_count < k_group_rows)
        MODULE_INTERNAL_ERROR_F("NPCF_PARAMETER_ERAM_ROW_COUNT must be at least 512, but found %d", m_row_count);
    m_col_count = config->get_param_value(NPCF_PARAMETER_ERAM_COL_COUNT, 0);
    if (m_col_count == 0)
        MODULE_INTERNAL_ERROR_F("NPCF_PARAMETER_ERAM_COL_COUNT must be greater than 0, but found %d", m_col_count);
    if (m_col_count % k_block_bits != 0) MODULE_INTERNAL_ERROR("ERAM col count must be multiple of ERAM block width");
    m_blocks_per_row = m_col_count / k_block_bits;
    if (m_blocks_per_row == 0)
        MODULE_INTERNAL_ERROR_F("Number of ERAM block per row must be greater than 0, but found %d",
                                m_blocks_per_row);
    const DWORD word_bytes = (m_width + 7) / 8;
    // The 512 x 40 = 20480 bits are rounded up to whole configuration words. A width of 32 gives
    // 640 words of 4 bytes, 2560 in all; a width of 24 gives 854 words of 3 bytes, 2562, whose
    // last two bytes stay zero.
    const std::uint64_t frame_bytes =
        std::uint64_t(word_bytes) * ((std::uint64_t(m_width) + k_group_rows * k_block_bits - 1) / m_width);
    // Only whole groups count. With 80 columns and 1024 rows there are 2 blocks x 2 groups = 4
    // frames.
    const std::uint64_t frames = std::uint64_t(m_blocks_per_row) * (m_row_count / k_group_rows);
    // The user data (columns x rows bits) is a 32-bit length.
    if (std::uint64_t(m_col_count) * m_row_count > 0xFFFFFFFFu || frames > 0xFFFFFFFFu)
        MODULE_INTERNAL_ERROR_F("ERAM of %d rows of %d columns is larger than user data can hold", m_row_count,
                                m_col_count);
    m_frame_bytes = static_cast<DWORD>(frame_bytes);
    m_frame_count = static_cast<DWORD>(frames);
    return true;
}

const BYTE* FBGEN_PXR_ERAM_FRAME_MGR::checked_user_data(FBGEN_DBLOCK* block) const
{
    const DWORD size = block->get_user_data_size(FBGEN_BLOCK_DATA_ERAM);
    // Cannot overflow, because init refuses a product above 32 bits.
    const DWORD expected = m_col_count * m_row_count;
    if (size != 0 && size != expected)
        MODULE_INTERNAL_ERROR_F("Mismatch in user data size:user_eram_size %d != %d: eram_pcf_size", size, expected);
    return size != 0 ? block->get_user_data(FBGEN_BLOCK_DATA_ERAM) : nullptr;
}

bool FBGEN_PXR_ERAM_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != nullptr);
    const BYTE* data = checked_user_data(block);
    block->clear_frames();
    // Without user data the run succeeds with no frames and stores no count, whereas
    // partial_process returns false.
    if (data == nullptr) return true;
    const bool result = partial_process(block, config, 0, m_frame_count - 1);
    fbgen_pxr_store_count(*block, k_statshare_key, m_frame_count);
    return result;
}

bool FBGEN_PXR_ERAM_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD start, DWORD end)
{
    MODULE_ASSERT(block != nullptr);
    if (end < start) MODULE_INTERNAL_ERROR("end frame must be greater than start frame");
    if (end >= m_frame_count)
        MODULE_INTERNAL_ERROR_F("End frame (%d) must be smaller than total frame size (%d)", end, m_frame_count);
    const BYTE* data = checked_user_data(block);
    if (data == nullptr) return false;
    for (DWORD a = start; a <= end; ++a) {
        block->add_frame(build_frame(data, a));
        if (a == end) break;  // end may be the last DWORD
    }
    return true;
}

DWORD FBGEN_PXR_ERAM_FRAME_MGR::header_word(DWORD frame) const
{
    const DWORD d = m_blocks_per_row;
    const DWORD e = frame % d;
    const DWORD g = frame / d;
    // Unsigned, with integer halves: for d = 1 the first test wraps and the
    // only block gets 3.
    const DWORD x = e > d / 2 - 1 ? e - d / 2 : d / 2 - e + 3;
    // The group, counted from 1, starts at bit 18, above the fixed bits. For d = 4, frame 6 is
    // block 2 of group 1, giving 0x20010 | 0x80000 = 0xA0010.
    return x | 0x20010u | (g + 1) * 262144u;
}

FBGEN_FRAME* FBGEN_PXR_ERAM_FRAME_MGR::build_frame(const BYTE* data, DWORD frame) const
{
    if (m_width == 0) MODULE_INTERNAL_ERROR("config_data_width must be none 0");
    const DWORD word_bytes = (m_width + 7) / 8;
    const DWORD d = m_blocks_per_row;
    const DWORD e = frame % d;
    const DWORD g = frame / d;
    // Where block e's word of row 0 starts, and the step from row to row.
    const std::uint64_t first = (std::uint64_t(m_frame_bytes) * d * g + 5ull * e) * 8;
    const std::uint64_t step = std::uint64_t(d) * k_block_bits;
    // Widths whose frame bytes exceed 512 words stretch the groups; a group
    // must still lie inside the user data.
    const std::uint64_t last = first + step * (k_group_rows - 1) + k_block_bits;
    // In the same example with 1024 rows, the last word ends at 41000 + 80 x 511 + 40 = 81920,
    // exactly the user-data length. Passing this test also makes the cast to DWORD in the copy
    // loop lossless.
    if (last > std::uint64_t(m_col_count) * m_row_count)
        MODULE_INTERNAL_ERROR_F("ERAM frame %d reads past the user data (%d bits)", frame, m_col_count * m_row_count);

    std::unique_ptr<FBGEN_FRAME> f(fbgen_pxr_new_frame(*m_block, word_bytes, m_frame_bytes));
    f->write_segment_u32(FBGEN_SEGMENT_HEADER, header_word(frame), 0);
    FBGEN_FRAME_SEGMENT* seg = f->get_segment(FBGEN_SEGMENT_DATA);
    if (seg->m_data == nullptr) MODULE_INTERNAL_ERROR("frame_data != NULL");
    // Rows go out from last to first: k = 0 reads row 511 of the group, k = 511 reads row 0.
    for (DWORD k = 0; k < k_group_rows; ++k) {
        const std::uint64_t source = first + step * (k_group_rows - 1 - k);
        fbgen_copy_bits(data, static_cast<DWORD>(source), seg->m_data, k * k_block_bits, k_block_bits, true);
    }
    fbgen_pxr_close_frame(*f, *m_block, word_bytes);
    return f.release();
}

FBGEN_INPUT_FAULT FBGEN_PXR_ERAM_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    return fbgen_check_exact_bits(block, FBGEN_BLOCK_DATA_ERAM, std::uint64_t(m_col_count) * m_row_count,
                                  std::to_string(m_col_count) + " columns of " + std::to_string(m_row_count) +
                                      " bits");
}

FBGEN_INPUT_FAULT FBGEN_PXR_ERAM_FRAME_MGR::check_range(DWORD start, DWORD end)
{
    // The end is inclusive here, so the plain frame count is the limit, without the extra one that
    // the CRAM manager adds.
    return fbgen_check_frame_range(start, end, get_number_of_potential_frames());
}
