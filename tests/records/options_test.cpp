// The device-options record: empty sections, the required fields of
// features and region masks, field order on the wire, fields the schema
// does not declare, and the nested pin and SDM messages.
#include "records/options.pb.h"
#include "records/record_wire.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Checks how the options messages are read and written: which fields count as present, which are
// required, in what order they go out, and what happens to data the schema does not know. Most
// tests set fields or parse hand-made bytes and then compare the serialised form byte for byte.
// The last test looks only at the descriptor, because names and numbers there can change without
// any of the byte comparisons noticing.
TEST(DeviceOptionsRecord, EmptySectionParsesToAnEmptyRecord)
{
    PB::OPTIONS options;
    ASSERT_TRUE(options.ParseFromString(""));
    EXPECT_FALSE(options.has_device());
    EXPECT_EQ(options.sectors_size(), 0);
    EXPECT_EQ(options.SerializeAsString(), "");
}

// Features need both fields; region masks need both fields and are only
// reached through the device. A failed parse keeps what it read.
class DeviceOptionsRequired : public ::testing::TestWithParam<RECORD_PARSE_CASE> {};

TEST_P(DeviceOptionsRequired, ParseChecksFeaturesAndRegionMasks)
{
    PB::OPTIONS options;
    EXPECT_EQ(options.ParseFromString(GetParam().bytes), GetParam().parses);
    // The partial form is used because a row may lack required fields. Output goes out in
    // field-number order, so a row must list its fields in ascending order to compare equal, as
    // sector (2) before feature (3) does.
    EXPECT_EQ(options.SerializePartialAsString(), GetParam().bytes);
}

// 1000 is the number the schema gives FEATURE_RELEASE_22_3, so id and name agree.
const std::string feature = wire::lfield(3, wire::vfield(1, 1000) + wire::lfield(2, "FEATURE_RELEASE_22_3"));
const std::string sector = wire::lfield(2, wire::vfield(4, 1));

// The failing rows leave out one required field at a time, so a refusal can be put down to that
// field. The mask is field 35 of the device, which is field 1 of the options. Its tag is 35 * 8 +
// 2 = 282, which takes the two bytes 9A 02.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceOptionsRequired,
    ::testing::Values(
        RECORD_PARSE_CASE{"no device, complete features", sector + feature + feature, true},
        RECORD_PARSE_CASE{"feature without name", sector + feature + wire::lfield(3, wire::vfield(1, 2)), false},
        RECORD_PARSE_CASE{"feature without id", wire::lfield(3, wire::lfield(2, "ISTART")), false},
        RECORD_PARSE_CASE{"device with a complete mask",
                          wire::lfield(1, wire::lfield(35, wire::lfield(1, "pr1") + wire::lfield(2, "ab"))), true},
        RECORD_PARSE_CASE{"device with a mask without hash", wire::lfield(1, wire::lfield(35, wire::lfield(1, "pr1"))),
                          false},
        RECORD_PARSE_CASE{"device with a mask without name", wire::lfield(1, wire::lfield(35, wire::lfield(2, "ab"))),
                          false}));

TEST(DeviceOptionsRecord, DeviceFieldsGoOutInNumberOrderWithTwoByteTagsFrom16)
{
    PB::OPTIONS_DEVICE device;
    // The setters run from the highest field number to the lowest, so output in call order would
    // fail the comparison.
    device.set_repair_clk_divider(3);
    device.set_cram_hash("h");
    device.set_design_vky("k");
    device.set_device_init_clock_hz(1);
    // Numbers up to 15 fit a one-byte tag. Field 16 gives 16 * 8 + 2 = 130, written 82 01; 38
    // gives 306, written B2 02; and 42, a varint, gives 336, written D0 02.
    EXPECT_EQ(device.SerializeAsString(), std::string("\x08\x01") + "\x82\x01\x01k" + "\xB2\x02\x01h" + "\xD0\x02\x03");
}

