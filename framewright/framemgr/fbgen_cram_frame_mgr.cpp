/*
 * Turns the CRAM image of a dynamic block into finished bitstream frames, each with a header,
 * converted data and a closing CRC. Setup loads and checks the geometry once; each run then binds
 * the image, checks the maps, splits the image into per-frame bit arrays and converts the
 * requested frames in ascending bitstream order. The preparation must come before the frame loop,
 * because the conversion indexes maps and frame arrays that were checked or built there. Column
 * words, injection lists and the location cursor carry state from frame to frame, while timing
 * values, option-bit updates and flipped-bit records go to the generator's shared statistics.
 */
#include "framewright/framemgr/fbgen_cram_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_frame_range.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "support/module_support.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// A data line owns the image bits w to w + 15 of a frame, where w is its LUTRAM_DATALINES entry;
// bit w + 16 is the one the mode table reads.
constexpr DWORD k_lutram_word_bits = 16;
// The LUTRAM-mode table reads the bit behind each data word in this
// address line of every LUTRAM row.
constexpr DWORD k_lutram_mode_line = 50;
// The bits a DRA length may not use: lengths go up to 16383, the largest value that fits a 14-bit
// field of the DRA header word.
constexpr DWORD k_dra_max_mask = 0xFFFFC000u;
// The bit-reversed form of 0x8011, for a CRC that shifts right over LSB-first data: bits 0, 4 and
// 15 become bits 31, 27 and 16. A change of one polynomial has to be made in the other and in the
// syndrome taps too.
constexpr DWORD k_edcrc_polynomial = 0x88010000u;
// The column EDCRC words: a left-shifting CRC-32 of polynomial 0x8011.
constexpr DWORD k_column_polynomial = 0x8011u;

// Bits are counted LSB-first throughout: bit 10 is bit 2 of byte 1. No range is checked, so
// callers rely on check_maps and on the size of their buffers.
bool get_bit(const BYTE* data, DWORD bit) { return (data[bit / 8] >> (bit % 8)) & 1u; }
void set_bit(BYTE* data, DWORD bit) { data[bit / 8] |= static_cast<BYTE>(1u << (bit % 8)); }
// Writes zeros as well as ones, for targets that already hold data; set_bit is enough on a freshly
// zeroed buffer.
void put_bit(BYTE* data, DWORD bit, bool value)
{
    const BYTE mask = static_cast<BYTE>(1u << (bit % 8));
    data[bit / 8] = value ? (data[bit / 8] | mask) : (data[bit / 8] & ~mask);
}

// The limit below which each of a map's first bits may start `span` bits:
// entries at or above it would read past `bits`.
DWORD span_limit(DWORD bits, DWORD span) { return bits > span ? bits - span : 0; }

}  // namespace

// Frees the two DRA arrays of the record. A copy of the record shares them, so no other holder may
// release them as well.
FBGEN_CRAM_FRAME_MGR::~FBGEN_CRAM_FRAME_MGR() { fbgen_cram_release_arrays(m_member); }

// Keeps the word and its two bytes in step: the tag segment is written from the word, the CRC is
// run over the bytes, low byte first. 0xABCD gives low 0xCD and high 0xAB; setting one without the
// others would make the CRC disagree with the frame.
void FBGEN_CRAM_FRAME_MGR::set_random_filler(WORD filler)
{
    m_random_filler = filler;
    m_random_filler_low = static_cast<BYTE>(filler & 0xFF);
    m_random_filler_high = static_cast<BYTE>(filler >> 8);
}

FBGEN_MGR_PARAM& FBGEN_CRAM_FRAME_MGR::mgr_param() const { return fbgen_cram_mgr_param(m_parent); }

// The option-bit list of the generator's OPTION_BITS block.
const std::vector<NPCF_OB_DATA*>* FBGEN_CRAM_FRAME_MGR::option_bits() const
{
    MODULE_ASSERT(m_parent != NULL);
    FBGEN_GEN* gen = m_parent->get_gen();
    MODULE_ASSERT(gen != NULL);
    auto* ob_block = dynamic_cast<FBGEN_SBLOCK*>(gen->get_block("OPTION_BITS", false));
    MODULE_ASSERT(ob_block != NULL);
    std::string ob_name;
    // Besides testing for support, this call supplies the name that the next lookup needs, so it
    // cannot be dropped as a mere check.
    if (!NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, NPCF_DYN_DATA_OPTION_BITS, &ob_name))
        MODULE_INTERNAL_ERROR(
            "NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, NPCF_DYN_DATA_OPTION_BITS, &ob_name)");
    const NPCF_DYN_DATA* dyn_data = ob_block->get_dyn_data_by_name(ob_name);
    MODULE_ASSERT(dyn_data != NULL);
    const std::vector<NPCF_OB_DATA*>* ob_list = dyn_data->ob_list;
    MODULE_ASSERT(ob_list != NULL);
    return ob_list;
}

// ---- init ---------------------------------------------------------------------------

