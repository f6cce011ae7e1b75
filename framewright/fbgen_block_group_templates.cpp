// The templates of a decompressor thread: 24-byte packet patterns (control
// word, CNOC header image, CNT header image, two operands) that the
// device's configuration manager fills and sends per sector while it feeds
// the thread's data. One walker writes them and counts them, so the count
// that sizes the descriptor and what is written follow the same rules.
#include "framewright/fbgen_block_group.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_packet_headers.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_sortable_records.h"
#include "framewright/fbgen_util.h"
#include "knobfile/knobfile.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Six 32-bit words. The literal offsets 4, 8, 16 and 20 used further down count on this size.
constexpr DWORD k_template_size = 24;
constexpr UINT k_device_vl7 = 62;

// Callers here read 0 as "not set", so a knob cannot force a value of zero.
int knob(const char* name) { return cfg_get_int_value(name, 0); }

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A header block's image, at most `room` bytes of it.
void copy_image(FBGEN_SBLOCK* block, BYTE* at, DWORD room)
{
    if (block == nullptr) return;
    // read_block_data takes no length, so the whole image goes into a buffer of the block's own
    // size and is trimmed to `room` afterwards.
    std::vector<BYTE> bytes(block->get_block_size());
    block->read_block_data(bytes.data());
    std::memcpy(at, bytes.data(), std::min<std::size_t>(room, bytes.size()));
}

bool is_cram(UINT t) { return t == NPCF_BLOCK_CRAM || t == NPCF_BLOCK_CRAM_HIPI; }
bool is_memory_mapped(UINT t)
{
    return t == NPCF_BLOCK_DRUVEL_CSR || t == NPCF_BLOCK_HIP_AVMM || t == NPCF_BLOCK_AVMM2 ||
           t == NPCF_BLOCK_EHIP_AVMM || t == NPCF_BLOCK_HNOC_AVMM || t == NPCF_BLOCK_HNOC_AXI4LITE ||
           t == NPCF_BLOCK_XCVR_AVMM;
}
bool is_uib(UINT t)
{
    return t == NPCF_BLOCK_UIB_BBUS || t == NPCF_BLOCK_UIB_CSR || t == NPCF_BLOCK_DIB_BBUS || t == NPCF_BLOCK_UIB_MMR;
}
bool is_fw_params(UINT t)
{
    return t == NPCF_BLOCK_FW_PARAMS || t == NPCF_BLOCK_FW_PARAMS_WEST || t == NPCF_BLOCK_FW_PARAMS_EAST;
}
bool is_user_data(UINT t)
{
    return t == NPCF_BLOCK_BRAM || t == NPCF_BLOCK_XCVR || t == NPCF_BLOCK_XCVR32P || t == NPCF_BLOCK_XCVR56 ||
           t == NPCF_BLOCK_PCIE || t == NPCF_BLOCK_ETH;
}

}  // namespace

// ---- the sortable record list ---------------------------------------------------------

FBGEN_SORTABLE_RECORDS::FBGEN_SORTABLE_RECORDS(const BYTE* data, DWORD count, DWORD record_size) : m_size(record_size)
{
    // A zero size would give empty records, and the key below reads byte 0.
    MODULE_ASSERT(m_size > 0);
    m_records.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        RECORD r;
        // The cast comes before the multiplication so that the offset is not worked out in 32
        // bits, where it could wrap.
        r.bytes.assign(data + static_cast<std::size_t>(i) * m_size, data + static_cast<std::size_t>(i + 1) * m_size);
        // The key takes bit 8 and the low five bits of the little-endian control word. Control
        // 0x48105 starts with bytes 05 81, giving 0x100 | 5 = 0x105. Records without bit 8
        // therefore sort first, then by the low index.
        r.key = (m_size > 1 ? (r.bytes[1] & 1u) << 8 : 0u) | (r.bytes[0] & 0x1Fu);
        m_records.push_back(std::move(r));
    }
}

void FBGEN_SORTABLE_RECORDS::sort()
{
    // The key covers six bits of the record, so ties are possible; the stable sort keeps them in
    // the order they were written.
    std::stable_sort(m_records.begin(), m_records.end(),
                     [](const RECORD& a, const RECORD& b) { return a.key < b.key; });
}

