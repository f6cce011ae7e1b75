/*
 * Turns a sector's CRAM image into bitstream frames and writes the matching golden image. init
 * must come first: it reads the configuration, the register widths and the packet headers the
 * other methods use. process picks the frame range and hands it to partial_process, which settles
 * mode, frame size and bit map, lets check_maps vet the maps and then has build_frame make the
 * frames through fill_plain or fill_s4. m_core_size, m_four_bit and m_rbf_to_sof_map are set per
 * run and read by those helpers, so two runs must not overlap on one manager. The 2D engine is
 * decided last, from the frames then in the block.
 */
#include "framewright/framemgr/fbgen_vl_cram_frame_mgr.h"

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
#include "framewright/framemgr/fbgen_vl_packet.h"
#include "noticeboard/noticeboard.h"
#include "pathworks/pathworks.h"
#include "support/module_support.h"
#include "support/tolvane_fstream.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>

namespace {

constexpr DWORD k_dr0_offset = 0x24000;
constexpr DWORD k_dr1_offset = 0x25000;
constexpr DWORD k_dr0_write_op = 3;
constexpr DWORD k_dr1_write_op = 5;
// This value also has the top bit set, so a mask word must be compared with it before it is tested
// against k_mask_top.
constexpr DWORD k_mask_none = 0xFFFFFFFFu;
constexpr DWORD k_mask_top = 0x80000000u;
constexpr DWORD k_sector_excluded_x = 5;
constexpr DWORD k_sector_excluded_y = 2;

// The top-level device types whose S4 mode 1 means two-bit codes.
bool two_bit_die(UINT device_type)
{
    return device_type == NPCF_DEVICE_VL_MINICHIP || device_type == NPCF_DEVICE_VL_MINIMINICHIP ||
           device_type == NPCF_DEVICE_VL5;
}

// Bit 0 is the low bit of byte 0, so bit 13 is mask 0x20 of byte 1. The index is 64-bit because
// callers pass frame number times frame bits, which can exceed 32 bits.
bool get_bit(const BYTE* data, std::uint64_t bit) { return (data[bit / 8] >> (bit % 8)) & 1u; }
void put_bit(BYTE* data, DWORD bit, bool value)
{
    const BYTE mask = static_cast<BYTE>(1u << (bit % 8));
    data[bit / 8] = value ? (data[bit / 8] | mask) : (data[bit / 8] & ~mask);
}

void exchange(BYTE* row, DWORD base, DWORD a, DWORD b)
{
    fbgen_swap_bits(&row[(base + a) / 8], (base + a) % 8, &row[(base + b) / 8], (base + b) % 8);
}

// Copies bits base + from, base + from + 1 onto base + to, base + to + 1.
void copy_pair(BYTE* row, DWORD base, DWORD from, DWORD to)
{
    // The second source bit is read after the first target bit is written, so to = from + 1 would
    // corrupt the copy. The pairs used here lie 29 and 60 bits apart.
    put_bit(row, base + to, get_bit(row, base + from));
    put_bit(row, base + to + 1, get_bit(row, base + from + 1));
}

struct PAIR {
    DWORD a, b;
};

void exchange_all(BYTE* row, DWORD base, std::initializer_list<PAIR> pairs, bool reverse)
{
    // The exchanges of one list share bits, so their order matters. Each exchange is its own
    // inverse, which is why running the list backwards undoes a forward run.
    if (!reverse) {
        for (const PAIR& p : pairs) exchange(row, base, p.a, p.b);
    } else {
        for (auto it = std::rbegin(pairs); it != std::rend(pairs); ++it) exchange(row, base, it->a, it->b);
    }
}

}  // namespace

// m_rbf_to_sof_map only points at one of the arrays held by m_member, so it needs no release of
// its own.
FBGEN_VL_CRAM_FRAME_MGR::~FBGEN_VL_CRAM_FRAME_MGR() { fbgen_cram_release_arrays(m_member); }

// One run of partial_process: the mode and layout of its frames.
struct FBGEN_VL_CRAM_FRAME_MGR::RUN {
    bool lsm = false;
    bool s4 = false;
    // Bytes of one CNOC header plus one CNT header.
    DWORD header_size = 0;
    // Bytes in front of DR0's first bit; 0 except in LSM mode.
    DWORD data_offset = 0;
    // Extra bytes inserted between the last DR0 bit and the first DR1 bit: the second header pair
    // in LSM mode, the 4-byte pad in padded plain frames, otherwise 0.
    DWORD dr1_shift = 0;
    // The sector's position for the CNOC headers; filled only in LSM mode.
    DWORD x = 0;
    DWORD y = 0;
};

