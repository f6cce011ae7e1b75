#pragma once
// Helpers of the record tests: hand-made protobuf wire bytes (for fields a
// schema does not declare, or values it does not allow), generic access to
// record messages and fields by their full names, and a capture of the
// protobuf runtime's log.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

enum : int { VARINT = 0, LEN = 2 };

inline std::string varint(std::uint64_t v)
{
    std::string out;
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
    return out;
}

inline std::string tag(int field, int type) { return varint(static_cast<std::uint64_t>(field) << 3 | type); }

// A varint field; signed values are sign-extended to 64 bits first.
inline std::string vfield(int field, std::int64_t v)
{
    return tag(field, VARINT) + varint(static_cast<std::uint64_t>(v));
}

// A length-delimited field (string, bytes or nested message).
inline std::string lfield(int field, std::string_view bytes)
{
    return tag(field, LEN) + varint(bytes.size()) + std::string(bytes);
}

}  // namespace wire

// The descriptor of a record field by its full name ("PB.OPTIONS.GPIO.usage").
inline const google::protobuf::FieldDescriptor* record_field(const std::string& full_name)
{
    auto* f = google::protobuf::DescriptorPool::generated_pool()->FindFieldByName(full_name);
    EXPECT_NE(f, nullptr) << full_name;
    return f;
}

// A new, empty record message of the type that holds the field.
inline std::unique_ptr<google::protobuf::Message> new_record(const google::protobuf::Descriptor* type)
{
    return std::unique_ptr<google::protobuf::Message>(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
}

// A row of a table of parse cases: wire bytes and whether the strict parse
// (with its required-field check) takes them.
struct RECORD_PARSE_CASE {
    const char* what;
    std::string bytes;
    bool parses;
};

inline void PrintTo(const RECORD_PARSE_CASE& c, std::ostream* os) { *os << c.what; }

// Collects what the protobuf runtime logs while it lives.
class PROTOBUF_LOG_CAPTURE {
public:
    PROTOBUF_LOG_CAPTURE() : previous_(google::protobuf::SetLogHandler(&record)) { lines().clear(); }
    ~PROTOBUF_LOG_CAPTURE() { google::protobuf::SetLogHandler(previous_); }
    PROTOBUF_LOG_CAPTURE(const PROTOBUF_LOG_CAPTURE&) = delete;
    PROTOBUF_LOG_CAPTURE& operator=(const PROTOBUF_LOG_CAPTURE&) = delete;

    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> captured;
        return captured;
    }

private:
    static void record(google::protobuf::LogLevel, const char*, int, const std::string& message)
    {
        lines().push_back(message);
    }
    google::protobuf::LogHandler* previous_;
};
