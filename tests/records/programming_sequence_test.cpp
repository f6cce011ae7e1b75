// The programming-sequence record: wire form, required fields, offsets and
// the fields a device-level file may carry beyond the schema.
#include "records/programming_sequence.pb.h"
#include "records/record_wire.h"

#include <gtest/gtest.h>

namespace {

using PB::BLOCKS_PROGRAMMING_SEQUENCE;
using PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK;
using PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK_SECTIONS;

// Wire bytes of the record's parts (field numbers as in the schema).
std::string address_section(std::int64_t start, std::int64_t length, std::int64_t step)
{
    // Writes the three fields even when they are zero. Rows that need an incomplete range build it
    // from vfield directly.
    return wire::vfield(1, start) + wire::vfield(2, length) + wire::vfield(3, step);
}
// Here and in block, rest must already be encoded, and no outer tag is added. The caller wraps a
// section in field 2 of its block, while root_of adds the tag that puts a block into the root.
std::string section(const std::string& type, const std::string& rest) { return wire::lfield(1, type) + rest; }
std::string block(const std::string& name, const std::string& rest) { return wire::lfield(1, name) + rest; }
std::string root_of(const std::string& block_bytes) { return wire::lfield(1, block_bytes); }

TEST(ProgrammingSequenceRecord, EmptyRootIsZeroBytesBothWays)
{
    BLOCKS_PROGRAMMING_SEQUENCE empty;
    // The preset "x" shows that SerializeToString replaces the content of the string and does not
    // append to it.
    std::string bytes = "x";
    ASSERT_TRUE(empty.SerializeToString(&bytes));
    EXPECT_EQ(bytes, "");

    BLOCKS_PROGRAMMING_SEQUENCE parsed;
    ASSERT_TRUE(parsed.ParseFromString(""));
    EXPECT_EQ(parsed.block_size(), 0);
}

// A full record reads back with every field in place.
TEST(ProgrammingSequenceRecord, RoundTripsAFullRecord)
{
    BLOCKS_PROGRAMMING_SEQUENCE root;
    auto* b = root.add_block();
    b->set_block_name("HNOC_0");
    auto* s = b->add_block_sections();
    s->set_section_type("AVMM");
    auto* a = s->add_block_address_section();
    a->set_start_address(0x100);
    a->set_data_length(16);
    a->set_programming_sequence(3);
    // mutable_block_offset creates the optional offset; only top is set, so bottom must not show
    // up in the expected bytes.
    s->mutable_block_offset()->set_top(7);
    root.add_block()->set_block_name("ETILE");

    std::string bytes;
    ASSERT_TRUE(root.SerializeToString(&bytes));
    // Read from the inside out: the range 0x100, 16, 3 becomes 08 80 02 10 10 18 03, where 256
    // needs a two-byte varint. Those seven bytes are wrapped in field 2 of the section, ahead of
    // the offset in field 3. The second block has a name alone, since a block may have no
    // sections.
    EXPECT_EQ(bytes,
              root_of(block("HNOC_0", wire::lfield(2, section("AVMM", wire::lfield(2, address_section(0x100, 16, 3)) +
                                                                          wire::lfield(3, wire::vfield(1, 7)))))) +
                  root_of(block("ETILE", "")));

    BLOCKS_PROGRAMMING_SEQUENCE back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    ASSERT_EQ(back.block_size(), 2);
    const auto& sec = back.block(0).block_sections(0);
    EXPECT_EQ(back.block(0).block_name(), "HNOC_0");
    EXPECT_EQ(sec.section_type(), "AVMM");
    EXPECT_EQ(sec.block_address_section(0).start_address(), 0x100);
    EXPECT_EQ(sec.block_address_section(0).data_length(), 16);
    EXPECT_EQ(sec.block_address_section(0).programming_sequence(), 3);
    EXPECT_EQ(sec.block_offset().top(), 7);
    EXPECT_EQ(back.block(1).block_name(), "ETILE");
}

// A required field missing anywhere in the tree fails the whole parse.
class ProgrammingSequenceRequired : public ::testing::TestWithParam<RECORD_PARSE_CASE> {};

TEST_P(ProgrammingSequenceRequired, ParseNeedsEveryRequiredField)
{
    BLOCKS_PROGRAMMING_SEQUENCE root;
    EXPECT_EQ(root.ParseFromString(GetParam().bytes), GetParam().parses);
    // What the runtime does not check on parse it takes in as given.
    BLOCKS_PROGRAMMING_SEQUENCE partial;
    // Passing here shows that the failing rows are well-formed wire data, so their refusal above
    // comes from a missing required field and not from broken bytes.
    EXPECT_TRUE(partial.ParsePartialFromString(GetParam().bytes));
}

// A block "B" with one "AVMM" section holding the given ranges.
std::string avmm_block(const std::string& ranges)
{
    return root_of(block("B", wire::lfield(2, section("AVMM", ranges))));
}
// A start of 0 is still written and counts as present, so this range meets the required check.
const std::string full_range = wire::lfield(2, address_section(0, 1, 2));

// An offset may be empty because neither of its fields is required, whereas a range needs all
// three. The row with the missing step hides it behind a complete block and a complete range, so a
// check that stopped at the first element of either list would wrongly accept it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgrammingSequenceRequired,
    ::testing::Values(
        RECORD_PARSE_CASE{"complete", avmm_block(full_range), true},
        RECORD_PARSE_CASE{"offset without fields", avmm_block(wire::lfield(3, "")), true},
        RECORD_PARSE_CASE{"block without name", root_of(wire::lfield(2, section("AVMM", ""))), false},
        RECORD_PARSE_CASE{"section without type", root_of(block("B", wire::lfield(2, full_range))), false},
        RECORD_PARSE_CASE{
            "range without step, deep in the second block",
            root_of(block("A", "")) + avmm_block(full_range + wire::lfield(2, wire::vfield(1, 4) + wire::vfield(2, 8))),
            false},
        RECORD_PARSE_CASE{"range without start", avmm_block(wire::lfield(2, wire::vfield(2, 1) + wire::vfield(3, 2))),
                          false},
        RECORD_PARSE_CASE{"range without length", avmm_block(wire::lfield(2, wire::vfield(1, 1) + wire::vfield(3, 2))),
                          false}));

