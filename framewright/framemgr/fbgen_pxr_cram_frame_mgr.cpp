/*
 * Turns a block's CRAM image into PXR frames, row by row, and computes a CRC-32 over a masked copy
 * of the image. The block must be set before init, which reads the geometry and rules out sizes
 * whose products would overflow; the later arithmetic relies on those checks. A full run steps the
 * shared row member and calls the partial run once per row, and each place there is built into one
 * frame that the block receives. The image CRC and the frame count are stored only after every row
 * has succeeded.
 */
#include "framewright/framemgr/fbgen_pxr_cram_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "framewright/framemgr/fbgen_pxr_frame.h"
#include "progdata/progdata.h"
#include "support/module_support.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

constexpr DWORD k_width = 32;
constexpr DWORD k_pxr_algo = 7;
constexpr std::int32_t k_statshare_key = 3;
// The reflected form of the CRC-32 polynomial, which goes with feeding bits lowest first.
constexpr DWORD k_crc32_polynomial = 0xEDB88320u;

// 32 x (value + 1), 0 when it does not fit.
DWORD register_bits(DWORD value) { return value >= 0x7FFFFFFu ? 0 : 32 * (value + 1); }

}  // namespace

FBGEN_PXR_CRAM_FRAME_MGR::~FBGEN_PXR_CRAM_FRAME_MGR() { fbgen_cram_release_arrays(m_cram); }

bool FBGEN_PXR_CRAM_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != nullptr);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != nullptr);
    m_width = block->config_width();
    // Frame building copies 32-bit units and derives its word bytes from this width, so no other
    // width can pass.
    if (m_width != k_width)
        MODULE_INTERNAL_ERROR_F("Invalid configuration data width(%d bit), expected 32 bit", m_width);
    m_algo = config->get_param_value(NPCF_PARAMETER_CRAM_ALGO, 0);
    if (m_algo != k_pxr_algo) MODULE_INTERNAL_ERROR("The FBGEN CRAM flow set in NPCF is not supported by PXR flow.");
    m_frames = config->get_param_value(NPCF_PARAMETER_CRAM_FRAME_COUNT, 0);
    m_frame_bits = config->get_param_value(NPCF_PARAMETER_CRAM_BIT_COUNT, 0);
    m_rows = config->get_param_value(NPCF_PARAMETER_ROW_COUNT, 0);
    // The parameter holds one less than the places in a row. The largest DWORD would wrap to 0,
    // which the zero test below catches.
    m_row_frames = config->get_param_value(NPCF_PARAMETER_FRAME_COUNT, 0) + 1;
    if (m_frames == 0) MODULE_INTERNAL_ERROR("CRAM frame count in NPCF is empty.");
    if (m_frame_bits == 0) MODULE_INTERNAL_ERROR("CRAM frame size in NPCF is empty.");
    if (m_rows == 0) MODULE_INTERNAL_ERROR("CRAM row size in NPCF is empty.");
    if (m_row_frames == 0) MODULE_INTERNAL_ERROR("CRAM frame per row size in NPCF is empty.");
    // The quotient rounds down, so a match guarantees that rows x places never exceeds the frame
    // count; build_frame relies on this to stay inside the image.
    if (m_row_frames != m_frames / m_rows)
        MODULE_INTERNAL_ERROR_F("CRAM frame per row count(%d) does not match the number of total CRAM frame(%d) and "
                                "total row count(%d).",
                                m_row_frames, m_frames, m_rows);
    // Frames are copied a 32-bit word at a time, and the image length is a
    // 32-bit bit count.
    if (m_frame_bits % 32 != 0)
        MODULE_INTERNAL_ERROR_F("CRAM frame size(%d) must be a multiple of 32 bits", m_frame_bits);
    // Once this holds, frames x bits can be multiplied as plain DWORDs, as process and image_crc
    // do.
    if (std::uint64_t(m_frames) * m_frame_bits > 0xFFFFFFFFu)
        MODULE_INTERNAL_ERROR_F("CRAM image of %d frames of %d bits is larger than user data can hold", m_frames,
                                m_frame_bits);
    m_drl_bits = register_bits(config->get_param_value(NPCF_PARAMETER_DRL_LENGTH, 0));
    m_drr_bits = register_bits(config->get_param_value(NPCF_PARAMETER_DRR_LENGTH, 0));
    // A parameter of 0 already gives 32 bits, so 0 here means that the bit length would not fit a
    // DWORD.
    if (m_drl_bits == 0) MODULE_INTERNAL_ERROR("NPCF_PARAMETER_DRL_LENGTH is empty");
    if (m_drr_bits == 0) MODULE_INTERNAL_ERROR("NPCF_PARAMETER_DRR_LENGTH is empty");
    // The image CRC reads both registers inside each frame.
    if (std::uint64_t(m_drl_bits) + m_drr_bits > m_frame_bits)
        MODULE_INTERNAL_ERROR_F("DRL and DRR lengths (%d + %d bits) exceed the CRAM frame size (%d bits)", m_drl_bits,
                                m_drr_bits, m_frame_bits);

    NPCF_ARG* arg = config->get_arg(NPCF_ARGUMENT_R_NRAM_LOCATION);
    if (arg == nullptr) MODULE_INTERNAL_ERROR("NPCF_ARGUMENT_R_NRAM_LOCATION not found");
    UINT width = 0;
    std::vector<UINT*> rows = NPCF_MANAGER::get_uint_arg_list(arg, width);
    // The width is tested before any entry is read, because each entry is a bare pointer whose
    // second element exists only if the width is 2.
    if (width != 2)
        MODULE_INTERNAL_ERROR_F("NPCF_ARGUMENT_R_NRAM_LOCATION argument width is expected to be 2 but found %d", width);
    if (rows.size() != 1)
        MODULE_INTERNAL_ERROR_F("NPCF_ARGUMENT_R_NRAM_LOCATION is expected to have 1 entry, but found %ld",
                                static_cast<std::int64_t>(rows.size()));
    m_r_nram = {rows[0][0], rows[0][1]};

    arg = config->get_arg(NPCF_ARGUMENT_MLAB_LOCATION);
    if (arg == nullptr) MODULE_INTERNAL_ERROR("NPCF_ARGUMENT_MLAB_LOCATION not found");
    rows = NPCF_MANAGER::get_uint_arg_list(arg, width);
    if (width != 2)
        MODULE_INTERNAL_ERROR_F("NPCF_ARGUMENT_MLAB_LOCATION argument width is expected to be 2 but found %d", width);
    // Cleared so that a second init does not append the same locations again.
    m_mlab.clear();
    for (const UINT* row : rows) m_mlab.emplace_back(row[0], row[1]);
    return true;
}

