/*
 * Turns sector data from the programming database into parameter frames, choosing the output by
 * the run's stream_mode. init() has to run first, after set_block(): it sets the header size, the
 * block size and the x bounds that the later steps read. process() empties the block and passes to
 * partial_process(), which branches to the full LSM blocks, to zero placeholder frames or to
 * nothing. For an LSM block, values are read from the grid and the sector's own generator, checked
 * against their field widths, packed little-endian behind the header space and inserted at a
 * position that depends on the sector's x.
 */
#include "framewright/framemgr/fbgen_vl_ssm_params_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "noticeboard/noticeboard.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// The byte offsets of the LSM parameter block.
enum : DWORD {
    LSM_RET_PATH_SEL = 0,
    LSM_CNTR_SEL0 = 4,
    LSM_CNTR_SEL1 = 8,
    LSM_TIMER_TYPE = 12,
    LSM_DR_WIDTHS = 16,
    LSM_ERAM_COLUMNS = 20,
    LSM_CHAIN_LENGTHS = 24,
    LSM_CLK_NETWORK = 28,
    LSM_MLAB_OFFSETS = 32,
    LSM_CLK_MASKS = 72,
};
// Twenty u16 offsets fill the 40 bytes before the masks.
static_assert((LSM_CLK_MASKS - LSM_MLAB_OFFSETS) / FBGEN_VL_SSM_PARAMS_MGR::k_mlab_offset_limit ==
              sizeof(std::int16_t));
// The masks close the block without a gap: 72 + 32 = 104. Changing an offset or a table size means
// changing k_lsm_param_size with it, or this stops the build.
static_assert(LSM_CLK_MASKS + FBGEN_VL_SSM_PARAMS_MGR::k_clk_mask_bytes == FBGEN_VL_SSM_PARAMS_MGR::k_lsm_param_size);

// A value packed into a field of `bits` bits of the block: a value that
// does not fit would spill into the neighbouring field, so it stops.
DWORD fit(DWORD value, DWORD bits, const char* what, DWORD sector)
{
    // The width test comes first because shifting a 32-bit value by 32 is undefined in C++. For an
    // 8-bit field 255 passes (255 >> 8 is 0), while 256 leaves 1 and stops the run.
    if (bits < 32 && value >> bits != 0)
        MODULE_INTERNAL_ERROR_F("LSM parameter block of sector %d: %s = %d does not fit in %d bits", sector, what,
                                value, bits);
    return value;
}

// The text goes through "%s" so that a percent sign in it is not read as a format directive.
void debug_line(const std::string& text) { msg_local_vdebug(FW_MODULE_TAG, 2, "%s", text.c_str()); }

// The two factors of the timer deltas.
struct TIMER_FACTORS {
    float m1;
    float m2;
};

// The timer delta of a sector at distance `distance` when the farthest is
// at `largest`: ceil(D x m / 10^6) + 3 - round(d x m / 10^6), in single
// precision.
DWORD timer_delta(DWORD largest, DWORD distance, float factor)
{
    // With largest 20000 and factor 200 the top is ceil(4.0) + 3 = 7. A sector at distance 5000
    // then gets 7 - 1 = 6 and the farthest one 7 - 4 = 3. As ceil(D) is no less than the rounded
    // value of a nearer distance, the result stays at 3 or more and the cast to an unsigned type
    // cannot meet a negative number, provided distance does not exceed largest.
    const float top = std::ceil(static_cast<float>(largest) * factor / 1000000.0f) + 3.0f;
    const float own = std::round(static_cast<float>(distance) * factor / 1000000.0f);
    return static_cast<DWORD>(top - own);
}

}  // namespace