bool FBGEN_CRAM_FRAME_MGR::init()
{
    // Order matters here: the record is read first, its checks follow, and the header words and
    // timing values are then derived from fields that are known to be set. The image itself is not
    // touched until a run begins.
    FBGEN_DBLOCK* block = m_parent;
    MODULE_ASSERT(block != NULL);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != NULL);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);

    // 1. the record
    NPCF_INFO* device_pcf = gen->get_device_pcf_info();
    MODULE_ASSERT(device_pcf != NULL);
    fbgen_cram_read_config(m_member, device_pcf->get_device_info(), config);

    // 2. what this generation needs, and what it must not be given
    MODULE_ASSERT(m_member.algo == FBGEN_CRAM_BC_FLOW);
    MODULE_ASSERT(m_member.sof_to_rbf_map != NULL);
    MODULE_ASSERT(m_member.s4_sof_to_rbf_map == NULL && m_member.image_s4_frame_bits == FBGEN_INVALID_DWORD);
    // The upper bound also rejects the "invalid" default of the count. Eight is what the rest
    // relies on: DRA_S4_INFO has one byte per image frame with one bit per DRA, and the
    // permutation check in prepare_run has eight slots.
    MODULE_ASSERT(m_member.dras_count > 0 && m_member.dras_count <= 8);
    MODULE_ASSERT(m_member.dras != NULL);
    MODULE_ASSERT(m_member.dras_order != NULL);
    MODULE_ASSERT(m_member.dra_bits != FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.dra_bit_info != NULL);
    MODULE_ASSERT(m_member.dra_s4_info != NULL);
    MODULE_ASSERT(m_member.lutram_datalines_count > 0);
    MODULE_ASSERT(m_member.lutram_datalines != NULL);
    MODULE_ASSERT(m_member.addrlines_per_row > 0);
    MODULE_ASSERT(m_member.lutram_remap_addrlines != NULL);
    MODULE_ASSERT(m_member.sof_to_edcrc_map != NULL);
    MODULE_ASSERT(m_member.edcrc_to_sof_map != NULL);
    // From here on the record must not carry features that the conversion does not handle.
    // Accepting one silently would give wrong frames: build_image_frames, for example, assumes
    // that the image runs frame by frame with ascending bits, which sof_in_frame_seq would
    // contradict.
    MODULE_ASSERT(m_member.phantomless_map.size() == 0);
    MODULE_ASSERT(m_member.sof_in_frame_seq == false);
    MODULE_ASSERT(m_member.sof_filled_with_lowest_frame == false);
    MODULE_ASSERT(m_member.sof_filled_with_lowest_bit == false);
    MODULE_ASSERT(m_member.sof_include_edcrc_bits == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.parallel_frame_size == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_odd_bit_flip == false);
    MODULE_ASSERT(m_member.lutram_info == NULL);
    MODULE_ASSERT(m_member.lutram_block_count == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_block_bits == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_block_bits_offset == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.lutram_row_size == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.rscnt26_bit_col_offset == FBGEN_INVALID_DWORD);
    MODULE_ASSERT(m_member.rscnt26_bit_row_offset == FBGEN_INVALID_DWORD);

    // 3. the DRA header words and the frame values
    const DWORD first_dra = m_member.dras[0];
    // First and last go by DRA number, not by the order of emission in dras_order.
    const DWORD last_dra = m_member.dras[m_member.dras_count - 1];
    // The first length lands in bits 18 to 31 and the last in bits 4 to 17, and make_frame later
    // ORs the frame's DRA mask in. Lengths 100 and 90 give (0x190000 | 0x5A) << 4 = 0x19005A0. The
    // 14-bit limit that keeps the two fields apart is checked in prepare_run, before a frame uses
    // the word.
    m_dra_header_word = ((first_dra << 14) | last_dra) << 4;
    // The variant for frames without S4 coding or forced DRAs carries the length of DRA 0 in both
    // fields.
    m_plain_dra_header_word = ((first_dra << 14) | first_dra) << 4;
    fbgen_cram_read_instructions(m_member, *block);

    // 4. the timing values
    const std::vector<NPCF_OB_DATA*>* ob_list = option_bits();
    // An absent timing field counts as 0 instead of stopping the setup.
    const auto optional_field = [ob_list](NPCF_OB_TYPE type) {
        bool found = false;
        const DWORD value = fbgen_get_ob_value(ob_list, static_cast<int>(type), &found);
        return found ? value : 0;
    };
    // The write time counts twice. Fields of 1, 2, 3 and 4 in the order of the code give 1 + 2 + 3
    // + 8 + 12 = 26 cycles.
    const DWORD user = optional_field(NPCF_OB_USR_READ_13) + optional_field(NPCF_OB_USR_R2W_10) +
                       optional_field(NPCF_OB_USR_W2R_9) + 2 * optional_field(NPCF_OB_USR_WRITE_16) + 12;
    const DWORD columns = fbgen_get_ob_value(ob_list, NPCF_OB_N_EDCRC_COLUMNS);
    FBGEN_MGR_STATSHARE* statshare = gen->get_mgr_statshare();
    MODULE_ASSERT(statshare != NULL);
    // With user = 26 and 5 columns this is 4 * 5 + 26 = 46.
    statshare->cram_user_cycles = 4 * columns + user;
    statshare->cram_user_read_cycles = fbgen_get_ob_value(ob_list, NPCF_OB_USR_READ_7) + 3;
    MODULE_ASSERT((m_member.bs_frame_bits % 32) == 0);
    // The frame length is given in 32-bit words whatever the configuration width is, hence the
    // check for a multiple of 32 just above.
    statshare->cram_frame_words = m_member.bs_frame_bits / 32;
    // Tells whether the user part less 6 cycles is at least as long as the column part: 26 - 6 =
    // 20 covers 4 * 5 = 20, but not 4 * 6 = 24. The constant 12 in the sum keeps the unsigned
    // subtraction from wrapping for ordinary field values.
    statshare->cram_user_cycles_cover_edcrc = DWORD(user - 6) >= DWORD(4 * columns);
    return true;
}

// ---- runs ---------------------------------------------------------------------------

bool FBGEN_CRAM_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != NULL);
    // Frames of an earlier run are dropped first, since partial_process appends to whatever the
    // block holds.
    block->clear_frames();
    prepare_run();
    const FBGEN_FRAME_RANGE range =
        fbgen_frame_range(mgr_param(), NPCF_BLOCK_CRAM, m_member.bs_frame_count, m_frame_count_override);
    return partial_process(block, config, range.start, range.end);
}

void FBGEN_CRAM_FRAME_MGR::prepare_run()
{
    MODULE_ASSERT(m_parent != NULL);
    // Binding comes first because it sets the configuration width that the DRA checks below
    // multiply by, and the image pointer that build_image_frames reads.
    fbgen_cram_bind_image(m_member, *m_parent);

    // The DRAs: 14-bit lengths, an order that is a permutation, and a
    // bitstream frame made of whole DRAs of whole configuration words.
    for (DWORD dra = 0; dra < m_member.dras_count; ++dra) {
        const DWORD dra_max_mask = k_dra_max_mask;
        MODULE_ASSERT((m_member.dras[dra] & dra_max_mask) == 0);
    }
    // Entries that are below the count and all different form a permutation: {2, 0, 1} passes for
    // three DRAs, {2, 0, 2} stops at the third entry. Without this a DRA could be emitted twice
    // and another lost.
    bool dra_checked[8] = {};
    for (DWORD dra = 0; dra < m_member.dras_count; ++dra) {
        MODULE_ASSERT(m_member.dras_order[dra] < m_member.dras_count && dra_checked[m_member.dras_order[dra]] == false);
        dra_checked[m_member.dras_order[dra]] = true;
    }
    // The plain copy and the S4 coding read dras[d] words from each DRA
    // position of a frame that holds dras_count x dras[0] words.
    for (DWORD dra = 0; dra < m_member.dras_count; ++dra)
        if (m_member.dras[dra] > m_member.dras[0])
            MODULE_INTERNAL_ERROR_F("DRA %u is %u words long, longer than DRA 0 of %u words", dra, m_member.dras[dra],
                                    m_member.dras[0]);
    // DRA 0 sets the size of the slot that each DRA has in an uncoded frame. With 4 DRAs, 100
    // words in DRA 0 and a width of 32, a slot has 3200 bits and the frame 12800. A shorter DRA
    // still has a full slot.
    MODULE_ASSERT(m_member.dra_bits == (m_member.dras[0] * m_member.config_data_width));
    MODULE_ASSERT(m_member.bs_frame_bits == m_member.dra_bits * m_member.dras_count &&
                  (m_member.bs_frame_bits % m_member.config_data_width) == 0);

    // Has to run before the steps below, which index image frames through LUTRAM_DATALINES and the
    // remap table without checks of their own.
    check_maps();

    // The image frames, the LUTRAM remap and the LUTRAM-mode table.
    const FBGEN_MGR_PARAM& param = mgr_param();
    // The remap and the mode table both work on the arrays built here. The table is taken after
    // the remap, from the bit just behind each data word; that bit moves only where another data
    // line's word covers it.
    build_image_frames();
    if (param.cram_lutram_remap) remap_lutram();
    if (param.cram_lutram_info) build_lutram_mode();

    // The DRA mask forced into every frame, and the most DRAs it may add.
    const DWORD forced = param.forced_dra_mask;
    // A forced mask that is unusable is dropped, not reported. With 4 DRAs, 0x5 is kept, while
    // 0x10 names a DRA that does not exist and gives 0; so does S4 mode 0.
    m_dra_fake_s4_segment =
        (forced != 0 && param.s4_mode != 0 && forced < (1u << m_member.dras_count)) ? BYTE(forced & 0xFF) : 0;
    // Zero stands for "no limit" in frame_dra_mask. A limit above the DRA count therefore also
    // becomes 0, and a limit without a forced mask has no meaning.
    m_forced_dra_limit =
        (m_dra_fake_s4_segment != 0 && param.forced_dra_limit <= m_member.dras_count) ? param.forced_dra_limit : 0;
    prepare_locations();

    FBGEN_MGR_STATSHARE* statshare = m_parent->get_gen()->get_mgr_statshare();
    MODULE_ASSERT(statshare != NULL);
    // convert_frame appends to these three lists, so they start empty in each prepared run;
    // otherwise flips of an earlier run would be reported again.
    statshare->injected_sof_bits.clear();
    statshare->injected_rbf_bits.clear();
    statshare->injected_edcrc_bits.clear();

    // A parameter of 0 leaves the filler that is already set in force.
    if (param.random_filler != 0) set_random_filler(static_cast<WORD>(param.random_filler & 0xFFFF));

    // One running word for each group of dras_count configuration words, without the last group of
    // the frame. With 4 DRAs of 10 words of 32 bits, 9 groups are followed; the tenth contains the
    // frame's EDCRC word. The length cannot wrap, since a DRA 0 of no words has already failed the
    // frame size check; one word gives an empty list and no column work.
    m_column_edcrc.assign(m_member.dras[0] - 1, 0);
    add_option_bit_updates(*statshare);
}

