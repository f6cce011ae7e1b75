/*
 * Spreads the chains of a BBUS block over frames whose rows carry one bit from each sending chain.
 * init reads the chain sizes and types, the rows per frame and, for one block type, the variant
 * table. process drops the old frames and sends the full range through partial_process, which puts
 * altered variant chains into m_masked and has build_frame lay out each frame. The chains end
 * together on the last row of the last frame and shorter ones start later, so each row depends on
 * the total frame count. init has to run before the rest.
 */
#include "framewright/framemgr/fbgen_pxr_bbus_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "framewright/framemgr/fbgen_pxr_frame.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <algorithm>
#include <memory>
#include <set>

namespace {

// The type values are compared with the second number of each BBUS_CHAIN_SIZES row; the keys tell
// fbgen_pxr_store_count which count is stored.
constexpr std::int32_t k_periphery_type = 0;
constexpr std::int32_t k_clock_type = 2;
constexpr std::int32_t k_periphery_key = 1;
constexpr std::int32_t k_clock_key = 5;

// Row bits of the sending chains.
constexpr DWORD k_periphery_bits[] = {0, 1, 3, 4, 5, 8, 9, 11, 12, 13};
// Entry k is the bit of a 16-bit row used by the k-th sending chain. sending_chains requires as
// many chains as the table has entries, which keeps build_frame inside it.
constexpr DWORD k_clock_bits[] = {0, 1, 2};

// The row layout fills 2 x o bytes of segment 1 of w x o / 2 bytes.
constexpr DWORD k_width = 32;

}  // namespace

