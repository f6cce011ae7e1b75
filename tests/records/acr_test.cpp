// The register-configuration record: wire form of blocks and sections,
// unsigned 64-bit addresses and the required action.
#include "records/acr.pb.h"
#include "records/record_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using PB::ACR_CONFIGURATION;
using PB::ACR_CONFIGURATION_ACR_SECTION;
using PB::ACR_CONFIGURATION_REGISTER_BLOCK;

// Compares the generated register-configuration classes with wire bytes built by the helpers or
// spelled out by hand, then parses the bytes back to check that values, order and presence
// survive. A field that has been set is written even when it holds zero or nothing, so an empty
// block still takes six bytes. The required action is the one rule that separates strict from
// partial parsing here, and it applies to a section on its own as well as inside a record.
TEST(RegisterConfigurationRecord, EmptyBlockStillWritesAllThreeFields)
{
    ACR_CONFIGURATION_REGISTER_BLOCK block;
    block.set_start_address(0);
    block.set_length(0);
    block.set_values("");
    std::string bytes;
    ASSERT_TRUE(block.SerializeToString(&bytes));
    EXPECT_EQ(bytes, wire::vfield(1, 0) + wire::vfield(2, 0) + wire::lfield(3, ""));
    // Spelled out independently of the helpers. A tag is the field number shifted left by 3, plus
    // the wire type: 1 gives 08, 2 gives 10, and length-delimited 3 gives 1A. The explicit size 6
    // keeps the zero bytes, at which a plain C string would end.
    EXPECT_EQ(bytes, std::string("\x08\x00\x10\x00\x1A\x00", 6));
}

TEST(RegisterConfigurationRecord, StartAddressesAtAndAbove2To63AreTenByteVarints)
{
    // 2^63 is the first address a signed 64-bit integer cannot hold. A varint carries 7 bits per
    // byte, so 64 significant bits need ten bytes.
    for (std::uint64_t address : {std::uint64_t{1} << 63, std::numeric_limits<std::uint64_t>::max()}) {
        ACR_CONFIGURATION_REGISTER_BLOCK block;
        block.set_start_address(address);
        block.set_length(2);
        // A zero byte and a byte that is not valid UTF-8 show that values is carried as raw
        // binary.
        block.set_values(std::string("\x00\xff", 2));
        std::string bytes;
        ASSERT_TRUE(block.SerializeToString(&bytes));
        // One tag byte plus ten address bytes make the 11 compared here.
        EXPECT_EQ(bytes.substr(0, 11), wire::tag(1, wire::VARINT) + wire::varint(address));
        EXPECT_EQ(wire::varint(address).size(), 10u);

        ACR_CONFIGURATION_REGISTER_BLOCK back;
        ASSERT_TRUE(back.ParseFromString(bytes));
        EXPECT_EQ(back.start_address(), address);
        EXPECT_EQ(back.values(), std::string("\x00\xff", 2));
    }
}

TEST(RegisterConfigurationRecord, SectionsAndBlocksKeepTheirOrderThroughARoundTrip)
{
    ACR_CONFIGURATION record;
    auto* first = record.add_acr_sections();
    first->set_programming_sequence(0);
    first->set_action(PB::ACR_CONFIGURATION_ACTION_NONE);
    auto* second = record.add_acr_sections();
    // A negative sequence must keep its sign; on the wire it is sign-extended to 64 bits and takes
    // ten bytes.
    second->set_programming_sequence(-1);
    second->set_action(PB::ACR_CONFIGURATION_ACTION_FORK_CMD_AFTER_THIS_SEQ);
    for (std::uint64_t start : {0x10u, 0x40u}) {
        ACR_CONFIGURATION_REGISTER_BLOCK block;
        block.set_start_address(start);
        block.set_values("\x01\x02\x03\x04", 4);
        // Taken from the stored values, so it has to follow set_values; here it gives 4.
        block.set_length(static_cast<std::uint32_t>(block.values().size()));
        // CopyFrom makes a deep copy, so the record does not depend on the loop's local block.
        second->add_registers()->CopyFrom(block);
    }

    ACR_CONFIGURATION copy(record);
    std::string bytes;
    ASSERT_TRUE(copy.SerializeToString(&bytes));
    EXPECT_EQ(bytes.size(), record.ByteSizeLong());

    ACR_CONFIGURATION back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    ASSERT_EQ(back.acr_sections_size(), 2);
    EXPECT_EQ(back.acr_sections(0).programming_sequence(), 0);
    EXPECT_EQ(back.acr_sections(1).programming_sequence(), -1);
    EXPECT_EQ(back.acr_sections(1).action(), PB::ACR_CONFIGURATION_ACTION_FORK_CMD_AFTER_THIS_SEQ);
    ASSERT_EQ(back.acr_sections(1).registers_size(), 2);
    EXPECT_EQ(back.acr_sections(1).registers(0).start_address(), 0x10u);
    EXPECT_EQ(back.acr_sections(1).registers(1).start_address(), 0x40u);
    EXPECT_EQ(back.acr_sections(1).registers(1).length(), 4u);
    EXPECT_EQ(back.SerializeAsString(), bytes);
}

// A section whose action was never set writes no action; read back, the
// action is NONE and the required-field check fails. (The runtime stops on
// SerializeToString with a required field missing, hence the partial form.)
TEST(RegisterConfigurationRecord, SectionWithoutActionFailsTheRequiredCheck)
{
    ACR_CONFIGURATION_ACR_SECTION section;
    section.set_programming_sequence(2);
    EXPECT_FALSE(section.IsInitialized());
    std::string bytes;
    ASSERT_TRUE(section.SerializePartialToString(&bytes));
    EXPECT_EQ(bytes, wire::vfield(1, 2));

    ACR_CONFIGURATION_ACR_SECTION strict;
    EXPECT_FALSE(strict.ParseFromString(bytes));
    ACR_CONFIGURATION_ACR_SECTION partial;
    ASSERT_TRUE(partial.ParsePartialFromString(bytes));
    // action() returns NONE both when it was set to NONE and when it is absent; only has_action()
    // tells the two apart.
    EXPECT_FALSE(partial.has_action());
    EXPECT_EQ(partial.action(), PB::ACR_CONFIGURATION_ACTION_NONE);
    EXPECT_EQ(partial.programming_sequence(), 2);

    ACR_CONFIGURATION record;
    // CopyFrom does not check required fields, so the incomplete section gets in, and it then
    // makes the enclosing record incomplete too.
    record.add_acr_sections()->CopyFrom(section);
    EXPECT_FALSE(record.IsInitialized());
    EXPECT_FALSE(record.ParseFromString(record.SerializePartialAsString()));
}

TEST(RegisterConfigurationRecord, ActionValidityCoversExactlyTheThreeActions)
{
    for (int v : {0, 1, 2}) EXPECT_TRUE(PB::ACR_CONFIGURATION_ACTION_IsValid(v)) << v;
    // -1 and 3 are the nearest numbers outside the valid range 0 to 2.
    for (int v : {-1, 3, 80}) EXPECT_FALSE(PB::ACR_CONFIGURATION_ACTION_IsValid(v)) << v;
    EXPECT_EQ(PB::ACR_CONFIGURATION_ACTION_Name(PB::ACR_CONFIGURATION_ACTION_SPLIT_AFTER_THIS_SEQ),
              "SPLIT_AFTER_THIS_SEQ");
}

}  // namespace