// ---- init ---------------------------------------------------------------------------

bool FBGEN_VL_CRAM_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != nullptr);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != nullptr);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != nullptr);

    // 1. The device type of the four-bit rule is the top-level one, which
    // the host (or, for a sector, the sector grid) passes as the third word
    // of the device information; the 2D engine reads the same word.
    NPCF_INFO* device_pcf = gen->get_device_pcf_info();
    MODULE_ASSERT(device_pcf != nullptr);
    NPCF_DEVICE_INFO* device_info = device_pcf->get_device_info();
    // Without device information the default stays four-bit. The default counts only when s4_mode
    // is 1; the other modes settle the code width themselves in partial_process.
    if (device_info != nullptr && two_bit_die(device_info->device_value)) m_default_four_bit = false;

    // 2-3. the record, the rows and columns
    fbgen_cram_read_config(m_member, device_info, config);
    m_rows = m_member.image_frame_count;
    m_cols = m_member.image_frame_bits;
    MODULE_ASSERT(m_rows > 0);
    MODULE_ASSERT(m_cols > 0);

    // 4. phantom rows of the two registers
    DWORD phantom[2] = {0, 0};
    const NPCF_ARGUMENT_TYPE phantom_args[2] = {NPCF_ARGUMENT_VL_DR0_ERAM_PHTOM, NPCF_ARGUMENT_VL_DR1_ERAM_PHTOM};
    // A missing argument leaves 0 phantom rows. The counts serve only the alignment check in step
    // 7; m_dr0_bits and m_dr1_bits keep their phantom rows, and the frame layout is computed from
    // those full widths.
    for (int i = 0; i < 2; ++i) {
        NPCF_ARG* arg = config->get_arg(phantom_args[i]);
        if (arg == nullptr) continue;
        UINT width = 0;
        NPCF_MANAGER::get_uint_arg_list(arg, width);
        MODULE_ASSERT(width == 2);
        phantom[i] = NPCF_MANAGER::get_total_spare_rows(arg);
    }

    // 5. frames: the rows less the spare rows, as the record counts them
    m_frame_count = m_member.bs_frame_count;
    m_spare_rows = m_rows - m_frame_count;

    // 6. the packet headers
    FBGEN_VL_PACKET_HEADERS headers;
    headers.find(gen);
    m_cnoc_blk = headers.cnoc;
    m_cnt_blk = headers.cnt;
    MODULE_ASSERT(m_cnoc_blk != nullptr && m_cnt_blk != nullptr);
    m_cnoc_size = headers.cnoc_size;
    m_cnt_size = headers.cnt_size;

    // 7. the two data registers
    const DWORD dras_count = m_member.dras_count;
    // Either count is accepted, but only the first two entries are read as DR0 and DR1.
    MODULE_ASSERT(dras_count == 2 || dras_count == 4);
    m_dr0_bits = m_member.dras[0];
    m_dr1_bits = m_member.dras[1];
    const DWORD m_dr0_data = m_dr0_bits - phantom[0];
    const DWORD m_dr1_data = m_dr1_bits - phantom[1];
    // Without its phantom rows a register must fill whole 32-bit words: 100 bits with 4 phantom
    // rows pass as 96, while 100 bits with none do not.
    MODULE_ASSERT(m_dr0_data % 32 == 0);
    MODULE_ASSERT(m_dr1_data % 32 == 0);

    // 8. the bit-swap list; an entry must stay inside a golden-image row
    NPCF_ARG* swap_arg = config->get_arg(NPCF_ARGUMENT_CRAM_BIT_SWAP_IDX);
    // The empty test keeps a second init from appending the same entries again.
    if (m_bit_swaps.empty() && swap_arg != nullptr && fbgen_arg_size(*config, "CRAM_BIT_SWAP_IDX") > 0) {
        UINT arg_width = 0;
        const std::vector<UINT*> rows = NPCF_MANAGER::get_uint_arg_list(swap_arg, arg_width);
        MODULE_ASSERT(arg_width > 0);
        if (arg_width < 2)
            MODULE_INTERNAL_ERROR_F("NPCF_ARGUMENT_CRAM_BIT_SWAP_IDX width must be at least 2, but found %d",
                                    arg_width);
        // The limit is the row rounded up to whole bytes, because swaps run on a byte buffer: 100
        // columns give 104 bits, so an entry may touch padding bits 100 to 103 but not bit 104.
        const std::uint64_t row_bits = 8 * ((std::uint64_t(m_cols) + 7) / 8);
        for (const UINT* row : rows) {
            // The base bit goes in the low half and the type in the high half: row {40, 2} becomes
            // 0x00020028.
            const DWORD entry = (DWORD(row[1]) << 16) | (row[0] & 0xFFFFu);
            const std::int64_t top = highest_swap_bit(entry);
            if (top >= 0 && std::uint64_t(top) >= row_bits)
                MODULE_INTERNAL_ERROR_F("CRAM_BIT_SWAP_IDX entry %d (type %d at bit %d) reaches bit %d, beyond the %d "
                                        "bits of a row",
                                        static_cast<DWORD>(m_bit_swaps.size()), entry >> 16, entry & 0xFFFFu, top,
                                        row_bits);
            m_bit_swaps.push_back(entry);
        }
    }
    return true;
}