DWORD FBGEN_SORTABLE_RECORDS::write(BYTE* dest) const
{
    // The records hold their own copies, so dest may be the very buffer they were read from, as in
    // fill_templates.
    DWORD at = 0;
    for (const RECORD& r : m_records) {
        std::memcpy(dest + at, r.bytes.data(), r.bytes.size());
        at += m_size;
    }
    return at;
}

// ---- the walker ------------------------------------------------------------------------

namespace {

// Writes (dest not null) or counts the templates of one thread.
struct TEMPLATE_WALK {
    // Null means count only. Otherwise it must have room for all the templates counted, 24 bytes
    // each; nothing here checks the end.
    BYTE* dest;
    // The three header blocks are borrowed and reused for each template: a header is written into
    // the block and its image copied out before the next write changes it.
    FBGEN_SBLOCK* cnoc;
    FBGEN_SBLOCK* cnt;
    FBGEN_SBLOCK* eram;
    // Second word of the templates made by n(). It stays 0 in a counting pass, where nothing is
    // written.
    DWORD nop = 0;
    DWORD count = 0;  // templates written or counted
    // When false, next() neither counts nor writes, which is how one category is left out of a
    // count.
    bool counting_this = true;  // the current block's templates count

    // Hands out the next 24-byte place. The count goes up before dest is tested, so both kinds of
    // pass arrive at the same number. Null means filtered out or only counting, and callers must
    // test for it. The third template starts at dest + 48.
    BYTE* next()
    {
        if (!counting_this) return nullptr;
        ++count;
        if (dest == nullptr) return nullptr;
        BYTE* at = dest + (count - 1) * k_template_size;
        // Header images can be shorter than the room they get, so clearing first leaves the rest
        // of the template zero.
        std::memset(at, 0, k_template_size);
        return at;
    }
    // (w0, w1, w2, w3, w4, w5)
    BYTE* raw(DWORD w0, DWORD w1, DWORD w2, DWORD w3, DWORD w4, DWORD w5)
    {
        BYTE* at = next();
        if (at != nullptr) {
            const DWORD words[6] = {w0, w1, w2, w3, w4, w5};
            for (int k = 0; k < 6; ++k) fbgen_put_le32(words[k], at + 4 * k);
        }
        return at;
    }
    BYTE* n(DWORD control, DWORD w3, DWORD w5) { return raw(control, nop, 15, w3, 0, w5); }
    // `at` must be byte 8 of a template: the image may then fill the remaining 16 bytes and no
    // more.
    void cnt_image(BYTE* at, DWORD op, DWORD areg, DWORD offset)
    {
        fbgen_write_cnt_header(cnt, op, 0, areg, offset, 0, nullptr);
        copy_image(cnt, at, static_cast<DWORD>(k_template_size - 4 * 2));
    }
    // Builds a control word followed by headers. In the multicast form a fixed word takes the
    // place of the CNOC image, and len, x and y are not used.
    BYTE* p(DWORD control, DWORD len, DWORD op, DWORD areg, DWORD offset, DWORD x, DWORD y, bool multicast = false)
    {
        BYTE* at = next();
        if (at == nullptr) return nullptr;
        fbgen_put_le32(control, at);
        if (multicast) {
            fbgen_put_le32(0x20000, at + 4);
            cnt_image(at + 8, op, areg, offset);
        } else {
            fbgen_write_cnoc_header(cnoc, 0, len, 0, x, y, nullptr);
            copy_image(cnoc, at + 4, k_template_size - 4);
            const DWORD c = cnoc != nullptr ? cnoc->get_block_size() : 0;
            // The CNT image follows straight after the CNOC image: a 4-byte CNOC header puts it at
            // byte 8 with 16 bytes of room. The test also keeps the unsigned subtraction from
            // wrapping when the CNOC header fills the template.
            if (c < k_template_size - 4) {
                fbgen_write_cnt_header(cnt, op, 0, areg, offset, 0, nullptr);
                copy_image(cnt, at + 4 + c, k_template_size - 4 - c);
            }
        }
        return at;
    }
    // Starts from a p() template and then lays the ERAM header over bytes 16 to 23. That order
    // matters, because a long CNT image can reach into those bytes.
    BYTE* e(DWORD control, DWORD op, DWORD address, DWORD x, DWORD y)
    {
        BYTE* at = p(control, 0, op, 4, 8192, x, y);
        if (at != nullptr) {
            fbgen_write_eram_header(eram, address, 1, 512, 0, nullptr);
            copy_image(eram, at + 16, 8);
        }
        return at;
    }
    // Sets the last word, replacing whatever header bytes reached it. It accepts null, so the
    // result of p() or n() can be passed straight in, even in a counting pass.
    static void word5(BYTE* at, DWORD value)
    {
        if (at != nullptr) fbgen_put_le32(value, at + 20);
    }
};

}  // namespace

