/*
 * Checks how a frame, a tree of byte segments and child frames, is measured, copied, patched and
 * dumped. The helpers build such trees from literal bytes and flatten them again, so most
 * expectations are plain byte lists. One order runs through the copy and dump tests: leading
 * children, then the frame's own segments, then trailing children. Segment reads and writes go by
 * id and offset and report how many bytes they moved.
 */
#include "framewright/fbgen_frame.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <type_traits>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// A segment holding the given bytes.
FBGEN_FRAME_SEGMENT* segment(int id, const Bytes& bytes)
{
    auto* data = new BYTE[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), data);
    return new FBGEN_FRAME_SEGMENT(id, static_cast<DWORD>(bytes.size()), data);
}

FBGEN_FRAME* frame_of(const std::vector<std::pair<int, Bytes>>& segments)
{
    auto* frame = new FBGEN_FRAME;
    // Segments keep the order of the list and ids may repeat. The caller receives a raw pointer,
    // which the tests either hand to add_child_frame() or wrap in a unique_ptr.
    for (const auto& [id, bytes] : segments) frame->add_segment(segment(id, bytes));
    return frame;
}

Bytes copy_all(const FBGEN_FRAME& frame)
{
    Bytes out(frame.get_size());
    // The buffer is exactly get_size() bytes, so this also checks that the size and the copy walk
    // the same tree.
    EXPECT_EQ(frame.copy_data(out.data(), static_cast<DWORD>(out.size())), out.size());
    return out;
}

}  // namespace

TEST(Frame, NewSegmentsAreFilledAndFlagsClear)
{
    FBGEN_FRAME frame;
    EXPECT_EQ(frame.m_command, 0);
    EXPECT_EQ(frame.m_interrupt_wait, 0);
    // The flag picks the fill: true gives 0x00 bytes, false gives 0xFF.
    frame.add_segment(new FBGEN_FRAME_SEGMENT(0, 2, true));
    frame.add_segment(new FBGEN_FRAME_SEGMENT(1, 3, false));
    EXPECT_EQ(copy_all(frame), (Bytes{0x00, 0x00, 0xFF, 0xFF, 0xFF}));
    EXPECT_INTERNAL_ERROR(frame.add_segment(nullptr), "segment != NULL");
}

TEST(Frame, CopiesLeadingChildrenThenSegmentsThenTrailingChildren)
{
    FBGEN_FRAME frame;
    frame.add_segment(segment(1, {0x10, 0x11}));
    frame.add_child_frame(frame_of({{0, {0x01}}}), true);
    frame.add_child_frame(frame_of({{0, {0x21}}}), false);
    frame.add_child_frame(frame_of({{0, {0x02}}}), true);
    auto* nested = frame_of({{0, {0x22}}});
    nested->add_child_frame(frame_of({{0, {0x23}}}), false);
    frame.add_child_frame(nested, false);
    EXPECT_EQ(frame.get_size(), 7u);
    // Children are added in mixed order, yet each side keeps its own order of adding: 01, 02
    // before the segment and 21, 22 after it. The nested frame is written out whole, its own
    // trailing child 23 included.
    EXPECT_EQ(copy_all(frame), (Bytes{0x01, 0x02, 0x10, 0x11, 0x21, 0x22, 0x23}));
}

TEST(Frame, OnlyChildrenGiveTheSizeAndOrder)
{
    FBGEN_FRAME frame;
    frame.add_child_frame(frame_of({{1, {0xB0, 0xB1}}}), false);
    frame.add_child_frame(frame_of({{1, {0xA0}}}), true);
    EXPECT_EQ(frame.get_size(), 3u);
    EXPECT_EQ(copy_all(frame), (Bytes{0xA0, 0xB0, 0xB1}));
}

