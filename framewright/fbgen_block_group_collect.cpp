// The block group's data collection: which blocks feed each decompressor
// thread and in which order (the four-CNOC flow's sector rules, the
// second-channel sector flags, the ERAM interleave order), the thread
// sizes and frame counts, and the partial-reconfiguration frame ranges
// (merged, normalised to rows, equalised, interleaved, as frame bitmaps).
#include "framewright/fbgen_block_group.h"

#include "support/module_support.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_sblock.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"
#include "progdata/progdata.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <set>
#include <utility>

namespace {

// A stored range packs its last frame into bits 0 to 14 and its action into bits 16 to 20; the
// first frame is the map key. Bit 15 stays outside both fields, because normalise_ranges uses it
// as a mark of its own. Last frame 10 with action 3 packs to 0x3000A.
DWORD range_end(DWORD value) { return value & 0x7FFFu; }
DWORD range_action(DWORD value) { return value >> 16 & 0x1Fu; }
// Nothing is masked here, so the caller must keep the end within 15 bits and the action within 5,
// or one field spills into the next.
DWORD range_value(DWORD end, DWORD action) { return end | action << 16; }
const char* on_off(bool on) { return on ? "on" : "off"; }

bool is_fw_block_type(UINT type)
{
    return type == NPCF_BLOCK_CNT_FW || type == NPCF_BLOCK_FW_PARAMS || type == NPCF_BLOCK_FW_PARAMS_WEST ||
           type == NPCF_BLOCK_FW_PARAMS_EAST;
}

}  // namespace

// ---- frame ranges -------------------------------------------------------------------

void FBGEN_MBLOCK_GROUP::set_sector_frame_range(DWORD start, DWORD end, DWORD thr_index, DWORD sector_idx,
                                                DWORD action, const std::string& type, bool skip_spare_rows)
{
    // The four checks run before the arguments are used as array indices or packed. The frame
    // limit of 0x3FFF is tighter than the 15-bit field, which leaves headroom for the later steps
    // that round or widen a range upwards.
    if (start > end)
        MODULE_INTERNAL_ERROR_F("Invalid PR parameter, frame range must be start (%d) <= end (%d)", start, end);
    if (thr_index >= VL_MAX_DC_THREADS)
        MODULE_INTERNAL_ERROR_F("Invalid PR parameter, thr_index (%d) can't be greater than max allowed value (%d)",
                                thr_index, VL_MAX_DC_THREADS);
    if (start > 0x3FFF || end > 0x3FFF || action > 31)
        MODULE_INTERNAL_ERROR_F(
            "Invalid PR parameter(s), can't be greater than max allowed values (frame <= %d, opcode <= 0x%X)", 16383,
            31);
    if (sector_idx >= VL_MAX_BLOCKS_PER_THREAD)
        MODULE_INTERNAL_ERROR_F("Invalid PR parameter, sector_idx (%d) can't be greater than max allowed value (%d)",
                                sector_idx, VL_MAX_BLOCKS_PER_THREAD);

    // With this option the caller counts frames with the spare rows included, and the code below
    // converts the range to a numbering without them. The conversion reads the block's own
    // arguments, so the block must already be in the group at this position.
    if (skip_spare_rows) {
        FBGEN_IMBLOCK* mblk = block(static_cast<int>(sector_idx), thr_index);
        MODULE_ASSERT(mblk != nullptr);
        auto* gen = dynamic_cast<FBGEN_GEN*>(mblk->generator());
        MODULE_ASSERT(gen != nullptr);
        auto* blk = dynamic_cast<FBGEN_DBLOCK*>(gen->get_block(type, false));
        MODULE_ASSERT(blk != nullptr);
        // Only CRAM and ERAM blocks have spare rows: asked first, so that
        // another type is told so (its spare-row argument does not exist).
        if (type != "CRAM" && type != "ERAM")
            MODULE_INTERNAL_ERROR("PR frame range setting only supported for CRAM or ERAM");
        const std::string arg_name = type + "_SPARE_ROWS";
        UINT arg_type = 0;
        // The lookup also delivers the numeric argument id, which get_arg needs further down.
        if (!NPCF_MANAGER::check_type_name_supported(NPCF_ENUM_TYPE_ARGUMENT, arg_name, &arg_type))
            MODULE_INTERNAL_ERROR_F("Unrecognized argument name: %s", arg_name.c_str());
        const DWORD arg_size = blk->get_arg_size(arg_name);
        MODULE_ASSERT(arg_size > 0);
        FBGEN_BLOCK_CONFIG* config = blk->block_config();
        MODULE_ASSERT(config != nullptr);
        const DWORD width = blk->get_arg_width(arg_name);
        if (width == 0) MODULE_INTERNAL_ERROR_F("%s width must be larger than 0", arg_name.c_str());
        // The argument holds one entry of the given width per spare row, so size divided by width
        // is the number of spare rows.
        const DWORD num_spare_rows = arg_size / width;
        MODULE_ASSERT(num_spare_rows > 0);

        std::uint64_t frames_per_spare_row = m_brow_frame_size;
        if (type == "ERAM") {
            // Frames per row come from the first spare row's inclusive bounds, hence the plus one.
            // With bounds 0 and 3, 2 rows per block, 8 columns and 2 columns per block, a spare
            // row takes (8 / 2) * (4 / 2) = 8 frames.
            const DWORD frames_per_ip_row = blk->get_arg_value(arg_name, 0, 1) - blk->get_arg_value(arg_name, 0, 0) + 1;
            MODULE_ASSERT(frames_per_ip_row > 0);
            const DWORD cols_count = blk->get_param_value("ERAM_COL_COUNT", 0);
            MODULE_ASSERT(cols_count > 0);
            const DWORD cols_per_block = blk->get_param_value("ERAM_COLS_PER_BLOCK", 0);
            MODULE_ASSERT(cols_per_block > 0);
            const DWORD rows_per_block = blk->get_param_value("ERAM_ROWS_PER_BLOCK", 0);
            MODULE_ASSERT(rows_per_block > 0);
            frames_per_spare_row =
                std::uint64_t{cols_count / cols_per_block} * (frames_per_ip_row / rows_per_block);
        }
        const NPCF_ARG* arg = config->get_arg(static_cast<NPCF_ARGUMENT_TYPE>(arg_type));
        // The shift sums the frames of the spare rows that lie wholly before the range. With 8
        // frames per spare row and locations 2 and 5, the spare frames are 16 to 23 and 40 to 47,
        // so a request for 50 to 55 moves down by 16 to 34 to 39.
        std::uint64_t shift = 0;
        for (DWORD i = 0; i < num_spare_rows; ++i) {
            const std::uint64_t location = NPCF_MANAGER::get_spare_row_location(arg, i);
            const std::uint64_t first = frames_per_spare_row * location;
            const std::uint64_t last = first + frames_per_spare_row - 1;
            const bool start_inside = start >= first && start <= last;
            const bool end_inside = end >= first && end <= last;
            // A frame count of zero is excluded because last would then be first minus 1, which
            // wraps for location 0 and would make any frame look as if it were inside.
            if (frames_per_spare_row > 0 && (start_inside || end_inside))
                MODULE_INTERNAL_ERROR_F("Invalid parameter(s), frame range [%d, %d] can't overlap spare row location [%d, %d]",
                                        start, end, static_cast<DWORD>(first), static_cast<DWORD>(last));
            if (frames_per_spare_row > 0 && last < start) shift += frames_per_spare_row;
        }
        // Spare rows that overlap one another cannot shift a range below 0.
        MODULE_ASSERT(shift <= start);
        start -= static_cast<DWORD>(shift);
        end -= static_cast<DWORD>(shift);
    }
    // The start frame is the key, so a second request with the same start on the same block
    // replaces the first. Requests are kept apart from the working copy in the thread, which later
    // steps rewrite.
    m_requested_ranges[thr_index][sector_idx][start] = range_value(end, action);
}