bool FBGEN_PXR_BBUS_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != nullptr);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != nullptr);
    if (block->get_gen() == nullptr) MODULE_INTERNAL_ERROR("Failed to get FBGEN_GEN");

    m_periphery = block->block_type() == NPCF_BLOCK_PERIPHERY_BBUS;
    m_clock_variants = block->block_type() == NPCF_BLOCK_CLOCK_BBUS_P1;
    m_width = block->config_width();
    if (m_width == 0) MODULE_INTERNAL_ERROR_F("config_data_width(%d) must be greater than 0", m_width);
    // build_frame places rows 16 bits apart, which matches its segment size at this width: 4 bytes
    // a word, halved, give 2 bytes per row.
    if (m_width != k_width)
        MODULE_INTERNAL_ERROR_F("Invalid configuration data width(%d bit), expected 32 bit", m_width);

    NPCF_ARG* arg = config->get_arg(NPCF_ARGUMENT_BBUS_CHAIN_SIZES);
    if (arg == nullptr) MODULE_INTERNAL_ERROR("NPCF_ARGUMENT_BBUS_CHAIN_SIZES not found");
    UINT arg_width = 0;
    const std::vector<UINT*> rows = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
    if (arg_width != 2)
        MODULE_INTERNAL_ERROR_F("NPCF_ARGUMENT_BBUS_CHAIN_SIZES argument width is expected to be 2 but found %d",
                                arg_width);
    m_chain_sizes.clear();
    m_chain_types.clear();
    m_chain_offsets.clear();
    std::uint64_t total = 0;
    for (const UINT* row : rows) {
        m_chain_sizes.push_back(row[0]);
        m_chain_types.push_back(static_cast<std::int32_t>(row[1]));
        m_chain_offsets.push_back(static_cast<DWORD>(total));
        // Each chain is padded to a whole byte: sizes 10, 16 and 3 get offsets 0, 16 and 32 and a
        // total of 40 bits. mask_variant_chains depends on this when it turns an offset into a
        // byte position.
        total += (std::uint64_t(row[0]) + 7) / 8 * 8;
        // The user-data length that must match it is a 32-bit bit count.
        if (total > 0xFFFFFFFFu)
            MODULE_INTERNAL_ERROR_F("The BBUS chains of block %d add up to more than user data can hold",
                                    block->block_type());
    }
    m_chain_total = static_cast<DWORD>(total);

    std::set<std::int32_t> seen;
    // Looks for a type that returns after another one, as in 0, 0, 2, 0. sending_chains describes
    // its chains by a first index and a count, which fits only when chains of one type are
    // adjacent.
    for (std::size_t i = 0; i < m_chain_types.size(); ++i) {
        const std::int32_t type = m_chain_types[i];
        if (i > 0 && type != m_chain_types[i - 1] && seen.count(type) != 0) {
            MODULE_REPORT_INTERNAL_ERROR(
                "m_chain_types values(v1) are not in continuous sequence, verify the BBUS_CHAIN_SIZES list defined "
                "in device xml is in correct form.");
            break;
        }
        seen.insert(type);
    }

    const DWORD value = config->get_param_value(
        m_periphery ? NPCF_PARAMETER_PKT_SIZE_PERI_BB : NPCF_PARAMETER_PKT_SIZE_CLOCK_BB, 0);
    // This is the number of rows per frame: a value of 3 gives 8. It is even and at least 2.
    const std::uint64_t packet = 2ull * value + 2;
    // Segment 1 holds 2 bytes per row in a 32-bit length.
    if (packet > 0x7FFFFFFFu) MODULE_INTERNAL_ERROR_F("BBUS packet size value %d is too large", value);
    m_packet_size = static_cast<DWORD>(packet);

    m_variants = FBGEN_BBUS_VARIANTS();
    if (m_clock_variants) {
        const DWORD count = config->get_param_size(NPCF_PARAMETER_CLK_NTW_VARIANTS_SECTORA2);
        NPCF_ARG* segments = config->get_arg(NPCF_ARGUMENT_CLK_NTW_SEGMENTS_SECTORA2);
        if (segments == nullptr) MODULE_INTERNAL_ERROR("Failed to get NPCF_ARGUMENT_CLK_NTW_SEGMENTS_SECTORA2");
        UINT seg_width = 0;
        const std::vector<UINT*> seg_rows = NPCF_MANAGER::get_uint_arg_list(segments, seg_width);
        if (seg_width != 3)
            MODULE_INTERNAL_ERROR_F(
                "NPCF_ARGUMENT_CLK_NTW_SEGMENTS_SECTORA2 argument width is expected to be 3 but found %d", seg_width);
        std::vector<DWORD> lengths;
        for (DWORD i = 0; i < count; ++i)
            lengths.push_back(config->get_param_value(NPCF_PARAMETER_CLK_NTW_VARIANTS_SECTORA2, i));
        // The segment rows have to fill the variant lengths exactly. A sum that overshoots a
        // length and rows left over at the end are both errors.
        const FBGEN_BBUS_VARIANTS::WALK_RESULT walk = m_variants.walk(lengths, seg_rows);
        switch (walk.status) {
        case FBGEN_BBUS_VARIANTS::WALK_OVERSHOOT:
            MODULE_INTERNAL_ERROR_F("NPCF incorrect bbus variant size: var_size(%d) cur_var_size(%d)",
                                    static_cast<DWORD>(std::min<std::uint64_t>(walk.sum, 0xFFFFFFFFu)), walk.target);
        case FBGEN_BBUS_VARIANTS::WALK_ROWS_LEFT:
            MODULE_INTERNAL_ERROR_F(
                "NPCF incorrect bbus segment chain size: arg_line_index(%d), uint_arg_list size(%d)", walk.row,
                static_cast<DWORD>(seg_rows.size()));
        case FBGEN_BBUS_VARIANTS::WALK_DONE:
            break;
        }
    }
    return true;
}

// Rounds the longest chain of the sending type up to whole frames: 20 bits at 8 rows a frame make
// (20 + 7) / 8 = 3. If the chains of that type are all empty, the result is 0.
DWORD FBGEN_PXR_BBUS_FRAME_MGR::get_number_of_potential_frames()
{
    if (m_packet_size == 0) return 0;
    const std::int32_t type = m_periphery ? k_periphery_type : k_clock_type;
    std::uint64_t longest = 0;
    for (std::size_t i = 0; i < m_chain_sizes.size(); ++i)
        if (m_chain_types[i] == type) longest = std::max<std::uint64_t>(longest, m_chain_sizes[i]);
    return static_cast<DWORD>((longest + m_packet_size - 1) / m_packet_size);
}

