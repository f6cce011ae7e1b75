// The action records of a block group's descriptor: the CNOC send action
// (a CNOC packet to one sector without a command packet), the CNOC delay
// and the interrupt wait, and the sequences run before the group (the
// sector commands with their delays, the partial-reconfiguration windows
// with their row pairs) and after it (one zero image per CRAM block).
// Every record is little-endian words: kind, byte size, payload.
#include "framewright/fbgen_block_group.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_packet_headers.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_util.h"
#include "knobfile/knobfile.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <cstring>
#include <string>

namespace {

constexpr DWORD k_cnoc_send_action = 22;
constexpr DWORD k_cnoc_delay_action = 24;
constexpr DWORD k_intr_wait_action = 29;
// Eight bytes of kind and size, eight of target word and zero word, and twelve for the CNOC and
// CNT headers together. The payload comes on top of this.
constexpr DWORD CNOC_SEND_ACTION_SIZE = 28;
constexpr DWORD CNOC_DELAY_ACTION_SIZE = 12;

// Sector commands.
constexpr DWORD k_cmd_cram = 4104, k_cmd_eram = 4105, k_cmd_cram_hipi = 4106, k_cmd_pr_window = 4115,
                k_cmd_cram_option = 4151, k_cmd_regscan = 4152;
constexpr DWORD k_regscan_operand = 756225;

// A header block that was not created counts as zero bytes, so the size checks in the record
// writers report it instead of a null pointer being followed here.
DWORD size_of(FBGEN_SBLOCK* block) { return block != nullptr ? block->get_block_size() : 0; }

FBGEN_BLOCK* checked(FBGEN_BLOCK* bl)
{
    if (bl == nullptr) MODULE_INTERNAL_ERROR("bl != nullptr");
    return bl;
}

}  // namespace

// Writes the three words directly. The action header block is used just to confirm that its size,
// 8 bytes, still agrees with the fixed 12-byte record; a change to that layout stops here before
// anything is written.
DWORD FBGEN_MBLOCK_GROUP::cnoc_delay(BYTE* dest, DWORD length)
{
    const DWORD result = size_of(m_action_hdr_blk.get()) + 4;
    if (result != CNOC_DELAY_ACTION_SIZE) MODULE_INTERNAL_ERROR("result == CNOC_DELAY_ACTION_SIZE");
    fbgen_put_le32(k_cnoc_delay_action, dest);
    fbgen_put_le32(CNOC_DELAY_ACTION_SIZE, dest + 4);
    fbgen_put_le32(length, dest + 8);
    return result;
}

DWORD FBGEN_MBLOCK_GROUP::intr_wait(BYTE* dest, DWORD length)
{
    fbgen_put_le32(k_intr_wait_action, dest);
    fbgen_put_le32(12, dest + 4);
    fbgen_put_le32(length, dest + 8);
    return 12;
}

// Writes the head and returns 28, without the payload. The size word does include the payload, so
// a caller that passes 12 gets a size word of 40 and must itself write 12 bytes at dest + 28 and
// move on by them. The sector address comes from the meta block of the block's own generator, not
// from the group's generator.
DWORD FBGEN_MBLOCK_GROUP::cnoc_send_no_cmd_packet(BYTE* dest, FBGEN_BLOCK* block, DWORD payload, DWORD thr_index,
                                                  DWORD position, DWORD areg, DWORD offset)
{
    const FBGEN_DC_THREAD& t = thread(thr_index);
    FBGEN_GEN* gen = block != nullptr ? block->get_gen() : nullptr;
    FBGEN_MBLOCK* mblk = gen != nullptr ? gen->mblock() : nullptr;
    if (mblk == nullptr) MODULE_INTERNAL_ERROR("mblk != nullptr");
    const DWORD h = size_of(m_action_hdr_blk.get());
    const DWORD c = size_of(m_cnoc_blk.get());
    const DWORD n = size_of(m_cnt_blk.get());
    const DWORD result = h + c + n + 8;
    if (result != CNOC_SEND_ACTION_SIZE) MODULE_INTERNAL_ERROR("result == CNOC_SEND_ACTION_SIZE");

    // Thread 0 gives 1 and thread 1 gives 2. A position whose sector flag is set, with the group's
    // switch on, gives 4 or 8 instead.
    DWORD target = thr_index + 1;
    if (m_sector_flag_en && position < VL_MAX_BLOCKS_PER_THREAD && t.m_sector_flags[position] != 0) target *= 4;
    fbgen_put_le32(k_cnoc_send_action, dest);
    fbgen_put_le32(CNOC_SEND_ACTION_SIZE + payload, dest + 4);
    fbgen_put_le32(target, dest + h);
    fbgen_put_le32(0, dest + h + 4);
    // The header blocks are members reused for every record, so their contents are copied out to
    // dest before the next record rewrites them.
    fbgen_write_cnoc_header(m_cnoc_blk.get(), 0, 0, 0, mblk->x(), mblk->y(), nullptr);
    if (m_cnoc_blk) m_cnoc_blk->read_block_data(dest + h + 8);
    fbgen_write_cnt_header(m_cnt_blk.get(), 6, 0, areg, offset, 0, nullptr);
    if (m_cnt_blk) m_cnt_blk->read_block_data(dest + h + 8 + c);
    return result;
}

