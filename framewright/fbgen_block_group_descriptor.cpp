// The block group's descriptor: the pre-actions, the sector-group action
// (page count, flag word, group kind, then per decompressor thread its
// half: slot count, template word, row word, the slot parameters of its
// data blocks and its templates; then the page map of both threads'
// interleaved 4 KiB pages) and the post-actions. Every collect_data builds
// it afresh; the sizes come from the same functions that write, and the
// writers check what they wrote against them.
#include "framewright/fbgen_block_group.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_vl_2d_engine.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// Unit in which create_descriptor counts a thread's stream, rounding up, and in which
// get_group_data copies it. Both must use the same value, or the page map would no longer describe
// the pages that are read out.
constexpr DWORD k_page_size = 4096;
// Bytes budgeted per template. create_descriptor checks the count returned by fill_templates
// against this size, so a change to the template layout has to change both.
constexpr DWORD k_template_size = 24;
constexpr DWORD k_sector_group_action = 23;

// The words each head block holds (the family data defines the blocks).
constexpr DWORD k_action_hdr_bytes = 8;
constexpr DWORD k_group_action_bytes = 16;
constexpr DWORD k_group_half_bytes = 12;

// Offsets of the slot-parameter words.
constexpr DWORD k_dc_dr_sizes = 0;
constexpr DWORD k_dc_2d_ips = 4;
constexpr DWORD k_dc_2d_start = 8;
// Two 16-bit halves in 8-byte units: the IP-type table's offset below, the code table's offset
// above. The word stays 0 for a block whose IP-type table is empty.
constexpr DWORD k_dc_2d_tables = 12;
constexpr DWORD k_dc_2d_bbm = 20;
constexpr DWORD k_2d_header_bytes = 64;
constexpr DWORD k_dc_eram_columns = 16;
constexpr DWORD k_dc_bbm_range = 24;
constexpr DWORD k_dc_spare_rows = 28;
constexpr DWORD k_dc_s4_row = 32;
// First byte of the packed S4 nibbles, which may run from here to the end of the slot. They are
// written as bytes rather than through put(), so write_sector_s4_fs gets the remaining room and
// checks it itself.
constexpr DWORD k_dc_s4_fields = 36;

// Flag-word bits.
constexpr DWORD k_flag_sector_flags = 0x2;
constexpr DWORD k_flag_group_flag_4 = 0x4;
constexpr DWORD k_flag_codebook = 0x8;
constexpr DWORD k_flag_2d = 0x10;
constexpr DWORD k_flag_2d_window = 0x20;
constexpr DWORD k_flag_s4_4bit = 0x800;
constexpr DWORD k_flag_io = 0x1000000;

// Column groups of sector first coordinates, by device name.
const std::map<std::string, std::vector<std::vector<DWORD>>> k_column_groups = {
    {"jq8", {{1, 2}, {3, 4, 5, 6}, {7, 8}}},
    {"jq8revb", {{1, 2}, {3, 4, 5, 6}, {7, 8}}},
};

// A null block counts as size 0, so create_descriptor's size checks also catch a missing block,
// and a missing slot layout makes DC_SLOT::put stop at its first word.
DWORD size_of(FBGEN_SBLOCK* block) { return block != nullptr ? block->get_block_size() : 0; }

// Both types get the DRAS and spare-row words in fill_dc_params. The S4 and 2D paths compare with
// "CRAM" directly, so CRAM_HIPI stays out of them.
bool is_cram_group(const std::string& type) { return type == "CRAM" || type == "CRAM_HIPI"; }

// The meta block of the sector a block belongs to; null outside sectors.
FBGEN_MBLOCK* sector_of(FBGEN_BLOCK* block)
{
    FBGEN_GEN* gen = block != nullptr ? block->get_gen() : nullptr;
    return gen != nullptr ? gen->mblock() : nullptr;
}