// ---- collection ---------------------------------------------------------------------

void FBGEN_MBLOCK_GROUP::reset_run_state()
{
    // Collection can switch this flag on, so each run starts again from the initial value and not
    // from what the previous run left.
    m_sector_flag_en = m_initial_sector_flag_en;
    m_single_sector_eram = false;
    for (DWORD i = 0; i < VL_MAX_DC_THREADS; ++i) {
        FBGEN_DC_THREAD& t = m_DcThreads[i];
        // Blocks added directly are restored here. Only a thread whose list is still empty after
        // this is filled from its meta blocks.
        t.m_DBlocksArray = m_added_dblocks[i];
        for (DWORD p = 0; p < VL_MAX_BLOCKS_PER_THREAD; ++p) {
            // The working ranges are copied afresh because merging, rounding and padding change
            // them in place; a second run on the changed ranges would pad what was already padded.
            t.m_partial_request_frame_info[p] = m_requested_ranges[i][p];
            t.m_eram_row_col_map[p].clear();
            t.m_InterleaveMap[p].clear();
            t.m_eram_cols[p] = 0;
            t.m_sector_flags[p] = 0;
            t.m_frame_bitmap[p].clear();
            t.m_row_repeat[p].clear();
        }
        t.m_size = 0;
        t.m_DcThreadFrames = 0;
        t.m_pr_frames = 0;
        t.m_interleave_en = m_interleave_en;
        t.m_sector_flag_en = false;
        t.m_grouped = 0;
        t.m_eram_pair = 0;
        t.m_sparse_ready = 0;
    }
}