void FBGEN_MBLOCK_GROUP::fill_nop_cnoc_header(BYTE* dest, DWORD thr_index)
{
    const FBGEN_MGR_PARAM& param = *m_Gen->get_mgr_param();
    const DWORD start = param.layout_variant != 0 ? 0 : 0xFBF00000u;
    // Stored before the lookup, so that dest holds a usable word when the block has no NOP address
    // argument and the method returns early.
    fbgen_put_le32(start, dest);
    auto* blk = dynamic_cast<FBGEN_EBLOCK*>(m_Gen->get_block("SECTOR_ARRAY", false));
    if (blk == nullptr) MODULE_INTERNAL_ERROR("blk != nullptr");
    NPCF_ARG* arg = blk->block_config() != nullptr ? blk->block_config()->get_arg(NPCF_ARGUMENT_NOP_CNOC_ADDRESSES)
                                                   : nullptr;
    if (arg == nullptr) return;
    UINT width = 0;
    const std::vector<UINT*> rows = NPCF_MANAGER::get_uint_arg_list(arg, width);
    // Row 0 is kept for grouped threads and the IO groups below; otherwise thread 0 uses row 1,
    // thread 1 row 2 and so on.
    DWORD row = thr_index + 1;
    if (m_grouped) {
        if (rows.size() != 1) MODULE_INTERNAL_ERROR("Only one NOP entry for TK to the first CNT (0,0)");
        row = 0;
    } else if (m_group_type == "IO_CSR" || m_group_type == "IO_SERIAL" ||
               (m_group_type == "FW" && m_group_second_name == "IO")) {
        row = 0;
    }
    // Columns 0 and 1 are read as the two coordinates, so a row needs at least two values.
    if (row >= rows.size() || width < 2) MODULE_INTERNAL_ERROR("Invalid Access");
    // The header fields go into a buffer of the header's own size.
    const DWORD size = m_cnoc_blk != nullptr ? m_cnoc_blk->get_block_size() : 0;
    // At least four bytes even without a CNOC block, since four are written and copied out below.
    std::vector<BYTE> word(std::max<DWORD>(size, 4), 0);
    fbgen_put_le32(start, word.data());
    fbgen_write_cnoc_header(m_cnoc_blk.get(), 0, 0, 0, rows[row][0], rows[row][1], word.data());
    std::memcpy(dest, word.data(), 4);
}

// Writes or counts one block's ERAM templates with a walker of its own that starts at zero, and
// returns bytes, not templates. With a nonzero group_variant the first slot takes six templates
// (144 bytes) and later ones three; with zero it is three and two.
DWORD FBGEN_MBLOCK_GROUP::fill_tk_eram_templates(BYTE* dest, DWORD, bool first, DWORD nop, DWORD nop_cnt, DWORD len,
                                                 DWORD slot, DWORD x, DWORD y, DWORD h, int group_variant)
{
    TEMPLATE_WALK w{dest, m_cnoc_blk.get(), m_cnt_blk.get(), m_eram_hdr_blk.get()};
    w.nop = nop;
    // Unlike the walker's own n(), this one takes the third word from the caller.
    const auto n = [&](DWORD control, DWORD w3, DWORD w5) { return w.raw(control, nop, nop_cnt, w3, 0, w5); };
    if (first) {
        if (group_variant != 0) {
            n(h | 0x20011, 0, 4096);
            n(h | 0x22014, 255, 0);
        }
        n(h | 0x2F010, 0, 200);
    }
    if (group_variant != 0) w.p(h | 0x30000 | (slot * 4 + 3), len, 6, 1, 0, x, y);
    // The pair uses indices slot * 4 and slot * 4 + 1: slot 2 gives controls 0x40008 and 0x48009
    // when h is 0.
    w.e(h | 0x40000 | slot * 4, 4, 0, x, y);
    w.e(h | 0x48001 | slot * 4, 6, 0, x, y);
    return w.count * k_template_size;
}