// One slot of DC_THREAD_PARAMS: words are written only inside it.
struct DC_SLOT {
    BYTE* at;
    DWORD size;
    void put(DWORD offset, DWORD value) const
    {
        // The word's end may touch the slot's end but not pass it: in a 36-byte slot offset 32 is
        // accepted (36 > 36 is false), while 36 is refused. This keeps a word from spilling into
        // the next slot or the templates behind it.
        if (offset + 4 > size)
            MODULE_INTERNAL_ERROR_F("DC_THREAD_PARAMS of %u bytes has no room for the word at offset %u", size,
                                    offset);
        fbgen_put_le32(value, at + offset);
    }
    DWORD get(DWORD offset) const
    {
        return DWORD(at[offset]) | DWORD(at[offset + 1]) << 8 | DWORD(at[offset + 2]) << 16 |
               DWORD(at[offset + 3]) << 24;
    }
};

}  // namespace

// ---- page read-out ----------------------------------------------------------------

DWORD FBGEN_MBLOCK_GROUP::get_group_full_size()
{
    // The page counts are those create_descriptor stored, so it has to run first. Partly filled
    // pages count whole: 3 and 2 pages add 5 * 4096 = 20480 bytes to the descriptor. The sum is
    // formed in 64 bits so that the range check below sees the true value.
    const std::uint64_t full =
        m_DescriptorSize + (std::uint64_t{m_thread_pages[0]} + m_thread_pages[1]) * k_page_size;
    if (full > std::numeric_limits<DWORD>::max()) MODULE_INTERNAL_ERROR("group size exceeds 32 bits");
    return static_cast<DWORD>(full);
}

// Copies the pages in turn, thread 0 first. Even i belongs to thread 0 and odd i to thread 1, with
// i / 2 as the page within the thread. With 1 page in thread 0 and 3 in thread 1 the order is 0,
// 1, 1, 1, which is the order the page map in create_descriptor records.
void FBGEN_MBLOCK_GROUP::get_group_data(BYTE* destination, DWORD size)
{
    if (!m_compress) return;
    const DWORD pages = std::max(m_thread_pages[0], m_thread_pages[1]);
    std::uint64_t out = 0;
    for (std::uint64_t i = 0; i < 2ull * pages && out < size; ++i) {
        const FBGEN_DC_THREAD& t = m_DcThreads[i % 2];
        const std::uint64_t from = i / 2 * k_page_size;
        // The stream as compressed: never more than its buffer holds.
        const std::uint64_t stream = t.m_data ? std::min<std::uint64_t>(t.m_size, t.m_data_size + 8ull) : 0;
        // A thread whose stream has ended gives up its turn without moving the output, so the
        // other thread's remaining pages follow each other without gaps.
        if (t.m_size == 0 || from >= stream) continue;
        const std::uint64_t bytes = std::min({std::uint64_t{k_page_size}, stream - from, size - out});
        std::memcpy(destination + out, t.m_data.get() + from, static_cast<std::size_t>(bytes));
        // The output moves on by a whole page even when fewer bytes were copied. The tail of a
        // short page is not written here and keeps what the destination buffer held before.
        out += k_page_size;
    }
}

// ---- slot counts and parameters --------------------------------------------------------