FBGEN_PXR_BBUS_FRAME_MGR::SENDING FBGEN_PXR_BBUS_FRAME_MGR::sending_chains() const
{
    const std::int32_t type = m_periphery ? k_periphery_type : k_clock_type;
    SENDING s;
    bool found = false;
    for (std::size_t i = 0; i < m_chain_types.size(); ++i) {
        if (m_chain_types[i] != type) continue;
        if (!found) s.first = static_cast<DWORD>(i);
        found = true;
        ++s.count;
    }
    if (!found) MODULE_INTERNAL_ERROR_F("bbus_type %d not found", type);
    if (m_periphery && s.count != std::size(k_periphery_bits))
        MODULE_INTERNAL_ERROR_F("Periphery beadbus chain count(%d) must be 10, review code implementation if the new "
                                "device chain count is different.",
                                s.count);
    if (!m_periphery && s.count != std::size(k_clock_bits))
        MODULE_INTERNAL_ERROR_F("Clock beadbus chain count(%d) must be 3, review code implementation if the new "
                                "device chain count is different.",
                                s.count);
    return s;
}

// Gives null for a block without BBUS data, and otherwise insists on the padded chain total. A
// chain bit found through its offset and size therefore lies within the data.
const BYTE* FBGEN_PXR_BBUS_FRAME_MGR::checked_user_data(FBGEN_DBLOCK* block) const
{
    const DWORD size = block->get_user_data_size(FBGEN_BLOCK_DATA_BBUS);
    if (size != 0 && size != m_chain_total)
        MODULE_INTERNAL_ERROR_F("Mismatch in user data size: bbus_user_size (%d bytes) != bbus_pcf_size (%d bytes)",
                                size, m_chain_total);
    return size != 0 ? block->get_user_data(FBGEN_BLOCK_DATA_BBUS) : nullptr;
}

// Makes an altered copy of each clock chain whose length matches a variant, stored under the
// chain's index. build_frame reads the copy instead, and the user data stays as it was.
void FBGEN_PXR_BBUS_FRAME_MGR::mask_variant_chains(const BYTE* data)
{
    if (!m_clock_variants) return;
    if (data == nullptr) MODULE_INTERNAL_ERROR("usr_data != nullptr");
    for (std::size_t i = 0; i < m_chain_sizes.size(); ++i) {
        const DWORD n = m_chain_sizes[i];
        DWORD first = 0, last = 0;
        if (m_chain_types[i] != k_clock_type || !m_variants.find(n, first, last) || m_masked.count(i) != 0)
            continue;
        const DWORD records = static_cast<DWORD>(m_variants.records().size());
        if (!(first < records && last < records))
            MODULE_INTERNAL_ERROR_F("start_idx(%d) and end_idx(%d) must within the range of m_variants_segs size (%d)",
                                    first, last, records);
        const BYTE* chain = data + m_chain_offsets[i] / 8;
        // The offset is a multiple of 8, so the copy begins at the chain's first bit; a chain of
        // 10 bits takes 2 bytes.
        std::vector<BYTE> copy(chain, chain + (std::uint64_t(n) + 7) / 8);
        fbgen_bbus_apply_variant(copy.data(), m_variants.records(), first, last, FBGEN_BBUS_VARIANT_CLEAR);
        m_masked.emplace(static_cast<DWORD>(i), std::move(copy));
    }
}

bool FBGEN_PXR_BBUS_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != nullptr);
    const BYTE* data = checked_user_data(block);
    block->clear_frames();
    // Missing data counts as success here and leaves the block with no frames and no stored count,
    // whereas partial_process returns false for it.
    if (data == nullptr) return true;
    // Called for its checks alone, so a wrong chain count is caught even when there are no frames
    // to build.
    sending_chains();
    const DWORD frames = get_number_of_potential_frames();
    // All sending chains empty: nothing to send.
    const bool result = frames == 0 || partial_process(block, config, 0, frames - 1);
    fbgen_pxr_store_count(*block, m_periphery ? k_periphery_key : k_clock_key, frames);
    return result;
}