namespace {

// Where a thread's blocks stand: category, slot, coordinates.
struct BLOCK_PLACE {
    FBGEN_BLOCK* block = nullptr;
    bool flagged = false;
    // Position among the blocks of the same category, not within the thread.
    DWORD slot = 0;
    DWORD x = 0, y = 0;
};

}  // namespace

// Counts one category, 0 or 1. Each block belongs to exactly one, so the two counts add up to what
// fill_templates writes. The result is in templates, while fill_templates returns bytes.
DWORD FBGEN_MBLOCK_GROUP::get_num_templates(DWORD thr_index, bool sector_flag_category)
{
    return walk_templates(nullptr, thr_index, sector_flag_category ? 1 : 0);
}

DWORD FBGEN_MBLOCK_GROUP::fill_templates(BYTE* dest, DWORD thr_index)
{
    const DWORD written = walk_templates(dest, thr_index, -1) * k_template_size;
    const FBGEN_DC_THREAD& t = thread(thr_index);
    // The walk emits block by block, setup templates first. Sorting regroups them by category bit
    // and low index without changing the number of bytes.
    if (m_grouped && t.m_interleave_en && (m_group_type == "ERAM" || m_group_type == "REGSCAN") && written > 0) {
        FBGEN_SORTABLE_RECORDS records(dest, written / k_template_size, k_template_size);
        records.sort();
        records.write(dest);
    }
    return written;
}

