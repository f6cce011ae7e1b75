/*
 * Cuts an embedded-RAM bit image into one frame per memory block and, when headers are on, wraps
 * each block as a packet. A block must be set before init, which reads the geometry and spare rows
 * from the block's configuration and finds the header blocks; the later steps work from the
 * members it fills. The process method checks the data length, clears the old frames and picks a
 * frame range, and partial_process builds that range one frame at a time through build_frame. The
 * ERAM header block is shared by all frames: its fields are overwritten and its bytes copied out
 * for each one, so that order matters.
 */
#include "framewright/framemgr/fbgen_vl_eram_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_packet_headers.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_frame_range.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "framewright/framemgr/fbgen_vl_2d_engine.h"
#include "framewright/framemgr/fbgen_vl_cram_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_packet.h"
#include "noticeboard/noticeboard.h"
#include "support/module_support.h"

#include <cstdint>
#include <memory>

namespace {

constexpr DWORD k_eram_offset = 0x26000;
constexpr DWORD k_write_op = 4;
constexpr DWORD k_write_op_row_end = 6;
constexpr DWORD k_layout_address_base = 5;

// Writes a 32-bit value into an option field of the block itself.
void write_field(FBGEN_SBLOCK* block, const char* field, DWORD size, DWORD value)
{
    // The value is handed over in a 4-byte buffer, so a wider field would read past its end.
    if (size > 32)
        MODULE_INTERNAL_ERROR_F("ERAM_HEADER field %s is %d bits wide, wider than its 32-bit value", field, size);
    BYTE bytes[4];
    fbgen_put_le32(value, bytes);
    if (block->write_option_bits(field, "ERAM_HEADER", bytes, size, nullptr) != FBGEN_NO_ERROR)
        MODULE_INTERNAL_ERROR_F("ERAM_HEADER field %s cannot take the value %d", field, value);
}

// The parameter's first value, 0 when the block has none.
DWORD first_value(const FBGEN_BLOCK_CONFIG& config, NPCF_PARAMETER_TYPE type)
{
    // A missing parameter becomes 0, which the asserts in init then reject, since each of the four
    // dimensions must be above 0.
    return config.get_param_size(type) > 0 ? config.get_param_value(type, 0) : 0;
}

}  // namespace

