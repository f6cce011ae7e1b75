#pragma once
// What the periphery managers of the sector-grid families share (the NoC,
// UIB MMR, IO VAMM, IO AHB, transceiver AVMM and BRAM managers):
//   - their `init`: the block with its configuration and generator, the
//     sector's grid (an embedded block with a generator of its own), whose
//     generator holds the static blocks "CNOC_HEADER" and "CNT_HEADER", and
//     the frame size F = 4 x FRAME_INFO's core frame size;
//   - the AVMM write frame of the NoC and transceiver managers: one
//     zero-filled segment of id 1 and length L, holding the words 1 and L
//     and then runs of (4-byte address, 4-byte byte count n, n bytes of user
//     data), little-endian. The frames carry no headers, but the transceiver
//     manager packs them as if `reserve` bytes of headers led each frame.
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_types.h"
#include "framewright/framemgr/fbgen_vl_packet.h"

#include <cstdint>
#include <memory>
#include <vector>

class FBGEN_DBLOCK;
class FBGEN_EBLOCK;
class FBGEN_BLOCK_CONFIG;
class FBGEN_FRAME;
class FBGEN_FRAME_MGR;

// The checks and look-ups of the periphery managers' `init`; answers the
// sector's grid, with the headers found and F set.
FBGEN_EBLOCK* fbgen_vl_periphery_init(FBGEN_DBLOCK* block, FBGEN_VL_PACKET_HEADERS& headers,
                                      std::uint64_t& frame_size);

// The `process` of a manager that makes its frames in one run over one
// user-data slot: the slot's length must be whole 32-bit words (else the
// internal error `text`); the block's frames are cleared; without data the
// answer is true, else the manager's partial_process (block, config, 0, 0).
bool fbgen_process_whole_words(FBGEN_FRAME_MGR& mgr, FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config,
                               FBGEN_BLOCK_DATA_TYPE slot, const char* text);

// A byte range [start, end) of the user data and the bus address of its
// first byte.
struct FBGEN_AVMM_PIECE {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t address = 0;
    bool operator==(const FBGEN_AVMM_PIECE&) const = default;
};
using FBGEN_AVMM_PIECES = std::vector<FBGEN_AVMM_PIECE>;

// The text of a piece that does not lie inside the user data.
inline constexpr const char* k_fbgen_avmm_piece_text = "(seg_size + start_offset) <= user_data_size";

// The piece [4 (offset + start) + base, that + 4 length) of user data of
// `user_bytes` bytes, at bus address `address`; offset, start and length
// are the record's words, taken as signed 64-bit: a negative one, or an
// end beyond the data, is the internal error k_fbgen_avmm_piece_text.
FBGEN_AVMM_PIECE fbgen_avmm_piece(std::int64_t offset_words, std::int64_t start_words, std::int64_t length_words,
                                  std::uint64_t base, std::uint64_t address, std::uint64_t user_bytes);

// A frame of one zero-filled segment of id 1 of `length` bytes.
std::unique_ptr<FBGEN_FRAME> fbgen_avmm_data_frame(DWORD length);

// Packs the pieces, in order, into AVMM write frames appended to `block`
// and answers their number. A frame starts with used = reserve + 8; each
// run takes the room F - used - 8 at most (a longer piece goes on in the
// next frame at the advanced address and data offset) and adds 8 + its
// length; runs are added while used < F - 8 (only one with `one_run`).
// The frame is used - reserve bytes long. Before the first frame F must lie
// above reserve + 16, else no frame would take a byte: the internal error
// "AVMM2 frame size %d from %s is too small (minimum %d)" names FRAME_INFO.
DWORD fbgen_avmm_pack_write_frames(FBGEN_DBLOCK* block, const BYTE* data, FBGEN_AVMM_PIECES pieces,
                                   std::uint64_t frame_size, std::uint64_t reserve, bool one_run);