// The host's location list as (image frame, image bit) pairs, grouped by
// frame; a malformed or foreign list gives no locations.
void FBGEN_CRAM_FRAME_MGR::prepare_locations()
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    const FBGEN_MGR_PARAM& param = mgr_param();
    // Cleared before the early return, so that a run without a list does not flip the bits of the
    // run before.
    m_locations.clear();
    if (param.location_list.empty()) return;
    NPCF_INFO* device_pcf = m_parent->get_gen()->get_device_pcf_info();
    MODULE_ASSERT(device_pcf != NULL);
    const NPCF_DEVICE_INFO* device = device_pcf->get_device_info();
    MODULE_ASSERT(device != NULL);
    // The key must match the two words at the head of the host's list; a list made for another
    // device yields no locations.
    const DWORD key[2] = {device->family_type, device->device_type};
    // The frame map's entries are image frame numbers below the frame
    // count: read as int they keep their value.
    const int* frame_map = reinterpret_cast<const int*>(m.bs_frame_to_sof_frame_map);
    std::vector<DWORD> pairs;
    // Mode 1 translates bitstream positions through the bitstream map, mode 2 takes the pairs as
    // image locations already, and every other value goes through the EDCRC map, whose entries are
    // signed because -1 marks a position without image bit.
    if (param.location_list_mode == 1)
        fbgen_map_location_list(pairs, key[0], key[1], frame_map, m.rbf_to_sof_map, m.bs_frame_count,
                                m.bs_frame_bits, param.location_list);
    else if (param.location_list_mode == 2)
        pairs = param.location_list;
    else
        fbgen_map_location_list_signed(pairs, key[0], key[1], frame_map, m.edcrc_to_sof_map, m.bs_frame_count,
                                       m.bs_frame_bits, param.location_list);
    // Whichever path was taken, the grouping tests frames and bits against the image size and
    // refuses repeated pairs. convert_frame needs that: a repeated bit would be reported twice.
    m_locations = fbgen_cram_group_locations(key, m.image_frame_count, m.image_frame_bits, std::move(pairs));
}

// The error-correction option bits the host is to update: the syndromes of
// double-bit errors in a frame (L1 bits) and in a column (L2 bits).
void FBGEN_CRAM_FRAME_MGR::add_option_bit_updates(FBGEN_MGR_STATSHARE& statshare) const
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    const FBGEN_MGR_PARAM& param = mgr_param();
    const auto add = [&statshare](NPCF_OB_TYPE field, DWORD value, bool flag) {
        statshare.option_bit_updates.push_back(FBGEN_OPTION_BIT_UPDATE{static_cast<DWORD>(field), value, flag});
    };
    // With a generation value other than 0 or 1 the enable bit is the single update and no
    // syndromes are computed.
    if (param.ec_generation != 0 && param.ec_generation != 1) {
        add(NPCF_OB_EN_EC_GEN, 1, false);
        return;
    }
    const bool f = param.ec_generation == 0;
    // A substitute frame count applies when it is nonzero and differs from the real one; an equal
    // count changes nothing and adds no stop frame.
    const bool fake_frames = m.fake_edcrc_frame_count != 0 && m.fake_edcrc_frame_count != m.bs_frame_count;
    const DWORD frames = fake_frames ? m.fake_edcrc_frame_count : m.bs_frame_count;
    // The column length in bits: each frame adds one word per DRA, and one more word is added at
    // the end. 1000 frames, 4 DRAs and a width of 32 give (4000 + 1) * 32 = 128032. It is computed
    // in 64 bits so that the check below sees an overflow instead of a wrapped value.
    const std::uint64_t l2 = (std::uint64_t(frames) * m.dras_count + 1) * m.config_data_width;
    if (l2 > 0xFFFFFFFFu) MODULE_INTERNAL_ERROR_F("A column of %u frames is too long for its syndromes", frames);
    const DWORD l1 = m.bs_frame_bits;
    // Taps 0, 4 and 15 are the set bits of 0x8011, the polynomial of the frame and column words;
    // syndromes from other taps would not match those words.
    BYTE taps[32] = {};
    taps[0] = taps[4] = taps[15] = 1;
    const auto syndrome = [&taps](DWORD length, DWORD bit) { return fbgen_lfsr_two_bit_syndrome(length, 0, bit, taps); };
    add(NPCF_OB_HORIZONTAL_EC_1, syndrome(l1, 0), f);
    add(NPCF_OB_HORIZONTAL_EC_2, syndrome(l1, 1), f);
    add(NPCF_OB_HORIZONTAL_EC_3, syndrome(l1, 97), f);
    add(NPCF_OB_VERTICAL_EC_1, syndrome(DWORD(l2), 0), f);
    add(NPCF_OB_VERTICAL_EC_2, syndrome(DWORD(l2), 1), f);
    add(NPCF_OB_VERTICAL_EC_3, syndrome(DWORD(l2), 31), f);
    add(NPCF_OB_VERTICAL_EC_4, syndrome(DWORD(l2), 32), f);
    add(NPCF_OB_VERTICAL_EC_5, syndrome(DWORD(l2), 96), f);
    add(NPCF_OB_VERTICAL_EC_6, syndrome(DWORD(l2), 128), f);
    add(NPCF_OB_EN_EC_GEN, 0, f);
    // The field holds the index of the last frame, not a count: 1000 frames give 999. Its flag is
    // true whatever the generation value is.
    if (fake_frames) add(NPCF_OB_EDCRC_STOP_FRAME, m.fake_edcrc_frame_count - 1, true);
}

// Every map entry the conversion uses as an index is checked once here, so
// the inner loops index without checks.
void FBGEN_CRAM_FRAME_MGR::check_maps() const
{
    // A failed entry stops the run with an internal error before a frame is built. Code that uses
    // another map as an index must add its check here.
    const FBGEN_CRAM_MEMBER& m = m_member;
    // The last four bytes of a bitstream frame hold the EDCRC word.
    MODULE_ASSERT(m.bs_frame_bits >= 32);
    // The three codes are let through because convert_frame tests for them before it uses an entry
    // as a bit position.
    fbgen_cram_check_map("SOF_TO_RBF_MAP", m.sof_to_rbf_map, m.image_frame_bits, m.bs_frame_bits,
                         {SOF_TO_RBF_INVALID, SOF_TO_RBF_SKIP_CONV_EDCRC, SOF_TO_RBF_SKIP_CONV_PB3});
    // The limit is the full frame length because the EDCRC and column buffers are as large as an
    // uncoded frame.
    fbgen_cram_check_map("SOF_TO_EDCRC_MAP", m.sof_to_edcrc_map, m.image_frame_bits, m.bs_frame_bits,
                         {FBGEN_INVALID_DWORD});
    // The mode table needs one bit more behind each data word. For a frame of 100 image bits a
    // data line must start below 85, so that 84 reads bits 84 to 99; with the mode table it must
    // start below 84, so that 83 still finds its mode bit at 99.
    const bool mode_table = mgr_param().cram_lutram_info;
    fbgen_cram_check_map("LUTRAM_DATALINES", m.lutram_datalines, m.lutram_datalines_count,
                         span_limit(m.image_frame_bits, mode_table ? k_lutram_word_bits : k_lutram_word_bits - 1));
    fbgen_cram_check_map("LUTRAM_REMAP_ADDRLINES", m.lutram_remap_addrlines, m.addrlines_per_row,
                         m.addrlines_per_row);
    if (mode_table && m.addrlines_per_row <= k_lutram_mode_line)
        MODULE_INTERNAL_ERROR_F("LUTRAM_REMAP_ADDRLINES has %u address lines; the LUTRAM-mode table reads line %u",
                                m.addrlines_per_row, k_lutram_mode_line);
}