// Sends `fill` words to the data blocks of both threads, thread 0 first. `sizes` holds byte counts
// indexed by a running block number that does not restart at thread 1; null means one word per
// block. A nonzero `delay` adds a delay record after each block, not once at the end.
DWORD FBGEN_MBLOCK_GROUP::cnoc_send_to_cnts(BYTE* dest, DWORD fill, DWORD delay, DWORD areg, DWORD offset,
                                            DWORD spare_words, const DWORD* sizes)
{
    BYTE* at = dest;
    DWORD i = 0;
    for (DWORD thr_index = 0; thr_index < VL_MAX_DC_THREADS; ++thr_index) {
        const std::vector<FBGEN_BLOCK*>& blocks = m_DcThreads[thr_index].m_DBlocksArray;
        for (DWORD k = 0; k < blocks.size(); ++k, ++i) {
            FBGEN_BLOCK* bl = checked(blocks[k]);
            const DWORD data = sizes != nullptr ? sizes[i] : 4;
            const DWORD payload = data + 4 * spare_words;
            at += cnoc_send_no_cmd_packet(at, bl, payload, thr_index, k, areg, offset);
            // With a size of 10 and one spare word the payload is 14 bytes: two fill words take 8
            // and the remaining 6 are zeroed.
            const DWORD words = sizes != nullptr ? data / 4 : 1;
            for (DWORD w = 0; w < words; ++w) fbgen_put_le32(fill, at + 4 * w);
            // The record holds `payload` bytes: a size that is not whole
            // words ends in zero bytes, and the spare words stay zero.
            std::memset(at + 4 * words, 0, payload - 4 * words);
            at += payload;
            if (delay != 0) at += cnoc_delay(at, delay);
        }
    }
    return static_cast<DWORD>(at - dest);
}

// Must give the same total as write_pre_actions for the same kind and variant, so change both
// together. The count here is of meta blocks, while the writer emits a record per data block; the
// totals agree when those numbers are equal.
DWORD FBGEN_MBLOCK_GROUP::get_pre_descriptor_size()
{
    const DWORD b = static_cast<DWORD>(m_DcThreads[0].m_MBlocksArray.size() + m_DcThreads[1].m_MBlocksArray.size());
    if (b == 0) return 0;
    const FBGEN_MGR_PARAM& param = *m_Gen->get_mgr_param();
    const DWORD h = size_of(m_action_hdr_blk.get());
    // This is 20 bytes, the send head less its target and zero words. Hence head + 12 is a record
    // with one payload word (32 bytes), head + 20 one with three (40), and h + 4 a delay or wait
    // (12). Three blocks of kind 1, variant 0 need 12 + 3 * 32 = 108.
    const DWORD head = h + size_of(m_cnoc_blk.get()) + size_of(m_cnt_blk.get());
    const int p = param.group_variant;
    switch (m_group_kind) {
    case 1:
        if (p == 0) return (h + 4) + b * (head + 12);
        if (p == 1) return b * (head + 20);
        return 0;
    case 2: return p == 0 ? (h + 4) + b * (head + 12) : 0;
    case 5: return param.marked_words ? b * (head + 20) + 2 * (h + 4) : 0;
    default: return 0;
    }
}

