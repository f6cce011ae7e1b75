/*
 * Cuts the first ihex file of a block into addressed write frames. process takes the base address
 * from the generator's parameters, reads the file under the size limit and assembles the image. It
 * then hands over to partial_process, which works from the members m_image, m_image_length,
 * m_chunk_count and m_base_address and appends one frame per chunk.
 */
#include "framewright/framemgr/fbgen_vl_fw_xcvr_phy_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_fw_reader.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "noticeboard/noticeboard.h"
#include "support/module_support.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr DWORD k_write_command = 0x40006;
constexpr DWORD k_write_header_bytes = 16;  // 1, segment bytes, address, data bytes

}  // namespace

bool FBGEN_VL_FW_XCVR_PHY_FRAME_MGR::init()
{
    MODULE_ASSERT(m_parent != nullptr);
    FBGEN_BLOCK_CONFIG* config = m_parent->block_config();
    MODULE_ASSERT(config != nullptr);
    return true;
}

bool FBGEN_VL_FW_XCVR_PHY_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != nullptr);
    const std::vector<std::string> files = block->get_user_datafile();
    // No file is not an error, and the block keeps its present frames.
    if (files.empty()) return true;
    if (files.size() > 1) fbgen_util_warning("There are more than 1 FW HEX file, will just use the first one");
    m_current_file = files.front();
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != nullptr);
    m_base_address = static_cast<DWORD>(gen->get_mgr_param()->fw_xcvr_phy_option);
    block->clear_frames();
    // Reset before the read, so that after a failed one the image is empty and a later
    // partial_process adds nothing.
    m_image.clear();
    m_image_length = 0;
    m_chunk_count = 0;
    if (fbgen_fw_format(m_current_file) != FBGEN_FW_FORMAT::IHEX) MODULE_INTERNAL_ERROR("Unknown firmware format");

    FBGEN_FW_RECORDS records;
    DWORD last_address = 0;
    DWORD last_length = 0;
    // A file cannot ask for more than the limit: a record past it stops
    // the read at its line.
    if (!fbgen_read_ihex_file(m_current_file, k_image_limit, records, last_address, last_length)) return false;
    const std::uint64_t end = records.image_end();
    // The read limit of 16 MiB keeps the end well inside 32 bits.
    m_image_length = static_cast<DWORD>(end);
    // Rounds up: 5001 bytes give 7020 / 2020 = 3 chunks.
    m_chunk_count = (m_image_length + k_chunk_bytes - 1) / k_chunk_bytes;
    if (m_image_length != 0) m_image = fbgen_fw_assemble_image(records);
    return partial_process(block, config, 0, 0);
}

bool FBGEN_VL_FW_XCVR_PHY_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD, DWORD)
{
    if (m_image.empty() || m_image_length == 0) return true;
    MODULE_ASSERT(block != nullptr);
    for (DWORD i = 0; i < m_chunk_count; ++i) {
        const DWORD a = i * k_chunk_bytes;
        const DWORD d = std::min(k_chunk_bytes, m_image_length - a);
        // Pads to whole words. The last chunk of a 5001-byte image has 961 bytes and is sent as
        // 964, the three extra bytes keeping the zero fill.
        const DWORD p = (d + 3) & ~3u;
        auto* frame = new FBGEN_FRAME();
        auto* hdr_seg = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_HEADER, 8, true);
        frame->add_segment(hdr_seg);
        frame->write_segment_u32(FBGEN_SEGMENT_HEADER, k_write_command, 0);
        auto* core_seg = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, p + k_write_header_bytes, true);
        frame->add_segment(core_seg);
        // The second word counts these 16 header bytes as well, the last one only the padded data.
        // The second full chunk has 1, 2036, base + 2020 and 2020.
        const DWORD words[] = {1, p + k_write_header_bytes, a + m_base_address, p};
        for (DWORD w = 0; w < 4; ++w) frame->write_segment_u32(FBGEN_SEGMENT_DATA, words[w], 4 * w);
        // Copies d and not p bytes, as the padding may lie past the end of the image.
        std::copy_n(m_image.begin() + a, d, core_seg->m_data + k_write_header_bytes);
        block->add_frame(frame);
    }
    msg_local_vdebug(FW_MODULE_TAG, 2, "Total number of XCVR_PHY frames generated : %d", int(m_chunk_count));
    return true;
}

FBGEN_INPUT_FAULT FBGEN_VL_FW_XCVR_PHY_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    // Only the first file is read.
    const std::vector<std::string> files = block.get_user_datafile();
    // Asks for the same format that process insists on, so a wrong extension is reported as a
    // fault rather than an internal error.
    if (files.empty() || fbgen_fw_format(files.front()) == FBGEN_FW_FORMAT::IHEX) return {};
    return FBGEN_INPUT_FAULT::data_file(0, "firmware file " + files.front() + ": the extension must be hex or ihex");
}