DWORD FBGEN_MBLOCK_GROUP::get_num_sector_threads(DWORD thr_index)
{
    // Number of parameter slots the thread's half announces. Flagged blocks are numbered from slot
    // 2, so one flagged block already makes three slots, and three flagged blocks make five
    // however many plain ones there are. Without flagged blocks it is the block count.
    const FBGEN_DC_THREAD& t = thread(thr_index);
    // Too many sectors yield 0 slots, and fill_dc_params then writes nothing; too many data blocks
    // are an error instead.
    if (t.m_MBlocksArray.size() > VL_MAX_BLOCKS_PER_THREAD) return 0;
    const std::size_t num_blks = t.m_DBlocksArray.size();
    if (num_blks > VL_MAX_BLOCKS_PER_THREAD) MODULE_INTERNAL_ERROR("num_blks can't be greater than array boundary");
    DWORD flagged = 0;
    for (std::size_t k = 0; k < num_blks; ++k) {
        FBGEN_BLOCK* blk = t.m_DBlocksArray[k];
        MODULE_ASSERT(blk != nullptr);
        // fill_dc_params picks slots with this same condition. The two must stay alike, or a block
        // would land in a slot the descriptor was not sized for.
        if (m_sector_flag_en && sector_of(blk) != nullptr && t.m_sector_flags[k] != 0) ++flagged;
    }
    const DWORD result = flagged > 0 ? flagged + 2 : static_cast<DWORD>(num_blks);
    MODULE_ASSERT(result <= VL_MAX_BLOCKS_PER_THREAD);
    return result;
}

DWORD FBGEN_MBLOCK_GROUP::get_start_end_bbm_offset(DWORD thr_index, DWORD position)
{
    // Returns the PR window of the block at this position as start offset in the low half and end
    // offset in the high half. 0 means that there is no window, and the caller then writes no
    // range word.
    const FBGEN_MGR_PARAM& param = *m_Gen->get_mgr_param();
    if (m_group_type != "CRAM" || param.group_variant != 1 || m_single_sector_eram || (param.flags_2d & 1u) == 0)
        return 0;
    const FBGEN_DC_THREAD& t = thread(thr_index);
    auto* blk = position < t.m_DBlocksArray.size() ? dynamic_cast<FBGEN_DBLOCK*>(t.m_DBlocksArray[position]) : nullptr;
    MODULE_ASSERT(blk != nullptr);
    FBGEN_VL_2D_ENGINE* eng = blk->get_2d_engine();
    MODULE_ASSERT(eng != nullptr);
    const DWORD bbm_size = fbgen_2d_bbm_size(*eng);
    MODULE_ASSERT(bbm_size > 0);
    MODULE_ASSERT(m_brow_size > 0);
    // Offset step per PR row. With a code table of 4096, a brow size of 64 and rows 2 to 5, q is
    // 4096 / 64 / 8 = 8, so start is 16, end is 40 and the result is 0x00280010.
    const DWORD q = bbm_size / m_brow_size / 8;
    const DWORD end_pr_row = t.m_pr_row_info[position] >> 16;
    const DWORD start_pr_row = t.m_pr_row_info[position] & 0xFFFFu;
    MODULE_ASSERT(end_pr_row > 0);
    return q * start_pr_row | (q * end_pr_row) << 16;
}

// Packs the SECTOR_S4_FS values two to a byte, even indexes in the low nibble: 3, 10, 5 become the
// bytes 0xA3, 0x05. Values are ORed in, so dest must be zeroed beforehand, as create_descriptor's
// fresh buffer is. An odd count still needs its last byte, hence the rounding up in the room
// check.
void FBGEN_MBLOCK_GROUP::write_sector_s4_fs(FBGEN_BLOCK* block, BYTE* dest, DWORD room)
{
    DWORD arg_size = block->get_arg_size("S4_FS_SIZE");
    MODULE_ASSERT(arg_size == 1);
    const DWORD arg_val = block->get_arg_value("S4_FS_SIZE", 0, 0);
    MODULE_ASSERT(arg_val > 0);
    const DWORD fs_size = arg_val;
    arg_size = block->get_arg_size("SECTOR_S4_FS");
    MODULE_ASSERT(arg_size > 0);
    MODULE_ASSERT(arg_size <= fs_size);
    if ((arg_size + 1) / 2 > room)
        MODULE_INTERNAL_ERROR_F("DC_THREAD_PARAMS has room for %u S4 field nibbles, SECTOR_S4_FS holds %u", 2 * room,
                                arg_size);
    for (DWORD i = 0; i < arg_size; ++i) {
        const DWORD nibble = block->get_arg_value("SECTOR_S4_FS", 0, i) & 0xFu;
        dest[i / 2] = static_cast<BYTE>(dest[i / 2] | (i % 2 == 0 ? nibble : nibble << 4));
    }
}

