/*
 * Turns the register images of several quads into write frames. A run gathers pieces of the user
 * data in a pending list, either from the block's programming sequence or from the built-in
 * ranges, and flush packs that list into frames; markers in the sequence force a flush in between.
 * init must have read the quad count, quad size and frame size before a run. check_inputs walks
 * the same sequence or ranges without making frames and answers the first fault it finds.
 */
#include "framewright/framemgr/fbgen_vl_xcvr_avmm_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "noticeboard/noticeboard.h"
#include "records/programming_sequence.pb.h"
#include "support/module_support.h"

#include <algorithm>

namespace {

// The default address list of one quad, [start, end) in bytes.
const FBGEN_AVMM_PIECES k_default_list = {
    {0, 0x2000, 0},           {0x2040, 0x2140, 0},       {0x5080, 0x6000, 0},     {0x6200, 0x17200, 0},
    {0x1D000, 0x1D800, 0},    {0x1F000, 0x123000, 0},    {0x20F000, 0x210000, 0},
};

// The text is passed as an argument, not as the format, so a percent sign in it is printed as it
// stands.
void debug(const std::string& text) { msg_local_vdebug(FW_MODULE_TAG, 2, "%s", text.c_str()); }

}  // namespace

bool FBGEN_VL_XCVR_AVMM_FRAME_MGR::init()
{
    FBGEN_EBLOCK* eblock = fbgen_vl_periphery_init(m_block, m_headers, m_frame_size);
    MODULE_ASSERT(eblock->block_config() != nullptr);  // econfig
    const FBGEN_MBLOCK* mblock = m_block->get_gen()->mblock();
    const bool origin = mblock->x() == 0 && mblock->y() == 0;
    m_quad_count = eblock->get_param_value("QUAD_COUNT", DWORD(origin ? 0 : 1));
    m_quad_size = eblock->get_param_value("QUAD_SIZE", DWORD(0));
    return true;
}

bool FBGEN_VL_XCVR_AVMM_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    return fbgen_process_whole_words(*this, block, config, FBGEN_BLOCK_DATA_AVMM, "Mismatch in user data size");
}

DWORD FBGEN_VL_XCVR_AVMM_FRAME_MGR::flush(FBGEN_DBLOCK* block, const BYTE* data, FBGEN_AVMM_PIECES& pending) const
{
    const DWORD frames = fbgen_avmm_pack_write_frames(block, data, std::move(pending), m_frame_size, m_headers.size(),
                                                      false);
    // A moved-from vector has no guaranteed content, so it is emptied before the caller collects
    // further pieces in it.
    pending.clear();
    return frames;
}

