/*
 * Packs a sector's CSR chains into a chain image and cuts that image into frames. init measures
 * the chains, decides whether the last one is the auxiliary chain and works out where each data
 * chain starts in the user data; the other methods build on those results. process checks the data
 * size, clears the block and takes run_sliced for the sliced layout or run_flat otherwise. Both
 * fill a byte image first, have add_packet_frames cut it, and append the finished frames to the
 * block at the very end.
 */
#include "framewright/framemgr/fbgen_vl_csr_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_packet_headers.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "framewright/framemgr/fbgen_vl_chain_image.h"
#include "support/module_support.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint64_t chain_bytes(DWORD bits) { return (std::uint64_t(bits) + 7) / 8; }

// The auxiliary chain's index in its record header.
constexpr DWORD k_aux_chain_index = 32;
// The closing frame of the wrapped layout: 16 bytes, word 0 the frame count + 1.
constexpr DWORD k_closing_frame_bytes = 16;
// Tag word, then the inner CNOC and CNT headers.
constexpr DWORD k_tag_bytes = 4;

// An image or frame length as a 32-bit length.
DWORD checked_length(std::uint64_t length, const char* what)
{
    // Lengths are summed in 64 bits and narrowed only here, so an oversized image raises an error
    // instead of wrapping to a small buffer.
    if (length > 0xFFFFFFFFu)
        MODULE_INTERNAL_ERROR_F("The CSR %s of %d bytes is longer than a 32-bit length", what, length);
    return static_cast<DWORD>(length);
}

}  // namespace

bool FBGEN_VL_CSR_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != NULL);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != NULL);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);

    m_total_frames = config->get_param_size(NPCF_PARAMETER_CSR_OFFSETS);
    if (m_total_frames == 0) {
        // Blocks of the wrapped and sliced layouts may have no chains; the
        // manager then stays unconfigured and expects no data.
        const DWORD mode = layout();
        if (mode == k_layout_wrapped || mode == k_layout_sliced) return true;
        MODULE_INTERNAL_ERROR("m_total_frames > 0");
    }
    m_chain_sizes.clear();
    std::uint64_t largest = 0;
    for (DWORD i = 0; i < m_total_frames; ++i) {
        // The configuration gives chain lengths in bits. The largest is taken over all chains,
        // including one that later turns out to be the auxiliary chain.
        m_chain_sizes.push_back(config->get_param_value(NPCF_PARAMETER_CSR_OFFSETS, i));
        largest = std::max(largest, chain_bytes(m_chain_sizes.back()));
    }
    // One slot size serves all data chains: chains of 40 and 100 bits take 5 and 13 bytes, so the
    // slot is 16 bytes.
    m_max_frame_size = static_cast<DWORD>(fbgen_round_up(largest, 4));

    const FBGEN_VL_SECTOR sector = fbgen_vl_sector(gen);
    // The packet headers come from the embedded block's generator, not from the sector's own.
    if (!m_headers.find(sector.eblock->get_gen())) MODULE_INTERNAL_ERROR("m_cnt_blk != NULL && m_cnoc_blk != NULL");
    const FRAME_INFO* info = block->frame_info();
    MODULE_ASSERT(info != NULL);
    // The frame information counts in 32-bit words, so the byte size is a multiple of 4 and cuts
    // never split a word.
    m_core_frame_size = checked_length(4 * std::uint64_t(info->core_frame_size), "core frame size");
    // Both runs cut by it.
    MODULE_ASSERT(m_core_frame_size > 0);

    if (sector.config->get_param_size(NPCF_PARAMETER_IOSSM_AUX_MASTER) > 0) {
        const DWORD columns = sector.config->get_param_value(NPCF_PARAMETER_ARRAY_COUNT, 0);
        // Sectors are numbered row by row: with 8 columns, row 2 and column 3 give index 19. An
        // index beyond 32 bits counts as not being the master.
        const std::uint64_t index = std::uint64_t(columns) * sector.row + sector.column;
        const bool master = index <= 0xFFFFFFFFu &&
                            sector.config->get_param_value(NPCF_PARAMETER_IOSSM_AUX_MASTER,
                                                           static_cast<DWORD>(index)) == 1;
        m_aux_mode = master ? AUX_MASTER : AUX_NOT_MASTER;
    }
    // The auxiliary chain is the last one; a data chain must remain.
    if (m_aux_mode != AUX_NONE && m_total_frames < 2)
        MODULE_INTERNAL_ERROR_F("IOSSM_AUX_MASTER needs at least 2 CSR chains, found %d", m_total_frames);
    // Just the words the auxiliary chain fills: 100 bits give 4 words, or 16 bytes. It is not
    // padded to the common slot size.
    m_io_aux_size = m_aux_mode == AUX_MASTER ? 4 * fbgen_vl_chain_words(m_chain_sizes.back()) : 0;
    // If the parameter exists, the last chain is taken off the data chains for a non-master sector
    // too.
    m_data_chains = m_aux_mode != AUX_NONE ? m_total_frames - 1 : m_total_frames;

    m_chain_data_addresses.clear();
    std::uint64_t address = 0;
    for (DWORD i = 0; i < m_data_chains; ++i) {
        // Each chain starts on a byte boundary directly after the one before it: chains of 40 and
        // 100 bits start at bytes 0 and 5 and end at 18.
        m_chain_data_addresses.push_back(address);
        address += chain_bytes(m_chain_sizes[i]);
    }
    m_data_length = address;
    return true;
}