// Field 6 of the device and field 4 of the anti-tamper settings are not
// declared: data under them survives a parse and is written back after the
// declared fields.
TEST(DeviceOptionsRecord, DataUnderTheUnusedFieldNumbersSurvivesAfterTheDeclaredFields)
{
    struct {
        std::string type;
        int unused, before, after;
    } cases[] = {{"PB.OPTIONS.DEVICE", 6, 5, 7}, {"PB.OPTIONS.ANTI_TAMPER", 4, 3, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto* type = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(c.type);
        ASSERT_NE(type, nullptr);
        // If the schema came to declare this number, the data would no longer be unknown and the
        // case would prove nothing.
        EXPECT_EQ(type->FindFieldByNumber(c.unused), nullptr);
        auto msg = new_record(type);
        const std::string unknown = wire::lfield(c.unused, "\x01\x02\xff");
        // The input order matches neither number order nor the expected output: for the device it
        // is 6, 7, 5 and comes back as 5, 7, 6.
        ASSERT_TRUE(msg->ParseFromString(unknown + wire::vfield(c.after, 1) + wire::vfield(c.before, 1)));
        EXPECT_EQ(msg->SerializeAsString(), wire::vfield(c.before, 1) + wire::vfield(c.after, 1) + unknown);
    }
}

TEST(DeviceOptionsRecord, SectorOfAnUndeclaredTypeReadsAsCoreAndKeepsItsValue)
{
    const std::string bytes = wire::lfield(2, wire::vfield(4, 6) + wire::vfield(12, 1));
    PB::OPTIONS options;
    ASSERT_TRUE(options.ParseFromString(bytes));
    ASSERT_EQ(options.sectors_size(), 1);
    // The parser puts an enum number it does not know among the unknown fields and leaves the
    // field unset. type() then returns the default, CORE, so has_type() is needed to tell a real
    // CORE from this case.
    EXPECT_FALSE(options.sectors(0).has_type());
    EXPECT_EQ(options.sectors(0).type(), PB::OPTIONS_SECTOR_TYPE_CORE);
    EXPECT_TRUE(options.sectors(0).cvp_enable());
    // The value moves behind the declared fields.
    EXPECT_EQ(options.SerializeAsString(), wire::lfield(2, wire::vfield(12, 1) + wire::vfield(4, 6)));
}

TEST(DeviceOptionsRecord, GpioWritesEnabledOnlyWhenPresent)
{
    PB::OPTIONS_GPIO gpio;
    EXPECT_EQ(gpio.SerializeAsString(), "");
    // Setting false still marks the field as present, so it is written as two bytes, unlike the
    // untouched message above.
    gpio.set_enabled(false);
    EXPECT_EQ(gpio.SerializeAsString(), std::string("\x08\x00", 2));
    gpio.set_enabled(true);
    EXPECT_EQ(gpio.SerializeAsString(), "\x08\x01");
}

TEST(DeviceOptionsRecord, SdmWritesAnEmptyPowerManagementAndItsPinListsInOrder)
{
    PB::OPTIONS_SDM sdm;
    EXPECT_EQ(sdm.SerializeAsString(), "");
    // Asking for the mutable submessage is enough to make it present: tag 0A and length 0, with
    // nothing inside.
    sdm.mutable_power_management();
    EXPECT_EQ(sdm.SerializeAsString(), std::string("\x0A\x00", 2));

    // Clearing removes the presence as well as the content, so field 1 is missing from the bytes
    // expected below.
    sdm.clear_power_management();
    sdm.add_interrupts()->set_usage("irq");
    sdm.add_ins()->set_usage("a");
    sdm.add_outs()->set_usage("o");
    // Added after an output pin on purpose: the lists are grouped by field number, while "a" stays
    // ahead of "b" within its own list.
    sdm.add_ins()->set_usage("b");
    auto gpio = [](const char* usage) { return wire::lfield(2, usage); };
    EXPECT_EQ(sdm.SerializeAsString(), wire::lfield(3, gpio("a")) + wire::lfield(3, gpio("b")) +
                                           wire::lfield(4, gpio("o")) + wire::lfield(5, gpio("irq")));
}

// The names and numbers that are easy to get wrong: they fix the generated
// accessors and the descriptor, though not the wire form.
TEST(DeviceOptionsRecord, TrickyNamesAndNumbersAreAsDeclared)
{
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    // The spellings are part of the contract, "wachdog" included; correcting one would rename the
    // generated accessors.
    const std::pair<const char*, int> fields[] = {
        {"PB.OPTIONS.HPS.hps_wachdog_expiration", 8}, {"PB.OPTIONS.HPS.HPS_DAP_SPLIT_MODE", 4},
        {"PB.OPTIONS.HPS.HPS_HBM_PRESENT", 20},       {"PB.OPTIONS.FUSE.use_uds_puf", 12},
        {"PB.OPTIONS.FUSE.user_uds_puf", 13},         {"PB.OPTIONS.DEVICE.cvp_capable", 7},
        {"PB.OPTIONS.DEVICE.repair_clk_divider", 42}, {"PB.OPTIONS.ANTI_TAMPER.response", 5},
        {"PB.OPTIONS.SDM.anti_tamper", 15},           {"PB.OPTIONS.POWER_MANAGEMENT.bus_speed_mode_khz", 6},
    };
    // Protobuf scopes an enum value beside its enum, not inside it, so these paths name the
    // enclosing message and leave out the enum.
    const std::pair<const char*, int> values[] = {
        {"PB.OPTIONS.DEVICE.Active_Serial_x4", 5},        {"PB.OPTIONS.DEVICE.CS2", 4},
        {"PB.OPTIONS.DEVICE.CS3", 8},                     {"PB.OPTIONS.POWER_MANAGEMENT.OTHER", 255},
        {"PB.OPTIONS.POWER_MANAGEMENT.speed_400_KHz", 1}, {"PB.OPTIONS.REQUIRED_FEATURE.FEATURE_RELEASE_22_3", 1000},
        {"PB.OPTIONS.HPS.HALF_ON", 2},                    {"PB.OPTIONS.HPS.DDR_72", 32},
    };
    // Generic because the two look-ups return different descriptor types that both offer number().
    // A failed ASSERT returns from this lambda only, so a missing field ends its own table and the
    // table of values is still checked.
    auto check = [](const auto& rows, auto find) {
        for (const auto& [name, number] : rows) {
            const auto* found = find(name);
            ASSERT_NE(found, nullptr) << name;
            EXPECT_EQ(found->number(), number) << name;
        }
    };
    check(fields, [&](const std::string& name) { return pool->FindFieldByName(name); });
    check(values, [&](const std::string& name) { return pool->FindEnumValueByName(name); });
    // A pool holds one descriptor per type, so equal pointers mean the same enum.
    EXPECT_EQ(PB::OPTIONS_HPS::descriptor()->FindFieldByName("hps_wachdog_expiration")->enum_type(),
              PB::OPTIONS_HPS_WATCHDOG_RESET_descriptor());
}

}  // namespace