TEST(ProgrammingSequenceRecord, OffsetWithOnlyBottomReadsBackWithoutTop)
{
    BLOCKS_PROGRAMMING_SEQUENCE_BLOCK_SECTIONS sec;
    sec.set_section_type("AXI4LITE");
    sec.mutable_block_offset()->set_bottom(12);

    BLOCKS_PROGRAMMING_SEQUENCE_BLOCK_SECTIONS back;
    ASSERT_TRUE(back.ParseFromString(sec.SerializeAsString()));
    ASSERT_TRUE(back.has_block_offset());
    EXPECT_TRUE(back.block_offset().has_bottom());
    EXPECT_EQ(back.block_offset().bottom(), 12);
    EXPECT_FALSE(back.block_offset().has_top());

    // An absent offset reads as one with neither field present.
    BLOCKS_PROGRAMMING_SEQUENCE_BLOCK_SECTIONS bare;
    EXPECT_FALSE(bare.has_block_offset());
    // Reading an absent offset returns the default instance and does not create one;
    // mutable_block_offset() would make it present.
    EXPECT_FALSE(bare.block_offset().has_top());
    EXPECT_FALSE(bare.block_offset().has_bottom());
}

// Fields of a newer device-level file stay with the block that read them,
// through CopyFrom into another record, and are written back after the
// declared fields.
TEST(ProgrammingSequenceRecord, UndeclaredFieldsSurviveParseCopyAndSerialise)
{
    const std::string extra_in_section = wire::vfield(9, 77);
    const std::string extra_in_block = wire::lfield(15, "future");
    // Undeclared data sits at three levels: field 9 in the section, 15 in the block and 4 in the
    // root. It comes last at its level because that is where the serialiser writes it; placed
    // earlier, it would move and the comparison with file would fail.
    const std::string file =
        root_of(block("B", wire::lfield(2, section("AVMM", extra_in_section)) + extra_in_block)) + wire::vfield(4, 1);

    BLOCKS_PROGRAMMING_SEQUENCE parsed;
    ASSERT_TRUE(parsed.ParseFromString(file));
    EXPECT_EQ(parsed.SerializeAsString(), file);

    BLOCKS_PROGRAMMING_SEQUENCE reduced;
    // The copy takes the unknown fields of the block and its section along. Field 4 belongs to the
    // root that was parsed, so it does not reach the new record.
    reduced.add_block()->CopyFrom(parsed.block(0));
    std::string bytes;
    ASSERT_TRUE(reduced.SerializeToString(&bytes));
    EXPECT_EQ(bytes, root_of(block("B", wire::lfield(2, section("AVMM", extra_in_section)) + extra_in_block)));
}

TEST(ProgrammingSequenceRecord, CopyFromReplacesABlockAndCopyOntoItselfKeepsIt)
{
    BLOCKS_PROGRAMMING_SEQUENCE_BLOCK a;
    a.set_block_name("A");
    a.add_block_sections()->set_section_type("AVMM");
    BLOCKS_PROGRAMMING_SEQUENCE_BLOCK b;
    // This block starts with two sections, so that a merge would be noticed: it would leave three,
    // MMR, AVMM and AVMM, where replacing leaves one.
    b.set_block_name("B");
    b.add_block_sections()->set_section_type("MMR");
    b.add_block_sections()->set_section_type("AVMM");

    b.CopyFrom(a);
    EXPECT_EQ(b.block_name(), "A");
    ASSERT_EQ(b.block_sections_size(), 1);
    EXPECT_EQ(b.block_sections(0).section_type(), "AVMM");

    // Copying normally clears the target first, which would wipe the source when both are the same
    // object. The runtime returns early in that case.
    a.CopyFrom(a);
    // b has been an equal copy since the step above, so it serves as the record of what a held
    // before the self-copy.
    EXPECT_EQ(a.SerializeAsString(), b.SerializeAsString());
}

}  // namespace