DWORD FBGEN_VL_CSR_FRAME_MGR::layout() const
{
    const FRAME_INFO* info = m_block != nullptr ? m_block->frame_info() : nullptr;
    MODULE_ASSERT(info != NULL);
    return info->mode;
}

std::uint64_t FBGEN_VL_CSR_FRAME_MGR::expected_user_bytes() const
{
    // Only the master's user data carries the auxiliary chain; a non-master sector must not supply
    // its bytes although the chain is listed.
    return m_data_length + (m_aux_mode == AUX_MASTER ? chain_bytes(m_chain_sizes.back()) : 0);
}

const BYTE* FBGEN_VL_CSR_FRAME_MGR::checked_user_data(FBGEN_DBLOCK* block) const
{
    // The block reports bits, while the chains are summed in whole bytes, hence the rounding
    // before the comparison. Size 0 means no data and gives a null pointer.
    const std::uint64_t size = chain_bytes(block->get_user_data_size(FBGEN_BLOCK_DATA_CSR));
    if (size != 0 && size != expected_user_bytes())
        MODULE_INTERNAL_ERROR_F(
            "Mismatch in user data size: csr_user_size (%d bytes) != csr_pcf_size (%d bytes), where total chain size "
            "is %d bytes",
            size, expected_user_bytes(), m_data_length);
    return size != 0 ? block->get_user_data(FBGEN_BLOCK_DATA_CSR) : nullptr;
}

bool FBGEN_VL_CSR_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*)
{
    MODULE_ASSERT(block != NULL);
    // Checked before the old frames are cleared. Without data the block ends up empty, and that
    // counts as success.
    const BYTE* data = checked_user_data(block);
    block->clear_frames();
    if (data == nullptr) return true;
    return layout() == k_layout_sliced ? run_sliced(block, data) : run_flat(block, data);
}

bool FBGEN_VL_CSR_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD, DWORD)
{
    MODULE_ASSERT(block != NULL);
    const BYTE* data = checked_user_data(block);
    // The frame range is ignored because frames are cuts of one common image and not one chain
    // each. Existing frames are kept and the new ones follow them.
    if (data == nullptr) return true;
    return run_flat(block, data);
}

std::uint64_t FBGEN_VL_CSR_FRAME_MGR::flat_main_length() const
{
    // Two chains with 16-byte slots take 32 + 2 * (16 + 16) = 96 bytes.
    return FBGEN_VL_IMAGE_HEADER_BYTES +
           std::uint64_t(m_data_chains) * (std::uint64_t(m_max_frame_size) + FBGEN_VL_RECORD_HEADER_BYTES);
}

void FBGEN_VL_CSR_FRAME_MGR::write_flat_image(const BYTE* data, BYTE* out) const
{
    const DWORD main_length = checked_length(flat_main_length(), "chain image");
    fbgen_vl_put_image_header(out, main_length, m_data_chains);
    BYTE* p = out + FBGEN_VL_IMAGE_HEADER_BYTES;
    for (DWORD i = 0; i < m_data_chains; ++i) {
        MODULE_ASSERT((m_max_frame_size % 4 == 0));
        const DWORD chain_num_words = fbgen_vl_chain_words(m_chain_sizes[i]);
        MODULE_ASSERT(m_max_frame_size / 4 >= chain_num_words);
        fbgen_vl_put_record_header(p, FBGEN_VL_RECORD_HEADER_BYTES + m_max_frame_size, i);
        p += FBGEN_VL_RECORD_HEADER_BYTES;
        fbgen_vl_put_slot_words(p, data + m_chain_data_addresses[i], m_chain_sizes[i], m_max_frame_size / 4, 0,
                                m_max_frame_size / 4);
        p += m_max_frame_size;
    }
    // p now stands right after the last slot. The caller's buffer must have room there for the
    // auxiliary block, which run_flat adds to the length.
    if (m_aux_mode == AUX_MASTER) write_aux_block(data, p);
}