// Part of the image per image frame: bit b of frame f is image bit
// f x image_frame_bits + b.
void FBGEN_CRAM_FRAME_MGR::build_image_frames()
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    // The mode table is emptied here too, which build_lutram_mode requires and which turns LUTRAM
    // handling off when the table is not rebuilt in this run.
    m_image_frames.clear();
    m_lutram_mode.clear();
    // The arrays start zeroed, rounded up to whole bytes, so the bitwise path below needs to write
    // just the ones.
    m_image_frames.assign(m.image_frame_count, std::vector<BYTE>((m.image_frame_bits + 7) / 8));
    DWORD image_bit = 0;
    for (DWORD f = 0; f < m.image_frame_count; ++f) {
        BYTE* frame = m_image_frames[f].data();
        // A plain byte copy is right when frame length and start are both whole bytes, as image
        // and arrays share the LSB-first order. Otherwise frames straddle bytes: with 12 bits per
        // frame, frame 1 starts at bit 4 of image byte 1 and is copied bit by bit.
        if (m.image_frame_bits % 8 == 0 && image_bit % 8 == 0) {
            std::memcpy(frame, m.image_data + image_bit / 8, m.image_frame_bits / 8);
            image_bit += m.image_frame_bits;
            continue;
        }
        for (DWORD b = 0; b < m.image_frame_bits; ++b, ++image_bit)
            if (get_bit(m.image_data, image_bit)) set_bit(frame, b);
    }
}

// Each LUTRAM row's address line a takes the 16-bit data words of address
// line lutram_remap_addrlines[a]; every word is read before any is written.
void FBGEN_CRAM_FRAME_MGR::remap_lutram()
{
    // Changes the per-frame arrays alone. The bound image stays as it was, and image_bit goes on
    // reading that one for the S2 lookups.
    const FBGEN_CRAM_MEMBER& m = m_member;
    const DWORD lines = m.addrlines_per_row;
    MODULE_ASSERT((m.image_frame_count % m.addrlines_per_row) == 0);
    std::vector<WORD> words(lines);
    for (DWORD row = 0; row < m.image_frame_count / lines; ++row) {
        for (DWORD d = 0; d < m.lutram_datalines_count; ++d) {
            const DWORD w = m.lutram_datalines[d];
            for (DWORD a = 0; a < lines; ++a) {
                const BYTE* source = m_image_frames[row * lines + m.lutram_remap_addrlines[a]].data();
                WORD word = 0;
                for (DWORD k = 0; k < k_lutram_word_bits; ++k)
                    if (get_bit(source, w + k)) word = static_cast<WORD>(word | (1u << k));
                words[a] = word;
            }
            for (DWORD a = 0; a < lines; ++a) {
                BYTE* target = m_image_frames[row * lines + a].data();
                // Both values are written, because the target still holds its former word and
                // stale ones would otherwise remain.
                for (DWORD k = 0; k < k_lutram_word_bits; ++k) put_bit(target, w + k, (words[a] >> k) & 1u);
            }
        }
    }
}

// Per LUTRAM row and data line: the bit behind the data word in address
// line 50 of the row tells whether the line is in LUTRAM mode.
void FBGEN_CRAM_FRAME_MGR::build_lutram_mode()
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    MODULE_ASSERT(m_lutram_mode.empty() && (m.image_frame_count % m.addrlines_per_row) == 0);
    const DWORD rows = m.image_frame_count / m.addrlines_per_row;
    // Stored row by row: the flag of data line d in row r sits at r * lutram_datalines_count + d,
    // the formula that lutram_line_on repeats.
    m_lutram_mode.assign(std::size_t(rows) * m.lutram_datalines_count, 0);
    for (DWORD row = 0; row < rows; ++row) {
        // With 128 address lines per row, row 2 is judged by image frame 2 * 128 + 50 = 306. That
        // one frame decides for all 128 frames of the row.
        const BYTE* frame = m_image_frames[row * m.addrlines_per_row + k_lutram_mode_line].data();
        for (DWORD d = 0; d < m.lutram_datalines_count; ++d)
            m_lutram_mode[std::size_t(row) * m.lutram_datalines_count + d] =
                get_bit(frame, m.lutram_datalines[d] + k_lutram_word_bits) ? 1 : 0;
    }
}

bool FBGEN_CRAM_FRAME_MGR::lutram_line_on(DWORD sof_index, DWORD line) const
{
    // No table means no data line is in LUTRAM mode, so callers need not ask whether the feature
    // is on.
    if (m_lutram_mode.empty()) return false;
    const DWORD row = sof_index / m_member.addrlines_per_row;
    return m_lutram_mode[std::size_t(row) * m_member.lutram_datalines_count + line] != 0;
}