bool FBGEN_VL_XCVR_AVMM_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD, DWORD)
{
    MODULE_ASSERT(block != nullptr);
    const BYTE* data = block->get_user_data(FBGEN_BLOCK_DATA_AVMM);
    const DWORD bits = block->get_user_data_size(FBGEN_BLOCK_DATA_AVMM);
    if (bits == 0 || data == nullptr) return true;
    m_sequence = block->get_programming_seq_vdata();
    const std::uint64_t user_bytes = (std::uint64_t(bits) + 7) / 8;
    // A zero size would give every quad base 0 and send the registers of the first quad again for
    // each of the others.
    if (m_quad_size == 0) MODULE_INTERNAL_ERROR("QUAD size from database is zero");

    DWORD frames = 0;
    FBGEN_AVMM_PIECES pending;
    if (m_sequence != nullptr) {
        for (DWORD q = 0; q < m_quad_count; ++q) {
            // Widened before multiplying, so the base of a high quad is not cut to 32 bits: quad 2
            // of size 0x210000 starts at 0x420000.
            const std::uint64_t base = std::uint64_t(q) * m_quad_size;
            for (const auto& seq_block : m_sequence->block()) {
                if (seq_block.block_sections_size() != 1 || seq_block.block_sections(0).section_type() != "AVMM")
                    MODULE_INTERNAL_ERROR("Fail to locate the expected programming sequence for AVMM");
                const auto& section = seq_block.block_sections(0);
                debug(safe_sprintf("Block Section Type : %s", section.section_type()));
                for (const auto& address : section.block_address_section()) {
                    if (address.start_address() == -1 && address.data_length() == -1) {
                        // The pieces gathered so far go out first, which keeps the marker frame
                        // behind the writes that precede it in the sequence.
                        frames += flush(block, data, pending);
                        // The marker frame holds two little-endian words, k_marker_word and 1. It
                        // is added to the block but not to `frames`, so the reported count can be
                        // lower than the number of frames in the block.
                        std::unique_ptr<FBGEN_FRAME> marker = fbgen_avmm_data_frame(8);
                        BYTE* bytes = fbgen_vl_frame_bytes(marker.get());
                        fbgen_put_le32(k_marker_word, bytes);
                        fbgen_put_le32(1, bytes + 4);
                        marker->m_command = 1;
                        marker->m_interrupt_wait = 1;
                        block->add_frame(marker.release());
                        continue;
                    }
                    FBGEN_AVMM_PIECE piece = fbgen_avmm_piece(0, address.start_address(), address.data_length(), base,
                                                              0, user_bytes);
                    // Offset and bus address are the same number here, so the address is taken
                    // from the piece's start, as the default list does below.
                    piece.address = piece.start;
                    pending.push_back(piece);
                }
            }
        }
    } else {
        debug(safe_sprintf("XCVR_AVMM using default address list quad_count=%d quad_size=%d", m_quad_count,
                           m_quad_size));
        for (DWORD q = 0; q < m_quad_count; ++q) {
            const std::uint64_t base = std::uint64_t(q) * m_quad_size;
            for (const FBGEN_AVMM_PIECE& range : k_default_list) {
                // Tested per range before it is queued, so no piece reaches the packer with an end
                // beyond the data. In quad 1 of size 0x210000 the range 0x2040 to 0x2140 becomes
                // 0x212040 to 0x212140, with address 0x212040.
                if (base + range.end > user_bytes) MODULE_INTERNAL_ERROR(k_fbgen_avmm_piece_text);
                pending.push_back(FBGEN_AVMM_PIECE{base + range.start, base + range.end, base + range.start});
            }
        }
    }
    // Sends what follows the last marker, or the whole default list. Nothing is flushed at the end
    // of a quad, so pieces of neighbouring quads can go through one packing call.
    frames += flush(block, data, pending);
    m_frame_count = frames;
    debug(safe_sprintf("Total number of XCVR AVMM frames generated : %d", frames));
    // The pointer belongs to the block's data and is dropped so that it does not outlive the run.
    m_sequence = nullptr;
    return true;
}

FBGEN_INPUT_FAULT FBGEN_VL_XCVR_AVMM_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    if (FBGEN_INPUT_FAULT f = fbgen_check_whole_words(block, FBGEN_BLOCK_DATA_AVMM)) return f;
    const DWORD bits = block.get_user_data_size(FBGEN_BLOCK_DATA_AVMM);
    if (bits == 0 || block.get_user_data(FBGEN_BLOCK_DATA_AVMM) == nullptr || m_quad_count == 0 || m_quad_size == 0)
        return {};
    // The division is exact, since the check above has passed only whole 32-bit words.
    const std::uint64_t user_bytes = std::uint64_t(bits) / 8;
    // Every quad sends the same spans, the last one from the highest base.
    const std::uint64_t last_base = std::uint64_t(m_quad_count - 1) * m_quad_size;
    const PB::BLOCKS_PROGRAMMING_SEQUENCE* sequence = block.get_programming_seq_vdata();
    if (sequence == nullptr) {
        std::uint64_t end = 0;
        // Scanning for the highest end keeps the check independent of the list's order. It is
        // 0x210000, so two quads of that size need 0x420000 bytes.
        for (const FBGEN_AVMM_PIECE& range : k_default_list) end = std::max(end, range.end);
        return fbgen_check_min_bytes(block, FBGEN_BLOCK_DATA_AVMM, last_base + end,
                                     "the default address list of its " + std::to_string(m_quad_count) + " quads");
    }
    // Sequence blocks and addresses are walked by index, not by reference alone, because a fault
    // names the place where it was found.
    for (int b = 0; b < sequence->block_size(); ++b) {
        const auto& seq_block = sequence->block(b);
        if (seq_block.block_sections_size() != 1 || seq_block.block_sections(0).section_type() != "AVMM")
            return FBGEN_INPUT_FAULT::sequence(b, -1, -1,
                                               "block " + seq_block.block_name() +
                                                   " of the programming sequence takes one section, of type AVMM");
        const auto& section = seq_block.block_sections(0);
        for (int a = 0; a < section.block_address_section_size(); ++a) {
            const auto& address = section.block_address_section(a);
            // A marker copies no user data, so there is no span to check.
            if (address.start_address() == -1 && address.data_length() == -1) continue;
            if (FBGEN_INPUT_FAULT f = fbgen_check_sequence_span(0, address.start_address(), address.data_length(),
                                                                last_base, user_bytes, "AVMM", b, 0, a))
                return f;
        }
    }
    return {};
}