// Each thread goes through the same order: fill the block list, merge ranges, add up sizes,
// normalise ranges, then derive the frame count. Compression and the descriptor follow once both
// inputs are complete for the whole group. The multithread argument is only logged here.
void FBGEN_MBLOCK_GROUP::collect_data(bool multithread)
{
    reset_run_state();
    const FBGEN_MGR_PARAM& param = *m_Gen->get_mgr_param();
    const int pr_mode = param.group_variant;
    const bool test_mode = param.group_flag_2;
    const bool is_cram = m_group_type == "CRAM";
    const bool is_eram = m_group_type == "ERAM";
    // The four-CNOC rules need layout variant 1 and one of three block types, and test mode turns
    // them off altogether. ERAM interleaving is a further case within them.
    const bool four_cnoc = !test_mode && param.layout_variant == 1 && (is_cram || is_eram || m_group_type == "REGSCAN");
    const bool eram_interleave = four_cnoc && m_interleave_en && is_eram;
    msg_local_vdebug(FW_MODULE_TAG, 5, "Block group collect_data() called with Multithread: %s\n", on_off(multithread));
    msg_local_vdebug(FW_MODULE_TAG, 5, "Block group collect_data() called with VL Test Mode: %s\n", on_off(test_mode));
    msg_local_vdebug(FW_MODULE_TAG, 5, "Block group collect_data() called with TK 4CNOC: %s\n", on_off(four_cnoc));
    msg_local_vdebug(FW_MODULE_TAG, 5, "Block group collect_data() called with TK ERAM Interleave: %s\n",
                     on_off(eram_interleave));

    for (DWORD i = 0; i < VL_MAX_DC_THREADS; ++i) {
        FBGEN_DC_THREAD& t = m_DcThreads[i];
        if (t.m_DBlocksArray.empty()) fill_from_meta_blocks(i, four_cnoc, eram_interleave, test_mode);
        t.m_sector_flag_en = m_sector_flag_en;
        // Merging comes before the size loop, which charges a fixed amount per range, so joined
        // neighbours are charged once.
        if (m_grouped && pr_mode != 0) merge_ranges(i);

        DWORD max_frames = 0;
        for (DWORD j = 0; j < t.m_DBlocksArray.size(); ++j) {
            FBGEN_BLOCK* bl = t.m_DBlocksArray[j];
            MODULE_ASSERT(bl != nullptr);
            t.m_size += bl->get_block_size();
            // The largest frame count in the thread is kept because the total below is this
            // maximum times the number of blocks, not the sum of the blocks' own counts.
            max_frames = std::max(max_frames, bl->get_number_of_frames());
            if (pr_mode == 2 && is_cram && bl->get_number_of_frames() > 0 && j < VL_MAX_BLOCKS_PER_THREAD) {
                const DWORD dr1 = bl->get_param_value("DRAS", 1);
                MODULE_ASSERT(dr1 > 0);
                // The parameter is rounded up to units of 64, each costing 8, plus a fixed 48 for
                // each range. A value of 100 gives 2 * 8 + 48 = 64.
                const DWORD per_range = (dr1 + 63) / 64 * 8 + 48;
                t.m_size += per_range * static_cast<DWORD>(t.m_partial_request_frame_info[j].size());
            }
            if (!param.s4_4bit && is_cram && (param.flags_2d & 1u) != 0) {
                FBGEN_GEN* gen = bl->get_gen();
                FBGEN_MBLOCK* mblk = gen != nullptr ? gen->mblock() : nullptr;
                MODULE_ASSERT(mblk != nullptr);
                // Under these settings a CRAM block at position x 5, y 2 has to be the only block
                // of its thread, and finding it sets a flag for the whole group.
                if (mblk->x() == 5 && mblk->y() == 2) {
                    MODULE_ASSERT(m_DcThreads[i].m_DBlocksArray.size() == 1);
                    m_single_sector_eram = true;
                }
            }
        }
        // The last block of the thread decides whether the thread counts as firmware; an empty
        // thread does not.
        const bool fw = !t.m_DBlocksArray.empty() && check_is_fw_block(i, static_cast<DWORD>(t.m_DBlocksArray.size() - 1));

        t.m_gen = m_Gen;
        FBGEN_IBLOCK* header = m_Gen->get_block("COMP_FRAME_HDR", true);
        t.m_CompFrmHdrBlk.reset(dynamic_cast<FBGEN_SBLOCK*>(header));
        // The header block may be absent. The assertion separates that case from a block that
        // exists but has another type, since the cast yields null for both.
        MODULE_ASSERT(header == nullptr || t.m_CompFrmHdrBlk != nullptr);
        t.m_grouped = param.layout_variant == 1;
        // This must be set before normalise_ranges runs, because the equaliser and the interleave
        // maps choose their scheme by it.
        if (t.m_grouped) t.m_sparse_ready = 1;

        DWORD frames_per_block = max_frames;
        if (pr_mode != 0 && (is_cram || is_eram)) {
            normalise_ranges(i, is_cram);
            // For CRAM in mode 2 the equalised slot count replaces the block's frame count, since
            // command slots and padding take up places as well. It is valid only after
            // normalise_ranges. ERAM counts one frame more than its largest block.
            if (pr_mode == 2) frames_per_block = is_cram ? t.m_pr_frames : max_frames + 1;
        }
        const DWORD n = static_cast<DWORD>(t.m_DBlocksArray.size());
        // In this stream mode a firmware thread counts its frames once instead of once per block,
        // and only thread 0 adds the address entries.
        if (fw && param.stream_mode == 2) {
            t.m_DcThreadFrames = frames_per_block;
            if (i == 0) t.m_DcThreadFrames += get_cnoc_address_count(FBGEN_VL_IO_FW);
        } else {
            t.m_DcThreadFrames = frames_per_block * n;
        }
    }

    // Compression starts only after the loop above has finished every thread, so group-wide flags
    // raised by a later thread are already settled.
    if (m_compress) {
        for (DWORD i = 0; i < VL_MAX_DC_THREADS; ++i)
            if (!compress(i)) MODULE_INTERNAL_ERROR("Block group compress() failed");
    }
    create_descriptor();
}

