/*
 * Packs the CSR chains of the user data into packet frames, several chains to a frame where the
 * configuration asks for it. init() derives the size and place of each chain and the map from
 * frames to chains; the other methods depend on those tables, so it has to run first. process()
 * checks the data length, clears the block and has partial_process() build the frames through
 * build_frame(). In the user data chains are packed to whole bytes, whereas in a frame they occupy
 * slots of whole 32-bit words. The data may end before the last two chains.
 */
#include "framewright/framemgr/fbgen_vl_uib_csr_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "framewright/framemgr/fbgen_vl_chain_image.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Rounds up to whole bytes, so 13 bits take 2. Widening before the addition keeps a size close to
// the 32-bit limit from wrapping to a small number.
std::uint64_t chain_bytes(DWORD bits) { return (std::uint64_t(bits) + 7) / 8; }

}  // namespace

// Fills the chain tables before it builds the frame map, which uses the chain count as its limit.
bool FBGEN_VL_UIB_CSR_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != NULL);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != NULL);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);

    m_num_chains = config->get_param_size(NPCF_PARAMETER_CSR_OFFSETS);
    m_chain_sizes.assign(m_num_chains, 0);
    m_slot_sizes.assign(m_num_chains, 0);
    m_chain_offsets.assign(m_num_chains, 0);
    std::uint64_t offset = 0;
    for (DWORD i = 0; i < m_num_chains; ++i) {
        m_chain_sizes[i] = config->get_param_value(NPCF_PARAMETER_CSR_OFFSETS, i);
        m_slot_sizes[i] = 4 * fbgen_vl_chain_words(m_chain_sizes[i]);
        // A chain starts on the byte after the one before it: sizes of 13, 40 and 8 bits give
        // offsets 0, 2 and 7. The slot size plays no part here, as it describes the frame and not
        // the user data.
        m_chain_offsets[i] = offset;
        offset += chain_bytes(m_chain_sizes[i]);
    }

    build_frame_map(config);
    m_num_frames = static_cast<DWORD>(m_frame_map.size());
    // Without chains the map is empty, so such a configuration stops here.
    MODULE_ASSERT(m_num_frames > 0);

    const FBGEN_VL_SECTOR sector = fbgen_vl_sector(gen);
    if (!m_headers.find(sector.eblock->get_gen())) MODULE_INTERNAL_ERROR("m_cnt_blk != NULL && m_cnoc_blk != NULL");
    return true;
}

// Row i of CHANNEL_MAP gives the frame and the position of chain i. Rows (0,1), (0,0), (1,0) make
// frame 0 of chains 1 and 0 and frame 1 of chain 2. If two rows name the same place, the later one
// wins. A frame number that no row names but a higher one follows stays as a frame without chains.
void FBGEN_VL_UIB_CSR_FRAME_MGR::build_frame_map(FBGEN_BLOCK_CONFIG* config)
{
    m_frame_map.clear();
    bool use_default = true;
    if (NPCF_ARG* arg = config->get_arg(NPCF_ARGUMENT_CHANNEL_MAP)) {
        UINT arg_width = 0;
        const std::vector<UINT*> arg_list = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
        // A table of another shape is reported and the default map is used; a configuration
        // without the argument gets the default map without a report.
        if (arg_width == 2 && arg_list.size() == m_num_chains) {
            use_default = false;
            for (DWORD i = 0; i < m_num_chains; ++i) {
                const UINT* arg_line = arg_list[i];
                if (arg_line == nullptr) {
                    MODULE_REPORT_INTERNAL_ERROR("arg_line");
                    break;
                }
                // Frames and positions lie below the chain count, so the
                // map never grows beyond the chains' count squared.
                const DWORD frame = arg_line[0];
                const DWORD position = arg_line[1];
                if (frame >= m_num_chains || position >= m_num_chains) {
                    MODULE_REPORT_INTERNAL_ERROR(
                        safe_sprintf("CHANNEL_MAP row %d out of range: frame %d, position %d, chains %d", i, frame,
                                     position, m_num_chains)
                            .c_str());
                    // One bad row discards the whole table: the rows already entered are cleared
                    // below.
                    use_default = true;
                    break;
                }
                if (m_frame_map.size() <= frame) m_frame_map.resize(frame + 1);
                std::vector<DWORD>& entry = m_frame_map[frame];
                // Positions no row names hold chain 0.
                if (entry.size() <= position) entry.resize(position + 1, 0);
                entry[position] = i;
            }
        } else {
            MODULE_REPORT_INTERNAL_ERROR("arg_width == 2 && arg_list.size() == m_num_chains");
        }
    }
    if (!use_default) return;
    // One chain per frame.
    m_frame_map.clear();
    for (DWORD i = 0; i < m_num_chains; ++i) m_frame_map.push_back({i});
}