std::int64_t FBGEN_VL_CRAM_FRAME_MGR::highest_swap_bit(DWORD entry)
{
    // Largest offset from the base that each type touches in apply_bit_swaps, indexed by type. The
    // two must change together, since init relies on this table to keep swaps inside the row
    // buffer. Type 3 and types from 6 up touch nothing.
    static constexpr int k_top[] = {6, 33, 61, -1, 57, 7};
    const DWORD type = entry >> 16;
    if (type >= 6 || k_top[type] < 0) return -1;
    // Type 1 at base 40 reaches bit 40 + 33 = 73. The signed 64-bit result leaves room for the -1
    // above.
    return std::int64_t(entry & 0xFFFFu) + k_top[type];
}

void FBGEN_VL_CRAM_FRAME_MGR::apply_bit_swaps(BYTE* row, const std::vector<DWORD>& swaps, bool reverse)
{
    // No bounds are tested here; init has already refused entries that reach past the row.
    for (DWORD entry : swaps) {
        const DWORD p = entry & 0xFFFFu;
        switch (entry >> 16) {
        case 0:
            // Interleaves seven bits: afterwards offsets 0 to 6 hold the former bits 0, 4, 1, 5,
            // 2, 6, 3.
            exchange_all(row, p, {{5, 6}, {3, 6}, {2, 4}, {1, 2}}, reverse);
            break;
        case 1:
            // A copy, not an exchange: forward, bits 32 and 33 overwrite bits 3 and 4, whose old
            // values are lost. The reverse direction copies 3 and 4 back out to 32 and 33 and so
            // does not restore what was overwritten.
            if (reverse)
                copy_pair(row, p, 3, 32);
            else
                copy_pair(row, p, 32, 3);
            break;
        case 2:
            if (reverse)
                copy_pair(row, p, 0, 60);
            else
                copy_pair(row, p, 60, 0);
            break;
        case 4:
            exchange_all(row, p, {{0, 56}, {1, 57}}, reverse);
            break;
        case 5:
            // Forward, offsets 0 to 7 end up holding the former bits 2, 6, 3, 7, 0, 4, 1, 5.
            exchange_all(row, p, {{5, 7}, {4, 5}, {3, 4}, {2, 4}, {1, 6}, {0, 4}}, reverse);
            break;
        default:
            break;
        }
    }
}

// ---- process ------------------------------------------------------------------------

const BYTE* FBGEN_VL_CRAM_FRAME_MGR::checked_user_data(FBGEN_DBLOCK* block) const
{
    const DWORD size = block->get_user_data_size(FBGEN_BLOCK_DATA_CRAM);
    // The size is counted in bits and must match the whole image exactly; 0 means the block has no
    // CRAM data, which callers see as a null pointer. The product is widened first because rows
    // times columns can exceed 32 bits.
    const std::uint64_t expected = std::uint64_t(m_rows) * m_cols;
    if (size != 0 && size != expected)
        MODULE_INTERNAL_ERROR_F("Mismatch in user data size:user_cram_size %d != %d: cram_pcf_size", size, expected);
    return size != 0 ? block->get_user_data(FBGEN_BLOCK_DATA_CRAM) : nullptr;
}