// Turns the thread's meta blocks into data blocks of the group's type and works out a
// second-channel flag for each. Without the four-CNOC rules all flags stay 0 and the meta-block
// order is kept.
void FBGEN_MBLOCK_GROUP::fill_from_meta_blocks(DWORD thr_index, bool four_cnoc, bool eram_interleave, bool test_mode)
{
    const FBGEN_MGR_PARAM& param = *m_Gen->get_mgr_param();
    FBGEN_DC_THREAD& t = m_DcThreads[thr_index];
    // The subtraction names the other thread only for indices 0 and 1.
    const FBGEN_DC_THREAD& other = m_DcThreads[1 - thr_index];
    const bool is_eram = m_group_type == "ERAM";
    // ERAM reads bit 1 of the flags and other types read bit 0; for CRAM the knob can force
    // remapping on but not off.
    bool remap = (param.flags_2d & (is_eram ? 2u : 1u)) != 0;
    if (m_group_type == "CRAM" && cfg_is_on("fbgen_force_cram_phys_thr_remapping", false)) remap = true;

    const DWORD n = static_cast<DWORD>(t.m_MBlocksArray.size());
    DWORD test_cnoc_sct_thresh = 2;
    if (four_cnoc) {
        // The threshold is the index of the first block that may be flagged. Fewer than three
        // blocks without remapping start at block 1, otherwise at block 2.
        test_cnoc_sct_thresh = n < 3 && !remap ? 1 : 2;
        if (n > VL_MAX_BLOCKS_PER_THREAD)
            MODULE_INTERNAL_ERROR_F("dc_blk_count must be < max %d sector x columns per DC in block group",
                                    VL_MAX_BLOCKS_PER_THREAD);
        if (eram_interleave) {
            // Interleaving pairs even and odd positions, so an odd number of blocks turns it off
            // for this thread alone and the ordinary threshold stands.
            if (n % 2 == 1) {
                t.m_interleave_en = false;
            } else {
                test_cnoc_sct_thresh = 1;
                t.m_interleave_en = m_interleave_en;
            }
        }
    }

    std::map<DWORD, DWORD> column_counts;
    DWORD previous_column = 0;
    BYTE previous_flag = 0;
    bool any_flag = false;
    for (DWORD k = 0; k < n; ++k) {
        FBGEN_MBLOCK* mblk = t.m_MBlocksArray[k];
        MODULE_ASSERT(mblk != nullptr);
        FBGEN_IGEN* gen = mblk->generator();
        MODULE_ASSERT(gen != nullptr);
        BYTE flag = 0;
        if (four_cnoc) {
            const DWORD column = mblk->x();
            // A column may belong to one thread only, so each block is compared with all meta
            // blocks of the other thread.
            for (const FBGEN_MBLOCK* o : other.m_MBlocksArray)
                if (o != nullptr && o->x() == column)
                    MODULE_INTERNAL_ERROR("Can't have multiple DC (CNOC) address the same sector x column");
            const bool repeated = column_counts.count(column) > 0;
            if (repeated) {
                // A column may appear twice at most, and its two blocks must be neighbours.
                if (++column_counts[column] > 2)
                    MODULE_INTERNAL_ERROR_F("No more than %d sectors allowed per sector x column in block group", 2);
                if (column != previous_column)
                    MODULE_INTERNAL_ERROR("Sectors with same sector x column must be grouped together");
                // A pair may not occupy positions 1 and 2. Columns 4, 7, 7 are refused, while 4,
                // 4, 7 and 4, 4, 7, 7 pass.
                if (k == 2)
                    MODULE_INTERNAL_ERROR("Sectors with same sector x column must be grouped before others in block group");
            } else {
                column_counts[column] = 1;
                // Two blocks in different columns with remapping are marked as a pair. The mark
                // enables the sector flags below even when neither block is flagged.
                if (n == 2 && k == 1) t.m_eram_pair = remap ? 1 : 0;
            }
            BYTE g = 0;
            // Four blocks in columns 4, 4, 7, 7 without interleaving get flags 0, 0, 1, 1: block 2
            // passes the threshold and block 3 takes over the flag of its column neighbour. With
            // interleaving the position decides, giving 0, 1, 0, 1.
            if (k >= test_cnoc_sct_thresh) {
                g = 1;
                if (eram_interleave && t.m_interleave_en) {
                    MODULE_ASSERT(test_cnoc_sct_thresh == 1);
                    g = static_cast<BYTE>(k % 2);
                } else if (!eram_interleave && repeated) {
                    g = previous_flag;
                }
            }
            // Two blocks that share one column both stay unflagged. The test is needed for
            // interleaving, where the position alone would have flagged the second one.
            if (g == 1 && !(n == 2 && repeated)) flag = 1;
            previous_column = column;
            previous_flag = flag;
        }
        // The count is limited to the array size only under the four-CNOC rules, so the write is
        // guarded for the other flows.
        if (k < VL_MAX_BLOCKS_PER_THREAD) t.m_sector_flags[k] = flag;
        any_flag = any_flag || flag != 0;

        auto* b = dynamic_cast<FBGEN_BLOCK*>(gen->get_block(m_group_type, false));
        if (b == nullptr) MODULE_INTERNAL_ERROR("Invalid block group type name");
        t.m_DBlocksArray.push_back(b);
        if (test_mode) msg_local_vdebug(FW_MODULE_TAG, 5, "%d ", flag);
    }
    if (test_mode) msg_local_vdebug(FW_MODULE_TAG, 5, "=> DC%d\n", thr_index);

    if (four_cnoc && n > 0) {
        if (any_flag || t.m_eram_pair != 0) m_sector_flag_en = true;
        if (eram_interleave) {
            // Both arrays have fixed size; the count check near the top of the method guarantees
            // that n fits.
            bool flags[VL_MAX_BLOCKS_PER_THREAD] = {};
            UINT order[VL_MAX_BLOCKS_PER_THREAD] = {};
            for (DWORD k = 0; k < n; ++k) flags[k] = t.m_sector_flags[k] != 0;
            reorder_cnoc_map(flags, n, order, &t.m_DBlocksArray);
        }
    }
}

