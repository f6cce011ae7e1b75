// The three record schemas as registered with the protobuf runtime, and the
// behaviour every field of a kind shares (strings, negative numbers, values
// outside an enumeration).
#include "records/acr.pb.h"
#include "records/options.pb.h"
#include "records/programming_sequence.pb.h"
#include "records/record_wire.h"

#include <google/protobuf/descriptor.pb.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

const FileDescriptor* record_file(const char* name)
{
    return google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
}

// Every message type of a file, nested ones included, depth first.
void each_message(const Descriptor* d, const std::function<void(const Descriptor*)>& fn)
{
    fn(d);
    for (int i = 0; i < d->nested_type_count(); ++i) each_message(d->nested_type(i), fn);
}

void each_message(const FileDescriptor* file, const std::function<void(const Descriptor*)>& fn)
{
    for (int i = 0; i < file->message_type_count(); ++i) each_message(file->message_type(i), fn);
}

void each_field(const std::function<void(const FieldDescriptor*)>& fn)
{
    for (const char* name : {"programming_sequence.proto", "acr.proto", "options.proto"}) {
        each_message(record_file(name), [&](const Descriptor* d) {
            for (int i = 0; i < d->field_count(); ++i) fn(d->field(i));
        });
    }
}

TEST(RecordSchemas, RegisterUnderTheirBareFileNamesInPackagePB)
{
    EXPECT_EQ(PB::BLOCKS_PROGRAMMING_SEQUENCE::descriptor()->file(), record_file("programming_sequence.proto"));
    EXPECT_EQ(PB::ACR_CONFIGURATION::descriptor()->file(), record_file("acr.proto"));
    EXPECT_EQ(PB::OPTIONS::descriptor()->file(), record_file("options.proto"));
    for (const char* name : {"programming_sequence.proto", "acr.proto", "options.proto"}) {
        const FileDescriptor* file = record_file(name);
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(file->package(), "PB") << name;
        EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2) << name;
        EXPECT_EQ(file->dependency_count(), 0) << name;
        EXPECT_EQ(file->message_type_count(), 1) << name;
        EXPECT_EQ(file->enum_type_count(), 0) << name;
    }
}

TEST(RecordSchemas, ProgrammingSequenceFileDescriptorIs558Bytes)
{
    // The serialised descriptor compiled into the library, and the one the
    // runtime rebuilds from its pool, are the same size.
    EXPECT_EQ(descriptor_table_programming_5fsequence_2eproto.size, 558);
    google::protobuf::FileDescriptorProto proto;
    record_file("programming_sequence.proto")->CopyTo(&proto);
    EXPECT_EQ(proto.ByteSizeLong(), 558u);
}

TEST(RecordSchemas, DeviceOptionsHave17Messages186Fields28Enumerations)
{
    int messages = 0, fields = 0, enums = 0;
    each_message(record_file("options.proto"), [&](const Descriptor* d) {
        ++messages;
        fields += d->field_count();
        enums += d->enum_type_count();
    });
    EXPECT_EQ(messages, 17);
    EXPECT_EQ(fields, 186);
    EXPECT_EQ(enums, 28);
}

TEST(RecordSchemas, NoFieldDeclaresADefaultAndOnlyMessagesRepeat)
{
    each_field([](const FieldDescriptor* f) {
        EXPECT_FALSE(f->has_default_value()) << f->full_name();
        if (f->is_repeated()) {
            EXPECT_EQ(f->type(), FieldDescriptor::TYPE_MESSAGE) << f->full_name();
        }
        EXPECT_FALSE(f->is_packed()) << f->full_name();
    });
}

// Text that is not UTF-8 in any string field: the runtime logs the field's
// full name on serialising and on parsing, and the bytes pass unchanged.
// Bytes fields take any content without a word.
TEST(RecordSchemas, StringFieldsKeepInvalidUtf8AndNameTheFieldInTheLog)
{
    const std::string bad = "blk\xff\xfe\x80";
    int strings = 0;
    each_field([&](const FieldDescriptor* f) {
        if (f->type() != FieldDescriptor::TYPE_STRING && f->type() != FieldDescriptor::TYPE_BYTES) return;
        SCOPED_TRACE(f->full_name());
        auto msg = new_record(f->containing_type());
        msg->GetReflection()->SetString(msg.get(), f, bad);

        PROTOBUF_LOG_CAPTURE log;
        std::string bytes;
        ASSERT_TRUE(msg->SerializePartialToString(&bytes));
        auto back = new_record(f->containing_type());
        ASSERT_TRUE(back->ParsePartialFromString(bytes));
        EXPECT_EQ(back->GetReflection()->GetString(*back, f), bad);
        EXPECT_EQ(back->SerializePartialAsString(), bytes);

        if (f->type() == FieldDescriptor::TYPE_BYTES) {
            EXPECT_TRUE(log.lines().empty());
            return;
        }
        ++strings;
        ASSERT_GE(log.lines().size(), 2u);
        const std::string named = "'" + f->full_name() + "' contains invalid UTF-8";
        EXPECT_NE(log.lines()[0].find(named), std::string::npos) << log.lines()[0];
        EXPECT_NE(log.lines()[0].find("serializing"), std::string::npos) << log.lines()[0];
        EXPECT_NE(log.lines()[1].find(named), std::string::npos) << log.lines()[1];
        EXPECT_NE(log.lines()[1].find("parsing"), std::string::npos) << log.lines()[1];
    });
    // Block and section names; GPIO and pin-mux usages and timing; the SDM
    // mailbox feature; attestation; region masks and feature names; the
    // sector's druvel type.
    EXPECT_EQ(strings, 2 + 3 + 1 + 7 + 3 + 1);
}

