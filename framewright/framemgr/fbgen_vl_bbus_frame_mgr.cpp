/*
 * Turns one sector's bus chains into packet frames. Initialisation picks the sector's chain sizes,
 * derives where each chain starts in the user data, and loads the variant segments and overwrite
 * bits that apply. Processing checks the data length against those sizes, builds the variant
 * frames of chain 0 and the requested full frames, and appends them together at the end. Building
 * a frame fills the fields of a shared header block and copies its bytes out at once, so frames
 * have to be built one after another. Initialisation must come before processing, dumping and
 * input checks, which all rely on the stored sizes.
 */
#include "framewright/framemgr/fbgen_vl_bbus_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <memory>

namespace {

constexpr const char* k_bbus_header = "BBUS_HEADER";

// The BBUS header's CH and OP values.
constexpr DWORD k_ch_chain0 = 2;
constexpr DWORD k_ch_other = 3;
constexpr DWORD k_op_full = 0;
constexpr DWORD k_op_variant = 3;

// Rounds up to whole bytes, so 13 bits take 2; the sum is widened first so that adding 7 cannot
// wrap.
std::uint64_t chain_bytes(DWORD bits) { return (std::uint64_t(bits) + 7) / 8; }

}  // namespace

// The chain sizes have to be in place before the overwrite bits are read, because those are
// checked against the length of chain 0.
bool FBGEN_VL_BBUS_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != NULL);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != NULL);
    m_total_frames = config->get_param_value(NPCF_PARAMETER_BBUS_BIT_COUNT, 0);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    const FBGEN_VL_SECTOR sector = fbgen_vl_sector(gen);
    const DWORD columns = sector.config->get_param_value(NPCF_PARAMETER_ARRAY_COUNT, 0);

    NPCF_ARG* arg = sector.config->get_arg(NPCF_ARGUMENT_BBUS_CHAIN_SIZES);
    MODULE_ASSERT(arg != NULL);
    UINT arg_width = 0;
    const std::vector<UINT*> rows = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
    // The width of a size row must equal the number of chains, which keeps the index i below
    // inside the row.
    MODULE_ASSERT(arg_width == m_total_frames);
    // A second init keeps the sizes and the total.
    if (m_chain_sizes.empty() && m_total_frames > 0) {
        // The rows run through the columns of one sector row before the next: with 4 columns, the
        // sector at column 1, row 2 uses row 4 x 2 + 1 = 9.
        const std::uint64_t row = std::uint64_t(columns) * sector.row + sector.column;
        if (row >= rows.size())
            MODULE_INTERNAL_ERROR_F("BBUS_CHAIN_SIZES has no row for sector %d,%d", sector.column, sector.row);
        std::uint64_t total = 0;
        // The offset is taken before the rounded size is added. Sizes 13, 20 and 8 give byte
        // offsets 0, 2 and 5 and a total of 16 + 24 + 8 = 48 bits.
        for (DWORD i = 0; i < m_total_frames; ++i) {
            m_chain_sizes.push_back(rows[row][i]);
            m_chain_offsets.push_back(total / 8);
            total += fbgen_round_up(rows[row][i], 8);
        }
        // The user-data length that must match it is a 32-bit bit count.
        if (total > 0xFFFFFFFFu)
            MODULE_INTERNAL_ERROR_F("The BBUS chains of sector %d,%d add up to %d bits, more than user data can hold",
                                    sector.column, sector.row, total);
        m_chain_total = static_cast<DWORD>(total);
    }

    read_variants(config);
    read_overwrite_bits(sector);

    // The cast also yields null for a block of another type, so one test covers both a missing and
    // an unsuitable header.
    m_bbus_hdr_blk = dynamic_cast<FBGEN_SBLOCK*>(gen->get_block(k_bbus_header, false));
    const bool headers = m_headers.find(gen);
    if (m_bbus_hdr_blk == nullptr || !headers)
        MODULE_INTERNAL_ERROR("m_bbus_hdr_blk != NULL && m_cnt_blk != NULL && m_cnoc_blk != NULL");
    return true;
}

// A block without variant lengths needs no segment argument and leaves the variants untouched.
// Otherwise the argument is required, with rows of three values, and the walk has to use up the
// rows exactly.
void FBGEN_VL_BBUS_FRAME_MGR::read_variants(FBGEN_BLOCK_CONFIG* config)
{
    const DWORD count = config->get_param_size(NPCF_PARAMETER_CLK_NTW_VARIANTS);
    if (count == 0) return;
    NPCF_ARG* arg = config->get_arg(NPCF_ARGUMENT_CLK_NTW_SEGMENTS);
    MODULE_ASSERT(arg != NULL);
    UINT arg_width = 0;
    const std::vector<UINT*> rows = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
    MODULE_ASSERT(arg_width == 3);
    std::vector<DWORD> lengths;
    for (DWORD i = 0; i < count; ++i) lengths.push_back(config->get_param_value(NPCF_PARAMETER_CLK_NTW_VARIANTS, i));
    switch (m_variants.walk(lengths, rows).status) {
    case FBGEN_BBUS_VARIANTS::WALK_OVERSHOOT:
        MODULE_INTERNAL_ERROR("NPCF incorrect bbus variant size");
    case FBGEN_BBUS_VARIANTS::WALK_ROWS_LEFT:
        MODULE_INTERNAL_ERROR("NPCF incorrect bbus segment chain size");
    case FBGEN_BBUS_VARIANTS::WALK_DONE:
        break;
    }
}