// An empty thread answers false before the index is checked, so callers may ask about a thread
// without blocks.
bool FBGEN_MBLOCK_GROUP::check_is_fw_block(DWORD thr_index, DWORD sector_idx)
{
    const FBGEN_DC_THREAD& t = thread_at(thr_index);
    if (t.m_DBlocksArray.empty()) return false;
    MODULE_ASSERT(sector_idx < t.m_DBlocksArray.size());
    auto* blk = dynamic_cast<FBGEN_DBLOCK*>(t.m_DBlocksArray[sector_idx]);
    MODULE_ASSERT(blk != nullptr);
    return is_fw_block_type(blk->block_type());
}

// Works out an order with unflagged entries ahead of flagged ones and writes it to blk_index_arr,
// which must hold arr_size entries. Flags 0, 1, 0, 1 give the order 0, 2, 1, 3. The block list is
// optional; a null pointer yields the indices alone.
void FBGEN_MBLOCK_GROUP::reorder_cnoc_map(const bool* flags, UINT arr_size, UINT* blk_index_arr,
                                          std::vector<FBGEN_BLOCK*>* blocks)
{
    if (!(arr_size > 0 && blk_index_arr != nullptr))
        MODULE_INTERNAL_ERROR("arr_size > 0 && blk_index_arr != nullptr");
    for (UINT i = 0; i < arr_size; ++i) blk_index_arr[i] = i;
    for (UINT p = 0; p < arr_size; ++p) {
        for (UINT q = p + 1; q < arr_size; ++q) {
            // The comparison is strict, so entries with equal flags are not exchanged.
            if (flags[blk_index_arr[q]] < flags[blk_index_arr[p]]) {
                if (blocks != nullptr) {
                    MODULE_ASSERT(blk_index_arr[p] < blocks->size() && blk_index_arr[q] < blocks->size());
                    std::swap((*blocks)[blk_index_arr[p]], (*blocks)[blk_index_arr[q]]);
                }
                std::swap(blk_index_arr[p], blk_index_arr[q]);
            }
        }
    }
}

DWORD FBGEN_MBLOCK_GROUP::get_cnoc_address_count(FBGEN_VL_FW_TYPE fw_type)
{
    MODULE_ASSERT(fw_type == FBGEN_VL_IO_FW);
    auto* emb_block = dynamic_cast<FBGEN_EBLOCK*>(m_Gen->get_block("IO_ARRAY", false));
    MODULE_ASSERT(emb_block != nullptr);
    const DWORD entries = emb_block->get_param_value("ARRAY_COUNT", 0);
    const DWORD arrays = emb_block->get_param_value("ARRAY_COUNT", 1);
    DWORD count = 0;
    DWORD b = 0;
    for (DWORD c = 0; c < arrays; ++c) {
        // The entry index b runs on across the arrays and is not reset: with 3 entries per array,
        // the second array starts at b = 3.
        for (DWORD a = 0; a < entries; ++a, ++b) {
            // An entry counts only when both of its values differ from 63; a single 63 leaves it
            // out.
            if (emb_block->get_arg_value("CNOC_ADDRESSES", b, 0) != 63 &&
                emb_block->get_arg_value("CNOC_ADDRESSES", b, 1) != 63)
                ++count;
        }
    }
    return count;
}

// ---- the range merger, normaliser, equaliser and interleave maps ----------------

void FBGEN_MBLOCK_GROUP::merge_ranges(DWORD thr_index)
{
    for (FBGEN_PR_RANGE_MAP& ranges : m_DcThreads[thr_index].m_partial_request_frame_info) {
        auto previous = ranges.end();
        for (auto it = ranges.begin(); it != ranges.end();) {
            // Only exact neighbours are joined, and the first range's action is kept. The iterator
            // stays on the surviving range after an erase, so a chain collapses in one pass: 0 to
            // 7, 8 to 15 and 16 to 20 become 0 to 20. Gaps and overlaps are left as they are.
            if (previous != ranges.end() && it->first == range_end(previous->second) + 1) {
                previous->second = range_value(range_end(it->second), range_action(previous->second));
                it = ranges.erase(it);
            } else {
                previous = it++;
            }
        }
    }
}