const BYTE* FBGEN_PXR_CRAM_FRAME_MGR::checked_image(FBGEN_DBLOCK* block) const
{
    const DWORD size = block->get_user_data_size(FBGEN_BLOCK_DATA_CRAM);
    // A length of 0 is not a mismatch: it means that there is no image, and the callers get null.
    // Any other length must equal frames x bits exactly.
    if (size != 0 && std::uint64_t(size) != std::uint64_t(m_frames) * m_frame_bits)
        MODULE_INTERNAL_ERROR_F("Mismatch in user CRAM data size(%d) with NPCF CRAM data size(%d frame * %d frame size).",
                                size, m_frames, m_frame_bits);
    return size != 0 ? block->get_user_data(FBGEN_BLOCK_DATA_CRAM) : nullptr;
}

bool FBGEN_PXR_CRAM_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != nullptr);
    const BYTE* image = checked_image(block);
    block->clear_frames();
    // Having no image is a success here, with no frames and the statshare record untouched, while
    // partial_process returns false for the same case.
    if (image == nullptr) return true;
    // The loop counter is the member that partial_process and build_frame read. After a full run
    // it equals the row count, so a later partial run is refused until set_row picks a row again.
    for (m_row = 0; m_row < m_rows; ++m_row)
        if (!partial_process(block, config, 0, m_row_frames)) return false;
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != nullptr);
    gen->get_mgr_statshare()->ys_image_crc = image_crc(image, m_frames * m_frame_bits);
    fbgen_pxr_store_count(*block, k_statshare_key, m_rows * m_row_frames);
    return true;
}

bool FBGEN_PXR_CRAM_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD start, DWORD end)
{
    MODULE_ASSERT(block != nullptr);
    if (end < start)
        MODULE_INTERNAL_ERROR_F("End frame (%d) must be greater than or equal to start frame (%d)", end, start);
    if (m_row >= m_rows)
        MODULE_INTERNAL_ERROR_F("No CRAM row left for places %d to %d: row %d of %d rows", start, end, m_row, m_rows);
    // The end is exclusive, so it may equal the places in a row; start equal to end passes and
    // makes no frame.
    if (end > m_row_frames)
        MODULE_INTERNAL_ERROR_F("CRAM places %d to %d of row %d are beyond the %d places of a row", start, end, m_row,
                                m_row_frames);
    const BYTE* image = checked_image(block);
    if (image == nullptr) return false;
    for (DWORD a = start; a < end; ++a) block->add_frame(build_frame(image, a));
    return true;
}

DWORD FBGEN_PXR_CRAM_FRAME_MGR::header_word(DWORD place, DWORD row)
{
    // The place keeps its low nine bits, bit 9 is always set, and the row counted from 1 fills the
    // six bits from bit 12. Place 5 of row 2 gives 0x005 | 0x200 | 0x3000 = 0x3205.
    return (place & 0x1FFu) | 0x200u | (((row + 1) * 4096u) & 0x3F000u);
}