bool FBGEN_PXR_BBUS_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD start, DWORD end)
{
    MODULE_ASSERT(block != nullptr);
    // Counted over the full chains even for a partial range, because build_frame lines the chains
    // up with the end of the last frame.
    const DWORD frames = get_number_of_potential_frames();
    if (end < start) MODULE_INTERNAL_ERROR_F("End frame (%d) must be greater or equal to start frame (%d)", end, start);
    if (end >= frames) MODULE_INTERNAL_ERROR_F("End frame (%d) must be smaller than total frame size (%d)", end, frames);
    const BYTE* data = checked_user_data(block);
    if (data == nullptr) return false;
    const SENDING sending = sending_chains();
    mask_variant_chains(data);
    for (DWORD a = start; a <= end; ++a) {
        block->add_frame(build_frame(data, sending, a, frames));
        if (a == end) break;  // end may be the last DWORD
    }
    // The copies belong to this run's data; the next run has to make its own.
    m_masked.clear();
    return true;
}

FBGEN_FRAME* FBGEN_PXR_BBUS_FRAME_MGR::build_frame(const BYTE* data, const SENDING& sending, DWORD frame,
                                                   DWORD frame_count)
{
    if (m_width == 0) MODULE_INTERNAL_ERROR_F("config_data_width(%d) must be none 0", m_width);
    const DWORD word_bytes = (m_width + 7) / 8;
    const DWORD o = m_packet_size;
    std::unique_ptr<FBGEN_FRAME> f(fbgen_pxr_new_frame(*m_block, word_bytes, word_bytes * o / 2));
    FBGEN_FRAME_SEGMENT* seg = f->get_segment(FBGEN_SEGMENT_DATA);
    if (seg->m_data == nullptr) MODULE_INTERNAL_ERROR("frame_data != NULL");

    const DWORD* row_bits = m_periphery ? k_periphery_bits : k_clock_bits;
    const std::uint64_t all_rows = std::uint64_t(frame_count) * o;
    for (DWORD k = 0; k < sending.count; ++k) {
        const DWORD chain = sending.first + k;
        const std::uint64_t length = m_chain_sizes[chain];
        const auto masked = m_masked.find(chain);
        const BYTE* source = masked != m_masked.end() ? masked->second.data() : data;
        // A copy holds one chain and starts at bit 0, while in the user data the chain starts at
        // its offset.
        const std::uint64_t base = masked != m_masked.end() ? 0 : m_chain_offsets[chain];
        for (DWORD r = 0; r < o; ++r) {
            // e counts rows across all frames, and a chain goes out from its highest bit down to
            // bit 0. With 3 frames of 8 rows and a 20-bit chain, rows 0 to 3 get nothing, row 4
            // carries bit 19 and row 23 bit 0; row 2 of frame 1 is e = 10 and carries bit 13.
            const std::uint64_t e = std::uint64_t(frame) * o + r;
            // An empty chain meets this test on each row and so writes nothing.
            if (e + length < all_rows) continue;  // e < F·o - l: the chain has not started
            const std::uint64_t bit = all_rows - 1 - e;
            // Periphery chain k = 2 has row bit 3, so its bit for row 5 goes to segment bit 5 * 16
            // + 3 = 83.
            fbgen_copy_bits(source, static_cast<DWORD>(base + bit), seg->m_data, r * 16 + row_bits[k], 1, true);
        }
    }
    fbgen_pxr_close_frame(*f, *m_block, word_bytes);
    return f.release();
}

// The size expected is the padded total: chains of 10, 16 and 3 bits need 40 bits of data, not 29.
FBGEN_INPUT_FAULT FBGEN_PXR_BBUS_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    return fbgen_check_exact_bits(block, FBGEN_BLOCK_DATA_BBUS, m_chain_total, "the sum of its chains");
}

FBGEN_INPUT_FAULT FBGEN_PXR_BBUS_FRAME_MGR::check_range(DWORD start, DWORD end)
{
    return fbgen_check_frame_range(start, end, get_number_of_potential_frames());
}