// Needs the block from set_block(). The steps run from the header blocks to the device test to the
// x bounds, and a refused device returns before the parameter size is set. That size then stays 0,
// which is how lsm_param_blocks() recognises a manager it must not use.
bool FBGEN_VL_SSM_PARAMS_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != NULL);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != NULL);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    m_cnoc_blk = gen->get_block("CNOC_HEADER", false);
    m_cnt_blk = gen->get_block("CNT_HEADER", false);
    MODULE_ASSERT(m_cnt_blk != NULL && m_cnoc_blk != NULL);
    m_cnoc_header_size = m_cnoc_blk->get_block_size();
    m_cnt_header_size = m_cnt_blk->get_block_size();
    // new_frame() adds this sum to the payload and lsm_param_blocks() skips the same sum before
    // writing, so both have to use this one value.
    m_header_size = m_cnoc_header_size + m_cnt_header_size;

    // The block lives in the top generator: its own device type (not the
    // device value the host passes) is the device's.
    NPCF_INFO* device_pcf = gen->get_device_pcf_info();
    MODULE_ASSERT(device_pcf != NULL);
    const NPCF_DEVICE_INFO* device_info = device_pcf->get_device_info();
    MODULE_ASSERT(device_info != NULL);
    const UINT device_type = device_info->get_device_type();
    if (!fbgen_vl_ssm_params_device_supported(device_type)) {
        // Refused while the data loads, not half-way through processing.
        MODULE_REPORT_INTERNAL_ERROR(
            safe_sprintf("SSM parameter block of device type %d is not supported (92-byte layout without "
                         "register-scan prefix)",
                         device_type)
                .c_str());
        return false;
    }
    // Set after the device test on purpose: a non-zero size marks a manager whose device was
    // accepted.
    m_lsm_blk_param_size = k_lsm_param_size;

    // The second member of the frame information (the first of its six
    // values) selects the sectors by their CNOC x.
    const FRAME_INFO* info = block->frame_info();
    const DWORD selector = info != nullptr ? info->data_words : 0;
    // The two selector values split the grid at x = 32: 1 lowers the upper bound and 2 raises the
    // lower one. With another selector, or without frame information, both bounds keep their
    // starting values of 0 and 0xFFFF.
    if (selector == 1) m_x_upper_bound = 32;
    if (selector == 2) m_x_lower_bound = 32;
    return true;
}

void FBGEN_VL_SSM_PARAMS_MGR::check_lsm_param_size() const
{
    if (m_lsm_blk_param_size != k_lsm_param_size)
        MODULE_INTERNAL_ERROR_F("Mismatch in lsm param size: m_lsm_blk_param_size (%d bytes) != fw_lsm_param_size (%d "
                                "bytes)",
                                m_lsm_blk_param_size, k_lsm_param_size);
}

// A size of 0 passes here, since the firmware types without LSM blocks do not need it;
// lsm_param_blocks() repeats the check without that exception. Clearing the old frames is done
// here and not in partial_process(), which adds to whatever the block already holds.
bool FBGEN_VL_SSM_PARAMS_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != NULL);
    if (m_lsm_blk_param_size != 0) check_lsm_param_size();
    block->clear_frames();
    return partial_process(block, config, 0, 0);
}

bool FBGEN_VL_SSM_PARAMS_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD, DWORD)
{
    FBGEN_GEN* gen = block != nullptr ? block->get_gen() : nullptr;
    MODULE_ASSERT(gen != NULL);
    const std::int32_t fw_type = gen->get_mgr_param()->stream_mode;
    // The range is tested on the plain integer before the cast to the enumeration, so a negative
    // or too large stream_mode stops instead of falling into the default case, which reports
    // success with no frames.
    if (!(fw_type >= 0 && fw_type < FBGEN_VL_FW_TYPE_MAX))
        MODULE_INTERNAL_ERROR("fw_type >= 0 && fw_type < FBGEN_VL_FW_TYPE_MAX");
    switch (static_cast<FBGEN_VL_FW_TYPE>(fw_type)) {
    case FBGEN_VL_MAIN_FW:
        return lsm_param_blocks(*block, *gen);
    case FBGEN_VL_IO_FW:
        return placeholder_frames(*block, *gen, "IO_ARRAY", 16, true);
    case FBGEN_VL_UIB_FW:
        return placeholder_frames(*block, *gen, "UIB_ARRAY", 4, false);
    default:
        return true;
    }
}