// The byte after the last byte of chain i, which must be below the chain count.
std::uint64_t FBGEN_VL_UIB_CSR_FRAME_MGR::chain_end(DWORD i) const
{
    return m_chain_offsets[i] + chain_bytes(m_chain_sizes[i]);
}

// Returns the full length, or the short one when the data is smaller than that and there are more
// than two chains. Chains of 13, 40 and 8 bits end at bytes 2, 7 and 8, so 64 bits are expected,
// or 16 when fewer than 64 are given. Callers compare the result with the real length, so nothing
// in between passes.
std::uint64_t FBGEN_VL_UIB_CSR_FRAME_MGR::expected_bits(DWORD bits) const
{
    if (m_num_chains == 0) return 0;
    std::uint64_t expected = 8 * chain_end(m_num_chains - 1);
    // The last two chains may be left out.
    if (expected > bits && m_num_chains > 2) expected = 8 * chain_end(m_num_chains - 3);
    return expected;
}

DWORD FBGEN_VL_UIB_CSR_FRAME_MGR::checked_user_bits(FBGEN_DBLOCK* block) const
{
    const DWORD bits = block->get_user_data_size(FBGEN_BLOCK_DATA_CSR);
    // No data at all is accepted; partial_process() and dump_expected_data() then do nothing.
    if (bits > 0 && bits != expected_bits(bits))
        MODULE_INTERNAL_ERROR_F("UIB bbus or csr data size (%d bits) doesn't mach the expected size is %d bits", bits,
                                expected_bits(bits));
    return bits;
}

// The length is checked before the old frames are cleared, and the end passed on is one past the
// last frame.
bool FBGEN_VL_UIB_CSR_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != NULL);
    checked_user_bits(block);
    block->clear_frames();
    return partial_process(block, config, 0, m_num_frames);
}

// Here end is exclusive. The frames are appended, and the data length is not checked again, so a
// caller other than process() has to see to both.
bool FBGEN_VL_UIB_CSR_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD start, DWORD end)
{
    MODULE_ASSERT(block != NULL);
    // A length of 0 is no data, whatever the pointer.
    const DWORD bits = block->get_user_data_size(FBGEN_BLOCK_DATA_CSR);
    const BYTE* data = bits != 0 ? block->get_user_data(FBGEN_BLOCK_DATA_CSR) : nullptr;
    if (data == nullptr) return true;
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    // The map has no entry for frames beyond it.
    if (end > m_num_frames) return false;
    const FBGEN_VL_PACKET_RUN run(m_headers, gen);
    // The whole range is built before the first frame is added, so a failure in build_frame()
    // leaves the block without part of the range.
    std::vector<std::unique_ptr<FBGEN_FRAME>> frames;
    for (DWORD f = start; f < end; ++f) frames.emplace_back(build_frame(data, bits, run, f));
    for (auto& frame : frames) block->add_frame(frame.release());
    return true;
}