bool FBGEN_VL_CRAM_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != nullptr);
    // Called for its size check alone, ahead of clear_frames, so a mismatch is raised while the
    // block still has its old frames. partial_process fetches the pointer itself.
    checked_user_data(block);
    block->clear_frames();
    msg_local_vdebug(FW_MODULE_TAG, 2, "Generating CRAM frames ...");
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != nullptr);
    const FBGEN_MGR_PARAM& param = *gen->get_mgr_param();
    const FBGEN_FRAME_RANGE range = fbgen_frame_range(param, NPCF_BLOCK_CRAM, m_frame_count, m_override);
    const bool result = partial_process(block, config, range.start, range.end);
    msg_local_vdebug(FW_MODULE_TAG, 2, "Generated %d frames", block->get_number_of_frames());

    // The 2D engine.
    bool excluded = false;
    // The sector at column 5, row 2 gets no 2D engine unless s4_4bit is set. Outside a grid there
    // is no position to test, so nothing is excluded.
    if (!param.s4_4bit && gen->mblock() != nullptr) {
        const FBGEN_VL_SECTOR sector = fbgen_vl_sector(gen);
        excluded = sector.column == k_sector_excluded_x && sector.row == k_sector_excluded_y;
    }
    FBGEN_BLOCK_CONFIG* own = block->block_config();
    MODULE_ASSERT(own != nullptr);
    // BROW_FRAME_SIZE must be present and start with a non-zero value even when no engine is
    // wanted, because it is asserted before flags_2d is looked at.
    const DWORD arg_size = fbgen_arg_size(*own, "BROW_FRAME_SIZE");
    MODULE_ASSERT(arg_size > 0);
    UINT width = 0;
    const std::vector<UINT*> rows = NPCF_MANAGER::get_uint_arg_list(own->get_arg(NPCF_ARGUMENT_BROW_FRAME_SIZE), width);
    const DWORD frames_per_row = rows.empty() || width == 0 ? 0 : rows[0][0];
    MODULE_ASSERT(frames_per_row > 0);
    const FRAME_INFO* info = block->frame_info();
    const DWORD mode = info != nullptr ? info->mode : 0;
    const DWORD frames = block->get_number_of_frames();
    // An engine is attached only to a block that has none yet and whose frames fill whole rows: at
    // 48 frames per row, 96 frames qualify and 100 do not. Frames made from a second image count
    // too.
    if ((param.flags_2d & 1u) != 0 && mode != 1 && frames > 0 && !excluded && frames % frames_per_row == 0 &&
        block->get_2d_engine() == nullptr)
        block->set_2d_engine(new FBGEN_VL_2D_ENGINE(block, true));
    return result;
}