// The parameter is a negative switch: 0 means that header space is present.
bool FBGEN_VL_SSM_PARAMS_MGR::header_mode(FBGEN_GEN& gen) const { return gen.get_mgr_param()->no_packet_headers == 0; }

// The caller owns the returned frame until it hands it to a block. In header mode the payload
// starts m_header_size bytes into the segment, so writers have to add that offset themselves.
FBGEN_FRAME* FBGEN_VL_SSM_PARAMS_MGR::new_frame(FBGEN_GEN& gen, DWORD payload) const
{
    const DWORD size = payload + (header_mode(gen) ? m_header_size : 0);
    auto* frame = new FBGEN_FRAME();
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, size, true));
    return frame;
}

// Frames are added row by row: a grid of 3 columns and 2 rows gives 6 frames, with column 2 of row
// 0 directly before column 0 of row 1.
bool FBGEN_VL_SSM_PARAMS_MGR::placeholder_frames(FBGEN_DBLOCK& block, FBGEN_GEN& gen, const char* grid,
                                                 DWORD payload, bool first_word_one)
{
    FBGEN_IBLOCK* blk = gen.get_block(grid, false);
    MODULE_ASSERT(blk != NULL);
    const DWORD xSectors = blk->get_param_value("ARRAY_COUNT", DWORD(0));
    const DWORD ySectors = blk->get_param_value("ARRAY_COUNT", DWORD(1));
    MODULE_ASSERT(xSectors > 0 && ySectors > 0);
    const bool headers = header_mode(gen);
    for (DWORD r = 0; r < ySectors; ++r) {
        for (DWORD c = 0; c < xSectors; ++c) {
            FBGEN_FRAME* frame = new_frame(gen, payload);
            // The word 1 goes to offset 0 of the very first frame. With headers that offset lies
            // in the header space, not in the payload, so the mark is written just in the mode
            // without headers.
            if (first_word_one && !headers && r == 0 && c == 0) frame->write_segment_u32(FBGEN_SEGMENT_DATA, 1, 0);
            block.add_frame(frame);
        }
    }
    return true;
}