// Computes the frame length from the slots first, then writes the image header and, for each chain
// in map order, a record header and its slot.
FBGEN_FRAME* FBGEN_VL_UIB_CSR_FRAME_MGR::build_frame(const BYTE* data, DWORD bits, const FBGEN_VL_PACKET_RUN& run,
                                                     DWORD frame_no) const
{
    const std::vector<DWORD>& channels = m_frame_map[frame_no];
    const DWORD num_channels = static_cast<DWORD>(channels.size());
    std::uint64_t block_length = FBGEN_VL_IMAGE_HEADER_BYTES;
    for (DWORD chain : channels) block_length += FBGEN_VL_RECORD_HEADER_BYTES + std::uint64_t(m_slot_sizes[chain]);
    const DWORD header_size = run.header_size();
    const DWORD full_frame_size = fbgen_vl_frame_length(header_size + block_length, "A UIB CSR frame");
    FBGEN_VL_CNT_FIELDS cnt;
    cnt.write_op = 6;
    // Counted in 32-bit words over the whole frame, packet headers included.
    cnt.len = full_frame_size / 4;
    cnt.areg = 6;
    std::unique_ptr<FBGEN_FRAME> frame(run.new_frame(full_frame_size, cnt));
    BYTE* frame_data = fbgen_vl_frame_bytes(frame.get());

    BYTE* p = frame_data + header_size;
    fbgen_vl_put_image_header(p, full_frame_size - header_size, num_channels);
    p += FBGEN_VL_IMAGE_HEADER_BYTES;
    DWORD channel_idx = 0;
    for (DWORD chain : channels) {
        const DWORD slot = m_slot_sizes[chain];
        // The record carries the position within the frame, not the chain number: in a frame of
        // chains 1 and 0, chain 1 gets index 0.
        fbgen_vl_put_record_header(p, FBGEN_VL_RECORD_HEADER_BYTES + slot, channel_idx);
        p += FBGEN_VL_RECORD_HEADER_BYTES;
        // A chain that reaches past the data keeps its record header and slot, but nothing is
        // copied into it. With 16 bits of data and chains of 13 and 40 bits, the first ends at bit
        // 13 and is copied, the second ends at 16 + 40 = 56 and is not.
        if (8 * m_chain_offsets[chain] + m_chain_sizes[chain] > bits) {
            // Only the last two frames may carry chains the data leaves out.
            MODULE_ASSERT(m_num_frames > 2);
            MODULE_ASSERT(frame_no >= m_num_frames - 2);
        } else {
            fbgen_vl_put_slot_words(p, data + m_chain_offsets[chain], m_chain_sizes[chain], slot / 4, 0, slot / 4);
        }
        // Advances past a slot left unfilled as well, otherwise the later records would move and
        // the end check below would fail.
        p += slot;
        ++channel_idx;
    }
    MODULE_ASSERT(channel_idx == num_channels);
    MODULE_ASSERT(p == (frame_data + full_frame_size));
    return frame.release();
}

// Dumps the chains in configuration order, regardless of the frame map. Data of a wrong length
// stops the run, and without data nothing is dumped.
void FBGEN_VL_UIB_CSR_FRAME_MGR::dump_expected_data(const std::string& path)
{
    MODULE_ASSERT(!path.empty());
    FBGEN_DBLOCK* parent_block = m_block;
    MODULE_ASSERT(parent_block != NULL);
    const DWORD bits = checked_user_bits(parent_block);
    const BYTE* data = bits != 0 ? parent_block->get_user_data(FBGEN_BLOCK_DATA_CSR) : nullptr;
    if (data == nullptr || m_num_chains == 0) return;
    // The checked data ends on a chain's last byte; chains after it are zeros.
    std::vector<BYTE> chains_bytes(chain_end(m_num_chains - 1), 0);
    // Short data fills the front of the buffer: with chains ending at byte 8 and 16 bits given, 2
    // bytes are copied and 6 remain zero.
    std::memcpy(chains_bytes.data(), data, std::min<std::uint64_t>(chains_bytes.size(), chain_bytes(bits)));
    std::vector<FBGEN_VL_CHAIN> chains;
    for (DWORD i = 0; i < m_num_chains; ++i) chains.push_back({m_chain_offsets[i], m_chain_sizes[i]});
    fbgen_vl_dump_chains(path, chains_bytes.data(), chains);
}

// Uses the same expected length as process(), so both judge a given size alike.
FBGEN_INPUT_FAULT FBGEN_VL_UIB_CSR_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    const DWORD bits = block.get_user_data_size(FBGEN_BLOCK_DATA_CSR);
    return fbgen_check_exact_bits(block, FBGEN_BLOCK_DATA_CSR, expected_bits(bits),
                                  "its chains, of which the last two may be left out");
}