void FBGEN_VL_CSR_FRAME_MGR::write_aux_block(const BYTE* data, BYTE* out) const
{
    MODULE_ASSERT((m_io_aux_size % 4 == 0));
    const DWORD words = m_io_aux_size / 4;
    // A complete image block of its own with a single record, so the block length is 32 + 16 + the
    // slot bytes.
    fbgen_vl_put_image_header(out, FBGEN_VL_IMAGE_HEADER_BYTES + FBGEN_VL_RECORD_HEADER_BYTES + m_io_aux_size, 1);
    fbgen_vl_put_record_header(out + FBGEN_VL_IMAGE_HEADER_BYTES, FBGEN_VL_RECORD_HEADER_BYTES + m_io_aux_size,
                               k_aux_chain_index);
    // The auxiliary chain follows the data chains in the user data.
    fbgen_vl_put_slot_words(out + FBGEN_VL_IMAGE_HEADER_BYTES + FBGEN_VL_RECORD_HEADER_BYTES, data + m_data_length,
                            m_chain_sizes.back(), words, 0, words);
}

void FBGEN_VL_CSR_FRAME_MGR::add_packet_frames(std::vector<std::unique_ptr<FBGEN_FRAME>>& frames,
                                               const FBGEN_VL_PACKET_RUN& run, const std::vector<BYTE>& image,
                                               std::uint64_t step, bool wrapped) const
{
    const std::uint64_t total = image.size();
    const DWORD cnoc_size = m_headers.cnoc_size;
    const DWORD cnt_size = m_headers.cnt_size;
    for (std::uint64_t a = 0; a * step < total; ++a) {
        // The last piece may be shorter: 272 bytes with a step of 96 give pieces of 96, 96 and 80.
        const std::uint64_t c = std::min(step, total - a * step);
        const std::uint64_t inner = wrapped ? k_tag_bytes + cnoc_size + cnt_size : 0;
        const DWORD length = checked_length(run.header_size() + inner + c, "frame");
        FBGEN_VL_CNT_FIELDS cnt;
        cnt.write_op = 4;
        // The CNT length covers the entire frame in 32-bit words, packet headers included.
        cnt.len = length / 4;
        std::unique_ptr<FBGEN_FRAME> frame(run.new_frame(length, cnt));
        BYTE* payload = fbgen_vl_frame_bytes(frame.get()) + run.header_size();
        if (wrapped) {
            // The 1-based frame number, and the wrapped length times 64 above the low byte.
            const std::uint64_t tag = (a + 1) | ((std::uint64_t(cnoc_size) + c + cnt_size) * 64 & 0xFFFFFF00u);
            fbgen_put_le32(static_cast<DWORD>(tag), payload);
            fbgen_write_cnoc_header(m_headers.cnoc, 0, 0, 0, 0, 0, payload + k_tag_bytes);
            fbgen_write_cnt_header(m_headers.cnt, 6, 0, 6, 0, 0, payload + k_tag_bytes + cnoc_size);
            payload += inner;
        }
        std::memcpy(payload, image.data() + a * step, c);
        frames.emplace_back(std::move(frame));
    }
}

bool FBGEN_VL_CSR_FRAME_MGR::run_flat(FBGEN_DBLOCK* block, const BYTE* data)
{
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    const FBGEN_VL_PACKET_RUN run(m_headers, gen);
    std::uint64_t length = flat_main_length();
    if (m_aux_mode == AUX_MASTER) {
        MODULE_ASSERT(m_io_aux_size > 0);
        // The auxiliary block is part of the same image here, so it is cut together with the
        // chains and may share a frame with them.
        length += FBGEN_VL_IMAGE_HEADER_BYTES + FBGEN_VL_RECORD_HEADER_BYTES + m_io_aux_size;
    }
    std::vector<BYTE> image(checked_length(length, "chain image"));
    write_flat_image(data, image.data());

    // Every frame is made before the first is appended.
    const bool wrapped = layout() == k_layout_wrapped;
    std::vector<std::unique_ptr<FBGEN_FRAME>> frames;
    add_packet_frames(frames, run, image, m_core_frame_size, wrapped);
    if (wrapped) {
        // The closing frame counts itself: three data frames give 4.
        const std::uint64_t count = frames.size() + 1;
        std::unique_ptr<FBGEN_FRAME> closing(fbgen_vl_new_plain_frame(k_closing_frame_bytes));
        fbgen_put_le32(static_cast<DWORD>(count), fbgen_vl_frame_bytes(closing.get()));
        frames.emplace_back(std::move(closing));
    }
    for (auto& frame : frames) block->add_frame(frame.release());
    return true;
}