DWORD FBGEN_MBLOCK_GROUP::fill_dc_params(BYTE* dest, DWORD thr_index)
{
    // Fills the thread's slots in place; dest must have room for get_num_sector_threads slots of
    // dc_size bytes. The return value is 0 on every path and does not tell the bytes written, so
    // create_descriptor advances by slots times dc_size itself.
    const FBGEN_DC_THREAD& t = thread(thr_index);
    if (t.m_MBlocksArray.empty()) return 0;
    // The slots the descriptor was sized for (none with too many sectors).
    const DWORD slots = get_num_sector_threads(thr_index);
    if (slots == 0) return 0;
    const FBGEN_MGR_PARAM& param = *m_Gen->get_mgr_param();
    const DWORD dc_size = size_of(m_sector_grp_dc_params.get());
    const bool cram = is_cram_group(m_group_type);
    const bool s4 = param.s4_mode != 0 && m_group_type == "CRAM";
    const std::string device = m_Gen->get_device_name();
    DWORD plain_slot = 0;
    DWORD flagged_slot = 2;
    DWORD start = 0;  // bytes into the thread's 2D set-up data
    for (DWORD i = 0; i < t.m_DBlocksArray.size(); ++i) {
        auto* blk = dynamic_cast<FBGEN_DBLOCK*>(t.m_DBlocksArray[i]);
        MODULE_ASSERT(blk != nullptr);
        MODULE_ASSERT(i<VL_MAX_BLOCKS_PER_THREAD);
        // Plain blocks count up from slot 0 and flagged ones from slot 2, whatever their order in
        // the array: flags 0, 1, 0, 1 give slots 0, 2, 1, 3.
        const DWORD slot =
            m_sector_flag_en && sector_of(blk) != nullptr && t.m_sector_flags[i] != 0 ? flagged_slot++ : plain_slot++;
        MODULE_ASSERT(slot < slots);
        const DC_SLOT w{dest + static_cast<std::size_t>(slot) * dc_size, dc_size};

        if (cram) {
            DWORD dr0_bits = blk->get_param_value("DRAS", 0);
            DWORD dr1_bits = blk->get_param_value("DRAS", 1);
            if (!(dr0_bits != 0 && dr1_bits != 0)) MODULE_INTERNAL_ERROR("dr0_bits != 0 && dr1_bits != 0");
            if (s4) {
                // Advanced S4 blocks carry their own sizes at DRAS indexes 2 and 3; other blocks
                // in S4 mode use twice the normal sizes.
                if (blk->is_advanced_s4()) {
                    dr0_bits = blk->get_param_value("DRAS", 2);
                    dr1_bits = blk->get_param_value("DRAS", 3);
                } else {
                    dr0_bits *= 2;
                    dr1_bits *= 2;
                }
            }
            // Sizes go out in units of 32 bits, the first in the low half: 1280 and 2560 bits
            // become 40 and 80, the word 0x00500028.
            w.put(k_dc_dr_sizes, (dr1_bits / 32) << 16 | dr0_bits / 32);

            if (!(blk->get_arg_size("CRAM_SPARE_ROWS") > 0))
                MODULE_INTERNAL_ERROR("blk->get_arg_size(\"CRAM_SPARE_ROWS\") > 0");
            FBGEN_BLOCK_CONFIG* config = blk->block_config();
            NPCF_ARG* spare_rows = config != nullptr ? config->get_arg(NPCF_ARGUMENT_CRAM_SPARE_ROWS) : nullptr;
            MODULE_ASSERT(spare_rows != nullptr);
            // A brow frame size of 0 gives 0 rows instead of a division by zero, and the assertion
            // below then stops the run.
            const DWORD number_spare_rows =
                m_brow_frame_size != 0 ? NPCF_MANAGER::get_total_spare_rows(spare_rows) / m_brow_frame_size : 0;
            MODULE_ASSERT(number_spare_rows > 0);
            const DWORD spare_row_lower = NPCF_MANAGER::get_spare_row_location(spare_rows, 0);
            if (!(blk->get_param_size("CRAM_ALGO") > 0)) MODULE_INTERNAL_ERROR("blk->get_param_size(\"CRAM_ALGO\") > 0");
            DWORD word7 = 0;
            // Algorithm 5 needs both spare-row bytes. Devices whose name starts with "wv" have one
            // spare row, which fills both: row 3 gives 0x0303. Others must have two: rows 3 and 40
            // give 0x2803. For other algorithms the low 16 bits stay 0.
            if (blk->get_param_value("CRAM_ALGO", 0) == 5) {
                DWORD upper = spare_row_lower;
                if (device.rfind("wv", 0) == 0) {
                    MODULE_ASSERT(number_spare_rows == 1);
                } else {
                    MODULE_ASSERT(number_spare_rows == 2);
                    upper = NPCF_MANAGER::get_spare_row_location(spare_rows, 1);
                }
                word7 = (spare_row_lower & 0xFFu) | (upper & 0xFFu) << 8;
            }
            FBGEN_MBLOCK* mblk = sector_of(blk);
            // On the listed devices the top byte holds the index of the group containing the
            // sector's x: x = 4 is in the second group and sets 1 << 24. An x in no group is an
            // error; a device that is not listed leaves the byte 0.
            if (auto groups = k_column_groups.find(device); groups != k_column_groups.end()) {
                MODULE_ASSERT(mblk != nullptr);
                bool found = false;
                for (DWORD g = 0; g < groups->second.size() && !found; ++g) {
                    for (DWORD column : groups->second[g]) {
                        if (column == mblk->x()) {
                            word7 |= g << 24;
                            found = true;
                            break;
                        }
                    }
                }
                if (!found) MODULE_INTERNAL_ERROR("found == TRUE");
            }
            w.put(k_dc_spare_rows, word7);

            if (s4) {
                MODULE_ASSERT(mblk != nullptr);
                DWORD start_row = 0;
                // The start row must not be the spare row. In PR it comes from the adjusted row
                // information and a clash is an error; otherwise row 0 is taken, or row 1 when the
                // spare row is 0.
                if (param.group_variant != 0) {
                    start_row = t.m_pr_row_info_adjusted[i] & 0xFFFFu;
                    if (start_row == spare_row_lower) MODULE_INTERNAL_ERROR("start_row != spare_row_lower");
                } else {
                    start_row = spare_row_lower == 0 ? 1 : 0;
                }
                // Bit 31 is set for each S4 block. Start row 1 and y = 5 give 0x80000105, and bit
                // 30 on top for advanced S4 makes it 0xC0000105.
                DWORD word8 = 1u << 31 | start_row << 8 | mblk->y();
                if (blk->is_advanced_s4()) {
                    word8 |= 1u << 30;
                    const DWORD room = dc_size > k_dc_s4_fields ? dc_size - k_dc_s4_fields : 0;
                    write_sector_s4_fs(blk, w.at + k_dc_s4_fields, room);
                }
                w.put(k_dc_s4_row, word8);
            }
        }

        DWORD bbm_start = 0;  // B: the PR window's offset into the block's code table
        if (const DWORD bbm = get_start_end_bbm_offset(thr_index, i); bbm != 0) {
            // In 4-bit S4 mode the word keeps start and end as they are. Otherwise it holds the
            // window's length in the high half and the start moves into the code table offset
            // instead: 0x00280010 becomes 0x00180000 with bbm_start 16.
            w.put(k_dc_bbm_range, param.s4_4bit ? bbm : ((bbm >> 16) - (bbm & 0xFFFFu)) << 16);
            if (!param.s4_4bit) bbm_start = bbm & 0xFFFFu;
        }
        if (const FBGEN_VL_2D_ENGINE* eng = blk->get_2d_engine()) {
            // The block's set-up data in the thread's 2D set-up: the header,
            // the IP-type table (L bytes), the code table (M bytes). B moves
            // only this block's view of its code table; the next block's
            // data follow this block's 64 + L + M bytes.
            const DWORD table = eng->setup_table_length();
            // Byte offset, written below in 8-byte units. With start 0, a 128-byte IP-type table
            // and bbm_start 16 it is 0 + 64 + 16 + 128 = 208, so the code table word is 26 and the
            // tables word is 26 << 16 | 8.
            const DWORD bbm_at = start + k_2d_header_bytes + bbm_start + table;
            w.put(k_dc_2d_ips, eng->num_blocks() << 8 | 0xFu);
            w.put(k_dc_2d_start, start / 8);
            w.put(k_dc_2d_tables, table > 0 ? (bbm_at / 8) << 16 | (start + k_2d_header_bytes) / 8 : 0);
            w.put(k_dc_2d_bbm, bbm_at / 8);
            start += fbgen_2d_setup_size(*eng);
        }

        if (m_group_type == "ERAM") {
            const DWORD col_count = blk->get_param_value("ERAM_COL_COUNT", 0);
            const DWORD bits_per_col = blk->get_param_value("ERAM_COLS_PER_BLOCK", 0);
            if (!(col_count > 0 && bits_per_col > 0)) MODULE_INTERNAL_ERROR("col_count > 0 && bits_per_col > 0");
            w.put(k_dc_eram_columns, col_count / bits_per_col);
        }
    }
    return 0;
}

