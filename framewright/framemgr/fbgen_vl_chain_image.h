#pragma once
// The chain image that the CSR managers of the sector-grid families send
// (VL CSR, UIB CSR, HVIO bus chains): image blocks of chain records. All
// words are little-endian 32-bit.
//
//   image block   32-byte header: block length (header included), 32, 0,
//                 number of records, 16 zero bytes; then the records
//   chain record  16-byte header: record length (16 + slot bytes), chain
//                 index, 0, 0; then the chain's slot
//   slot          W words holding the chain's 32-bit words in reverse order,
//                 right-aligned: slot word q holds chain word W - 1 - q, so
//                 the chain's first word is the slot's last; slot words
//                 before the chain's words are 0. Bits keep their order
//                 inside a word; the chain's last word holds its remaining
//                 bits in its low bits.
#include "framewright/fbgen_types.h"

#include <cstdint>

constexpr DWORD FBGEN_VL_IMAGE_HEADER_BYTES = 32;
constexpr DWORD FBGEN_VL_RECORD_HEADER_BYTES = 16;

// The 32-bit words a chain of `bits` bits fills.
inline DWORD fbgen_vl_chain_words(DWORD bits) { return static_cast<DWORD>((std::uint64_t(bits) + 31) / 32); }

void fbgen_vl_put_image_header(BYTE* out, DWORD block_length, DWORD records);
void fbgen_vl_put_record_header(BYTE* out, DWORD record_length, DWORD index);

// Writes `count` words at `out`: slot words [first, first + count) of a
// slot of `slot_words` words that holds the chain of `bits` bits at
// `chain`. The slot must hold the chain's words (the caller checks it);
// only the chain's (bits + 7) / 8 bytes are read.
void fbgen_vl_put_slot_words(BYTE* out, const BYTE* chain, DWORD bits, DWORD slot_words, DWORD first, DWORD count);