bool FBGEN_VL_CRAM_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD first, DWORD last)
{
    MODULE_ASSERT(block != nullptr);
    const BYTE* data = checked_user_data(block);
    // Without data the range is not looked at. With data, the frames are appended to those already
    // in the block; clearing them is up to the caller, as process does.
    if (data == nullptr) return true;
    if (last >= m_frame_count) return false;
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != nullptr);
    const FBGEN_MGR_PARAM& param = *gen->get_mgr_param();

    RUN run;
    run.lsm = param.no_packet_headers == 0;
    const FRAME_INFO* info = block->frame_info();
    const DWORD mode = info != nullptr ? info->mode : 0;
    run.s4 = mode != 1 && param.s4_mode != 0;
    if (run.s4 && run.lsm) MODULE_INTERNAL_ERROR("S4 and LSM mode not supported");

    // s4_4bit decides only when s4_mode is not 1, 2 or 3. The result matters for plain and LSM
    // frames as well, since it also picks which of the two bit maps they use.
    m_four_bit = param.s4_4bit;
    if (param.s4_mode == 1) m_four_bit = m_default_four_bit;
    if (param.s4_mode == 2) m_four_bit = false;
    if (param.s4_mode == 3) m_four_bit = true;
    block->set_advanced_s4(m_four_bit);
    m_rbf_to_sof_map = m_four_bit ? m_member.rbf_to_sof_map_rev32 : m_member.rbf_to_sof_map;
    MODULE_ASSERT(m_rbf_to_sof_map);

    const DWORD dr0_bits = m_dr0_bits;
    const DWORD dr1_bits = m_dr1_bits;
    MODULE_ASSERT(dr0_bits != 0 && dr1_bits != 0);
    // Bytes of both registers side by side, rounded up once for the pair and not per register.
    const std::uint64_t d = (std::uint64_t(dr0_bits) + dr1_bits + 7) / 8;
    run.header_size = m_cnoc_size + m_cnt_size;
    if (run.lsm) {
        m_core_size = fbgen_vl_frame_length(d + 2 * std::uint64_t(run.header_size), "A VL CRAM frame");
        run.data_offset = run.header_size;
        // With 16 header bytes and a 64-bit DR0, DR0 fills bytes 16 to 23, the second header pair
        // bytes 24 to 39, and DR1 starts at byte 40.
        run.dr1_shift = run.header_size;
    } else if (run.s4 && !m_four_bit) {
        // Every two image bits become a four-bit code, so the frame takes twice the register
        // bytes.
        m_core_size = fbgen_vl_frame_length(2 * d, "A VL CRAM frame");
    } else if (run.s4) {
        MODULE_ASSERT(m_member.s4_4bit_mask_count > 0 && m_member.s4_4bit_mask != nullptr);
        // Each mask word yields four frame bits, hence count / 2 bytes. The assertion asks for a
        // multiple of 16 words, so the frame is made of whole 64-bit units: 32 words give 16
        // bytes.
        MODULE_ASSERT(((m_member.s4_4bit_mask_count * 4) % 64) == 0);
        m_core_size = m_member.s4_4bit_mask_count / 2;
    } else {
        m_core_size = fbgen_vl_frame_length(d, "A VL CRAM frame");
        MODULE_ASSERT((m_core_size % 4) == 0);
        // The pad moves DR1 to a 64-bit boundary: a 96-bit DR0 fills bytes 0 to 11, bytes 12 to 15
        // stay 0 and DR1 starts at byte 16. A 128-bit DR0 needs no pad.
        if ((dr0_bits & 0x20u) != 0) {
            m_core_size = fbgen_vl_frame_length(std::uint64_t(m_core_size) + 4, "A VL CRAM frame");
            run.dr1_shift = 4;
        }
    }
    if (run.lsm) {
        FBGEN_MBLOCK* mblock = gen->mblock();
        MODULE_ASSERT(mblock != nullptr);
        run.x = mblock->x();
        run.y = mblock->y();
    }
    check_maps(run);

    // A second image, when given, makes a second frame after each frame.
    const BYTE* second = block->get_user_second_data(FBGEN_BLOCK_DATA_CRAM);
    for (DWORD b = first; b <= last; ++b) {
        // Bitstream order and image order differ, so b is mapped to its image frame, and the
        // opposite map must lead back to b. A position that fails this round trip has no valid
        // image frame behind it.
        const DWORD pos = m_member.bs_frame_to_sof_frame_map[b];
        if (pos >= m_member.image_frame_count || m_member.sof_frame_to_bs_frame_map[pos] != b)
            MODULE_INTERNAL_ERROR("Invalid frame range");
        const std::vector<S4_SII_BIT*>* s2_bit_list = nullptr;
        // If one of these conditions fails, s2_bit_list stays null and fill_s4 keeps its unrefined
        // codes. A position past the end of the list is therefore no error, whereas an entry that
        // is null there is.
        if (run.s4 && !param.skip_s2_lists && m_member.dra_s4_info[pos] != 0 && m_member.s2_list != nullptr &&
            pos < m_member.s2_list_count && pos < m_member.s2_list->size()) {
            S4_SII* entry = (*m_member.s2_list)[pos];
            std::vector<std::vector<S4_SII_BIT*>*>* s2_bits_list = entry != nullptr ? entry->get_data_list() : nullptr;
            MODULE_ASSERT(s2_bits_list != nullptr);
            // Only the first list of the entry is used.
            s2_bit_list = s2_bits_list->front();
            MODULE_ASSERT(s2_bit_list != nullptr);
        }
        std::unique_ptr<FBGEN_FRAME> frame(build_frame(run, data, pos, s2_bit_list));
        block->add_frame(frame.release());
        if (second != nullptr) {
            // Same position and same S2 list, but bits taken from the second image; its frame
            // directly follows the one from the first image.
            std::unique_ptr<FBGEN_FRAME> again(build_frame(run, second, pos, s2_bit_list));
            block->add_frame(again.release());
        }
        if (b == last) break;
    }
    return true;
}