// Mode 1 gives all requesting blocks of the thread one common range of whole rows. Mode 2 refuses
// overlaps and, for CRAM, pads the blocks to equal length. The last loop then derives bitmaps and
// ERAM row data from the resulting ranges, so it has to come last.
void FBGEN_MBLOCK_GROUP::normalise_ranges(DWORD thr_index, bool cram)
{
    FBGEN_DC_THREAD& t = m_DcThreads[thr_index];
    const int pr_mode = m_Gen->get_mgr_param()->group_variant;
    const std::size_t blk_count = t.m_DBlocksArray.size();
    if (blk_count > VL_MAX_BLOCKS_PER_THREAD) MODULE_INTERNAL_ERROR("blk_count can't be greater than array boundary");

    if (pr_mode == 2) {
        // A frame asked twice would be sent twice, and overlapping requests
        // could ask for far more slots than the block has frames.
        for (DWORD j = 0; j < blk_count; ++j) {
            DWORD next_free = 0;
            bool first = true;
            for (const auto& [start, value] : t.m_partial_request_frame_info[j]) {
                if (!first && start < next_free)
                    MODULE_INTERNAL_ERROR_F("PR frame ranges of block #%d overlap at frame %d", j, start);
                next_free = range_end(value) + 1;
                first = false;
            }
        }
    }
    if (pr_mode == 1) {
        DWORD low = 0xFFFFFFFFu;
        DWORD high = 0;
        bool any = false;
        for (DWORD j = 0; j < blk_count; ++j) {
            for (const auto& [start, value] : t.m_partial_request_frame_info[j]) {
                low = std::min(low, start);
                high = std::max(high, range_end(value));
                any = true;
            }
        }
        if (any) {
            const DWORD f = t.m_frames_per_row;
            MODULE_ASSERT(f > 0);
            // The lowest and highest requested frames of the whole thread are widened to row
            // borders. With 8 frames per row, frames 10 to 21 become 8 to 23.
            const std::uint64_t first = low - low % f;
            const std::uint64_t last = std::uint64_t{high} - high % f + f - 1;
            // Whole rows must still fit the frame field of a range.
            MODULE_ASSERT(last <= 0x7FFF);
            for (DWORD j = 0; j < blk_count; ++j) {
                FBGEN_PR_RANGE_MAP& ranges = t.m_partial_request_frame_info[j];
                // A block without a request stays empty and does not receive the common range.
                if (ranges.empty()) continue;
                // One range can carry one action, so that of the block's first range is kept; it
                // must be read before the map is cleared.
                const DWORD action = range_action(ranges.begin()->second);
                ranges.clear();
                ranges[static_cast<DWORD>(first)] = range_value(static_cast<DWORD>(last), action);
            }
        }
    } else if (pr_mode == 2 && cram) {
        // The equaliser goes first, since the maps are built from the padded ranges and must come
        // out equally long.
        equalise_sparse_ranges(thr_index);
        build_interleave_maps(thr_index);
    }

    for (DWORD j = 0; j < blk_count; ++j) {
        FBGEN_BLOCK* bl = t.m_DBlocksArray[j];
        if (!(NPCF_BLOCK_CRAM == (NPCF_BLOCK_TYPE)bl->block_type() || NPCF_BLOCK_ERAM == (NPCF_BLOCK_TYPE)bl->block_type()))
            MODULE_INTERNAL_ERROR(
                "NPCF_BLOCK_CRAM == (NPCF_BLOCK_TYPE)bl->block_type() || NPCF_BLOCK_ERAM == (NPCF_BLOCK_TYPE)bl->block_type()");
        const bool eram = bl->block_type() == NPCF_BLOCK_ERAM;
        DWORD eram_cols = 0;
        if (eram) {
            const DWORD cols_per_block = bl->get_param_value("ERAM_COLS_PER_BLOCK", 0);
            if (cols_per_block == 0) MODULE_INTERNAL_ERROR("NPCF_PARAMETER_ERAM_COLS_PER_BLOCK must be larger than 0");
            eram_cols = bl->get_param_value("ERAM_COL_COUNT", 0) / cols_per_block;
            MODULE_ASSERT(eram_cols > 0);
            t.m_eram_cols[j] = eram_cols;
        }
        // One bit per frame, lowest bit first: frame 10 is bit 2 of byte 1, and 20 frames need 3
        // bytes. A block without frames keeps an empty bitmap.
        std::vector<BYTE>& bitmap = t.m_frame_bitmap[j];
        bitmap.clear();
        const DWORD frames = bl->get_number_of_frames();
        if (frames > 0) bitmap.assign((frames + 7) / 8, 0);

        FBGEN_PR_RANGE_MAP& ranges = t.m_partial_request_frame_info[j];
        auto head = ranges.end();
        DWORD previous_end = 0;
        for (auto it = ranges.begin(); it != ranges.end(); ++it) {
            // The filler entry is a padding count under a reserved key and not a real range, so it
            // must not set bits.
            if (it->first == PR_FILLER_KEY && cram && pr_mode == 2) continue;
            const DWORD start = it->first;
            const DWORD end = range_end(it->second);
            // Frames past the block's own are not in its stream: no bit.
            for (DWORD f = start; f <= end && f < frames; ++f) bitmap[f / 8] |= static_cast<BYTE>(1u << (f % 8));
            if (!eram) continue;
            // Maps each ERAM row to a column; later frames overwrite earlier ones. With 4 columns,
            // frames 5 and 6 both fall in row 1, which ends up holding column 2.
            for (DWORD f = start; f <= end; ++f) t.m_eram_row_col_map[j][f / eram_cols] = f % eram_cols;
            const DWORD row = start / eram_cols;
            const DWORD previous_row = previous_end / eram_cols;
            // Ranges in the same or the next row form one group under its first range, the head.
            // With 4 columns, 0 to 1 and 4 to 5 are grouped, while 12 to 13 lies in row 3 and
            // starts a new group.
            if (head != ranges.end() && (row == previous_row || row == previous_row + 1)) {
                // The head's end moves to the end of the group while its action bits are kept. The
                // follower is marked with bit 15, which range_end masks off, so its own end can
                // still be read.
                head->second = (head->second & ~0x7FFFu) | end;
                it->second |= 0x8000u;
            } else {
                head = it;
            }
            previous_end = end;
        }
    }
}