// ---- the words of the head --------------------------------------------------------------

DWORD FBGEN_MBLOCK_GROUP::descriptor_flags()
{
    const FBGEN_MGR_PARAM& param = *m_Gen->get_mgr_param();
    DWORD flags = 0;
    if (m_sector_flag_en) flags |= k_flag_sector_flags;
    // The sector flags take precedence: group flag 4 is reported only while they are off.
    if (!m_sector_flag_en && param.group_flag_4) flags |= k_flag_group_flag_4;
    if (param.use_literal_codebook) {
        std::vector<UINT> types;
        m_Gen->get_tolvane_codebook_types(types);
        // The group knows its type as a name while the generator lists codebook types as numbers,
        // so each number is translated before the comparison. Numbers without a name are passed
        // over.
        for (UINT type : types) {
            std::string name;
            if (NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, type, &name) && name == m_group_type) {
                flags |= k_flag_codebook;
                break;
            }
        }
    }
    const bool cram_2d = m_group_type == "CRAM" && !m_single_sector_eram && (param.flags_2d & 1u) != 0;
    if (cram_2d || (m_group_type == "ERAM" && (param.flags_2d & 2u) != 0)) flags |= k_flag_2d;
    // Needs the same conditions under which get_start_end_bbm_offset looks up a window, so this
    // flag and the slots' range words belong together and have to change together.
    if (cram_2d && param.group_variant == 1) flags |= k_flag_2d_window;
    if (m_group_type == "CRAM" && param.s4_4bit && param.s4_mode != 0) flags |= k_flag_s4_4bit;
    const bool io = m_group_type == "IO_CSR" || m_group_type == "IO_SERIAL" || m_group_type == "IO_BBUS" ||
                    (m_group_type == "FW" && (m_group_second_name == "IO" || m_group_second_name == "IO_CONF"));
    if (io) flags |= k_flag_io;
    return flags;
}

