/*
 * Builds the frame shell for the PXR managers and seals it with a CRC. A caller creates the frame,
 * fills the header and data, and only then closes it, because the CRC reads their contents at that
 * moment.
 */
#include "framewright/framemgr/fbgen_pxr_frame.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "support/module_support.h"

#include <cstdint>

FBGEN_FRAME* fbgen_pxr_new_frame(const FBGEN_DBLOCK& block, DWORD word_bytes, DWORD data_bytes)
{
    const FRAME_INFO* info = block.frame_info();
    // Computed in 64 bits and tested before anything is allocated. Without frame information the
    // header area is empty.
    const std::uint64_t header = info != nullptr ? std::uint64_t(word_bytes) * info->data_words : 0;
    if (header > 0xFFFFFFFFu) MODULE_INTERNAL_ERROR_F("Frame header area of %d words is too large", info->data_words);
    FBGEN_FRAME* frame = new FBGEN_FRAME();
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_HEADER, static_cast<DWORD>(header), true));
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, data_bytes, true));
    return frame;
}

void fbgen_pxr_close_frame(FBGEN_FRAME& frame, const FBGEN_DBLOCK& block, DWORD word_bytes)
{
    // Callers check the width first: a word is at least one byte.
    MODULE_ASSERT(word_bytes > 0);
    auto* crc_segment = new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_TAG_CRC, word_bytes, true);
    frame.add_segment(crc_segment);
    WORD crc = 0xFFFF;
    const FRAME_INFO* info = block.frame_info();
    // The header counts only when the flag asks for it, and it must come before the data, as the
    // CRC depends on the order.
    if (info != nullptr && info->flag != 0) {
        const FBGEN_FRAME_SEGMENT* header = frame.get_segment(FBGEN_SEGMENT_HEADER);
        crc = fbgen_crc16_bits(header->m_data, 0, header->m_length * 8, crc);
    }
    const FBGEN_FRAME_SEGMENT* data = frame.get_segment(FBGEN_SEGMENT_DATA);
    crc = fbgen_crc16_bits(data->m_data, 0, data->m_length * 8, crc);
    // The 16-bit 0 leading the CRC word; words below 32 bits keep what fits.
    const BYTE zero[2] = {0, 0};
    crc = fbgen_crc16_bits(zero, 0, 16, crc);
    // Offset 2 leaves the segment's first two bytes at zero, matching the two zero bytes just fed
    // to the CRC.
    frame.write_segment_u16(FBGEN_SEGMENT_TAG_CRC, crc, 2);
}

void fbgen_pxr_store_count(const FBGEN_DBLOCK& block, std::int32_t key, DWORD value)
{
    FBGEN_GEN* gen = block.get_gen();
    MODULE_ASSERT(gen != NULL);
    // Storing under the same key again replaces the earlier value.
    gen->get_mgr_statshare()->keyed_values[key] = static_cast<std::int32_t>(value);
}