bool FBGEN_VL_ERAM_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != NULL);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != NULL);
    m_rows = first_value(*config, NPCF_PARAMETER_ERAM_ROW_COUNT);
    MODULE_ASSERT(m_rows > 0);
    m_cols = first_value(*config, NPCF_PARAMETER_ERAM_COL_COUNT);
    MODULE_ASSERT(m_cols > 0);
    m_dras_eram_1 = fbgen_param_value(*config, "DRAS_ERAM", 1);
    m_rows_per_block = first_value(*config, NPCF_PARAMETER_ERAM_ROWS_PER_BLOCK);
    MODULE_ASSERT(m_rows_per_block > 0);
    m_cols_per_block = first_value(*config, NPCF_PARAMETER_ERAM_COLS_PER_BLOCK);
    MODULE_ASSERT(m_cols_per_block > 0);
    // The image is a user-data length (32-bit bits).
    if (std::uint64_t(m_rows) * m_cols > 0xFFFFFFFFu)
        MODULE_INTERNAL_ERROR_F("ERAM of %d rows of %d columns is larger than user data can hold", m_rows, m_cols);
    // The block's rows are packed without padding between them and only the total is rounded up to
    // a byte: 4 rows of 33 columns are 132 bits, so 17 bytes.
    m_data_bytes = static_cast<DWORD>((std::uint64_t(m_rows_per_block) * m_cols_per_block + 7) / 8);
    m_frames_per_row = m_cols / m_cols_per_block;

    NPCF_ARG* spare = config->get_arg(NPCF_ARGUMENT_ERAM_SPARE_ROWS);
    m_spare_rows = NPCF_MANAGER::get_total_spare_rows(spare);
    // Keeps the unsigned subtraction below from wrapping into a huge frame count.
    if (m_spare_rows > m_rows)
        MODULE_INTERNAL_ERROR_F("ERAM_SPARE_ROWS holds %d spare rows, more than the %d ERAM rows", m_spare_rows,
                                m_rows);
    // Dividing before multiplying counts whole block rows only. With 70 rows, 6 of them spare, 8
    // rows per block and 2 frames per row, this is 64 / 8 * 2 = 16 frames.
    m_frame_count = (m_rows - m_spare_rows) / m_rows_per_block * m_frames_per_row;
    UINT width = 0;
    const std::vector<UINT*> entries = spare != nullptr ? NPCF_MANAGER::get_uint_arg_list(spare, width)
                                                        : std::vector<UINT*>{};
    // Without a spare-rows argument the width stays 0 and ends here too, so a configuration with
    // no spare rows must still carry the argument.
    if (width == 0) MODULE_INTERNAL_ERROR("NPCF_ARGUMENT_ERAM_SPARE_ROWS width must be larger than 0");
    if (width < 2 && !entries.empty())
        MODULE_INTERNAL_ERROR_F("NPCF_ARGUMENT_ERAM_SPARE_ROWS entries need a first and a last row, but the width "
                                "is %d",
                                width);
    m_spare_map.clear();
    for (const UINT* entry : entries) {
        if (entry[1] < entry[0])
            MODULE_INTERNAL_ERROR_F("ERAM_SPARE_ROWS range %d to %d ends before it starts", entry[0], entry[1]);
        // Keyed by the first spare row, because row_bases looks up a range by the row it starts
        // at. A second entry with the same first row replaces the earlier one.
        m_spare_map[entry[0]] = entry[1];
    }

    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    // The cast also gives null for a block of another type, so the assert below covers both a
    // missing and a mistyped header block.
    m_eram_hdr_blk = dynamic_cast<FBGEN_SBLOCK*>(gen->get_block("ERAM_HEADER", false));
    FBGEN_VL_PACKET_HEADERS headers;
    headers.find(gen);
    m_cnoc_blk = headers.cnoc;
    m_cnt_blk = headers.cnt;
    MODULE_ASSERT(m_eram_hdr_blk != NULL && m_cnt_blk != NULL && m_cnoc_blk != NULL);
    m_eram_hdr_size = m_eram_hdr_blk->get_block_size();
    m_cnoc_size = headers.cnoc_size;
    m_cnt_size = headers.cnt_size;
    m_header_size = m_eram_hdr_size + m_cnt_size + m_cnoc_size;
    return true;
}

const BYTE* FBGEN_VL_ERAM_FRAME_MGR::checked_user_data(FBGEN_DBLOCK* block) const
{
    // The size is in bits, hence the comparison with rows times columns. A size of 0 passes and
    // yields null, which callers take as nothing to do.
    const DWORD size = block->get_user_data_size(FBGEN_BLOCK_DATA_ERAM);
    const std::uint64_t expected = std::uint64_t(m_rows) * m_cols;
    if (size != 0 && size != expected)
        MODULE_INTERNAL_ERROR_F("Mismatch in user data size:user_eram_size %d != %d: eram_pcf_size", size, expected);
    return size != 0 ? block->get_user_data(FBGEN_BLOCK_DATA_ERAM) : nullptr;
}

bool FBGEN_VL_ERAM_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != NULL);
    // Called only for its length check, so that a mismatch is reported before the existing frames
    // are cleared.
    checked_user_data(block);
    block->clear_frames();
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    const FBGEN_MGR_PARAM& param = *gen->get_mgr_param();
    const FBGEN_FRAME_RANGE range = fbgen_frame_range(param, NPCF_BLOCK_ERAM, m_frame_count, m_override);
    const bool result = partial_process(block, config, range.start, range.end);
    msg_local_vdebug(FW_MODULE_TAG, 2, "Generated %d frames", block->get_number_of_frames());
    // The engine is attached only once frames exist, and an engine already on the block is kept.
    if ((param.flags_2d & 2u) != 0 && block->get_number_of_frames() > 0 && block->get_2d_engine() == nullptr)
        block->set_2d_engine(new FBGEN_VL_2D_ENGINE(block, false));
    return result;
}

