#pragma once
// A frame: one unit of configuration output of a dynamic block. It is an
// ordered list of byte segments tagged with ids, with child frames placed
// before (leading) and after (trailing) them. A frame owns its segments and
// its children.
#include "framewright/fbgen_api.h"
#include "framewright/fbgen_types.h"

#include <ostream>
#include <string>
#include <vector>

// One contiguous piece of a frame; owns its bytes.
class FBGEN_API FBGEN_FRAME_SEGMENT {
public:
    // `length` bytes of 0x00 (zero_fill) or 0xFF.
    FBGEN_FRAME_SEGMENT(int id, DWORD length, bool zero_fill);
    // Adopts `data` (allocated with new[]); the segment frees it.
    FBGEN_FRAME_SEGMENT(int id, DWORD length, BYTE* data);
    ~FBGEN_FRAME_SEGMENT();
    FBGEN_FRAME_SEGMENT(const FBGEN_FRAME_SEGMENT&) = delete;
    FBGEN_FRAME_SEGMENT& operator=(const FBGEN_FRAME_SEGMENT&) = delete;

    int m_id;
    BYTE* m_data;
    DWORD m_length;
};

class FBGEN_API FBGEN_FRAME {
public:
    FBGEN_FRAME() = default;
    ~FBGEN_FRAME();
    FBGEN_FRAME(const FBGEN_FRAME&) = delete;
    FBGEN_FRAME& operator=(const FBGEN_FRAME&) = delete;

    void add_segment(FBGEN_FRAME_SEGMENT* segment);
    // Takes ownership of `frame`.
    void add_child_frame(FBGEN_FRAME* frame, bool leading);

    // Bytes of the own segments and of all children, recursively.
    DWORD get_size() const;
    // Copies leading children, own segments, trailing children; returns the
    // size, or 0 (copying nothing) when `capacity` is too small.
    DWORD copy_data(BYTE* destination, DWORD capacity) const;

    // Lookups and clipped reads and writes address the first segment with
    // the id; they return the bytes moved (0 when there is none).
    FBGEN_FRAME_SEGMENT* get_segment(int id) const;
    DWORD get_segment_size(int id) const;
    DWORD read_segment(int id, BYTE* destination, DWORD length, DWORD offset) const;
    DWORD write_segment(int id, const BYTE* source, DWORD length, DWORD offset);
    DWORD write_segment_u32(int id, DWORD value, DWORD offset);
    DWORD write_segment_u16(int id, WORD value, DWORD offset);

    // Writes the frame in the given FBGEN_OUTPUT_FORMAT; the comment goes
    // with the first piece written.
    void dump(std::ostream& out, int format, std::string comment) const;

    std::vector<FBGEN_FRAME_SEGMENT*> m_segments;
    std::vector<FBGEN_FRAME*> m_leading;
    std::vector<FBGEN_FRAME*> m_trailing;
    BYTE m_command = 0;         // a command frame
    BYTE m_interrupt_wait = 0;  // an interrupt-wait frame
};