DWORD FBGEN_MBLOCK_GROUP::template_word(DWORD thr_index)
{
    const FBGEN_DC_THREAD& t = thread(thr_index);
    // The two template counts fill one byte each; the mask keeps a larger count from running into
    // the bits above.
    DWORD word = (get_num_templates(thr_index, false) & 0xFFu) | (get_num_templates(thr_index, true) & 0xFFu) << 8;
    if (t.m_grouped) {
        const bool eram = m_group_type == "ERAM";
        if (eram && t.m_interleave_en) word |= 1u << 16;
        const DWORD k = static_cast<DWORD>(std::min<std::size_t>(t.m_MBlocksArray.size(), VL_MAX_BLOCKS_PER_THREAD));
        if ((eram || m_group_type == "CRAM") && k > 0) {
            DWORD c0 = 0, c1 = 0;
            for (DWORD p = 0; p < k; ++p) (t.m_sector_flags[p] != 0 ? c1 : c0)++;
            // The counts are stored less one: three unflagged and two flagged sectors give 2 << 17
            // | 1 << 19. The test for 0 keeps an absent kind from wrapping to 0xFFFFFFFF and
            // setting the bits above.
            if (c0 > 0) word |= (c0 - 1) << 17;
            if (c1 > 0) word |= (c1 - 1) << 19;
        }
    }
    if (t.m_eram_pair == 1) word |= 1u << 24;
    return word;
}