// Every entry a run reads lies inside the image frame; checked before any
// frame is built.
void FBGEN_VL_CRAM_FRAME_MGR::check_maps(const RUN& run) const
{
    const DWORD bits = m_member.image_frame_bits;
    const char* map_name = m_four_bit ? "RBF_TO_SOF_MAP_REV32" : "RBF_TO_SOF_MAP";
    const DWORD map_size = m_member.bs_frame_bits;
    if (!run.s4) {
        // Plain and LSM frames may carry the dummy marker, which fill_plain skips. The S4 branches
        // below do not make that exception, since a code always needs its source bits.
        fbgen_cram_check_map(map_name, m_rbf_to_sof_map, std::min(bits, map_size), bits, {RBF_TO_SOF_SKIP_CONV_DUMMY});
        return;
    }
    if (!m_four_bit) {
        for (DWORD g = 0; g < bits / 2; ++g) {
            if (2 * g >= map_size)
                MODULE_INTERNAL_ERROR_F("%s has %d entries; two-bit entry %d reads entry %d", map_name, map_size, g,
                                        2 * g);
            const DWORD s = m_rbf_to_sof_map[2 * g];
            // The first comparison looks redundant but catches s = 0xFFFFFFFF, for which s + 1
            // wraps to 0 and would pass the second.
            if (s >= bits || s + 1 >= bits)
                MODULE_INTERNAL_ERROR_F("%s[%d] = %d: a two-bit pair is not inside the %d bits of an image frame",
                                        map_name, 2 * g, s, bits);
        }
    } else {
        for (DWORD g = 0; g < m_member.s4_4bit_mask_count; ++g) {
            const DWORD src_bit = m_member.s4_4bit_mask[g];
            if (src_bit == k_mask_none) continue;
            if ((src_bit & k_mask_top) == 0) {
                // The word names the highest of four bits read downwards, so anything below 3
                // would reach under bit 0 of the image frame.
                if (src_bit < 3 || src_bit >= bits)
                    MODULE_INTERNAL_ERROR_F("S4_4BIT_MASK[%d] = %d: bits %d to %d are not inside the %d bits of an "
                                            "image frame",
                                            g, src_bit, std::int64_t(src_bit) - 3, src_bit, bits);
                continue;
            }
            // The low bit is required to be 1 so that the exclusive or clears it: 0x80000007 gives
            // s = 6, the pair of bits 6 and 7. fill_s4 decodes the word the same way.
            MODULE_ASSERT((src_bit & 0x1) != 0);
            const DWORD s = (src_bit & ~k_mask_top) ^ 1u;
            if (s >= bits || s + 1 >= bits)
                MODULE_INTERNAL_ERROR_F("S4_4BIT_MASK[%d] = 0x%08X: a two-bit pair is not inside the %d bits of an "
                                        "image frame",
                                        g, src_bit, bits);
        }
    }
    // The S2 lists are picked by the frame's DRA_S4_INFO byte.
    if (m_member.dra_s4_info == nullptr)
        MODULE_INTERNAL_ERROR("S4 frames need DRA_S4_INFO with one byte per image frame");
    const DWORD algo = m_member.algo;
    if (!(algo == FBGEN_CRAM_BC_FLOW || (algo >= 3 && algo <= 7)))
        MODULE_INTERNAL_ERROR_F("S4 frames need DRA_S4_INFO with one byte per image frame; CRAM_ALGO %d gives one "
                                "bit per frame",
                                algo);
}

FBGEN_FRAME* FBGEN_VL_CRAM_FRAME_MGR::build_frame(const RUN& run, const BYTE* data, DWORD pos,
                                                  const std::vector<S4_SII_BIT*>* s2) const
{
    std::unique_ptr<FBGEN_FRAME> frame(new FBGEN_FRAME());
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, m_core_size, true));
    // The fill methods only set bits and never clear them, so these bytes must start as zeros.
    BYTE* bytes = fbgen_vl_frame_bytes(frame.get());
    if (run.s4)
        fill_s4(run, data, pos, s2, bytes);
    else
        fill_plain(run, data, pos, bytes);
    if (run.lsm) {
        // Register lengths in 32-bit words. The CNT headers carry these alone, while the CNOC
        // length adds the words of both headers.
        const DWORD w0 = (m_dr0_bits + 31) / 32;
        const DWORD w1 = (m_dr1_bits + 31) / 32;
        const std::uint64_t dr1_at = std::uint64_t(run.header_size) + 4ull * w0;
        MODULE_ASSERT(dr1_at + run.header_size <= m_core_size);
        // The headers go into the bytes that fill_plain left free by way of data_offset and
        // dr1_shift, so a change to either must be matched here.
        fbgen_write_cnoc_header(m_cnoc_blk, 0, run.header_size / 4 + w0, 0, run.x, run.y, bytes);
        fbgen_write_cnt_header(m_cnt_blk, k_dr0_write_op, w0, 0, k_dr0_offset, 0, bytes + m_cnoc_size);
        fbgen_write_cnoc_header(m_cnoc_blk, 0, run.header_size / 4 + w1, 0, run.x, run.y, bytes + dr1_at);
        fbgen_write_cnt_header(m_cnt_blk, k_dr1_write_op, w1, 0, k_dr1_offset, 0, bytes + dr1_at + m_cnoc_size);
    }
    return frame.release();
}

void FBGEN_VL_CRAM_FRAME_MGR::put_frame_bit(BYTE* frame, std::uint64_t index) const
{
    // The last guard against writing past the segment: check_maps vets source positions, not the
    // frame index. Bits go in low bit first, so index 10 is mask 0x04 of byte 1.
    const std::uint64_t max = 8ull * m_core_size;
    if (index >= max) MODULE_INTERNAL_ERROR_F("Write to out-of-range index %d (max %d)", index, max);
    frame[index / 8] |= static_cast<BYTE>(1u << (index % 8));
}