// Works in two passes: a forward search finds the row at which the chain of the given length ends,
// then a backward walk encodes rows from there until the length is covered or the mask bytes run
// out. So masks[0] belongs to the end segment. Bytes that are not reached are left as the caller
// set them, which is zero for a new frame.
void FBGEN_VL_SSM_PARAMS_MGR::encode_clock_masks(FBGEN_IBLOCK& bbus, DWORD length, BYTE* masks)
{
    const DWORD arg_width = bbus.get_arg_width("CLK_NTW_SEGMENTS");
    MODULE_ASSERT(arg_width > 0);
    // The argument is a flat table, so its size divided by the row width gives the number of rows,
    // the limit for k below.
    const DWORD arg_size = bbus.get_arg_size("CLK_NTW_SEGMENTS") / arg_width;
    MODULE_ASSERT(arg_size > 0);
    const DWORD num_variants = bbus.get_param_size("CLK_NTW_VARIANTS");
    MODULE_ASSERT(num_variants > 0);

    // The end segment: the running sum of the segments, restarted at each
    // variant's end, reaches the length.
    DWORD variant = 0;
    DWORD variant_size = bbus.get_param_value("CLK_NTW_VARIANTS", DWORD(0));
    DWORD sum = 0;
    DWORD k = 0;
    for (;;) {
        sum += bbus.get_arg_value("CLK_NTW_SEGMENTS", k, 0);
        // Compared before the restart below, so that a length equal to a whole variant is found.
        // With variants 100 and 64 and segments 40, 60, 64, length 100 matches at row 1. For
        // length 64 the sum reaches 100 at row 1, restarts at 0 for the second variant and matches
        // at row 2.
        if (sum == length) break;
        if (sum >= variant_size) {
            sum = 0;
            if (variant + 1 < num_variants) variant_size = bbus.get_param_value("CLK_NTW_VARIANTS", ++variant);
        }
        // Running out of rows means that no variant has a run of this length, and the run stops
        // before a mask is written.
        if (++k == arg_size) MODULE_INTERNAL_ERROR_F("Clock network size %d not found!", length);
    }
    if (length == 0) return;

    // Backwards from the end segment: a length below 32 or a multiple of
    // 32 in one byte, others in two (the second holding the low bits).
    DWORD written = 0;
    DWORD covered = 0;
    // The index is signed and 64 bits wide because it counts down past row 0; an unsigned one
    // would wrap and the seg >= 0 test would not end the loop.
    for (std::int64_t seg = k; seg >= 0 && written < k_clk_mask_bytes && covered < length; --seg) {
        const DWORD row = static_cast<DWORD>(seg);
        const DWORD L = bbus.get_arg_value("CLK_NTW_SEGMENTS", row, 0);
        const DWORD t = bbus.get_arg_value("CLK_NTW_SEGMENTS", row, 2);
        // The low two bits of the type land in bits 6 and 7, leaving six bits of the byte for the
        // length.
        const BYTE u = static_cast<BYTE>((t << 6) & 0xFF);
        const bool one_byte = L < 32 || L % 32 == 0;
        // With 31 bytes written, a two-byte segment is passed over whole rather than cut in half.
        // The walk goes on, so a shorter encoding further back can still take the last byte.
        if (!one_byte && written > k_clk_mask_bytes - 2) {
            // no room for two bytes: the segment still counts
        } else if (L >= 1024) {
            // L / 32 has five bits in the first byte
            MODULE_INTERNAL_ERROR_F("Clock network segment %d of length %d does not fit its mask encoding", row, L);
        } else if (one_byte) {
            // Bit 5 tells the two forms apart: clear, the low bits are the length itself; set,
            // they count units of 32. For type 1, length 20 becomes 0x54 and length 64 becomes
            // 0x40 | 0x20 | 2 = 0x62.
            masks[written++] = static_cast<BYTE>(u | (L >= 32 ? 0x20 | L >> 5 : L));
        } else if (L < 256) {
            // Below 256 the length fits the second byte whole, and the first carries the type with
            // empty length bits. Type 1 and length 100 give 0x40, 0x64.
            masks[written++] = u;
            masks[written++] = static_cast<BYTE>(L);
        } else {
            // From 256 on the length is split into units of 32 and a rest, with the type in both
            // bytes. Type 1 and length 300 = 9 x 32 + 12 give 0x69, 0x4C.
            masks[written++] = static_cast<BYTE>(u | 0x20 | L >> 5);
            masks[written++] = static_cast<BYTE>(u | (L & 0x1F));
        }
        covered += L;
    }
}

