/*
 * Turns the CSR user data of one sector into frames that together carry a single chain record.
 * init must run first: it reads the sector's chain sizes from the grid's configuration and derives
 * the frame and header sizes that the other methods rely on. process checks the data length, drops
 * the block's old frames and hands over to partial_process, which cuts the bit-reversed data into
 * frames and gives them to the block after the last one is built. check_inputs holds the data to
 * the same length but answers with a fault.
 */
#include "framewright/framemgr/fbgen_vl_hvio_bbus_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "framewright/framemgr/fbgen_vl_chain_image.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Rounds up, so 9 bits take (9 + 7) / 8 = 2 bytes.
std::uint64_t bytes_of(std::uint64_t bits) { return (bits + 7) / 8; }

// Stream bytes [first, first + count) into `out`: the stream is the first
// `data_bytes` bytes of `data` reversed bit by bit as a whole, so stream
// byte b is data byte data_bytes - 1 - b with its bits reversed.
void copy_stream(const BYTE* data, std::uint64_t data_bytes, std::uint64_t first, std::uint64_t count, BYTE* out)
{
    // Pieces short enough for a 32-bit bit count.
    constexpr std::uint64_t k_piece = 1u << 24;
    for (std::uint64_t done = 0; done < count;) {
        // A full piece is 2^24 bytes, so 8 * piece is at most 2^27 and fits the DWORD bit count
        // below.
        const std::uint64_t piece = std::min(k_piece, count - done);
        const std::uint64_t stream_first = first + done;
        // The source is counted back from the data's end: with data_bytes 100, stream_first 0 and
        // piece 40 it is bytes 60 to 99, and byte 99 comes out first. first + count must not
        // exceed data_bytes, or the unsigned subtraction wraps.
        fbgen_copy_bits_reversed(data + (data_bytes - stream_first - piece), 0, out + done, 0,
                                 static_cast<DWORD>(8 * piece), true);
        done += piece;
    }
}

}  // namespace

// Needs set_block first. Chain sizes and headers are taken from the grid's block and its
// generator, the frame size from the data block itself.
bool FBGEN_VL_HVIO_BBUS_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != nullptr);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != nullptr);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != nullptr);
    FBGEN_MBLOCK* mblock = gen->mblock();
    FBGEN_EBLOCK* eblock = mblock != nullptr ? mblock->eblock() : nullptr;
    MODULE_ASSERT(eblock != nullptr);
    FBGEN_BLOCK_CONFIG* econfig = eblock->block_config();
    MODULE_ASSERT(econfig != nullptr);
    const FBGEN_VL_SECTOR sector = fbgen_vl_sector(gen);

    const DWORD columns = econfig->get_param_value(NPCF_PARAMETER_ARRAY_COUNT, 0);
    NPCF_ARG* arg = econfig->get_arg(NPCF_ARGUMENT_BBUS_CHAIN_SIZES);
    MODULE_ASSERT(arg != nullptr);
    UINT arg_width = 0;
    const std::vector<UINT*> rows = NPCF_MANAGER::get_uint_arg_list(arg, arg_width);
    // The table lists sectors row by row: with 10 columns, the sector at column 3, row 2 has entry
    // 10 * 2 + 3 = 23. The 64-bit product keeps a large index from wrapping past the bounds check.
    const std::uint64_t row = std::uint64_t(columns) * sector.row + sector.column;
    if (row >= rows.size())
        MODULE_INTERNAL_ERROR_F("BBUS_CHAIN_SIZES has no row for sector %d,%d", sector.column, sector.row);
    // Starts from 0 because the loop adds up; otherwise a second init would double the expected
    // length.
    m_expected_bits = 0;
    for (UINT i = 0; i < arg_width; ++i) m_expected_bits += rows[row][i];
    // Two values: the data bits and the further bits.
    if (arg_width - 1 != 1) MODULE_INTERNAL_ERROR("arg_width == 1");
    m_data_bits = rows[row][0];

    FBGEN_GEN* egen = eblock->get_gen();
    MODULE_ASSERT(egen != nullptr);
    if (!m_headers.find(egen)) MODULE_INTERNAL_ERROR("m_cnt_blk != nullptr && m_cnoc_blk != nullptr");
    m_header_size = m_headers.size();
    const FRAME_INFO* info = block->frame_info();
    MODULE_ASSERT(info != nullptr);
    // The smallest size accepted, headers plus 48, leaves frame 0 without room for data and gives
    // later frames 48 bytes, so the split in partial_process still ends.
    const std::uint64_t frame_size = 4 * std::uint64_t(info->core_frame_size);
    // Frame 0's capacity S - 48 must not wrap, and every later frame must carry data.
    if (frame_size < std::uint64_t(m_header_size) + k_prefix_bytes || frame_size > 0xFFFFFFFFu)
        MODULE_INTERNAL_ERROR_F(
            "HVIO BBUS frame size (%d bytes) must hold the packet headers (%d bytes) and the %d-byte prefix and fit "
            "32 bits",
            frame_size, m_header_size, k_prefix_bytes);
    m_frame_size = static_cast<DWORD>(frame_size);
    return true;
}