FBGEN_FRAME* FBGEN_PXR_CRAM_FRAME_MGR::build_frame(const BYTE* image, DWORD place) const
{
    if (m_width == 0) MODULE_INTERNAL_ERROR("config_data_width must be none 0");
    const DWORD word_bytes = m_width / 8;
    // Below F: the row is below R and the place below P = F / R.
    const std::uint64_t frame = place + std::uint64_t(m_row_frames) * m_row;
    MODULE_ASSERT(frame < m_frames);
    // Held by a smart pointer until release, so that leaving early frees the frame; afterwards the
    // caller owns it.
    std::unique_ptr<FBGEN_FRAME> f(fbgen_pxr_new_frame(*m_block, word_bytes, m_frame_bits / 8));
    // Written before the frame is closed, since the frame CRC can cover the header area.
    f->write_segment_u32(FBGEN_SEGMENT_HEADER, header_word(place, m_row), 0);
    FBGEN_FRAME_SEGMENT* seg = f->get_segment(FBGEN_SEGMENT_DATA);
    if (seg->m_data == nullptr) MODULE_INTERNAL_ERROR("Empty Core data in SOF.");
    const DWORD words = m_frame_bits / 32;
    // The cast loses nothing: the frame is below the frame count, and init has bounded the whole
    // image to 32 bits.
    const DWORD first = static_cast<DWORD>(frame * m_frame_bits);
    // Fills the data from the frame's last word to its first. With 96 bits there are three words,
    // read at offsets 64, 32 and 0 and written at 0, 32 and 64.
    for (DWORD k = 0; k < words; ++k)
        fbgen_copy_bits(image, first + (words - 1 - k) * 32, seg->m_data, k * 32, 32, true);
    fbgen_pxr_close_frame(*f, *m_block, word_bytes);
    return f.release();
}

DWORD FBGEN_PXR_CRAM_FRAME_MGR::image_crc(const BYTE* image, DWORD image_bits) const
{
    if (image == nullptr) MODULE_INTERNAL_ERROR("usr_data != nullptr");
    const DWORD bytes = image_bits / 8;
    // Masking works on a copy, so the user's image and the frames made from it keep their
    // contents.
    std::vector<BYTE> work(image, image + bytes);
    const DWORD frame_bytes = m_frame_bits / 8;
    // Each MLAB location has a control bit, found by adding its frame and bit to the R_NRAM
    // location. With 64-bit frames, R_NRAM (1, 3) and MLAB (2, 10), that is bit 13 of frame 3:
    // byte 8 x 3 + 1 = 25, bit 5.
    for (const auto& [c, e] : m_mlab) {
        const std::uint64_t bit = std::uint64_t(m_r_nram.second) + e;
        const std::uint64_t pos = std::uint64_t(frame_bytes) * (std::uint64_t(m_r_nram.first) + c) + bit / 8;
        if (pos >= bytes)
            MODULE_INTERNAL_ERROR_F("r_nram_offset 0x%x is exceeding CRAM size 0x%x",
                                    static_cast<DWORD>(std::min<std::uint64_t>(pos, 0xFFFFFFFFu)), bytes);
        // Checked before the control bit is looked at, so a bad location is refused even if it
        // would not be masked. It also keeps c + i below from wrapping.
        if (std::uint64_t(c) + m_row_frames > m_frames || std::uint64_t(e) + 4 > m_frame_bits)
            MODULE_INTERNAL_ERROR_F("MLAB location (%d, %d) masks outside the CRAM image (%d frames of %d bits)", c, e,
                                    m_frames, m_frame_bits);
        // A set control bit leaves the location as it is. The bit is read from the original image,
        // so masking one location cannot change the decision for a later one.
        if ((image[pos] >> (bit % 8) & 1u) != 0) continue;
        // Sets four neighbouring bits to 1 in as many consecutive frames as a row has places, so
        // the CRC does not depend on what they held.
        for (DWORD i = 0; i < m_row_frames; ++i)
            for (DWORD b = e; b < e + 4; ++b) {
                const std::uint64_t at = std::uint64_t(c + i) * m_frame_bits + b;
                work[at / 8] |= static_cast<BYTE>(1u << (at % 8));
            }
    }
    DWORD crc = 0xFFFFFFFFu;
    // One CRC runs on through all frames. In each it takes the DRL bits, which lie after the DRR
    // bits, and then the DRR bits from the frame's start: with DRR 64 and DRL 96, bits 64 to 159
    // come before bits 0 to 63. Swapping the two calls would change the result.
    for (DWORD i = 0; i < m_frames; ++i) {
        const DWORD first = i * m_frame_bits;
        crc = fbgen_crc32_lsb_bits(work.data(), first + m_drr_bits, m_drl_bits, crc, k_crc32_polynomial);
        crc = fbgen_crc32_lsb_bits(work.data(), first, m_drr_bits, crc, k_crc32_polynomial);
    }
    return crc;
}

FBGEN_INPUT_FAULT FBGEN_PXR_CRAM_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    return fbgen_check_exact_bits(block, FBGEN_BLOCK_DATA_CRAM, std::uint64_t(m_frames) * m_frame_bits,
                                  std::to_string(m_frames) + " frames of " + std::to_string(m_frame_bits) + " bits");
}

FBGEN_INPUT_FAULT FBGEN_PXR_CRAM_FRAME_MGR::check_range(DWORD start, DWORD end)
{
    // Places start to end of the current row; end may be the row's size.
    return fbgen_check_frame_range(start, end, std::uint64_t(m_row_frames) + 1);
}