// An int32 below zero is a ten-byte varint and reads back unchanged.
TEST(RecordSchemas, NegativeInt32IsATenByteVarintAndReadsBack)
{
    int count = 0;
    each_field([&](const FieldDescriptor* f) {
        if (f->type() != FieldDescriptor::TYPE_INT32) return;
        SCOPED_TRACE(f->full_name());
        ++count;
        for (std::int32_t v : {-1, -40, INT32_MIN}) {
            auto msg = new_record(f->containing_type());
            msg->GetReflection()->SetInt32(msg.get(), f, v);
            std::string bytes;
            ASSERT_TRUE(msg->SerializePartialToString(&bytes));
            EXPECT_EQ(bytes, wire::vfield(f->number(), v));
            EXPECT_EQ(bytes.size(), wire::tag(f->number(), wire::VARINT).size() + 10);
            auto back = new_record(f->containing_type());
            ASSERT_TRUE(back->ParsePartialFromString(bytes));
            EXPECT_EQ(back->GetReflection()->GetInt32(*back, f), v);
        }
    });
    // Addresses, lengths, steps and offsets of the programming sequence; the
    // register configuration's step; power management; the device's
    // threshold and the anti-tamper temperature limits.
    EXPECT_EQ(count, 5 + 1 + 6 + 3);
}

// Enumerations are closed: a value outside the declared set leaves the field
// unset (it reads as the value 0) and travels on, with its number, among the
// fields the schema does not declare.
struct OUT_OF_RANGE_CASE {
    const char* field;
    std::int64_t value;
};

void PrintTo(const OUT_OF_RANGE_CASE& c, std::ostream* os) { *os << c.field << " = " << c.value; }

class RecordEnumOutOfRange : public ::testing::TestWithParam<OUT_OF_RANGE_CASE> {};

TEST_P(RecordEnumOutOfRange, LeavesTheFieldUnsetAndKeepsTheValue)
{
    const FieldDescriptor* f = record_field(GetParam().field);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->type(), FieldDescriptor::TYPE_ENUM);
    const std::string bytes = wire::vfield(f->number(), GetParam().value);

    auto msg = new_record(f->containing_type());
    ASSERT_TRUE(msg->ParsePartialFromString(bytes));
    const auto* reflection = msg->GetReflection();
    EXPECT_FALSE(reflection->HasField(*msg, f));
    EXPECT_EQ(reflection->GetEnumValue(*msg, f), 0);
    EXPECT_EQ(reflection->GetUnknownFields(*msg).field_count(), 1);
    EXPECT_EQ(msg->SerializePartialAsString(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Values, RecordEnumOutOfRange,
                         ::testing::Values(OUT_OF_RANGE_CASE{"PB.ACR_CONFIGURATION.ACR_SECTION.action", 3},
                                           OUT_OF_RANGE_CASE{"PB.ACR_CONFIGURATION.ACR_SECTION.action", -1},
                                           OUT_OF_RANGE_CASE{"PB.OPTIONS.SECTOR.type", 6},
                                           OUT_OF_RANGE_CASE{"PB.OPTIONS.DEVICE.use_additional_qspi_flash", 3},
                                           OUT_OF_RANGE_CASE{"PB.OPTIONS.DEVICE.use_additional_qspi_flash", 7},
                                           OUT_OF_RANGE_CASE{"PB.OPTIONS.POWER_MANAGEMENT.slave_device_type", 2},
                                           OUT_OF_RANGE_CASE{"PB.OPTIONS.POWER_MANAGEMENT.slave_device_type", 5},
                                           OUT_OF_RANGE_CASE{"PB.OPTIONS.POWER_MANAGEMENT.slave_device_type", 19},
                                           OUT_OF_RANGE_CASE{"PB.OPTIONS.POWER_MANAGEMENT.slave_device_type", 254},
                                           OUT_OF_RANGE_CASE{"PB.OPTIONS.POWER_MANAGEMENT.slave_device_type", 256},
                                           OUT_OF_RANGE_CASE{"PB.OPTIONS.HPS.HPS_DDR_MODE", 3},
                                           OUT_OF_RANGE_CASE{"PB.OPTIONS.HPS.HPS_DDR_MODE", 9},
                                           OUT_OF_RANGE_CASE{"PB.OPTIONS.HPS.l3_cache_size", 1},
                                           OUT_OF_RANGE_CASE{"PB.OPTIONS.FUSE.user_uds_puf", 4},
                                           OUT_OF_RANGE_CASE{"PB.OPTIONS.ANTI_TAMPER.response", 7}));

}  // namespace