TEST(Frame, CopyIntoTooSmallBufferCopiesNothing)
{
    std::unique_ptr<FBGEN_FRAME> frame(frame_of({{0, {1, 2}}, {1, {3, 4}}}));
    Bytes out(4, 0xEE);
    // The first segment's two bytes would fit into 3, but the total of 4 does not, so nothing is
    // written and the 0xEE marks survive.
    EXPECT_EQ(frame->copy_data(out.data(), 3), 0u);
    EXPECT_EQ(out, Bytes(4, 0xEE));
    EXPECT_EQ(frame->copy_data(out.data(), 4), 4u);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4}));
}

TEST(Frame, SegmentAccessIsClippedAndAddressesTheFirstOfAnId)
{
    std::unique_ptr<FBGEN_FRAME> frame(frame_of({{1, {0, 0, 0, 0, 0, 0}}, {1, {9, 9}}, {2, {7}}}));
    // Two segments carry id 1, and the size is that of the first, not 2 or the sum 8.
    EXPECT_EQ(frame->get_segment_size(1), 6u);
    EXPECT_EQ(frame->get_segment_size(5), 0u);
    EXPECT_EQ(frame->get_segment(5), nullptr);

    // u32 at length - 2: two bytes fit.
    EXPECT_EQ(frame->write_segment_u32(1, 0x44332211, 4), 2u);
    // Values are stored low byte first, so 0xBBAA at offset 0 becomes AA BB. Offset 6 equals the
    // length, so the next write moves nothing.
    EXPECT_EQ(frame->write_segment_u16(1, 0xBBAA, 0), 2u);
    EXPECT_EQ(frame->write_segment_u16(1, 0xBBAA, 6), 0u);
    EXPECT_EQ(frame->write_segment_u16(5, 0xBBAA, 0), 0u);

    BYTE out[8] = {};
    EXPECT_EQ(frame->read_segment(1, out, 8, 0), 6u);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0xAA, 0xBB, 0, 0, 0x11, 0x22}));
    // The segment now holds AA BB 00 00 11 22, so two bytes from offset 3 are 00 and 11.
    EXPECT_EQ(frame->read_segment(1, out, 2, 3), 2u);
    EXPECT_EQ(out[1], 0x11);
    EXPECT_EQ(frame->read_segment(1, out, 2, 6), 0u);
    EXPECT_EQ(frame->read_segment(4, out, 2, 0), 0u);
    EXPECT_EQ(frame->get_segment(1)->m_data[0], 0xAA);
}

TEST(Frame, DumpGivesTheCommentToTheFirstPieceOnly)
{
    FBGEN_FRAME frame;
    frame.add_child_frame(frame_of({{0, {0x01, 0x02}}}), true);
    frame.add_segment(segment(1, {0x03, 0x04}));
    frame.add_child_frame(frame_of({{0, {0x05}}}), false);
    std::ostringstream text;
    frame.dump(text, FBGEN_OUTPUT_TEXT, "frame 7");
    // Each piece is one line with its last byte first: 01 02 prints as 0201. The comment follows a
    // tab on the first line.
    EXPECT_EQ(text.str(), "0201\t// frame 7\n0403\n05\n");

    // Without leading pieces the first trailing child carries it.
    FBGEN_FRAME trailing_only;
    trailing_only.add_child_frame(frame_of({{0, {0x0A}}}), false);
    trailing_only.add_child_frame(frame_of({{0, {0x0B}}}), false);
    std::ostringstream text2;
    trailing_only.dump(text2, FBGEN_OUTPUT_TEXT, "c");
    EXPECT_EQ(text2.str(), "0A\t// c\n0B\n");

    std::ostringstream bits;
    frame.dump(bits, FBGEN_OUTPUT_BITS, "ignored");
    // Bit output keeps the byte order but prints each byte from its lowest bit, so 0x05 becomes
    // 10100000, and it drops the comment.
    EXPECT_EQ(bits.str(), "1000000001000000\n1100000000100000\n10100000\n");
}

// Checked while compiling, so making either class copyable breaks the build rather than a test.
static_assert(!std::is_copy_constructible_v<FBGEN_FRAME> && !std::is_copy_assignable_v<FBGEN_FRAME>);
static_assert(!std::is_copy_constructible_v<FBGEN_FRAME_SEGMENT>);
