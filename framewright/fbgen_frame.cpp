/*
 * Builds, measures, edits and serializes a tree of byte segments. Segments and child frames are
 * attached first and bytes can then be patched in place by segment id. get_size, copy_data and
 * dump all walk leading children, own segments and trailing children in that order, so the size
 * always matches what is copied. Lookups by id see only the frame's own segments, not those of its
 * children.
 */
#include "framewright/fbgen_frame.h"

#include "framewright/fbgen_util.h"
#include "support/module_support.h"

#include <algorithm>
#include <cstring>
#include <new>

FBGEN_FRAME_SEGMENT::FBGEN_FRAME_SEGMENT(int id, DWORD length, bool zero_fill)
    : m_id(id), m_data(new (std::nothrow) BYTE[length]), m_length(length)
{
    // The nothrow new reports failure as null, so the check has to come before the fill.
    MODULE_ASSERT(m_data != NULL);
    std::memset(m_data, zero_fill ? 0x00 : 0xFF, length);
}

FBGEN_FRAME_SEGMENT::FBGEN_FRAME_SEGMENT(int id, DWORD length, BYTE* data) : m_id(id), m_data(data), m_length(length)
{
}

FBGEN_FRAME_SEGMENT::~FBGEN_FRAME_SEGMENT() { delete[] m_data; }

FBGEN_FRAME::~FBGEN_FRAME()
{
    // Deleting a child runs this destructor for its own subtree, so a segment or frame may be
    // attached in one place only.
    for (auto it = m_segments.rbegin(); it != m_segments.rend(); ++it) delete *it;
    for (auto it = m_leading.rbegin(); it != m_leading.rend(); ++it) delete *it;
    for (auto it = m_trailing.rbegin(); it != m_trailing.rend(); ++it) delete *it;
}

void FBGEN_FRAME::add_segment(FBGEN_FRAME_SEGMENT* segment)
{
    MODULE_ASSERT(segment != NULL);
    // Ids are not checked for duplicates. A later segment with the same id still counts in the
    // size and the copy, but get_segment does not reach it.
    m_segments.push_back(segment);
}

void FBGEN_FRAME::add_child_frame(FBGEN_FRAME* frame, bool leading)
{
    MODULE_ASSERT(frame != NULL);
    (leading ? m_leading : m_trailing).push_back(frame);
}

DWORD FBGEN_FRAME::get_size() const
{
    DWORD size = 0;
    for (const FBGEN_FRAME* child : m_leading) size += child->get_size();
    for (const FBGEN_FRAME_SEGMENT* seg : m_segments) size += seg->m_length;
    for (const FBGEN_FRAME* child : m_trailing) size += child->get_size();
    return size;
}

DWORD FBGEN_FRAME::copy_data(BYTE* destination, DWORD capacity) const
{
    // The size is settled before any byte is written, which is what leaves a short buffer
    // untouched. An empty frame also returns 0.
    const DWORD frame_size = get_size();
    if (capacity < frame_size) return 0;
    DWORD current_index = 0;
    auto copy_children = [&](const std::vector<FBGEN_FRAME*>& children) {
        // Each child gets exactly its own size as capacity, so its check passes. With a 4-byte
        // leading child and own segments of 8 and 2 bytes, the pieces land at 0, 4 and 12, and the
        // size is 14.
        for (const FBGEN_FRAME* child : children)
            current_index += child->copy_data(destination + current_index, child->get_size());
    };
    copy_children(m_leading);
    for (const FBGEN_FRAME_SEGMENT* seg : m_segments) {
        if (seg->m_length != 0) std::memcpy(destination + current_index, seg->m_data, seg->m_length);
        current_index += seg->m_length;
    }
    copy_children(m_trailing);
    MODULE_ASSERT(current_index == frame_size);
    return frame_size;
}

FBGEN_FRAME_SEGMENT* FBGEN_FRAME::get_segment(int id) const
{
    for (FBGEN_FRAME_SEGMENT* seg : m_segments)
        if (seg->m_id == id) return seg;
    return nullptr;
}

DWORD FBGEN_FRAME::get_segment_size(int id) const
{
    const FBGEN_FRAME_SEGMENT* seg = get_segment(id);
    return seg != nullptr ? seg->m_length : 0;
}

namespace {
// The bytes of `seg` that a clipped access at `offset` of `length` bytes
// reaches: 0 when there is no segment or nothing lies at the offset.
DWORD clipped_count(const FBGEN_FRAME_SEGMENT* seg, DWORD length, DWORD offset)
{
    // Testing the offset first keeps the unsigned subtraction below from wrapping. For a 10-byte
    // segment, offset 8 and length 4 give min(4, 2) = 2.
    if (seg == nullptr || offset >= seg->m_length) return 0;
    return std::min(length, seg->m_length - offset);
}
}  // namespace

DWORD FBGEN_FRAME::read_segment(int id, BYTE* destination, DWORD length, DWORD offset) const
{
    const FBGEN_FRAME_SEGMENT* seg = get_segment(id);
    const DWORD count = clipped_count(seg, length, offset);
    if (count != 0) std::memcpy(destination, seg->m_data + offset, count);
    return count;
}

DWORD FBGEN_FRAME::write_segment(int id, const BYTE* source, DWORD length, DWORD offset)
{
    FBGEN_FRAME_SEGMENT* seg = get_segment(id);
    const DWORD count = clipped_count(seg, length, offset);
    if (count != 0) std::memcpy(seg->m_data + offset, source, count);
    return count;
}

DWORD FBGEN_FRAME::write_segment_u32(int id, DWORD value, DWORD offset)
{
    BYTE bytes[4];
    // The bytes go low first, so a write clipped by the segment's end keeps the low part: offset 6
    // in an 8-byte segment stores the two low bytes and returns 2.
    fbgen_put_le32(value, bytes);
    return write_segment(id, bytes, sizeof bytes, offset);
}

DWORD FBGEN_FRAME::write_segment_u16(int id, WORD value, DWORD offset)
{
    BYTE bytes[2];
    fbgen_put_le16(value, bytes);
    return write_segment(id, bytes, sizeof bytes, offset);
}

void FBGEN_FRAME::dump(std::ostream& out, int format, std::string comment) const
{
    for (const FBGEN_FRAME* child : m_leading) {
        child->dump(out, format, comment);
        comment.clear();
    }
    for (const FBGEN_FRAME_SEGMENT* seg : m_segments) {
        MODULE_ASSERT(seg != NULL);
        fbgen_dump_bytes(out, format, seg->m_data, seg->m_length, comment);
        comment.clear();
    }
    for (const FBGEN_FRAME* child : m_trailing) {
        child->dump(out, format, comment);
        comment.clear();
    }
}