std::vector<DWORD> FBGEN_VL_ERAM_FRAME_MGR::row_bases(DWORD block_rows) const
{
    std::vector<DWORD> bases;
    bases.reserve(block_rows);
    std::uint64_t offset = 0;
    for (DWORD r = 0; r < block_rows; ++r) {
        // Each range found moves the next physical row past it, so the
        // walk ends; adjacent ranges are all passed.
        for (;;) {
            // With 4 rows per block and spare ranges 4-5 and 6-6, block row 0 gets base 0. Block
            // row 1 starts at row 4, moves by 2 to row 6, then by 1 to row 7, which is not spare,
            // so its base is 3. The offset carries over to all later block rows.
            const std::uint64_t next = std::uint64_t(r) * m_rows_per_block + offset;
            // Map keys are 32-bit, so a larger row can match no range, and the cast below would
            // wrap it onto a wrong one.
            if (next > 0xFFFFFFFFu) break;
            const auto it = m_spare_map.find(static_cast<DWORD>(next));
            if (it == m_spare_map.end()) break;
            offset += std::uint64_t(it->second) - it->first + 1;
        }
        // A clamped base is still large enough to fail the row check in build_frame, whereas a
        // plain cast could wrap to a row that looks valid.
        bases.push_back(static_cast<DWORD>(std::min<std::uint64_t>(offset, 0xFFFFFFFFu)));
    }
    return bases;
}

bool FBGEN_VL_ERAM_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD first, DWORD last)
{
    MODULE_ASSERT(block != NULL);
    const BYTE* data = checked_user_data(block);
    if (data == nullptr) return true;
    // Also rejects every request when the frame count is 0, so m_frames_per_row is known to be
    // nonzero for the divisions below.
    if (last >= m_frame_count) return false;
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    const FBGEN_MGR_PARAM& param = *gen->get_mgr_param();
    const bool headers = param.no_packet_headers == 0;
    DWORD x = 0;
    DWORD y = 0;
    if (headers) {
        FBGEN_MBLOCK* mblock = gen->mblock();
        MODULE_ASSERT(mblock != NULL);
        x = mblock->x();
        y = mblock->y();
    }
    const int layout_variant = param.layout_variant;
    // The walk starts at block row 0 even when the first frame lies further on, because each base
    // depends on the ranges skipped before it.
    const std::vector<DWORD> bases = layout_variant == 1 ? row_bases(last / m_frames_per_row + 1)
                                                         : std::vector<DWORD>{};
    for (DWORD b = first; b <= last; ++b) {
        const DWORD base = layout_variant == 1 ? bases[b / m_frames_per_row] : m_spare_rows;
        std::unique_ptr<FBGEN_FRAME> frame(build_frame(data, b, base, headers, x, y, layout_variant));
        block->add_frame(frame.release());
        if (b == last) break;
    }
    return true;
}