// Outside the grouped flow this just makes the row one-based. In the grouped flow the row stays
// zero-based and moves up by one for each spare row it reaches.
DWORD FBGEN_MBLOCK_GROUP::adjust_for_spare_rows(DWORD thr_index, FBGEN_BLOCK* block, DWORD row)
{
    if (!thread(thr_index).m_grouped) return row + 1;
    if (!(block->get_param_size("CRAM_ALGO") > 0)) MODULE_INTERNAL_ERROR("blk->get_param_size(\"CRAM_ALGO\") > 0");
    auto* dblock = dynamic_cast<FBGEN_DBLOCK*>(block);
    FBGEN_BLOCK_CONFIG* config = dblock != nullptr ? dblock->block_config() : nullptr;
    NPCF_ARG* spare_rows = config != nullptr ? config->get_arg(NPCF_ARGUMENT_CRAM_SPARE_ROWS) : nullptr;
    if (spare_rows == nullptr) MODULE_INTERNAL_ERROR("spare_rows != nullptr");
    const DWORD lower = NPCF_MANAGER::get_spare_row_location(spare_rows, 0);
    const bool has_upper =
        block->get_param_value("CRAM_ALGO", 0) == 5 && m_Gen->get_device_name().rfind("wv", 0) != 0;
    // The lower spare row goes first because the upper comparison needs the row already shifted.
    // With spare rows 3 and 7, row 2 stays 2, row 5 becomes 6, and row 6 becomes 7 and then 8.
    if (row >= lower) ++row;
    if (has_upper && row >= NPCF_MANAGER::get_spare_row_location(spare_rows, 1)) ++row;
    return row;
}

// Besides writing the records, the partial-reconfiguration branch stores the row pairs of each
// position in the threads, so it has an effect beyond dest.
DWORD FBGEN_MBLOCK_GROUP::write_pre_actions(BYTE* dest)
{
    const FBGEN_MGR_PARAM& param = *m_Gen->get_mgr_param();
    const int p = param.group_variant;
    BYTE* at = dest;
    // As sized: a group without sector blocks has no pre-actions.
    if (m_DcThreads[0].m_MBlocksArray.empty() && m_DcThreads[1].m_MBlocksArray.empty()) return 0;
    // One CNOC send action per data block with the words `make` gives.
    const auto per_block = [&](DWORD words, auto&& make) {
        for (DWORD thr_index = 0; thr_index < VL_MAX_DC_THREADS; ++thr_index) {
            const std::vector<FBGEN_BLOCK*>& blocks = m_DcThreads[thr_index].m_DBlocksArray;
            for (DWORD k = 0; k < blocks.size(); ++k) {
                FBGEN_BLOCK* bl = checked(blocks[k]);
                at += cnoc_send_no_cmd_packet(at, bl, 4 * words, thr_index, k, 1, 0);
                // Room for three words, the largest count passed below; words that `make` leaves
                // alone go out as zero.
                DWORD values[3] = {};
                make(thr_index, k, bl, values);
                for (DWORD w = 0; w < words; ++w) fbgen_put_le32(values[w], at + 4 * w);
                at += 4 * words;
            }
        }
    };

    if (m_group_kind == 1 && p == 0) {
        // The CRAM_HIPI type takes precedence over the template option.
        const DWORD command = m_group_type == "CRAM_HIPI" ? k_cmd_cram_hipi
                              : param.template_option     ? k_cmd_cram_option
                                                          : k_cmd_cram;
        per_block(1, [&](DWORD, DWORD, FBGEN_BLOCK*, DWORD* w) { w[0] = command; });
        at += cnoc_delay(at, static_cast<DWORD>(cfg_get_int_value("fbgen_usr_cram_wr_dly", 20480)));
    } else if (m_group_kind == 1 && p == 1) {
        // The position indexes the per-thread range and row arrays, which have four entries.
        for (const FBGEN_DC_THREAD& t : m_DcThreads)
            if (t.m_DBlocksArray.size() > VL_MAX_BLOCKS_PER_THREAD)
                MODULE_INTERNAL_ERROR("blk_count can't be greater than array boundary");
        const DWORD f = m_brow_frame_size;
        MODULE_ASSERT(f > 0);
        per_block(3, [&](DWORD thr_index, DWORD k, FBGEN_BLOCK* bl, DWORD* w) {
            FBGEN_DC_THREAD& t = m_DcThreads[thr_index];
            const FBGEN_PR_RANGE_MAP& ranges = t.m_partial_request_frame_info[k];
            // The map is ordered by start frame, so the window comes from the lowest range; later
            // ranges are not looked at here. Without ranges, start, end and action are 0, which
            // still yields a window of one frame.
            const DWORD s = ranges.empty() ? 0 : ranges.begin()->first;
            const DWORD value = ranges.empty() ? 0 : ranges.begin()->second;
            const DWORD e = value & 0xFFFF;
            w[0] = k_cmd_pr_window;
            // One-based row, column within the row, and frame count. With f = 10 and a range 23 to
            // 29 this is 3, 3 and 7, so 0x00070303.
            w[1] = ((s / f + 1) & 0xFF) | (s % f & 0xFF) << 8 | (e - s + 1) << 16;
            w[2] = value >> 16;
            const DWORD start = s / f;
            // Taking e + 1 makes the end row exclusive when the range ends on a row's last frame:
            // 23 to 29 with f = 10 gives start 2, end 3. A range that ends inside a row rounds
            // down.
            const DWORD end = (e + 1) / f;
            t.m_pr_row_info[k] = end << 16 | (start & 0xFFFF);
            t.m_pr_row_info_adjusted[k] =
                adjust_for_spare_rows(thr_index, bl, end) << 16 | (adjust_for_spare_rows(thr_index, bl, start) & 0xFFFF);
        });
    } else if (m_group_kind == 2 && p == 0) {
        per_block(1, [&](DWORD, DWORD, FBGEN_BLOCK*, DWORD* w) { w[0] = k_cmd_eram; });
        at += cnoc_delay(at, 8192);
    } else if (m_group_kind == 5 && param.marked_words) {
        per_block(3, [&](DWORD, DWORD, FBGEN_BLOCK* bl, DWORD* w) {
            FBGEN_IGEN* sector_gen = bl->get_gen()->mblock()->generator();
            FBGEN_IBLOCK* regscan_blk = sector_gen != nullptr ? sector_gen->get_block("REGSCAN", false) : nullptr;
            if (regscan_blk == nullptr) MODULE_INTERNAL_ERROR("regscan_blk != nullptr");
            w[0] = k_cmd_regscan;
            w[1] = k_regscan_operand;
            w[2] = ~(regscan_blk->get_param_value("CNTR_SEL", 0) | regscan_blk->get_param_value("CNTR_SEL", 1));
        });
        // These two 12-byte records are the 2 * (h + 4) in the size calculation.
        at += cnoc_delay(at, 1280);
        at += intr_wait(at, 20480);
    }
    return static_cast<DWORD>(at - dest);
}