// ---- the descriptor ----------------------------------------------------------------------

void FBGEN_MBLOCK_GROUP::create_descriptor()
{
    // Sizes everything first, then writes it in one pass. The page counts come from the threads'
    // m_size, which compress sets to the compressed size, so for compressed data the streams have
    // to be ready before this runs.
    MODULE_ASSERT(m_action_hdr_blk != nullptr);
    const DWORD m_action_hdr_blk_size = size_of(m_action_hdr_blk.get());
    MODULE_ASSERT(m_action_hdr_blk_size > 0);
    MODULE_ASSERT(m_cnoc_blk != nullptr);
    const DWORD m_cnoc_blk_size = size_of(m_cnoc_blk.get());
    MODULE_ASSERT(m_cnoc_blk_size > 0);
    MODULE_ASSERT(m_cnt_blk != nullptr);
    const DWORD m_cnt_blk_size = size_of(m_cnt_blk.get());
    MODULE_ASSERT(m_cnt_blk_size > 0);
    MODULE_ASSERT(m_eram_hdr_blk != nullptr);
    const DWORD m_eram_hdr_blk_size = size_of(m_eram_hdr_blk.get());
    MODULE_ASSERT(m_eram_hdr_blk_size > 0);
    MODULE_ASSERT(m_sector_grp_action_blk != nullptr);
    MODULE_ASSERT(m_sector_grp_half_block != nullptr);
    MODULE_ASSERT(m_sector_grp_dc_params != nullptr);
    // The head's words lie inside the blocks that lay it out.
    const DWORD m_sector_grp_action_blk_size = size_of(m_sector_grp_action_blk.get());
    const DWORD m_sector_grp_half_block_size = size_of(m_sector_grp_half_block.get());
    static_assert(k_action_hdr_bytes == 8 && k_group_action_bytes == 16 && k_group_half_bytes == 12);
    MODULE_ASSERT(m_action_hdr_blk_size >= 8);
    MODULE_ASSERT(m_sector_grp_action_blk_size >= 16);
    MODULE_ASSERT(m_sector_grp_half_block_size >= 12);
    const DWORD dc_size = size_of(m_sector_grp_dc_params.get());

    // Built afresh: nothing of an earlier run is kept.
    m_DescriptorSize = 0;
    m_Descriptor.reset();
    DWORD slots[VL_MAX_DC_THREADS] = {};
    DWORD templates[VL_MAX_DC_THREADS] = {};
    std::uint64_t size = 0;
    for (DWORD i = 0; i < VL_MAX_DC_THREADS; ++i) {
        const FBGEN_DC_THREAD& t = m_DcThreads[i];
        // Rounds up: 4096 bytes are 1 page, 4097 are 2 and an empty thread has 0. The 64-bit sum
        // keeps a size near 4 GiB from wrapping.
        m_thread_pages[i] = static_cast<DWORD>((std::uint64_t{t.m_size} + k_page_size - 1) / k_page_size);
        // Every thread's half announces its slots and templates, so they
        // are sized for an inactive thread too.
        slots[i] = get_num_sector_threads(i);
        templates[i] = get_num_templates(i, false) + get_num_templates(i, true);
        size += std::uint64_t{k_template_size} * templates[i] + std::uint64_t{slots[i]} * dc_size;
    }
    const DWORD pages = m_thread_pages[0] + m_thread_pages[1];
    // One bit per page of both threads, in whole 32-bit words: 33 pages take 2 words.
    const DWORD map_words = (pages + 31) / 32;
    size += 2ull * m_sector_grp_half_block_size + m_sector_grp_action_blk_size + m_action_hdr_blk_size +
            4ull * map_words;
    const DWORD pre_action_size = get_pre_descriptor_size();
    const DWORD post_action_size = get_post_descriptor_size();
    size += std::uint64_t{pre_action_size} + post_action_size;
    if (size > std::numeric_limits<DWORD>::max()) MODULE_INTERNAL_ERROR("descriptor size exceeds 32 bits");

    // The trailing parentheses zero the buffer. The S4 nibbles and the page map are ORed into it,
    // and bytes of the head blocks and slots that get no word stay 0.
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]());
    BYTE* at = buffer.get();
    const DWORD pre_written = write_pre_actions(at);
    MODULE_ASSERT(pre_written == pre_action_size);
    at += pre_written;

    fbgen_put_le32(k_sector_group_action, at);
    // The action's length counts its own header, both halves and the page map, but not the pre-
    // and post-actions around it.
    fbgen_put_le32(static_cast<DWORD>(size) - post_action_size - pre_action_size, at + 4);
    // Steps use the sizes of the layout blocks, which may exceed the bytes written here; the
    // minimum sizes asserted above keep the words inside them.
    at += m_action_hdr_blk_size;
    fbgen_put_le32(pages, at);
    fbgen_put_le32(descriptor_flags(), at + 4);
    fbgen_put_le32(m_group_kind, at + 8);
    fbgen_put_le32(0, at + 12);
    at += m_sector_grp_action_blk_size;
    for (DWORD i = 0; i < VL_MAX_DC_THREADS; ++i) {
        fbgen_put_le32(slots[i], at);
        fbgen_put_le32(template_word(i), at + 4);
        fbgen_put_le32(m_brow_size << 8 | m_brow_frame_size, at + 8);
        at += m_sector_grp_half_block_size;
        fill_dc_params(at, i);
        at += static_cast<std::size_t>(slots[i]) * dc_size;
        const DWORD written = fill_templates(at, i);
        MODULE_ASSERT(written == k_template_size * templates[i]);
        at += written;
    }

    // Page i of the interleaved pages is thread 1's when its bit is set.
    const DWORD p0 = m_thread_pages[0];
    for (DWORD j = 0; j < m_thread_pages[1]; ++j) {
        // While thread 0 still has pages, thread 1's page j sits at 2j + 1; after that its pages
        // follow directly. With 2 and 4 pages the bits are 1, 3, 4 and 5, so the first map byte is
        // 0x3A.
        const DWORD page = j + 1 <= p0 ? 2 * j + 1 : p0 + j;
        at[page / 8] = static_cast<BYTE>(at[page / 8] | 1u << (page % 8));
    }
    at += 4 * map_words;

    const DWORD post_written = write_post_actions(at);
    MODULE_ASSERT(post_written == post_action_size);
    at += post_written;
    // Catches a writer whose output disagrees with the size computed above. The members are set
    // after this check, so until then the group has no descriptor.
    MODULE_ASSERT(static_cast<std::uint64_t>(at - buffer.get()) == size);
    m_Descriptor = std::move(buffer);
    m_DescriptorSize = static_cast<DWORD>(size);
}