const BYTE* FBGEN_VL_HVIO_BBUS_FRAME_MGR::checked_user_data(FBGEN_DBLOCK* block) const
{
    const std::uint64_t size = bytes_of(block->get_user_data_size(FBGEN_BLOCK_DATA_CSR));
    if (size > 0 && size != bytes_of(m_expected_bits))
        MODULE_INTERNAL_ERROR_F("Mismatch in user data size: csr_user_size (%d bytes) != csr_pcf_size (%d bytes)", size,
                                bytes_of(m_expected_bits));
    return size > 0 ? block->get_user_data(FBGEN_BLOCK_DATA_CSR) : nullptr;
}

bool FBGEN_VL_HVIO_BBUS_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != nullptr);
    // Called for its check alone, ahead of clear_frames, so that a wrong length is met while the
    // old frames are still there.
    checked_user_data(block);
    block->clear_frames();
    return partial_process(block, config, 0, 0);
}

// Appends to the frames the block already has; process is the way to a fresh set.
bool FBGEN_VL_HVIO_BBUS_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD, DWORD)
{
    MODULE_ASSERT(block != nullptr);
    // Checked here too: the frames read the first D bytes of the data.
    const BYTE* data = checked_user_data(block);
    if (data == nullptr) return true;

    const std::uint64_t d = bytes_of(m_data_bits);
    const std::uint64_t d4 = fbgen_round_up(d, 4);
    const std::uint64_t s = m_frame_size - m_header_size;  // at least 48 (init)
    // With 8001 data bits, d is 1001 and d4 is 1004. If s is 400, frame 0 holds 352 bytes and n =
    // 1 + (652 + 399) / 400 = 3, the frames starting at stream bytes 0, 352 and 752. With no data
    // bits, n is 1 and the frame holds the prefix alone.
    const std::uint64_t first_capacity = s - k_prefix_bytes;
    // The smallest n with (S - 48) + (n - 1) * S >= D4.
    const std::uint64_t n = d4 <= first_capacity ? 1 : 1 + (d4 - first_capacity + s - 1) / s;

    // Owns the frames until the last is built, so the block is not handed a set that is still
    // incomplete.
    std::vector<std::unique_ptr<FBGEN_FRAME>> frames;
    for (std::uint64_t j = 0; j < n; ++j) {
        // Frame j's capacity is stream bytes [E(j - 1), E(j)), E(j) = S * (j + 1) - 48.
        const std::uint64_t start = j == 0 ? 0 : s * j - k_prefix_bytes;
        const std::uint64_t end = s * (j + 1) - k_prefix_bytes;
        // The last frame takes what is left: 1004 - 752 = 252 bytes in the example above, of which
        // 249 are data and 3 padding.
        const std::uint64_t c = j + 1 == n ? d4 - start : end - start;
        // Changes c only where s is not a multiple of 4; the bytes added stay zero.
        const std::uint64_t payload = fbgen_round_up(c, 4);
        const std::uint64_t prefix = j == 0 ? k_prefix_bytes : 0;
        std::unique_ptr<FBGEN_FRAME> frame(
            fbgen_vl_new_plain_frame(fbgen_vl_frame_length(prefix + payload, "An HVIO BBUS frame")));
        BYTE* bytes = fbgen_vl_frame_bytes(frame.get());
        if (j == 0) {
            // The image length counts the whole prefix, so it is 1052 for d4 = 1004, while the
            // record length adds only the record's own header.
            fbgen_vl_put_image_header(bytes, static_cast<DWORD>(d4 + k_prefix_bytes), 1);
            fbgen_vl_put_record_header(bytes + FBGEN_VL_IMAGE_HEADER_BYTES,
                                       static_cast<DWORD>(d4 + FBGEN_VL_RECORD_HEADER_BYTES), 0);
        }
        // Bytes past the data's end (up to D4) stay 0.
        const std::uint64_t last = std::min(start + c, d);
        // A frame can consist of padding alone: with d = 353 and s = 402, frame 1 starts at 354,
        // past the data. Without the test, last - start would wrap.
        if (last > start) copy_stream(data, d, start, last - start, bytes + prefix);
        frames.emplace_back(std::move(frame));
    }
    m_frame_count = static_cast<DWORD>(n);
    // release passes ownership to the block.
    for (auto& frame : frames) block->add_frame(frame.release());
    fbgen_print_message(2, "Total number of HVIO BBUS frames generated : %d", m_frame_count);
    return true;
}

FBGEN_INPUT_FAULT FBGEN_VL_HVIO_BBUS_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    return fbgen_check_exact_bytes(block, FBGEN_BLOCK_DATA_CSR, (m_expected_bits + 7) / 8, "its chains");
}