void FBGEN_VL_CRAM_FRAME_MGR::fill_plain(const RUN& run, const BYTE* data, DWORD pos, BYTE* frame) const
{
    const DWORD bits = m_member.image_frame_bits;
    const std::uint64_t base = std::uint64_t(pos) * bits;
    const DWORD count = std::min(bits, m_member.bs_frame_bits);
    const std::uint64_t start = 8ull * run.data_offset;
    for (DWORD i = 0; i < count; ++i) {
        const DWORD s = m_rbf_to_sof_map[i];
        if (s == RBF_TO_SOF_SKIP_CONV_DUMMY || !get_bit(data, base + s)) continue;
        // The map runs over DR0 and DR1 as one sequence; bits from m_dr0_bits onwards belong to
        // DR1 and skip the headers or pad between the registers.
        put_frame_bit(frame, start + i + (i >= m_dr0_bits ? 8ull * run.dr1_shift : 0));
    }
}

void FBGEN_VL_CRAM_FRAME_MGR::fill_s4(const RUN& run, const BYTE* data, DWORD pos, const std::vector<S4_SII_BIT*>* s2,
                                      BYTE* frame) const
{
    const DWORD bits = m_member.image_frame_bits;
    const std::uint64_t base = std::uint64_t(pos) * bits;
    const DWORD entries = m_four_bit ? m_member.s4_4bit_mask_count : bits / 2;
    const std::uint64_t start = 8ull * run.data_offset;
    auto two_bit = [&](DWORD s) {
        // Bit s lands in code bit 2 and bit s + 1 in code bit 3, giving 0, 4, 8 or 12. Only 4 and
        // 8, where exactly one bit of the pair is set, are open to refinement by the S2 list.
        const DWORD t = DWORD(get_bit(data, base + s)) | DWORD(get_bit(data, base + s + 1)) << 1;
        BYTE code = static_cast<BYTE>(t << 2);
        if (s2 != nullptr && (code == 4 || code == 8)) code = refine_s2(data, code, s, *s2);
        return code;
    };
    for (DWORD g = 0; g < entries; ++g) {
        BYTE code = 0;
        if (!m_four_bit) {
            code = two_bit(m_rbf_to_sof_map[2 * g]);
        } else {
            const DWORD w = m_member.s4_4bit_mask[g];
            if (w == k_mask_none) {
                code = 0;
            } else if ((w & k_mask_top) == 0) {
                const std::uint64_t s = base + w;
                // The four bits are taken in descending order: for w = 7, image bits 7, 6, 5 and 4
                // become code bits 0, 1, 2 and 3.
                for (DWORD j = 0; j < 4; ++j)
                    if (get_bit(data, s - j)) code |= static_cast<BYTE>(1u << j);
            } else {
                code = two_bit((w & ~k_mask_top) ^ 1u);
            }
        }
        // Entry g owns frame bits 4g to 4g + 3, so code 8 in entry 3 sets frame bit 15.
        for (DWORD j = 0; j < 4; ++j)
            if ((code >> j) & 1u) put_frame_bit(frame, start + 4ull * g + j);
    }
}

BYTE FBGEN_VL_CRAM_FRAME_MGR::refine_s2(const BYTE* data, BYTE code, DWORD s,
                                        const std::vector<S4_SII_BIT*>& s2) const
{
    // The target is the one bit of the pair that is set: s + 1 for code 8, s for code 4.
    const std::uint64_t target = code == 8 ? std::uint64_t(s) + 1 : s;
    for (S4_SII_BIT* bit : s2) {
        if (bit == nullptr) continue;
        UINT index = 0;
        std::vector<S4_SI*>* list = bit->get_data(index);
        // The list has to ascend by bit index: smaller indexes are passed over and the first
        // larger one ends the search with the code unchanged.
        if (index < target) continue;
        if (index > target || list == nullptr) return code;
        for (const S4_SI* si : *list) {
            if (si == nullptr) continue;
            UINT row = 0;
            UINT column = 0;
            bool select = false;
            const BYTE result = si->get_data(row, column, select);
            // Row and column address the whole image, not just the frame being built, so they are
            // checked before the read.
            if (row >= m_member.image_frame_count || column >= m_member.image_frame_bits)
                MODULE_INTERNAL_ERROR_F("S2 list entry of bit %d reads image frame %d bit %d, outside the %d frames "
                                        "of %d bits",
                                        index, row, column, m_member.image_frame_count, m_member.image_frame_bits);
            // The first listed image bit that is set decides the new code, so list order matters.
            // Bit 0 is always set, bit 1 follows select, and bits 2 and 3 take the low two bits of
            // result: select true with result 2 gives 3 + 8 = 11.
            if (get_bit(data, std::uint64_t(row) * m_member.image_frame_bits + column))
                return static_cast<BYTE>((1u << (select ? 1 : 0)) | 1u | ((result & 3u) << 2));
        }
        return code;
    }
    return code;
}