// Call this before write_post_actions, which takes its payload sizes from the array filled here.
// Entries are packed without gaps between threads, so both methods must walk the blocks in the
// same order.
DWORD FBGEN_MBLOCK_GROUP::get_post_descriptor_size()
{
    if (m_group_kind != 1) return 0;
    const DWORD head = size_of(m_action_hdr_blk.get()) + size_of(m_cnoc_blk.get()) + size_of(m_cnt_blk.get()) + 8;
    DWORD size = 0;
    DWORD i = 0;
    for (const FBGEN_DC_THREAD& t : m_DcThreads) {
        // One post-action length per block position of each thread.
        if (t.m_DBlocksArray.size() > VL_MAX_BLOCKS_PER_THREAD)
            MODULE_INTERNAL_ERROR("blk_count can't be greater than array boundary");
        for (FBGEN_BLOCK* bl : t.m_DBlocksArray) {
            const DWORD dr1 = checked(bl)->get_param_value("DRAS", 1);
            if (!(dr1 > 0)) MODULE_INTERNAL_ERROR("dr1 > 0");
            // The parameter counts bits: 256 gives a 32-byte payload and, with the head, a 60-byte
            // record.
            m_post_action_sizes[i++] = dr1 / 8;
            size += dr1 / 8 + head;
        }
    }
    return size;
}

DWORD FBGEN_MBLOCK_GROUP::write_post_actions(BYTE* dest)
{
    if (m_group_kind != 1) return 0;
    BYTE* at = dest;
    DWORD i = 0;
    for (DWORD thr_index = 0; thr_index < VL_MAX_DC_THREADS; ++thr_index) {
        const std::vector<FBGEN_BLOCK*>& blocks = m_DcThreads[thr_index].m_DBlocksArray;
        if (blocks.size() > VL_MAX_BLOCKS_PER_THREAD)
            MODULE_INTERNAL_ERROR("blk_count can't be greater than array boundary");
        for (DWORD k = 0; k < blocks.size(); ++k) {
            // Read from the stored sizes, not from the block again, so that the bytes written
            // match the space reserved.
            const DWORD payload = m_post_action_sizes[i++];
            at += cnoc_send_no_cmd_packet(at, checked(blocks[k]), payload, thr_index, k, 4, 4096);
            // The zero image of DRAS index 1 bits, all of its payload bytes
            // (also when that is not whole words), as sized.
            std::memset(at, 0, payload);
            at += payload;
        }
    }
    return static_cast<DWORD>(at - dest);
}