bool FBGEN_VL_CSR_FRAME_MGR::run_sliced(FBGEN_DBLOCK* block, const BYTE* data)
{
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    const FBGEN_VL_PACKET_RUN run(m_headers, gen);
    const std::uint64_t core = m_core_frame_size;
    // Slot size over core size, rounded up: 40-byte slots with a core of 16 make 3 slices of 16,
    // 16 and 8 bytes.
    const std::uint64_t slices = (std::uint64_t(m_max_frame_size) + core - 1) / core;
    // Signed arithmetic keeps this true for empty slots, where slices is 0 and the right side
    // becomes negative.
    if (!(std::int64_t(m_max_frame_size) > (std::int64_t(slices) - 1) * std::int64_t(core)))
        MODULE_INTERNAL_ERROR("m_max_frame_size > (n_frames - 1) * m_core_frame_size");
    if (m_aux_mode == AUX_MASTER) MODULE_ASSERT(m_io_aux_size > 0);

    const std::uint64_t count = m_data_chains;
    // Each slice needs a 32-byte block header, written here as two record headers, plus one record
    // header per chain; the slots are spread over the slices once. Two chains of 40 bytes in 3
    // slices give 3 * 4 * 16 + 80 = 272 bytes.
    const std::uint64_t length =
        slices * (count + 2) * FBGEN_VL_RECORD_HEADER_BYTES + count * std::uint64_t(m_max_frame_size);
    std::vector<BYTE> image(checked_length(length, "chain image"));
    BYTE* p = image.data();
    const DWORD slot_words = m_max_frame_size / 4;
    for (std::uint64_t s = 0; s < slices; ++s) {
        // Slice s: slot bytes [s * P, s * P + w) of every chain.
        const DWORD w = static_cast<DWORD>((s + 1) * core > m_max_frame_size ? m_max_frame_size % core : core);
        const DWORD words_per_chain = w / 4;
        MODULE_ASSERT(words_per_chain > 0);
        fbgen_vl_put_image_header(
            p, checked_length(FBGEN_VL_IMAGE_HEADER_BYTES + count * (FBGEN_VL_RECORD_HEADER_BYTES + w), "slice"),
            m_data_chains);
        p += FBGEN_VL_IMAGE_HEADER_BYTES;
        for (DWORD i = 0; i < m_data_chains; ++i) {
            fbgen_vl_put_record_header(p, FBGEN_VL_RECORD_HEADER_BYTES + w, i);
            p += FBGEN_VL_RECORD_HEADER_BYTES;
            // Slots hold their words in reverse, so the first slice carries the ends of the
            // longest chains and zeros for chains too short to reach that far.
            fbgen_vl_put_slot_words(p, data + m_chain_data_addresses[i], m_chain_sizes[i], slot_words,
                                    static_cast<DWORD>(s * core / 4), words_per_chain);
            p += w;
        }
    }

    std::vector<std::unique_ptr<FBGEN_FRAME>> frames;
    // One frame per slice block: the step is a full block.
    add_packet_frames(frames, run, image,
                      (core + FBGEN_VL_RECORD_HEADER_BYTES) * count + FBGEN_VL_IMAGE_HEADER_BYTES, false);
    if (m_aux_mode == AUX_MASTER) {
        // Unlike in run_flat, the auxiliary block stays out of the cut image and becomes one
        // separate frame after the slices.
        std::unique_ptr<FBGEN_FRAME> aux(fbgen_vl_new_plain_frame(
            FBGEN_VL_IMAGE_HEADER_BYTES + FBGEN_VL_RECORD_HEADER_BYTES + m_io_aux_size));
        write_aux_block(data, fbgen_vl_frame_bytes(aux.get()));
        frames.emplace_back(std::move(aux));
    }
    for (auto& frame : frames) block->add_frame(frame.release());
    return true;
}

void FBGEN_VL_CSR_FRAME_MGR::dump_expected_data(const std::string& path)
{
    MODULE_ASSERT(!path.empty());
    FBGEN_DBLOCK* parent_block = m_block;
    MODULE_ASSERT(parent_block != NULL);
    const BYTE* data = checked_user_data(parent_block);
    if (data == nullptr) return;
    std::vector<FBGEN_VL_CHAIN> chains;
    // Only data chains are listed; the auxiliary chain does not appear in the golden image.
    for (DWORD i = 0; i < m_data_chains; ++i) chains.push_back({m_chain_data_addresses[i], m_chain_sizes[i]});
    fbgen_vl_dump_chains(path, data, chains);
}

FBGEN_INPUT_FAULT FBGEN_VL_CSR_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    // Compares with the same byte count as checked_user_data, so it is meaningful only after init.
    return fbgen_check_exact_bytes(block, FBGEN_BLOCK_DATA_CSR, expected_user_bytes(), "its chains");
}
