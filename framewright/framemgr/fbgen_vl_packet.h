#pragma once
// VL packet frames, shared by the managers of the sector-grid families that
// send packets over the configuration network (bus chains, register scan,
// CSR, UIB CSR, HVIO bus chains, the hard-IP generic path).
//
// A VL packet frame is an FBGEN_FRAME of exactly one segment, of id 1,
// zero-filled to the frame's full length. Unless the generator's manager
// parameter `no_packet_headers` is set, it starts with the two outer
// headers, laid out by the static blocks "CNOC_HEADER" (C bytes, at 0) and
// "CNT_HEADER" (T bytes, at C): CNOC SRC 0, LEN = the frame's length, MSG_TYPE
// 0, X and Y = the position of the sector whose generator holds the block;
// the CNT fields are the manager's. Without them the payload starts at 0.
//
// Also here: the sector a block's generator belongs to (its grid place and
// the grid's configuration, where the per-sector arguments live), and the
// golden image of chains, one "1"/"0" line per chain.
#include "framewright/fbgen_types.h"

#include <cstdint>
#include <string>
#include <vector>

class FBGEN_BLOCK_CONFIG;
class FBGEN_EBLOCK;
class FBGEN_FRAME;
class FBGEN_GEN;
class FBGEN_IGEN;
class FBGEN_MBLOCK;
class FBGEN_SBLOCK;

// n rounded up to a multiple of m (m > 0), without wrapping.
inline std::uint64_t fbgen_round_up(std::uint64_t n, std::uint64_t m) { return (n + m - 1) / m * m; }

// A frame length as the frame needs it; a length beyond 32 bits is an
// internal error naming what was being built.
DWORD fbgen_vl_frame_length(std::uint64_t length, const char* what);

// The fields of a frame's CNT header.
struct FBGEN_VL_CNT_FIELDS {
    DWORD write_op = 0;
    DWORD len = 0;
    DWORD areg = 0;
    DWORD offset = 0;
    DWORD rsvd = 0;
};

// The outer header blocks of a generator, found once by a manager's `init`.
struct FBGEN_VL_PACKET_HEADERS {
    FBGEN_SBLOCK* cnoc = nullptr;  // "CNOC_HEADER"; not owned
    FBGEN_SBLOCK* cnt = nullptr;   // "CNT_HEADER"; not owned
    DWORD cnoc_size = 0;           // C
    DWORD cnt_size = 0;            // T

    // Looks both blocks up in `gen` (null: none found); when both exist,
    // reads their sizes and answers true. The caller states its own check.
    bool find(FBGEN_IGEN* gen);
    DWORD size() const { return cnoc_size + cnt_size; }
};

// One run of a manager: `no_packet_headers` and the sector's position are
// read once, when the run starts.
class FBGEN_VL_PACKET_RUN {
public:
    // `gen` is the block's generator; with headers it must belong to a
    // sector ("mblock != NULL"), whose CNOC position goes into every frame.
    FBGEN_VL_PACKET_RUN(const FBGEN_VL_PACKET_HEADERS& headers, FBGEN_GEN* gen);

    bool with_headers() const { return m_with_headers; }
    // H: C + T with outer headers, else 0.
    DWORD header_size() const { return m_with_headers ? m_headers.size() : 0; }
    // A new frame (the caller's) of `length` bytes, with the outer headers
    // written when the run has them.
    FBGEN_FRAME* new_frame(DWORD length, const FBGEN_VL_CNT_FIELDS& cnt) const;

private:
    FBGEN_VL_PACKET_HEADERS m_headers;
    bool m_with_headers = false;
    DWORD m_x = 0;
    DWORD m_y = 0;
};

// A new frame (the caller's) of `length` zero bytes without packet headers.
FBGEN_FRAME* fbgen_vl_new_plain_frame(DWORD length);

// The bytes of a VL packet frame (its segment of id 1).
BYTE* fbgen_vl_frame_bytes(FBGEN_FRAME* frame);

// The sector whose generator holds a block.
struct FBGEN_VL_SECTOR {
    FBGEN_MBLOCK* mblock = nullptr;
    FBGEN_EBLOCK* eblock = nullptr;
    FBGEN_BLOCK_CONFIG* config = nullptr;  // the grid's: the device's per-sector arguments
    DWORD column = 0;                      // place in the grid (the meta block's x and y
    DWORD row = 0;                         // until the grid has loaded the sector)
};

// The sector of `gen`; a generator outside a grid is an internal error
// ("mblock != NULL", "eblock != NULL", "econfig != NULL").
FBGEN_VL_SECTOR fbgen_vl_sector(FBGEN_GEN* gen);

// A chain inside user data: first byte and length in bits.
struct FBGEN_VL_CHAIN {
    std::uint64_t byte_offset = 0;
    DWORD bits = 0;
};

// The golden image of chains: per chain, in order, its (bits + 7) / 8 bytes
// as "1"/"0" characters (bit 0 of each byte first) and a line end. The file
// replaces `path` only once written completely; a file that cannot be
// written is said on the debug channel and leaves the previous one.
void fbgen_vl_dump_chains(const std::string& path, const BYTE* data, const std::vector<FBGEN_VL_CHAIN>& chains);