// Places the blocks first, then emits templates by block type. A negative category takes both.
// Anything that decides how many templates appear must not depend on dest, or the count and the
// written data would differ.
DWORD FBGEN_MBLOCK_GROUP::walk_templates(BYTE* dest, DWORD thr_index, int category)
{
    FBGEN_DC_THREAD& t = thread_at(thr_index);
    const FBGEN_MGR_PARAM& param = *m_Gen->get_mgr_param();
    NPCF_INFO* info = m_Gen->get_device_pcf_info();
    const NPCF_DEVICE_INFO* device_info = info != nullptr ? info->get_device_info() : nullptr;
    if (device_info == nullptr) MODULE_INTERNAL_ERROR("device_info != nullptr");
    const UINT device_type = device_info->get_device_type();
    const std::vector<FBGEN_BLOCK*>& blocks = t.m_DBlocksArray;
    if (t.m_eram_pair && blocks.size() != 2) MODULE_INTERNAL_ERROR("num_blks == 2");

    // Categories, slots and coordinates.
    std::vector<BLOCK_PLACE> places(blocks.size());
    // slots numbers all blocks in a category; counts takes in only those that have an mblock.
    DWORD slots[2] = {};
    DWORD counts[2] = {};
    for (DWORD i = 0; i < blocks.size(); ++i) {
        BLOCK_PLACE& pl = places[i];
        pl.block = blocks[i];
        if (pl.block == nullptr) MODULE_INTERNAL_ERROR("blk != nullptr");
        FBGEN_GEN* gen = pl.block->get_gen();
        FBGEN_MBLOCK* mblk = gen != nullptr ? gen->mblock() : nullptr;
        // The two blocks of a pair go into different categories, so both get slot 0 and both emit
        // the first-slot templates.
        if (t.m_eram_pair) {
            pl.flagged = i > 0;
        } else if (mblk != nullptr && m_sector_flag_en) {
            if (!(i < VL_MAX_BLOCKS_PER_THREAD)) MODULE_INTERNAL_ERROR("i<VL_MAX_BLOCKS_PER_THREAD");
            pl.flagged = t.m_sector_flags[i] != 0;
        }
        if (mblk != nullptr) {
            pl.x = mblk->x();
            pl.y = mblk->y();
            ++counts[pl.flagged ? 1 : 0];
        }
        // Flags 0, 1, 0 give slots 0, 0, 1.
        pl.slot = slots[pl.flagged ? 1 : 0]++;
    }

    // Streams: (active thread, category) pairs with blocks.
    const auto streams = [&]() {
        // Looks at all the group's threads, not just this one. A thread with sector flags counts
        // once for each category that has a block with an mblock; other nonempty threads count
        // once. One of each, with both categories in use, gives 3.
        DWORD s = 0;
        for (const FBGEN_DC_THREAD& th : m_DcThreads) {
            if (th.m_size == 0) continue;
            if (th.m_DBlocksArray.size() > VL_MAX_BLOCKS_PER_THREAD)
                MODULE_INTERNAL_ERROR("blk_count can't be greater than array boundary");
            if (!th.m_sector_flag_en) {
                ++s;
                continue;
            }
            bool has[2] = {};
            for (DWORD k = 0; k < th.m_DBlocksArray.size(); ++k) {
                FBGEN_BLOCK* b = th.m_DBlocksArray[k];
                if (b == nullptr) MODULE_INTERNAL_ERROR("Block cannot be empty");
                if (b->get_gen() == nullptr || b->get_gen()->mblock() == nullptr) continue;
                has[th.m_eram_pair ? (k > 0 ? 1 : 0) : (th.m_sector_flags[k] != 0 ? 1 : 0)] = true;
            }
            s += (has[0] ? 1 : 0) + (has[1] ? 1 : 0);
        }
        return s;
    };

    TEMPLATE_WALK w{dest, m_cnoc_blk.get(), m_cnt_blk.get(), m_eram_hdr_blk.get()};
    // Only a writing pass needs the NOP word, so counting does not touch the address argument or
    // its checks.
    if (dest != nullptr) {
        BYTE word[4] = {};
        fill_nop_cnoc_header(word, thr_index);
        w.nop = fbgen_get_le32(word);
    }
    const int gv = param.group_variant;
    const DWORD n_blocks = static_cast<DWORD>(blocks.size());
    // One bit per block, at most eight: 3 blocks give 7, 10 blocks give 255. This matches the pos
    // <= 7 tests below.
    const DWORD n_mask = (1u << std::min<DWORD>(n_blocks, 8)) - 1;
    const DWORD c_size = m_cnoc_blk != nullptr ? m_cnoc_blk->get_block_size() : 0;
    const DWORD n_size = m_cnt_blk != nullptr ? m_cnt_blk->get_block_size() : 0;

    // CRAM delays: running maxima and the latest delay templates.
    DWORD ifr = 1, irow = 1;
    // These point at delay templates already written, so that later blocks can raise the values in
    // them.
    BYTE* ifr_at = nullptr;
    BYTE* irow_at = nullptr;
    std::string suffix;
    const std::string device_name = m_Gen->get_device_name();
    const bool plain_device = m_grouped && !starts_with(device_name, "wv") && !starts_with(device_name, "tkm");

    for (DWORD pos = 0; pos < blocks.size(); ++pos) {
        const BLOCK_PLACE& pl = places[pos];
        FBGEN_BLOCK* bl = pl.block;
        const UINT type = bl->block_type();
        // Bit 8 marks the category in the control word, and the record sort reads it back.
        const DWORD h = pl.flagged ? 0x100 : 0;
        const DWORD slot = pl.slot;
        const bool first = slot == 0;
        // Multiplying by 4 leaves the two low bits free to number up to four templates of one
        // slot.
        const DWORD u = h | 0x30000 | slot * 4;
        const DWORD x = pl.x, y = pl.y;
        const DWORD count = counts[pl.flagged ? 1 : 0];
        w.counting_this = category < 0 || (category == 1) == pl.flagged;
        // Length in 32-bit words of both headers plus the first frame: 4 + 4 + 400 bytes give 102.
        // Counting passes skip the frame lookups, as the value does not affect the count.
        const DWORD len = w.counting_this && dest != nullptr && bl->get_number_of_frames() > 0
                              ? (c_size + n_size + bl->get_frame_size(0)) / 4
                              : 0;

        if (is_cram(type)) {
            const DWORD s = m_group_type == "CRAM" && param.s4_mode == 0 && param.s4_4bit && (param.flags_2d & 0x8) != 0
                                ? 8
                                : 0;
            const bool m = m_interleave_en && count > 1 && gv == 0;
            const DWORD m0 = m && slot == 0 ? 0x1004000 : 0;
            // When interleaving, the last slot puts the full m_brow_frame_size in the top byte and
            // the others one less. With size 10 and three blocks, slot 1 gets control 0x09039005
            // and slot 2 gets 0x0A039009, before h and s are added.
            const DWORD d = m && slot == count - 1 ? 0 : 1;
            const DWORD c1 = slot == 0 ? (slot * 4 + 1) | 0x38000
                                       : (slot * 4 + 1) | 0x39000 | (m_brow_frame_size - d) << 24;
            if (first) {
                BYTE* a = w.n(h | 0x2F010, 0, 0);
                BYTE* b = w.n(h | 0x2F011, 0, 0);
                if (a != nullptr) ifr_at = a;
                if (b != nullptr) irow_at = b;
            }
            BYTE* head = w.p(u | s | m0, len, 4, 4, 0, x, y);
            // count * 4 - 3 is the index of the last slot's second template: for three blocks 9,
            // the same as 2 * 4 + 1.
            if (m0 != 0) TEMPLATE_WALK::word5(head, (m_brow_frame_size - 1) << 24 | (count * 4 - 3));
            w.p(h | s | c1, len, 6, 4, 4096, x, y);
            if (gv == 2) {
                w.p(h | 0x30000 | (slot * 4 + 2), len, 6, 1, 0, x, y);
                if (first) w.n(h | 0x20014, 0, 0);
            }
            if (dest != nullptr && w.counting_this) {
                // Looked up once, on the first block that needs it, then reused for the rest of
                // the walk.
                if (suffix.empty()) suffix = fbgen_group_lsm_suffix(m_Gen);
                const auto value = [&](const char* key) { return bl->get_param_value("LSM_DELAY_WRITE", key + suffix); };
                DWORD d_pr = plain_device ? 51 : value("CRAM_INTER_FRAME_DELAY_PR");
                d_pr = static_cast<DWORD>(cfg_get_int_value("fbgen_pr_interframe_delay_size", static_cast<int>(d_pr)));
                // Running maximum: delays of 40, 60 and 50 leave 60 in the template, which is
                // rewritten at each block.
                ifr = std::max(ifr, gv != 0 ? d_pr : value("CRAM_INTER_FRAME_DELAY_CONFIG"));
                irow = std::max(irow, gv != 0 ? d_pr : value("CRAM_INTER_ROW_DELAY_CONFIG"));
                if (ifr_at != nullptr && irow_at != nullptr) {
                    // A lone block or a pair uses the single-block delays, which replace the
                    // maximum instead of joining it.
                    if (count == 1 || t.m_eram_pair) {
                        if (gv != 0) {
                            DWORD single = plain_device ? 181 : value("CRAM_INTER_FRAME_DELAY_PR_SINGLE");
                            single = static_cast<DWORD>(
                                cfg_get_int_value("fbgen_pr_interframe_delay_size_single", static_cast<int>(single)));
                            ifr = irow = single;
                        } else {
                            ifr = value("CRAM_INTER_FRAME_DELAY_SINGLE");
                            irow = value("CRAM_INTER_ROW_DELAY_SINGLE");
                        }
                    }
                    // The later step wins: template_option replaces the delays found so far, and a
                    // nonzero knob replaces that in turn.
                    if (param.template_option) ifr = irow = 1024;
                    const int ifr_knob = knob("fbgen_vl_cram_ifr_dly");
                    const int irow_knob = knob("fbgen_vl_cram_irow_dly");
                    TEMPLATE_WALK::word5(ifr_at, ifr_knob != 0 ? static_cast<DWORD>(ifr_knob) : ifr);
                    TEMPLATE_WALK::word5(irow_at, irow_knob != 0 ? static_cast<DWORD>(irow_knob) : irow);
                }
            }
        } else if (type == NPCF_BLOCK_ERAM && m_grouped) {
            // The nested walker knows nothing of the category filter, so it has to be applied
            // here.
            const bool counted = w.counting_this;
            if (counted) {
                // Writing starts after the templates already done, and the returned bytes are
                // turned back into a count so that the next block continues behind them.
                const DWORD bytes = fill_tk_eram_templates(dest != nullptr ? dest + w.count * k_template_size : nullptr,
                                                           thr_index, first, w.nop, 15, len, slot, x, y, h, gv);
                w.count += bytes / k_template_size;
            }
        } else if (type == NPCF_BLOCK_ERAM) {
            const DWORD col_count = bl->get_param_value("ERAM_COL_COUNT", 0);
            const DWORD bits_per_col = bl->get_param_value("ERAM_COLS_PER_BLOCK", 0);
            if (!(col_count > 0 && bits_per_col > 0)) MODULE_INTERNAL_ERROR("col_count > 0 && bits_per_col > 0");
            const DWORD k = col_count / bits_per_col;
            if (gv != 0) {
                if (first) {
                    // Seven ERAM templates with indices 0 to 6: three with op 4 at addresses 0 to
                    // 2, then four with op 6 at addresses 0 to 3. Index 7 follows. Later slots add
                    // nothing in this mode.
                    for (DWORD i = 0; i < 7; ++i)
                        w.e(i | (i < 3 ? 0x40000 : 0x48000) | h, i < 3 ? 4 : 6, i > 2 ? i - 3 : i, x, y);
                    w.p(0x30007, len, 6, 1, 0, x, y);
                    w.n(h | 0x2F010, 0, 200);
                    w.n(h | 0x20011, 0, 4096);
                    w.n(h | 0x22014, 255, 0);
                }
            } else {
                if (first) {
                    w.n(h | 0x2F010, 0, 200);
                    if (device_type == k_device_vl7) w.n(h | 0x20014, 0, 0);
                }
                // One template per address, the last with op 6 and its own control bits. With k =
                // 4, slot 1 uses indices 4 to 7; a larger k would run into the next slot's
                // indices.
                for (DWORD i = 0; i < k; ++i)
                    w.e(h | (slot * 4 + i) | (i == k - 1 ? 0x48000 : 0x40000), i == k - 1 ? 6 : 4, i, x, y);
            }
        } else if (type == NPCF_BLOCK_BBUS) {
            if (first) {
                // The top four bits carry the number of streams less one: three streams give
                // 0x20FFFFFF. Counting passes skip the scan, as only the value depends on it.
                w.n(h | 0x23010, 0, (dest != nullptr ? streams() - 1 : 0) << 28 | 0xFFFFFF);
                w.n(h | 0x20011, 0, 4096);
                w.n(h | 0x20014, 0, 0);
            }
            if (pos <= 7) {
                // One template per block, so the slot is used as the index without the factor of
                // 4. Only the thread's first block carries the block mask.
                BYTE* at = w.p(h | slot | (pos == 0 ? 0x32000 : 0x30000), 0, 6, 2, 0, x, y);
                if (pos == 0) TEMPLATE_WALK::word5(at, n_mask);
            }
        } else if (type == NPCF_BLOCK_REGSCAN) {
            if (first) {
                w.n(h | 0x22010, 0, n_mask);
                w.n(h | 0x20011, 0, 4096);
            }
            if (pos <= 7) {
                const bool marked = param.marked_words;
                w.p(h | slot | 0x30000, 0, marked ? 5 : 3, marked ? 4 : 0, marked ? 0 : 0x21000, x, y,
                    m_sg_param.sg_header);
            }
        } else if (is_memory_mapped(type)) {
            if (first) {
                w.n(0x23010, 0, 4096);
                w.n(h | 0x20014, 0, 0);
            }
            const DWORD a = type == NPCF_BLOCK_HNOC_AXI4LITE ? 6 : type == NPCF_BLOCK_XCVR_AVMM ? 4 : 5;
            // The knob changes only the first template of the slot; the ones after it keep their
            // CNOC header with x and y.
            w.p(u, 0, 6, a, 0, x, y, cfg_is_on("fbgen_vl_avmm_multicast", false));
            if (type != NPCF_BLOCK_XCVR_AVMM) w.p(h | 0x30000 | (slot * 4 + 1), 0, 6, a, 0, x, y);
            w.p(h | 0x30000 | (slot * 4 + 2), 0, 6, 1, 0, x, y);
        } else if (type == NPCF_BLOCK_DRUVEL_CAL) {
            // Both are multicast, so the zero coordinates are never used.
            w.p(0x30000, 0, 6, 5, 0, 0, 0, true);
            w.p(0x30002, 0, 6, 1, 0, 0, 0, true);
        } else if (type == NPCF_BLOCK_AIB_CSR || type == NPCF_BLOCK_AIBAUX_REFCLK) {
            if (first) w.n(h | 0x20014, 0, 0);
            const bool csr = type == NPCF_BLOCK_AIB_CSR;
            w.p(u, 0, 6, csr ? 6 : 1, 0, x, y,
                cfg_is_on(csr ? "fbgen_vl_aib_csr_multicast" : "fbgen_vl_aib_refclk_multicast", false));
        } else if (type == NPCF_BLOCK_IO_CSR || type == NPCF_BLOCK_IO_BBUS) {
            if (first) w.n(0x23010, 0, (dest != nullptr ? streams() - 1 : 0) << 28 | 0xFFFFFF);
            w.p(u, 0, 6, 6, 0, x, y);
        } else if (is_uib(type)) {
            if (first) w.n(h | 0x20010, 0, 0);
            w.p(u, 0, 6, 6, 0, x, y);
        } else if (type == NPCF_BLOCK_CNT_FW) {
            // Uses raw() because the second word is a fixed value here, not the NOP header that
            // n() would put in.
            w.raw(0x20000, 0x20000, 4, 0, 0, 0);
            w.raw(0x20002, 0x20000, 0, 0, 0, 0);
            w.raw(0x30003, 0x20000, 0x10006, 0, 0, 0);
        } else if (is_fw_params(type)) {
            const int load = knob("fbgen_vl_fw_load_dly");
            const DWORD delay = load != 0 ? static_cast<DWORD>(load) : 200000;
            // The delay shares its word with the stream count in the top four bits, so it must
            // stay below 1 << 28. The default with two streams gives 0x10030D40.
            w.n(0x23010, 0, delay | (dest != nullptr ? streams() - 1 : 0) << 28);
            if (param.template_variant != 1) {
                BYTE* at = w.raw(0x31001, 0, 0, 0, 0, 0);
                // raw() fills all six words, so the CNT image has to be laid over them afterwards;
                // the second word stays zero.
                if (at != nullptr) w.cnt_image(at + 8, 6, 3, 0);
            }
            w.n(0x20014, 0, 0);
        } else if (is_user_data(type)) {
            w.p(0x30000, 0, 6, 1, 0, x, y);
            // The extra template has index 2 and goes before the one with index 3, so a thread
            // with m_fw_chunk set counts one more per block.
            if (t.m_fw_chunk) w.p(0x20002, 0, 4, 4, 0, x, y);
            w.p(0x20003, 0, 6, 4, 0, x, y);
            w.n(0x23010, 0, 4096);
            w.n(0x20011, 0, 0);
        } else if (type == NPCF_BLOCK_IO_VAMM || type == NPCF_BLOCK_IO_AHB) {
            w.p(h | 0x20000 | slot * 4, 0, 4, 2, 0, x, y);
            w.p(h | 0x20000 | (slot * 4 + 1), 0, 6, 2, 0, x, y);
        } else if (type == NPCF_BLOCK_HVIO_BBUS) {
            w.p(u, 0, 4, 6, 0, x, y);
            w.p(h | 0x30000 | (slot * 4 + 1), 0, 6, 6, 0, x, y);
        } else if (type == NPCF_BLOCK_PHY_CAL) {
            BYTE* at = w.raw(0x10000, 0, 0, 0, 0, 0);
            if (at != nullptr) {
                // Only a CNOC image follows the control word here, with no CNT image behind it.
                fbgen_write_cnoc_header(m_cnoc_blk.get(), 0, 0, 2, 0, 0, nullptr);
                copy_image(m_cnoc_blk.get(), at + 4, k_template_size - 4);
            }
        }
    }
    // Block types that match no branch add nothing to the count.
    return w.count;
}