// Expects the state left by prepare_run and appends to the block without clearing it. The column
// words also go on from their present values.
bool FBGEN_CRAM_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD start_frame,
                                           DWORD end_frame)
{
    MODULE_ASSERT(block != NULL);
    const FBGEN_MGR_PARAM& param = mgr_param();
    const bool first_actions = param.first_frame_actions && param.cram_insert_first_frame_instructions;
    const bool last_actions = param.last_frame_actions && param.cram_insert_last_frame_instructions;
    // Both ends are included, so a range of 7 to 7 makes one frame.
    MODULE_ASSERT(start_frame <= end_frame && end_frame < m_member.bs_frame_count);

    // One cursor through the locations for the whole run, in the direction
    // the frame map runs (either for a single frame).
    const DWORD* frame_map = m_member.bs_frame_to_sof_frame_map;
    // The first two map entries alone decide the direction; the cursor skips groups it has passed,
    // so image frames have to arrive in the order of the location list or its exact reverse.
    const bool ascending = m_member.bs_frame_count < 2 || frame_map[0] < frame_map[1];
    DWORD cursor = 0;

    for (DWORD index = start_frame; index <= end_frame; ++index) {
        const DWORD sof_index = m_member.bs_frame_to_sof_frame_map[index];
        // Checks the frame number before it indexes anything, and that the two frame maps undo
        // each other at this frame. A mismatch would put the data of one image frame under the
        // position of another.
        MODULE_ASSERT(sof_index < m_member.image_frame_count &&
                      m_member.sof_frame_to_bs_frame_map[sof_index] == index);
        const std::vector<DWORD> locations = fbgen_cram_frame_locations(m_locations, sof_index, cursor, ascending);
        FBGEN_S2_LIST* s2_bits_list = nullptr;
        // A null list marks a frame without S4 coding of its own. It may still have DRAs expanded
        // through the forced mask.
        if (param.s4_mode != 0 && m_member.dra_s4_info[sof_index] != 0) s2_bits_list = frame_s2_list(sof_index);

        // First and last refer to the requested range, not to the whole bitstream: for a range of
        // 5 to 9, frame 5 gets the first-frame value and instructions.
        const bool first = index == start_frame;
        const bool last = index == end_frame;
        // Held until the block takes it, so a stop in the instruction
        // frames below leaves nothing behind.
        std::unique_ptr<FBGEN_FRAME> frame(make_frame(index, sof_index, first, last, locations, s2_bits_list));
        MODULE_ASSERT(frame != nullptr);

        if (first && first_actions) {
            const NPCF_INSTRUCTION* arin =
                instruction(NPCF_INSTRUCTION_ASSERT_ARIN, "NPCF_INSTRUCTION_TYPE(type) == NPCF_INSTRUCTION_ASSERT_ARIN");
            FBGEN_FRAME* cf_instr = instruction_frame(*arin, arin->padding_count);
            MODULE_ASSERT(cf_instr != NULL);
            frame->add_child_frame(cf_instr, true);
            // A range that starts at frame 0 has nothing to skip. Otherwise a negative configured
            // count is replaced by the number of frames passed over, so a start at frame 12 gives
            // 12 padding words.
            if (index > 0) {
                const NPCF_INSTRUCTION* skip =
                    instruction(NPCF_INSTRUCTION_SKIP_DOWN, "NPCF_INSTRUCTION_TYPE(type) == NPCF_INSTRUCTION_SKIP_DOWN");
                FBGEN_FRAME* sdf_instr =
                    instruction_frame(*skip, skip->padding_count < 0 ? std::int32_t(index) : skip->padding_count);
                MODULE_ASSERT(sdf_instr != NULL);
                frame->add_child_frame(sdf_instr, true);
            }
        }
        if (last && last_actions) {
            const NPCF_INSTRUCTION* write_last = instruction(
                NPCF_INSTRUCTION_WRITE_LAST_FRAME, "NPCF_INSTRUCTION_TYPE(type) == NPCF_INSTRUCTION_WRITE_LAST_FRAME");
            std::int32_t padding = write_last->padding_count;
            // A negative count asks for a computed one: the four write timing fields, four times
            // the length of DRA 0, and 2. Fields of 10, 20, 30 and 40 with a DRA of 100 words give
            // 100 + 400 + 2 = 502. The sum is 64 bits wide so that the range check below can catch
            // it.
            if (padding < 0) {
                const std::vector<NPCF_OB_DATA*>* ob_list = option_bits();
                const std::uint64_t words = std::uint64_t(fbgen_get_ob_value(ob_list, NPCF_OB_CFG_WRITE_NWB_CNT)) +
                                            fbgen_get_ob_value(ob_list, NPCF_OB_CFG_WRITE_ADDEN_HIGH) +
                                            fbgen_get_ob_value(ob_list, NPCF_OB_CFG_WRITE_WB_CNT) +
                                            fbgen_get_ob_value(ob_list, NPCF_OB_CFG_WRITE_ADDEN_LOW) +
                                            4 * std::uint64_t(m_member.dras[0]) + 2;
                // A count that does not fit is broken configuration data,
                // not a request for gigabytes of padding.
                if (words > 0x7FFFFFFFu)
                    MODULE_INTERNAL_ERROR_F("WRITE_LAST_FRAME padding of %ld words is too long", static_cast<long>(words));
                padding = static_cast<std::int32_t>(words);
            }
            FBGEN_FRAME* lf_instr = instruction_frame(*write_last, padding);
            MODULE_ASSERT(lf_instr != NULL);
            frame->add_child_frame(lf_instr, false);
            // Added when the ERAM block is skipped and the parameter asks for it; it has to stand
            // between the write of the last frame and the end of configuration.
            if (param.skip_block[NPCF_BLOCK_ERAM] && param.cram_clear_ar_without_eram) {
                const NPCF_INSTRUCTION* clear =
                    instruction(NPCF_INSTRUCTION_CLEAR_AR, "NPCF_INSTRUCTION_TYPE(type) == NPCF_INSTRUCTION_CLEAR_AR");
                FBGEN_FRAME* car_instr = instruction_frame(*clear, clear->padding_count);
                MODULE_ASSERT(car_instr != NULL);
                frame->add_child_frame(car_instr, false);
            }
            const NPCF_INSTRUCTION* done =
                instruction(NPCF_INSTRUCTION_CONFIG_DONE, "NPCF_INSTRUCTION_TYPE(type) == NPCF_INSTRUCTION_CONFIG_DONE");
            FBGEN_FRAME* cd_instr = instruction_frame(*done, done->padding_count);
            MODULE_ASSERT(cd_instr != NULL);
            frame->add_child_frame(cd_instr, false);
        }
        // From here the block holds the frame; releasing the pointer any earlier would leak the
        // frame if an instruction above stopped the run.
        block->add_frame(frame.release());
    }
    // These are the words after the last frame of the range, printed after the loop because each
    // frame still changes them.
    if (param.column_edcrc) {
        for (DWORD j = 0; j < m_column_edcrc.size(); ++j)
            std::printf("Column edcrc for col %u is %s.\n", j, fbgen_to_hex8(m_column_edcrc[j]).c_str());
        std::fflush(stdout);
    }
    return true;
}

// The S2 list of image frame `sof_index`. Every image bit it names is
// checked against the image here, so the lookups index the image without
// checks.
FBGEN_S2_LIST* FBGEN_CRAM_FRAME_MGR::frame_s2_list(DWORD sof_index) const
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    FBGEN_S2_LIST* s2_bits_list = nullptr;
    if (m.s2_list != nullptr && sof_index < m.s2_list_count && sof_index < m.s2_list->size() &&
        (*m.s2_list)[sof_index] != nullptr)
        s2_bits_list = (*m.s2_list)[sof_index]->get_data_list();
    // A frame whose DRA_S4_INFO byte is set must have a list; going on with null would quietly
    // treat it as uncoded.
    MODULE_ASSERT(s2_bits_list != NULL);
    for (DWORD dra = 0; dra < s2_bits_list->size(); ++dra) {
        const std::vector<S4_SII_BIT*>* entry = (*s2_bits_list)[dra];
        // A null entry is a DRA without S2 data. Whether that is allowed depends on the DRA mask,
        // which expand_dras checks.
        if (entry == nullptr) continue;
        for (S4_SII_BIT* bit : *entry) {
            if (bit == nullptr) MODULE_INTERNAL_ERROR_F("The S2 list of image frame %u has a null bit in DRA %u",
                                                        sof_index, dra);
            for (const S4_SI* si : bit->si_list) {
                if (si == nullptr)
                    MODULE_INTERNAL_ERROR_F("The S2 list of image frame %u has a null entry at bit %u of DRA %u",
                                            sof_index, bit->number, dra);
                // Both parts are tested separately. A sum alone would not do, since a bit number
                // that is too large could still fall inside the image, in a later frame.
                if (si->frame >= m.image_frame_count || si->bit >= m.image_frame_bits)
                    MODULE_INTERNAL_ERROR_F(
                        "The S2 list of image frame %u names image bit %u of frame %u (bit %u of DRA %u), "
                        "outside the image of %u frames of %u bits",
                        sof_index, si->bit, si->frame, bit->number, dra, m.image_frame_count, m.image_frame_bits);
            }
        }
    }
    return s2_bits_list;
}

