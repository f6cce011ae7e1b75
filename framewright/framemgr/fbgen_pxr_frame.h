#pragma once
// The frame form shared by the PXR managers (BBUS, CRAM, ERAM): three
// zero-filled segments, a header area (id 0) of word bytes x the frame
// information's header words, the data (id 1), and a CRC word (id 3) of one
// configuration word: a 16-bit 0 at offset 0 and, at offset 2, the CRC-16
// (from 0xFFFF) over the header area when the frame information's flag is
// set, the data, and that 16-bit 0 (with words under 32 bits the segment
// keeps what fits of the two).
#include "framewright/fbgen_types.h"

#include <cstdint>

class FBGEN_DBLOCK;
class FBGEN_FRAME;

// A new frame holding the header area and `data_bytes` of data, both zero.
FBGEN_FRAME* fbgen_pxr_new_frame(const FBGEN_DBLOCK& block, DWORD word_bytes, DWORD data_bytes);
// Adds the CRC segment to a frame of fbgen_pxr_new_frame.
void fbgen_pxr_close_frame(FBGEN_FRAME& frame, const FBGEN_DBLOCK& block, DWORD word_bytes);
// Stores `value` under `key` of the keyed values of the block's generator's
// statshare record.
void fbgen_pxr_store_count(const FBGEN_DBLOCK& block, std::int32_t key, DWORD value);