// ---- golden image and 2D ------------------------------------------------------------

void FBGEN_VL_CRAM_FRAME_MGR::dump_expected_data(const std::string& path)
{
    MODULE_ASSERT(!path.empty());
    FBGEN_DBLOCK* parent_block = m_block;
    MODULE_ASSERT(parent_block != nullptr);
    FBGEN_BLOCK_CONFIG* config = parent_block->block_config();
    MODULE_ASSERT(config != nullptr);
    const DWORD dr_size = config->get_param_size(NPCF_PARAMETER_CRAM_BIT_COUNT) > 0
                              ? config->get_param_value(NPCF_PARAMETER_CRAM_BIT_COUNT, 0)
                              : 0;
    MODULE_ASSERT(dr_size > 0);
    FBGEN_GEN* gen = parent_block->get_gen();
    MODULE_ASSERT(gen != nullptr);
    const DWORD size = parent_block->get_user_data_size(FBGEN_BLOCK_DATA_CRAM);
    const BYTE* data = parent_block->get_user_data(FBGEN_BLOCK_DATA_CRAM);
    if (size == 0 || data == nullptr) return;
    const bool reverse = gen->get_mgr_param()->reverse_bit_swap;
    // The user data size is in bits, so it is rounded up to bytes for the bounds check. The swaps
    // run on a copy of each row and leave the user data as it is.
    fbgen_vl_dump_rows(path, data, (std::uint64_t(size) + 7) / 8, m_rows, m_cols,
                       [this, reverse](BYTE* row) { apply_bit_swaps(row, m_bit_swaps, reverse); });
}

void FBGEN_VL_CRAM_FRAME_MGR::register_2d_engine(FBGEN_DBLOCK* block) { fbgen_vl_register_2d_engine(block); }

void fbgen_vl_register_2d_engine(FBGEN_DBLOCK* block)
{
    // The path runs from the block's generator over its sector to the embedded block's generator.
    // A missing link before that last generator ends the call quietly.
    if (block == nullptr || block->get_2d_engine() == nullptr) return;
    FBGEN_GEN* gen = block->get_gen();
    if (gen == nullptr || gen->mblock() == nullptr) return;
    FBGEN_EBLOCK* eblock = gen->mblock()->eblock();
    if (eblock == nullptr) return;
    FBGEN_GEN* egen = eblock->get_gen();
    MODULE_ASSERT(egen != nullptr);
    egen->register_2d_engine(block->get_2d_engine());
}

void fbgen_vl_dump_rows(const std::string& path, const BYTE* data, std::uint64_t data_bytes, DWORD rows, DWORD cols,
                        const std::function<void(BYTE*)>& edit)
{
    const DWORD row_bytes = (cols + 7) / 8;
    // Checked before the output file is touched. The product is 64-bit so that a large image
    // cannot wrap round to a small size.
    if (std::uint64_t(rows) * row_bytes > data_bytes)
        MODULE_INTERNAL_ERROR_F("The golden image's %d rows of %d bytes reach past the %d bytes of user data", rows,
                                row_bytes, data_bytes);
    // A failure leaves the previous file and is reported with its reason.
    fbgen_write_text_file(path, "golden image", [&](std::tolvane_ofstream& out) {
        std::vector<BYTE> row(row_bytes);
        std::vector<BYTE> reversed(row_bytes);
        // Writing stops at the first stream failure.
        for (DWORD r = 0; r < rows && out; ++r) {
            std::copy(data + std::uint64_t(r) * row_bytes, data + (std::uint64_t(r) + 1) * row_bytes, row.begin());
            if (edit) edit(row.data());
            std::fill(reversed.begin(), reversed.end(), BYTE(0));
            fbgen_copy_bits_reversed(row.data(), 0, reversed.data(), 0, 8 * row_bytes, true);
            fbgen_dump_bytes(out, FBGEN_OUTPUT_BITS, reversed.data(), row_bytes, "");
        }
    });
}

FBGEN_INPUT_FAULT FBGEN_VL_CRAM_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    // Uses the same size rule as checked_user_data, but returns the fault to the caller. It needs
    // the rows and columns that init has read.
    return fbgen_check_exact_bits(block, FBGEN_BLOCK_DATA_CRAM, std::uint64_t(m_rows) * m_cols,
                                  std::to_string(m_rows) + " rows of " + std::to_string(m_cols) + " bits");
}