// The DRA mask of a frame: the DRAs of its DRA_S4_INFO byte, then the
// forced DRAs in ascending order while the count is below the limit.
DWORD FBGEN_CRAM_FRAME_MGR::frame_dra_mask(DWORD sof_index) const
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    // The frame's own DRAs count towards the limit but are not cut by it. Own mask 0001, forced
    // mask 0110 and limit 2: DRA 0 counts 1, DRA 1 is added and makes 2, DRA 2 is refused, and the
    // result is 0011.
    DWORD mask = 0;
    DWORD count = 0;
    for (DWORD d = 0; d < m.dras_count; ++d) {
        if (((m.dra_s4_info[sof_index] >> d) & 1u) == 0) continue;
        mask |= 1u << d;
        ++count;
    }
    if (m_dra_fake_s4_segment == 0) return mask;
    for (DWORD d = 0; d < m.dras_count; ++d) {
        if (((m_dra_fake_s4_segment >> d) & 1u) == 0) continue;
        if (m_forced_dra_limit != 0 && count >= m_forced_dra_limit) break;
        mask |= 1u << d;
        ++count;
    }
    return mask;
}

// ---- frames -------------------------------------------------------------------------

FBGEN_FRAME* FBGEN_CRAM_FRAME_MGR::make_frame(DWORD index, DWORD sof_index, bool first, bool last,
                                              const std::vector<DWORD>& locations, FBGEN_S2_LIST* s2_bits_list)
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    // A frame at either end of the bitstream has to be at that end of the range too, or it would
    // go out without its special frame value.
    if (index == 0) MODULE_ASSERT(first);
    if (index == m.bs_frame_count - 1) MODULE_ASSERT(last);
    const FRAME_INFO* info = m_parent->frame_info();
    MODULE_ASSERT(info != NULL);

    auto frame = std::make_unique<FBGEN_FRAME>();
    // Header: frame value, 0xFFFFFFFC and the DRA word, clipped to the
    // family's header word count.
    const DWORD header_bytes = info->data_words * m.config_data_bytes;
    auto* header = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_HEADER, header_bytes, true);
    frame->add_segment(header);
    const bool s4 = s2_bits_list != nullptr;
    DWORD mask = 0;
    DWORD dra_word = m_plain_dra_header_word;
    // A forced mask changes the DRA word even when the frame has no S2 list. The frame value below
    // depends on the list alone, so such a frame keeps its ordinary value.
    if (s4 || m_dra_fake_s4_segment != 0) {
        mask = frame_dra_mask(sof_index);
        dra_word = mask | m_dra_header_word;
    }
    frame->write_segment_u32(FBGEN_SEGMENT_HEADER, fbgen_cram_frame_value(m, first, last, s4), 0);
    frame->write_segment_u32(FBGEN_SEGMENT_HEADER, 0xFFFFFFFCu, 4);
    frame->write_segment_u32(FBGEN_SEGMENT_HEADER, dra_word, 8);

    DWORD frame_bits = 0;
    // The data may come back longer than an uncoded frame, so its size is taken from frame_bits
    // and not from the configuration.
    BYTE* core_data = convert_frame(index, sof_index, locations, s2_bits_list, mask, frame_bits);
    MODULE_ASSERT(core_data != NULL && frame_bits > 0 && (frame_bits % 8) == 0);
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, frame_bits / 8, core_data));

    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_TAG_CRC, m.config_data_bytes, true));
    frame->write_segment_u16(FBGEN_SEGMENT_TAG_CRC, m_random_filler, 0);
    // The CRC chains through header, data and filler, each call starting from the previous result.
    // It therefore comes after the header writes, and the order of the three calls is part of the
    // format.
    WORD crc = fbgen_crc16_bits(header->m_data, 0, header_bytes * 8, 0xFFFF);
    crc = fbgen_crc16_bits(core_data, 0, frame_bits, crc);
    const BYTE filler[2] = {m_random_filler_low, m_random_filler_high};
    crc = fbgen_crc16_bits(filler, 0, 16, crc);
    frame->write_segment_u16(FBGEN_SEGMENT_TAG_CRC, crc, 2);
    return frame.release();
}

