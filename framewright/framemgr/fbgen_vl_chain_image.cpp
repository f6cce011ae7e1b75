/*
 * Writes the parts of a chain image into buffers the caller has sized: little-endian headers with
 * their unset fields zeroed, and chain words placed in reverse order within a slot.
 */
#include "framewright/framemgr/fbgen_vl_chain_image.h"

#include "framewright/fbgen_util.h"

#include <algorithm>
#include <cstring>

void fbgen_vl_put_image_header(BYTE* out, DWORD block_length, DWORD records)
{
    std::memset(out, 0, FBGEN_VL_IMAGE_HEADER_BYTES);
    fbgen_put_le32(block_length, out);
    fbgen_put_le32(FBGEN_VL_IMAGE_HEADER_BYTES, out + 4);
    fbgen_put_le32(records, out + 12);
}

void fbgen_vl_put_record_header(BYTE* out, DWORD record_length, DWORD index)
{
    std::memset(out, 0, FBGEN_VL_RECORD_HEADER_BYTES);
    fbgen_put_le32(record_length, out);
    fbgen_put_le32(index, out + 4);
}

void fbgen_vl_put_slot_words(BYTE* out, const BYTE* chain, DWORD bits, DWORD slot_words, DWORD first, DWORD count)
{
    std::memset(out, 0, std::size_t(count) * 4);
    const DWORD chain_words = fbgen_vl_chain_words(bits);
    for (DWORD k = 0; k < count; ++k) {
        const DWORD q = first + k;
        if (q >= slot_words) break;
        // For a 40-bit chain (two words) in a four-word slot, slot words 0 and 1 stay zero, word 2
        // takes the chain's last 8 bits and word 3 its first 32.
        const DWORD word = slot_words - 1 - q;  // the chain word this slot word holds
        if (word >= chain_words) continue;
        const DWORD first_bit = 32 * word;
        fbgen_copy_bits(chain, first_bit, out + 4 * std::size_t(k), 0, std::min<DWORD>(32, bits - first_bit), true);
    }
}