void FBGEN_VL_BBUS_FRAME_MGR::read_overwrite_bits(const FBGEN_VL_SECTOR& sector)
{
    // Clearing first lets a repeated initialisation rebuild the list instead of adding the same
    // bits twice.
    m_overwrite_bits.clear();
    NPCF_ARG* arg = sector.config->get_arg(NPCF_ARGUMENT_BBUS_BIT_OVERWRITE);
    if (arg == nullptr) return;
    UINT arg_width = 0;
    const std::vector<UINT*> rows = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
    MODULE_ASSERT(arg_width == 1);
    for (const UINT* row : rows) {
        const DWORD val = row[0];
        // The top four bits hold the column, the next four the row and the low 20 the bit index:
        // 0x2100002A means column 2, row 1, bit 42. Entries of other sectors are skipped before
        // the range check, as their chain 0 may be longer.
        if (val >> 28 != sector.column || (val >> 24 & 0xF) != sector.row) continue;
        // This bound keeps the later write into the working copy of chain 0 inside its bytes.
        if (m_chain_sizes.empty() || (val & 0xFFFFF) >= m_chain_sizes[0])
            MODULE_INTERNAL_ERROR("(val & 0xFFFFF) < m_chain_sizes[0]");
        m_overwrite_bits.push_back(val & 0xFFFFF);
    }
}

// The length is compared with the padded total, so chains of 13, 20 and 8 bits need 48 bits of
// user data, not 41. A null result means there is nothing to send and is not an error.
const BYTE* FBGEN_VL_BBUS_FRAME_MGR::checked_user_data(FBGEN_DBLOCK* block) const
{
    const DWORD size = block->get_user_data_size(FBGEN_BLOCK_DATA_BBUS);
    if (size != 0 && size != m_chain_total)
        MODULE_INTERNAL_ERROR_F("Mismatch in user data size: bbus_user_size (%d bytes) != bbus_pcf_size (%d bytes)",
                                size, m_chain_total);
    return size != 0 ? block->get_user_data(FBGEN_BLOCK_DATA_BBUS) : nullptr;
}

bool FBGEN_VL_BBUS_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != NULL);
    // Called here only for its check, so a wrong length is reported before the existing frames are
    // cleared; the pointer is fetched again by partial_process.
    checked_user_data(block);
    block->clear_frames();
    return partial_process(block, config, 0, 0);
}

bool FBGEN_VL_BBUS_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD start, DWORD end)
{
    MODULE_ASSERT(block != NULL);
    const BYTE* data = checked_user_data(block);
    if (data == nullptr) return true;
    // Without user data the range is not looked at and the answer is already true. Here `end` must
    // be a valid chain index, which also means the loop counter below cannot wrap.
    if (end >= m_total_frames || end >= m_chain_sizes.size()) return false;
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    const FBGEN_VL_PACKET_RUN run(m_headers, gen);

    // Every frame is made before the first is appended, so a run that stops
    // leaves the block as it was.
    std::vector<std::unique_ptr<FBGEN_FRAME>> frames;
    // Variants the layout does not use come back as null and are left out. These frames are made
    // on every call with data, even when `start` is not 0.
    for (DWORD variant : {FBGEN_BBUS_VARIANT_CLEAR, FBGEN_BBUS_VARIANT_GROUPS, FBGEN_BBUS_VARIANT_TYPE3})
        if (FBGEN_FRAME* frame = build_frame(data, run, 0, variant)) frames.emplace_back(frame);
    // When `start` lies above `end` no full frame is made, leaving just the variant frames.
    for (DWORD chain = start; chain <= end && start <= end; ++chain)
        frames.emplace_back(build_frame(data, run, chain, FBGEN_BBUS_VARIANT_FULL));
    for (auto& frame : frames) block->add_frame(frame.release());
    return true;
}