// The bitstream data of bitstream frame `index` (image frame `sof_index`):
// image bits at their bitstream positions, the flipped bits, the column
// words, the DRAs of `mask` S4-coded, the EDCRC word of the LUTRAM-mode
// data words and flipped bits at the end, then the dummy bits when asked
// for. One pass over the image frame.
BYTE* FBGEN_CRAM_FRAME_MGR::convert_frame(DWORD index, DWORD sof_index, const std::vector<DWORD>& locations,
                                          FBGEN_S2_LIST* s2_bits_list, DWORD mask, DWORD& frame_bits)
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    const FBGEN_MGR_PARAM& param = mgr_param();
    const BYTE* user_data =
        sof_index < m_image_frames.size() ? m_image_frames[sof_index].data() : nullptr;
    // An image frame number beyond the built arrays gives null and stops here, as does a call
    // before prepare_run has built them.
    MODULE_ASSERT(user_data != NULL && (m_member.dra_bits % 32) == 0);
    const DWORD frame_bytes = m.bs_frame_bits / 8;
    // Held until it is returned, so a stop in the conversion leaves nothing
    // behind.
    std::unique_ptr<BYTE[]> held(new BYTE[frame_bytes]());
    BYTE* result = held.get();
    // Allocated on first use, since a frame without LUTRAM-mode data and without flips has an
    // EDCRC word of zero and needs no buffer.
    std::vector<BYTE> edcrc;
    bool edcrc_needed = false;
    // The column buffer, when there are column words to run on.
    std::vector<BYTE> column;
    if (param.column_edcrc && !m_column_edcrc.empty()) column.assign(frame_bytes, 0);

    // Skipping the image leaves the data, the column buffer and the LUTRAM part of the EDCRC
    // empty; flipped bits from the location list are still applied.
    if (!param.cram_skip_image_data) {
        for (DWORD b = 0; b < m.image_frame_bits; ++b) {
            if (!get_bit(user_data, b)) continue;
            const DWORD t = m.sof_to_rbf_map[b];
            // The three codes are the highest values a DWORD has, so this one comparison passes
            // over all of them.
            if (t < SOF_TO_RBF_INVALID) set_bit(result, t);
            // An image bit without EDCRC position feeds no column.
            if (!column.empty() && m.sof_to_edcrc_map[b] != FBGEN_INVALID_DWORD)
                set_bit(column.data(), m.sof_to_edcrc_map[b]);
        }
        for (DWORD d = 0; d < m.lutram_datalines_count && !m_lutram_mode.empty(); ++d) {
            if (!lutram_line_on(sof_index, d)) continue;
            for (DWORD k = m.lutram_datalines[d]; k < m.lutram_datalines[d] + k_lutram_word_bits; ++k) {
                if (!get_bit(user_data, k)) continue;
                edcrc_needed = true;
                const DWORD rbf_index = m.sof_to_rbf_map[k];
                // The two skip codes inside a LUTRAM-mode word stop the run unless the parameter
                // lets such bits be ignored.
                if (!param.cram_ignore_lutram_skip_codes) {
                    MODULE_ASSERT(rbf_index != SOF_TO_RBF_SKIP_CONV_EDCRC);
                    MODULE_ASSERT(rbf_index != SOF_TO_RBF_SKIP_CONV_PB3);
                } else if (rbf_index == SOF_TO_RBF_SKIP_CONV_EDCRC || rbf_index == SOF_TO_RBF_SKIP_CONV_PB3) {
                    continue;
                }
                const DWORD dest_index = m.sof_to_edcrc_map[k];
                MODULE_ASSERT(dest_index != UINT(-1));
                if (edcrc.empty()) edcrc.assign(frame_bytes, 0);
                set_bit(edcrc.data(), dest_index);
            }
        }
    }

    // The flipped bits: not inside a LUTRAM-mode word nor inside a DRA of
    // the mask. Each one is reported through the injection lists.
    const DWORD dra_span = m.bs_frame_bits / m.dras_count;
    bool recorded = false;
    for (auto iter = locations.begin(); iter != locations.end(); ++iter) {
        // A flip needs a real bitstream position; the codes would otherwise be used as an index
        // into the frame.
        MODULE_ASSERT(*iter < m_member.image_frame_bits && m_member.sof_to_rbf_map[*iter] != SOF_TO_RBF_INVALID &&
                      m_member.sof_to_rbf_map[*iter] != SOF_TO_RBF_SKIP_CONV_EDCRC &&
                      m_member.sof_to_rbf_map[*iter] != SOF_TO_RBF_SKIP_CONV_PB3);
        const DWORD h = *iter;
        const DWORD t = m.sof_to_rbf_map[h];
        if (in_lutram_word(sof_index, h)) continue;
        // The mask goes by DRA number, the quotient by place. With a span of 320, position 700 is
        // place 2; an order of {3, 2, 1, 0} makes that DRA 1, so bit 1 of the mask decides.
        if ((mask >> m.dras_order[t / dra_span]) & 1u) continue;
        edcrc_needed = true;
        const DWORD dest_index = m.sof_to_edcrc_map[h];
        MODULE_ASSERT(dest_index != UINT(-1));
        if (edcrc.empty()) edcrc.assign(frame_bytes, 0);
        // The bit is set whether the flip goes from 0 to 1 or back. The word starts from 0, so it
        // is the XOR of what each marked position contributes, and it stands for the changed
        // positions, not for the content of the frame.
        set_bit(edcrc.data(), dest_index);
        put_bit(result, t, !get_bit(user_data, h));
        FBGEN_MGR_STATSHARE* statshare = m_parent->get_gen()->get_mgr_statshare();
        // Each list gets one group per frame with flips, led by a frame number: the image frame
        // for the SOF list, the bitstream frame for the other two. Frames whose flips were all
        // passed over leave no empty group.
        if (!recorded) {
            statshare->injected_sof_bits.push_back({sof_index});
            statshare->injected_rbf_bits.push_back({index});
            statshare->injected_edcrc_bits.push_back({index});
            recorded = true;
        }
        statshare->injected_sof_bits.back().push_back(h);
        statshare->injected_rbf_bits.back().push_back(t);
        statshare->injected_edcrc_bits.back().push_back(dest_index);
    }

    DWORD edcrc_word = 0;
    if (edcrc_needed) {
        // The buffer can still be empty when all LUTRAM bits were passed over as skip codes; zeros
        // then give a word of 0.
        if (edcrc.empty()) edcrc.assign(frame_bytes, 0);
        // The last 32 bits are left out because the word itself goes there.
        edcrc_word = fbgen_crc32_lsb_bits(edcrc.data(), 0, m.bs_frame_bits - 32, 0, k_edcrc_polynomial);
    }

    // The column words run on across the frames of the run.
    if (!column.empty()) {
        // Group j begins at byte j * dras_count * config_data_bytes: with 4 DRAs and 4-byte words,
        // group 2 covers 128 bits from byte 32. Each call starts from the word of the frame
        // before, so the result depends on the order of the frames.
        for (DWORD j = 0; j < m_column_edcrc.size(); ++j)
            m_column_edcrc[j] =
                fbgen_crc32_msb_bits(column.data() + std::size_t(j) * m.dras_count * m.config_data_bytes, 0,
                                     m.dras_count * m.config_data_width, m_column_edcrc[j], k_column_polynomial);
    }

    // Image bits that landed in the place of the EDCRC word are wiped before the expansion, so
    // that a word of zero needs no write later.
    std::memset(result + frame_bytes - 4, 0, 4);
    frame_bits = m.bs_frame_bits;
    if (mask != 0) expand_dras(sof_index, s2_bits_list, mask, held, frame_bits);
    // The expansion replaces the buffer, so the earlier pointer is no longer valid.
    result = held.get();

    if (edcrc_word != 0) {
        BYTE* end = result + frame_bits / 8;
        // When DRA 0 is coded, the word takes eight bytes at the end instead of four. This relies
        // on DRA 0 being the last one emitted in dras_order.
        if (mask & 1u) {
            std::uint64_t coded = 0;
            // Pair j moves from bits 2j and 2j + 1 to the four bits from 4j on, so pair 5 goes
            // from bits 10 and 11 to bits 20 to 23. The plain code is kept, since these bits have
            // no S2 data.
            for (DWORD j = 0; j < 16; ++j) {
                BYTE code = static_cast<BYTE>((edcrc_word >> (2 * j)) & 3u);
                fbgen_s4_code(code, true);
                coded |= std::uint64_t(code) << (4 * j);
            }
            fbgen_put_le64(coded, end - 8);
        } else {
            fbgen_put_le32(edcrc_word, end - 4);
        }
    }

    // The map speaks of uncoded positions, which hold only while nothing is expanded; S4 mode 0
    // rules out both own and forced DRAs. The dummy bits are set last and so do not enter the
    // EDCRC or column words.
    if (param.s4_mode == 0 && param.cram_fill_dummy_bits) {
        MODULE_ASSERT(frame_bits == m_member.bs_frame_bits);
        for (DWORD j = 0; j < frame_bits; ++j)
            if (m.rbf_to_sof_map[j] == RBF_TO_SOF_SKIP_CONV_DUMMY) set_bit(result, j);
    }
    return held.release();
}

// Whether image bit `bit` of image frame `sof_index` lies in a data word
// of a LUTRAM-mode data line.
bool FBGEN_CRAM_FRAME_MGR::in_lutram_word(DWORD sof_index, DWORD bit) const
{
    if (m_lutram_mode.empty()) return false;
    for (DWORD d = 0; d < m_member.lutram_datalines_count; ++d) {
        const DWORD first = m_member.lutram_datalines[d];
        // The word covers 16 bits from its first one; the mode bit right behind it does not count
        // as part of it.
        if (bit >= first && bit < first + k_lutram_word_bits && lutram_line_on(sof_index, d)) return true;
    }
    return false;
}

bool FBGEN_CRAM_FRAME_MGR::image_bit(const S4_SI& si) const
{
    // Frame 3 with 1000 bits per frame and bit 17 is image bit 3017. The frame and bit numbers
    // must have passed frame_s2_list, as nothing is checked here.
    const std::uint64_t bit = std::uint64_t(si.frame) * m_member.image_frame_bits + si.bit;
    return get_bit(m_member.image_data, static_cast<DWORD>(bit));
}