// Brings all blocks of a thread to the same number of slots, where each frame and each command
// takes one. The longest block sets the target in m_pr_frames. Shorter ones get a filler entry in
// the sparse-ready scheme, or wider ranges otherwise.
void FBGEN_MBLOCK_GROUP::equalise_sparse_ranges(DWORD thr_index)
{
    FBGEN_DC_THREAD& t = m_DcThreads[thr_index];
    const std::size_t blk_count = t.m_DBlocksArray.size();
    if (blk_count > VL_MAX_BLOCKS_PER_THREAD) MODULE_INTERNAL_ERROR("blk_count can't be greater than array boundary");
    const DWORD f = t.m_frames_per_row;
    const bool layout_0 = m_Gen->get_mgr_param()->layout_variant == 0;

    if (t.m_sparse_ready) {
        MODULE_ASSERT(f > 0);
        for (DWORD i = 0; i < blk_count; ++i) {
            if (!(t.m_row_repeat[i].size() == 0)) MODULE_INTERNAL_ERROR("m_partial_request_frame_info[i].size() == 0");
            const FBGEN_PR_RANGE_MAP& ranges = t.m_partial_request_frame_info[i];
            // Ranges with the same column and length in successive rows can share one command.
            // With 8 frames per row, 2 to 4, 10 to 12 and 26 to 28 have column 2 and length 3 in
            // rows 0, 1 and 3, giving one entry repeated twice and one single entry.
            std::set<std::pair<DWORD, DWORD>> pairs;  // (column, length)
            for (const auto& [start, value] : ranges) pairs.emplace(start % f, range_end(value) - start + 1);
            for (const auto& [column, length] : pairs) {
                bool matched = false;
                DWORD previous_row = 0;
                for (const auto& [start, value] : ranges) {
                    if (start % f != column || range_end(value) - start + 1 != length) continue;
                    const DWORD row = start / f;
                    // The previous row means nothing until a first match, hence the extra test.
                    // The map is sorted by start, so rows arrive in ascending order.
                    if (matched && row == previous_row + 1)
                        ++t.m_row_repeat[i].back().repeat;
                    else
                        t.m_row_repeat[i].push_back({start, length, 1});
                    matched = true;
                    previous_row = row;
                }
            }
        }
    }

    std::vector<DWORD> slots(blk_count, 0);
    DWORD previous_commands = 0;
    for (DWORD i = 0; i < blk_count; ++i) {
        const FBGEN_PR_RANGE_MAP& ranges = t.m_partial_request_frame_info[i];
        DWORD frames = 0;
        for (const auto& [start, value] : ranges) frames += range_end(value) - start + 1;
        DWORD commands = 0;
        if (t.m_sparse_ready) {
            commands = static_cast<DWORD>(t.m_row_repeat[i].size());
        } else {
            // In layout 0 each command of an earlier block also reserves a skip slot in the later
            // blocks, so the counts accumulate: blocks with 1, 2 and 1 ranges need 1, 3 and 4
            // command slots.
            commands = static_cast<DWORD>(ranges.size()) + (layout_0 ? previous_commands : 0);
            previous_commands = commands;
        }
        slots[i] = frames + commands;
        t.m_pr_frames = std::max(t.m_pr_frames, slots[i]);
    }

    for (DWORD i = 0; i < blk_count; ++i) {
        DWORD d = t.m_pr_frames - slots[i];
        if (d == 0) continue;
        FBGEN_PR_RANGE_MAP& ranges = t.m_partial_request_frame_info[i];
        if (t.m_sparse_ready) {
            // The low 16 bits hold 0x8000 plus the count minus 1, so a shortfall of 3 is stored as
            // 0x8002. build_interleave_maps reverses this and must change together with it.
            ranges[PR_FILLER_KEY] = d + 0x7FFF;
            continue;
        }
        if (ranges.empty()) {
            ranges[0] = range_value(d - 1, 0);
            continue;
        }
        // Padding extends ranges downwards into the gaps before them. With a shortfall of 5,
        // ranges 3 to 4 and 10 to 12 become 0 to 4 and 8 to 12, adding 3 and 2 frames. A new map
        // is needed because the start is the key.
        FBGEN_PR_RANGE_MAP widened;
        DWORD top_frame_range = 0;
        for (const auto& [start_bit, value] : ranges) {
            if (!(start_bit >= top_frame_range)) MODULE_INTERNAL_ERROR("start_bit >= top_frame_range");
            DWORD start = start_bit;
            if (start_bit - top_frame_range < d) {
                d -= start_bit - top_frame_range;
                start = top_frame_range;
            } else {
                start = start_bit - d;
                d = 0;
            }
            widened[start] = value;
            // The next range may begin no lower than end plus 2, so one frame of gap remains and
            // two ranges never touch. A range starting right at end plus 1 fails the check above,
            // so neighbours have to be merged beforehand.
            top_frame_range = range_end(value) + 2;
        }
        // Whatever the gaps could not take is appended to the last range, which must still end
        // inside the block's rows and inside the 15-bit field.
        if (d > 0) {
            auto last = std::prev(widened.end());
            const DWORD dummy_frames = d;
            const DWORD end_bit = range_end(last->second);
            if (!(std::uint64_t{dummy_frames} + end_bit < std::uint64_t{t.m_frames_per_row} * t.m_num_rows))
                MODULE_INTERNAL_ERROR("dummy_frames + end_bit < (m_frames_per_row * m_num_rows)");
            MODULE_ASSERT(dummy_frames + end_bit <= 0x7FFF);
            last->second = range_value(end_bit + dummy_frames, range_action(last->second));
        }
        ranges = std::move(widened);
    }
}