// Takes the greatest distance of the grid first, because the timer deltas of a sector depend on
// it, then fills and inserts one frame per kept sector in a single scan over rows and columns.
bool FBGEN_VL_SSM_PARAMS_MGR::lsm_param_blocks(FBGEN_DBLOCK& block, FBGEN_GEN& gen)
{
    NPCF_INFO* device_pcf = gen.get_device_pcf_info();
    MODULE_ASSERT(device_pcf != NULL);
    // Also a manager whose initialisation refused the device (or never
    // ran) stops here instead of writing a block it has no room for.
    check_lsm_param_size();
    FBGEN_IBLOCK* blk = gen.get_block("SECTOR_ARRAY", false);
    MODULE_ASSERT(blk != NULL);
    const DWORD xSectors = blk->get_param_value("ARRAY_COUNT", DWORD(0));
    const DWORD ySectors = blk->get_param_value("ARRAY_COUNT", DWORD(1));
    MODULE_ASSERT(xSectors > 0 && ySectors > 0);
    const DWORD sector_count = xSectors * ySectors;

    DWORD largest = 0;
    // This scan ignores the x bounds, so a run over one half of the grid computes the same deltas
    // for a sector as a run over the whole grid.
    for (DWORD s = 0; s < sector_count; ++s) {
        const DWORD d = blk->get_arg_value("CNOC_ADDRESSES", s, 3);
        if (d > largest) largest = d;
    }
    debug_line("LSM Properties:\n");

    const FBGEN_MGR_PARAM& param = *gen.get_mgr_param();
    const TIMER_FACTORS factors = param.s4_4bit ? TIMER_FACTORS{200.0f, 250.0f} : TIMER_FACTORS{133.0f, 200.0f};
    const bool grouped = param.layout_variant == 1;
    const DWORD base = header_mode(gen) ? m_header_size : 0;
    DWORD flagged_total = 0;

    for (DWORD r = 0; r < ySectors; ++r) {
        DWORD flagged_in_row = 0;
        for (DWORD c = 0; c < xSectors; ++c) {
            // The index runs over all grid positions, skipped ones included, so a sector keeps its
            // number whatever the x bounds are. It is stored in 8 bits below, and a kept sector
            // with index 256 or more stops the run.
            const DWORD s = r * xSectors + c;
            const DWORD x = blk->get_arg_value("CNOC_ADDRESSES", s, 0);
            const DWORD y = blk->get_arg_value("CNOC_ADDRESSES", s, 1);
            // Sectors at (63, 63) and those outside the bounds get no frame at all, so the number
            // of frames can be smaller than the grid.
            if ((x == 63 && y == 63) || x < m_x_lower_bound || x >= m_x_upper_bound) continue;

            // Held by a smart pointer until the block has taken it, as many checks between here
            // and the insertion can end the run.
            std::unique_ptr<FBGEN_FRAME> frame(new_frame(gen, m_lsm_blk_param_size));
            BYTE* lsm = frame->get_segment(FBGEN_SEGMENT_DATA)->m_data + base;

            FBGEN_IMBLOCK* mBlk = gen.get_meta_block("SECTOR_ARRAY", c, r);
            MODULE_ASSERT(mBlk != NULL);
            FBGEN_IGEN* sgen = mBlk->generator();
            MODULE_ASSERT(sgen != NULL);

            FBGEN_IBLOCK* regscan_blk = sgen->get_block("REGSCAN", false);
            MODULE_ASSERT(regscan_blk != NULL);
            const DWORD ret_path_sel = regscan_blk->get_param_value("RET_PATH_SEL", DWORD(0));
            const DWORD cntr_sel0 = regscan_blk->get_param_value("CNTR_SEL", DWORD(0));
            const DWORD cntr_sel1 = regscan_blk->get_param_value("CNTR_SEL", DWORD(1));
            fbgen_put_le32(ret_path_sel, lsm + LSM_RET_PATH_SEL);
            fbgen_put_le32(cntr_sel0, lsm + LSM_CNTR_SEL0);
            fbgen_put_le32(cntr_sel1, lsm + LSM_CNTR_SEL1);

            const DWORD d = blk->get_arg_value("CNOC_ADDRESSES", s, 3);
            const DWORD delta1 = fit(timer_delta(largest, d, factors.m1), 8, "first timer delta", s);
            const DWORD delta2 = fit(timer_delta(largest, d, factors.m2), 8, "second timer delta", s);
            const DWORD sector_type = fit(blk->get_param_value("ARRAY_TYPE", s), 8, "ARRAY_TYPE", s);
            // Four byte fields share the word, which is why each was limited to 8 bits. Deltas 4
            // and 5, type 2 and sector 17 give 0x11020504.
            const DWORD timer_word = delta1 | delta2 << 8 | sector_type << 16 | fit(s, 8, "sector index", s) << 24;
            fbgen_put_le32(timer_word, lsm + LSM_TIMER_TYPE);
            const bool placed_late = param.layout_variant == 0 && x > 31;

            FBGEN_IBLOCK* cram_blk = sgen->get_block("CRAM", false);
            MODULE_ASSERT(cram_blk != NULL);
            // The widths are divided before they are checked, so the 16-bit limit applies to the
            // number of words. The division drops a remainder: 100 bits count as 3 words.
            const DWORD dr0_words = fit(cram_blk->get_param_value("DRAS", DWORD(0)) / 32, 16, "dr0_width_words", s);
            const DWORD dr1_words = fit(cram_blk->get_param_value("DRAS", DWORD(1)) / 32, 16, "dr1_width_words", s);
            fbgen_put_le32(dr0_words | dr1_words << 16, lsm + LSM_DR_WIDTHS);

            FBGEN_IBLOCK* eramblk = sgen->get_block("ERAM", false);
            MODULE_ASSERT(eramblk != NULL);
            const DWORD eram_bits_per_col = eramblk->get_param_value("ERAM_COLS_PER_BLOCK", DWORD(0));
            // The value is a divisor in the next two steps, so a zero has to stop here.
            MODULE_ASSERT(eram_bits_per_col > 0);
            const DWORD dr0_columns =
                fit(eramblk->get_param_value("DRAS_ERAM", DWORD(0)) / eram_bits_per_col, 16, "dr0_eram_columns", s);
            const DWORD dr1_columns =
                fit(eramblk->get_param_value("DRAS_ERAM", DWORD(1)) / eram_bits_per_col, 16, "dr1_eram_columns", s);
            fbgen_put_le32(dr0_columns | dr1_columns << 16, lsm + LSM_ERAM_COLUMNS);

            const DWORD clk_len = fit(blk->get_arg_value("BBUS_CHAIN_SIZES", s, 0), 16, "clk_network_bb_len", s);
            const DWORD pwrup_len = fit(blk->get_arg_value("BBUS_CHAIN_SIZES", s, 1), 16, "cram_pwrup_bb_len", s);
            const DWORD bias_len = fit(blk->get_arg_value("BBUS_CHAIN_SIZES", s, 2), 16, "bias_gen_bb_len", s);
            fbgen_put_le32(pwrup_len | bias_len << 16, lsm + LSM_CHAIN_LENGTHS);

            // MLAB byte offsets: the running total of the IP sizes at each
            // IP of type 0.
            const DWORD arg_width = cram_blk->get_arg_width("IP_INFO");
            MODULE_ASSERT(arg_width > 0);
            const DWORD ip_count = cram_blk->get_arg_size("IP_INFO") / arg_width;
            MODULE_ASSERT(ip_count > 0);
            DWORD mlab_count = 0;
            std::string mlab_text;
            // In this layout the offset table keeps its zeros and the count written below is 0.
            if (grouped) {
                mlab_text = "not supported in TK, thus all zeros";
            } else {
                const bool with_sizes = cram_blk->get_arg_size("IP_SIZES") > 0;
                DWORD total = 0;
                // Stopping at 20 offsets keeps the table within its 40 bytes; a further entry
                // would run into the clock masks.
                for (DWORD k = 0; k < ip_count && mlab_count < k_mlab_offset_limit; ++k) {
                    const DWORD ip_type = cram_blk->get_arg_value("IP_INFO", k, 0);
                    if (ip_type == 0) {
                        // The total is stored before the IP's own size is added, so it is the
                        // start of the IP. With types 1, 0, 2, 0 and sizes 10, 4 and 6 for types
                        // 0, 1 and 2, the offsets are 4 and 4 + 10 + 6 = 20. Without an IP_SIZES
                        // table they are all 0.
                        const WORD offset = static_cast<WORD>(fit(total, 16, "MLAB byte offset", s));
                        fbgen_put_le16(offset, lsm + LSM_MLAB_OFFSETS + 2 * mlab_count++);
                        mlab_text += (mlab_text.empty() ? "" : " ") + std::to_string(offset);
                    }
                    if (with_sizes) total += cram_blk->get_arg_value("IP_SIZES", 0, ip_type);
                }
            }
            // Written after the loop because the upper half holds the count found there.
            fbgen_put_le32(clk_len | mlab_count << 16, lsm + LSM_CLK_NETWORK);

            FBGEN_IBLOCK* bbus_blk = sgen->get_block("BBUS", false);
            MODULE_ASSERT(bbus_blk != NULL);
            encode_clock_masks(*bbus_blk, clk_len, lsm + LSM_CLK_MASKS);

            std::string masks_text;
            // The text is read back from the frame, so the trace shows the bytes as they were
            // stored.
            for (DWORD i = 0; i < k_clk_mask_bytes; ++i)
                masks_text += safe_sprintf(i == 0 ? "%02x" : " %02x", DWORD(lsm[LSM_CLK_MASKS + i]));
            debug_line(safe_sprintf("x: %d, y: %d\n", x, y));
            debug_line(safe_sprintf("ret_path_sel = %d\n", ret_path_sel));
            debug_line(safe_sprintf("cntr_sel0 = %d\n", cntr_sel0));
            debug_line(safe_sprintf("cntr_sel1 = %d\n", cntr_sel1));
            debug_line(safe_sprintf("global_tmr_delta = %d\n", timer_word & 0xFFFF));
            debug_line(safe_sprintf("sector_type = 0x%x\n", sector_type));
            debug_line(safe_sprintf("dr0_width_words = %d\n", dr0_words));
            debug_line(safe_sprintf("dr1_width_words = %d\n", dr1_words));
            debug_line(safe_sprintf("dr0_eram_columns = %d\n", dr0_columns));
            debug_line(safe_sprintf("dr1_eram_columns = %d\n", dr1_columns));
            debug_line(safe_sprintf("cram_pwrup_bb_len = %d\n", pwrup_len));
            debug_line(safe_sprintf("bias_gen_bb_len = %d\n", bias_len));
            debug_line(safe_sprintf("clk_network_bb_len = %d\n", clk_len));
            debug_line(safe_sprintf("mlab_byte_offsets_len = %d\n", mlab_count));
            debug_line("mlab_byte_offsets[] = " + mlab_text + "\n");
            debug_line("clk_network_masks[] = " + masks_text + "\n");

            // Sectors with x <= 31 first, in scan order; each row's others
            // after them, in reverse column order.
            DWORD following = flagged_total;
            if (placed_late) {
                following = flagged_in_row++;
                ++flagged_total;
            }
            if (!block.insert_frame_at_end(frame.get(), following))
                MODULE_INTERNAL_ERROR("Unable to add sector parameter block");
            // The block holds the frame from here on, so the smart pointer must give it up without
            // deleting it.
            frame.release();
        }
    }
    return true;
}