// The frame is the packet headers, then the BBUS header, then the chain bits, padded to a whole
// number of words. Headers of 20 bytes together and a 13-bit chain make 22 bytes, so the frame is
// 24 long.
FBGEN_FRAME* FBGEN_VL_BBUS_FRAME_MGR::build_frame(const BYTE* data, const FBGEN_VL_PACKET_RUN& run, DWORD chain,
                                                  DWORD variant)
{
    FBGEN_GEN* gen = m_block != nullptr ? m_block->get_gen() : nullptr;
    MODULE_ASSERT(gen != NULL);
    const bool variant_frame = variant != FBGEN_BBUS_VARIANT_FULL;
    if ((variant == FBGEN_BBUS_VARIANT_GROUPS || variant == FBGEN_BBUS_VARIANT_TYPE3) &&
        gen->get_mgr_param()->layout_variant == 1)
        return nullptr;

    const DWORD n = m_chain_sizes[chain];
    const std::uint64_t bytes = chain_bytes(n);
    const DWORD header_size = run.header_size();
    const DWORD bbus_size = m_bbus_hdr_blk->get_block_size();
    const DWORD length =
        fbgen_vl_frame_length(fbgen_round_up(std::uint64_t(header_size) + bbus_size + bytes, 4), "A BBUS frame");
    FBGEN_VL_CNT_FIELDS cnt;
    cnt.write_op = 6;
    // The word count covers the chain bits alone, without the BBUS header, and rounds up: 33 bits
    // count as 2 words.
    cnt.len = static_cast<DWORD>((std::uint64_t(n) + 31) / 32);
    cnt.areg = 2;
    std::unique_ptr<FBGEN_FRAME> frame(run.new_frame(length, cnt));
    BYTE* frame_data = fbgen_vl_frame_bytes(frame.get());

    // The fields go into the sector's shared header block, so they must be written before its
    // bytes are read into this frame; otherwise the frame would carry the previous frame's values.
    write_bbus_header(chain == 0 ? k_ch_chain0 : k_ch_other, variant_frame ? k_op_variant : k_op_full, n);
    m_bbus_hdr_blk->read_block_data(frame_data + header_size);

    // Variants change bits, so they work on a copy: the user data is const and the full frame of
    // the same chain needs it unaltered.
    std::vector<BYTE> work(data + m_chain_offsets[chain], data + m_chain_offsets[chain] + bytes);
    if (chain == 0 && variant_frame) {
        DWORD start_idx = 0, end_idx = 0;
        // The variant is looked up by the length of chain 0, so a length without a matching
        // variant stops the run.
        if (!m_variants.find(n, start_idx, end_idx)) MODULE_INTERNAL_ERROR("Variant size not found");
        const std::size_t records = m_variants.records().size();
        if (!(start_idx < records && end_idx < records))
            MODULE_INTERNAL_ERROR("start_idx < m_VariantsSegs.size() && end_idx < m_VariantsSegs.size()");
        fbgen_bbus_apply_variant(work.data(), m_variants.records(), start_idx, end_idx, variant);
        // The bits are set after the variant has been applied, so its clearing cannot undo them.
        // Bit 42 is mask 0x04 in byte 5.
        if (variant == FBGEN_BBUS_VARIANT_CLEAR)
            for (DWORD bit : m_overwrite_bits) work[bit / 8] |= static_cast<BYTE>(1u << (bit % 8));
    }
    fbgen_copy_bits_reversed(work.data(), 0, frame_data + header_size + bbus_size, 0, n, true);
    return frame.release();
}

// CH and SDL must have a non-zero width before any field is written, so a header block lacking
// either is caught while still unchanged.
void FBGEN_VL_BBUS_FRAME_MGR::write_bbus_header(DWORD ch, DWORD op, DWORD sdl)
{
    const DWORD ch_opt_size = m_bbus_hdr_blk->get_option_size("BBUS_HDR_CH", k_bbus_header);
    MODULE_ASSERT(ch_opt_size > 0);
    const DWORD sdl_size = m_bbus_hdr_blk->get_option_size("BBUS_HDR_SDL", k_bbus_header);
    MODULE_ASSERT(sdl_size > 0);
    const struct {
        const char* field;
        DWORD value;
    } fields[] = {{"BBUS_HDR_CH", ch}, {"BBUS_HDR_OP", op}, {"BBUS_HDR_SDL", sdl}};
    for (const auto& f : fields) {
        const DWORD size = m_bbus_hdr_blk->get_option_size(f.field, k_bbus_header);
        // Each field is fed from one 32-bit value.
        if (size > 32)
            MODULE_INTERNAL_ERROR_F("%s field %s is %u bits wide, wider than its 32-bit value", k_bbus_header,
                                    f.field, size);
        BYTE value[4];
        fbgen_put_le32(f.value, value);
        m_bbus_hdr_blk->write_option_bits(f.field, k_bbus_header, value, size, nullptr);
    }
}

// Writes the chains as they stand in the user data, without variants or overwrite bits; with no
// data the path is not used.
void FBGEN_VL_BBUS_FRAME_MGR::dump_expected_data(const std::string& path)
{
    MODULE_ASSERT(!path.empty());
    FBGEN_DBLOCK* parent_block = m_block;
    MODULE_ASSERT(parent_block != NULL);
    const BYTE* data = checked_user_data(parent_block);
    if (data == nullptr) return;
    std::vector<FBGEN_VL_CHAIN> chains;
    for (std::size_t i = 0; i < m_chain_sizes.size(); ++i) chains.push_back({m_chain_offsets[i], m_chain_sizes[i]});
    fbgen_vl_dump_chains(path, data, chains);
}

// Applies the length rule to a given block without making frames, using the total computed by
// init.
FBGEN_INPUT_FAULT FBGEN_VL_BBUS_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    return fbgen_check_exact_bits(block, FBGEN_BLOCK_DATA_BBUS, m_chain_total,
                                  "its " + std::to_string(m_total_frames) +
                                      " chains of BBUS_CHAIN_SIZES, each from a byte boundary");
}