// Builds for each block a map from output slot to content: a plain frame number, or a command,
// skip or filler word marked by its flag. Blocks are handled in index order because earlier ones
// place skip slots in the maps of later ones.
void FBGEN_MBLOCK_GROUP::build_interleave_maps(DWORD thr_index)
{
    FBGEN_DC_THREAD& t = m_DcThreads[thr_index];
    const std::size_t num_blks = t.m_DBlocksArray.size();
    if (num_blks > VL_MAX_BLOCKS_PER_THREAD) MODULE_INTERNAL_ERROR("num_blks can't be greater than array boundary");
    const bool layout_0 = m_Gen->get_mgr_param()->layout_variant == 0;
    const DWORD f = t.m_frames_per_row;
    for (auto& map : t.m_InterleaveMap) map.clear();

    for (DWORD j = 0; j < num_blks; ++j) {
        std::map<DWORD, DWORD>& imap = t.m_InterleaveMap[j];
        DWORD slot = 0;
        // The next free slot; slots taken already must be skip slots.
        auto next_slot = [&]() {
            // Steps over slots that an earlier block reserved here. Any other content would mean
            // that two entries claim the same slot.
            for (auto imap_it = imap.find(slot); imap_it != imap.end() && imap_it->first == slot;
                 imap_it = imap.find(++slot)) {
                if (!(imap_it->second == PR_SPARSE_SKIP_FLAG))
                    MODULE_INTERNAL_ERROR("imap_it->second == PR_SPARSE_SKIP_FLAG");
            }
            return slot++;
        };
        const FBGEN_PR_RANGE_MAP& ranges = t.m_partial_request_frame_info[j];
        if (!t.m_sparse_ready) {
            for (const auto& [start, value] : ranges) {
                const DWORD command = next_slot();
                imap[command] = PR_SPARSE_CMD_FLAG | start;
                // Later blocks must stay idle while this command is sent. If block 0 holds 3 to 5
                // and block 1 holds 8 to 9, block 0 uses slot 0 for its command and 1 to 3 for
                // frames; block 1 has a skip in slot 0, its command in slot 1 and frames in 2 and
                // 3.
                if (layout_0)
                    for (DWORD later = j + 1; later < num_blks; ++later)
                        t.m_InterleaveMap[later][command] = PR_SPARSE_SKIP_FLAG;
                for (DWORD frame = start; frame <= range_end(value); ++frame) imap[next_slot()] = frame;
            }
        } else {
            MODULE_ASSERT(f > 0);
            for (const FBGEN_PR_ROW_REPEAT& entry : t.m_row_repeat[j]) {
                // The repeat count is placed from bit 16 upwards in the command word and is
                // limited to 8 bits.
                if (entry.repeat > 0xFF) MODULE_INTERNAL_ERROR("number of row exceeds 0xFF");
                // The window covers exactly the rows of this entry. With start 2, repeat 2 and 8
                // frames per row it ends at 18, so it takes the ranges at 2 and 10 but leaves the
                // one at 26 to its own entry.
                const std::uint64_t window_end = entry.start + std::uint64_t{entry.repeat} * f;
                for (const auto& [start, value] : ranges) {
                    if (start == PR_FILLER_KEY) continue;
                    if (start % f != entry.start % f || range_end(value) - start + 1 != entry.length) continue;
                    // The range that opens the entry comes first in map order, so the command
                    // lands ahead of all frames it covers.
                    if (start == entry.start) imap[next_slot()] = PR_SPARSE_CMD_FLAG | entry.repeat << 16 | entry.start;
                    if (start >= entry.start && start < window_end)
                        for (DWORD frame = start; frame <= range_end(value); ++frame) imap[next_slot()] = frame;
                }
            }
            if (auto filler = ranges.find(PR_FILLER_KEY); filler != ranges.end()) {
                // A smaller value would make the subtraction below wrap and produce a huge filler
                // count.
                MODULE_ASSERT((filler->second & 0xFFFFu) >= 0x8000u);
                const DWORD count = (filler->second & 0xFFFFu) - 0x8000u + 1;
                for (DWORD k = 0; k < count; ++k) imap[next_slot()] = PR_SPARSE_FILLER_FLAG;
            }
        }
    }

    // Equal map sizes are the result the equaliser has to deliver; block 0 serves as the
    // reference, and a mismatch prints both sizes before the error is raised.
    for (DWORD i = 1; i < num_blks; ++i) {
        const std::size_t size = t.m_InterleaveMap[0].size();
        if (size != t.m_InterleaveMap[i].size()) {
            std::cout << "first block size = " << size << " but block #" << i << " size is "
                      << t.m_InterleaveMap[i].size() << std::endl;
            MODULE_INTERNAL_ERROR("size == m_InterleaveMap[i].size()");
        }
    }
}