// Reports a bad stream_mode or a missing grid as a fault of the input, where partial_process()
// would stop with an internal error. Without a generator there is nothing to check against, and no
// fault is returned.
FBGEN_INPUT_FAULT FBGEN_VL_SSM_PARAMS_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    FBGEN_GEN* gen = block.get_gen();
    if (gen == nullptr) return {};
    const std::int32_t fw_type = gen->get_mgr_param()->stream_mode;
    if (fw_type < 0 || fw_type >= FBGEN_VL_FW_TYPE_MAX)
        return FBGEN_INPUT_FAULT::mgr_param("stream_mode", 0,
                                            "stream_mode " + std::to_string(fw_type) +
                                                ": the block's firmware type is 0 to " +
                                                std::to_string(FBGEN_VL_FW_TYPE_MAX - 1));
    // The types that make frames per sector need their grid.
    const char* grid = fw_type == FBGEN_VL_MAIN_FW  ? "SECTOR_ARRAY"
                       : fw_type == FBGEN_VL_IO_FW  ? "IO_ARRAY"
                       : fw_type == FBGEN_VL_UIB_FW ? "UIB_ARRAY"
                                                    : nullptr;
    if (grid == nullptr || gen->get_block(grid, false) != nullptr) return {};
    return FBGEN_INPUT_FAULT::mgr_param("stream_mode", 0,
                                        "stream_mode " + std::to_string(fw_type) + ": the firmware type makes a frame "
                                            "per sector of " + grid + ", which the family data do not have");
}