FBGEN_FRAME* FBGEN_VL_ERAM_FRAME_MGR::build_frame(const BYTE* data, DWORD frame, DWORD row_base, bool headers,
                                                  DWORD x, DWORD y, int layout_variant)
{
    const DWORD d = m_frames_per_row;
    const DWORD r = frame / d;
    const DWORD c = frame % d;
    const bool row_end = (frame + 1) % d == 0;
    const std::uint64_t first_row = std::uint64_t(r) * m_rows_per_block + row_base;
    // Guards the source offsets below: once the block's rows lie inside the image, every bit
    // position fits 32 bits, as init has limited rows times columns to that.
    if (first_row + m_rows_per_block > m_rows)
        MODULE_INTERNAL_ERROR_F("ERAM block row %d reads rows %d to %d, beyond the %d ERAM rows", r, first_row,
                                first_row + m_rows_per_block - 1, m_rows);
    std::uint64_t size = m_data_bytes;
    // The trailer is only extra length at the end of the frame; nothing below writes into it.
    if (headers) size += m_header_size + (row_end ? std::uint64_t(k_trailer_bytes_per_frame) * d : 0);
    const DWORD length = fbgen_vl_frame_length(size, "A VL ERAM frame");

    std::unique_ptr<FBGEN_FRAME> f(new FBGEN_FRAME());
    f->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, length, true));
    BYTE* bytes = fbgen_vl_frame_bytes(f.get());
    DWORD data_offset = 0;
    if (headers) {
        fbgen_write_cnoc_header(m_cnoc_blk, 0, length / 4, 0, x, y, bytes);
        fbgen_write_cnt_header(m_cnt_blk, row_end ? k_write_op_row_end : k_write_op, 0, 0, k_eram_offset, 0,
                               bytes + m_cnoc_size);
        const DWORD eram_addr_size = m_eram_hdr_blk->get_option_size("ERAM_HDR_ADDR", "ERAM_HEADER");
        MODULE_ASSERT(eram_addr_size > 0);
        const DWORD eram_blk_size = m_eram_hdr_blk->get_option_size("ERAM_HDR_SIZE", "ERAM_HEADER");
        MODULE_ASSERT(eram_blk_size > 0);
        DWORD address = c;
        // The division is in whole blocks: with 64 for DRAS_ERAM and 32 columns per block, the
        // shift is 5 - 2 = 3, so block column 4 gets address 7.
        if (layout_variant == 1) address += k_layout_address_base - m_dras_eram_1 / m_cols_per_block;
        write_field(m_eram_hdr_blk, "ERAM_HDR_ADDR", eram_addr_size, address);
        write_field(m_eram_hdr_blk, "ERAM_HDR_SIZE", eram_blk_size, m_rows_per_block);
        // The data offset comes from the header size taken in init, so the block must not have
        // changed size since then.
        MODULE_ASSERT(m_eram_hdr_blk->get_block_size() == m_eram_hdr_size);
        m_eram_hdr_blk->read_block_data(bytes + m_cnoc_size + m_cnt_size);
        data_offset = m_header_size;
    }
    const DWORD source_base = static_cast<DWORD>(first_row * m_cols + std::uint64_t(c) * m_cols_per_block);
    for (DWORD k = 0; k < m_rows_per_block; ++k) {
        // Rows are read from the last to the first. With 64 columns, blocks of 4 rows by 32
        // columns and a row base of 0, frame 3 is block row 1, column 1: source_base is 4 * 64 +
        // 32 = 288, so the first row copied starts at bit 480 and the last at bit 288.
        const DWORD source = source_base + (m_rows_per_block - 1 - k) * m_cols;
        fbgen_copy_bits(data, source, bytes, 8 * data_offset + k * m_cols_per_block, m_cols_per_block, true);
    }
    return f.release();
}

void FBGEN_VL_ERAM_FRAME_MGR::dump_expected_data(const std::string& path)
{
    MODULE_ASSERT(!path.empty());
    FBGEN_DBLOCK* parent_block = m_block;
    MODULE_ASSERT(parent_block != NULL);
    const DWORD size = parent_block->get_user_data_size(FBGEN_BLOCK_DATA_ERAM);
    const BYTE* data = parent_block->get_user_data(FBGEN_BLOCK_DATA_ERAM);
    if (size == 0 || data == nullptr) return;
    // Dumps the whole image as supplied, spare rows included, not just the rows that reach frames.
    fbgen_vl_dump_rows(path, data, (std::uint64_t(size) + 7) / 8, m_rows, m_cols, nullptr);
}

void FBGEN_VL_ERAM_FRAME_MGR::register_2d_engine(FBGEN_DBLOCK* block) { fbgen_vl_register_2d_engine(block); }

FBGEN_INPUT_FAULT FBGEN_VL_ERAM_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    // Expects the same length as checked_user_data, but returns a fault to the caller instead of
    // raising an internal error. It relies on the dimensions read by init.
    return fbgen_check_exact_bits(block, FBGEN_BLOCK_DATA_ERAM, std::uint64_t(m_rows) * m_cols,
                                  std::to_string(m_rows) + " rows of " + std::to_string(m_cols) + " bits");
}