// The DRA expansion: each DRA of `mask` becomes twice as long, each pair of
// its bits a four-bit S4 code; the other DRAs are copied. The S2 entry of a
// DRA the frame selects itself (DRA_S4_INFO) refines the codes of its 01
// and 10 pairs.
void FBGEN_CRAM_FRAME_MGR::expand_dras(DWORD sof_index, FBGEN_S2_LIST* s2_bits_list, DWORD mask,
                                       std::unique_ptr<BYTE[]>& held, DWORD& frame_bits) const
{
    const FBGEN_CRAM_MEMBER& m = m_member;
    const DWORD own = m.dra_s4_info[sof_index];
    // A frame without DRAs of its own gets here through the forced mask alone and must have no
    // list; one with its own DRAs must have a list with an entry for each DRA.
    if (own == 0) {
        MODULE_ASSERT(m_dra_fake_s4_segment != 0 && s2_bits_list == NULL);
    } else {
        MODULE_ASSERT(s2_bits_list != NULL);
        MODULE_ASSERT(s2_bits_list->size() == m_member.dras_count);
    }
    std::uint64_t words = 0;
    for (DWORD p = 0; p < m.dras_count; ++p) {
        const DWORD effective_dra = m.dras_order[p];
        const bool in_own = (own >> effective_dra) & 1u;
        const bool in_mask = (mask >> effective_dra) & 1u;
        // A DRA that the frame selects needs S2 data, and one that is merely forced or plain must
        // have none. Every DRA is checked before the new buffer is made.
        if (in_own) {
            if (s2_bits_list->at(effective_dra) == nullptr) MODULE_INTERNAL_ERROR("s2_bits_list->at(effective_dra)->size() > 0");
            MODULE_ASSERT(s2_bits_list->at(effective_dra)->size() > 0);
        } else if (in_mask) {
            MODULE_ASSERT(s2_bits_list == NULL || s2_bits_list->at(effective_dra) == NULL);
        } else if (own != 0) {
            MODULE_ASSERT(s2_bits_list->at(effective_dra) == NULL);
        }
        // A coded DRA counts double: four DRAs of 100 words with two in the mask make 600 words.
        words += in_mask ? 2 * std::uint64_t(m.dras[effective_dra]) : m.dras[effective_dra];
    }

    const BYTE* data = held.get();
    std::unique_ptr<BYTE[]> out(new BYTE[words * m.config_data_bytes]());
    std::uint64_t out_bit = 0;
    for (DWORD p = 0; p < m.dras_count; ++p) {
        const DWORD d = m.dras_order[p];
        // Sources sit in slots of fixed length while the output is packed, so the two positions
        // drift apart once a DRA is coded or shorter than DRA 0. What a shorter DRA leaves in its
        // slot is not emitted.
        const DWORD first = p * m.dra_bits;
        const DWORD length = m.dras[d] * m.config_data_width;
        if (((mask >> d) & 1u) == 0) {
            std::memcpy(out.get() + out_bit / 8, data + first / 8, std::size_t(m.dras[d]) * m.config_data_bytes);
            out_bit += length;
            continue;
        }
        // A DRA that is forced but not selected by the frame keeps the plain codes. Its entry
        // stays null, which is fine because fbgen_s4_code does not ask for refinement when keep is
        // true.
        const bool keep = ((own >> d) & 1u) == 0;
        const std::vector<S4_SII_BIT*>* entry = keep ? nullptr : s2_bits_list->at(d);
        // Each DRA has its own S2 entry, so both cursors start again here.
        std::size_t cursor1 = 0, cursor0 = 0;
        for (DWORD k = 0; k < length / 2; ++k) {
            const DWORD b = first + 2 * k;
            const BYTE pair = static_cast<BYTE>(get_bit(data, b) | (get_bit(data, b + 1) << 1));
            BYTE code = pair;
            if (fbgen_s4_code(code, keep)) {
                // In pair value 1 the lower position holds the one, in value 2 the higher. Both
                // positions are turned into image bit numbers, which is what the S2 entries are
                // numbered by.
                const DWORD one = pair == 1 ? b : b + 1;
                const DWORD zero = pair == 1 ? b + 1 : b;
                code = s2_code(code, *entry, m.rbf_to_sof_map[one], m.rbf_to_sof_map[zero], cursor1, cursor0);
            }
            for (DWORD c = 0; c < 4; ++c)
                if ((code >> c) & 1u) set_bit(out.get(), static_cast<DWORD>(out_bit + c));
            // Advances for a zero code too, as the buffer already holds zeros there.
            out_bit += 4;
        }
    }
    held = std::move(out);
    frame_bits = static_cast<DWORD>(words * m.config_data_width);
}

// The code of a 01 or 10 pair of a DRA with an S2 entry: an exact hit of
// the bit that is 1 takes the first set image bit of its list; without
// one, a hit of the bit that is 0 may clear the code. Both cursors only
// move forward.
BYTE FBGEN_CRAM_FRAME_MGR::s2_code(BYTE code, const std::vector<S4_SII_BIT*>& entry, DWORD q1, DWORD q0,
                                   std::size_t& cursor1, std::size_t& cursor0) const
{
    const FBGEN_MGR_PARAM& param = mgr_param();
    while (cursor1 < entry.size() && entry[cursor1]->number < q1) ++cursor1;
    // Exact match needed: the cursor stops at the first number not below q1, which may be a later
    // bit. The search works because entries and queries both ascend.
    if (cursor1 < entry.size() && entry[cursor1]->number == q1) {
        UINT number = 0;
        for (S4_SI* si : *entry[cursor1]->get_data(number)) {
            if (!image_bit(*si)) continue;
            UINT frame = 0, bit = 0;
            bool flag = false;
            const BYTE byte = si->get_data(frame, bit, flag);
            // Bit 0 is set, bit 1 follows the flag, and the low two bits of the byte go to bits 2
            // and 3. Byte 2 gives 1 + 2 + 8 = 11 with the flag and 1 + 8 = 9 without it.
            return static_cast<BYTE>(1u | (1u << (flag ? 1 : 0)) | ((byte & 3u) << 2));
        }
        // A hit without a set image bit leaves the code as it is and does not go on to the bit
        // that is 0.
        return code;
    }
    // The bit that is 0 may be a dummy position fed by no image bit, and then there is nothing to
    // look up.
    if (!param.cram_s2_check_zero_bit || q0 == 0xFFFFFFFFu) return code;
    while (cursor0 < entry.size() && entry[cursor0]->number < q0) ++cursor0;
    if (cursor0 < entry.size() && entry[cursor0]->number == q0) {
        // Without the data check the hit alone clears the code; with it, one of the listed image
        // bits must be 1.
        if (!param.cram_s2_check_zero_bit_data) return 0;
        UINT number = 0;
        for (const S4_SI* si : *entry[cursor0]->get_data(number))
            if (image_bit(*si)) return 0;
    }
    return code;
}

// ---- instruction frames -------------------------------------------------------------

const NPCF_INSTRUCTION* FBGEN_CRAM_FRAME_MGR::instruction(UINT type, const char* type_check) const
{
    const NPCF_INSTRUCTION* instruction = m_parent->get_instruction(static_cast<NPCF_INSTRUCTION_TYPE>(type));
    MODULE_ASSERT(instruction != NULL);
    // Guards against a lookup that returns an instruction of another type. The text comes from the
    // caller so that the error names the type that was expected.
    if (instruction->instruction_type != type) MODULE_INTERNAL_ERROR(type_check);
    return instruction;
}

FBGEN_FRAME* FBGEN_CRAM_FRAME_MGR::instruction_frame(const NPCF_INSTRUCTION& instr, std::int32_t padding) const
{
    // A negative count left here is broken configuration data; as a word
    // count it would ask for gigabytes of padding.
    if (padding < 0)
        MODULE_INTERNAL_ERROR_F("Instruction %u has a negative padding count %d", instr.instruction_type, padding);
    // Instruction frames carry the same filler as the data frames, so set_random_filler has to
    // take effect before the first of either is made.
    return fbgen_create_crc_frame(instr.address, m_member.config_data_bytes, instr.doubled_header, instr.data_count,
                                  instr.data_fill, static_cast<DWORD>(padding), instr.padding_fill, m_random_filler);
}

FBGEN_INPUT_FAULT FBGEN_CRAM_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    // Hands an unsuitable image back to the host as a fault, where binding the same image in
    // prepare_run would stop with an internal error.
    return fbgen_cram_check_image(m_member, block);
}

FBGEN_INPUT_FAULT FBGEN_CRAM_FRAME_MGR::check_range(DWORD start, DWORD end)
{
    // Lets a host test a range beforehand; partial_process itself stops on one that is reversed or
    // reaches past the last bitstream frame.
    return fbgen_check_frame_range(start, end, get_number_of_potential_frames());
}
