#pragma once
// The binary form of a design file (protobuf binary of fitbundle.DESIGN):
// choosing the form of a file, and a strict walk of the wire bytes that
// holds a binary file to what the text parser demands of a text file (known
// fields of the right kind, a singular field or a oneof once, enumeration
// values the schema lists, integers inside their type, at most 64
// messages nested below the top), naming the byte offset of the first fault. The walk can record the
// offset of every field, so the loader's checks name the offset of what
// they refuse as they name the line of a text file. Internal to the loader
// (exported for its fuzz target).
#include "fitbundle/design_view.h"
#include "hostsim_api.h"

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fitbundle_wire {

// Whether a design file is in the binary form: by its name's suffix
// (".binpb" binary; ".txtpb", ".textproto" text), else by its content (a
// control character other than white space among the first 4096 bytes
// means binary).
bool is_binary(std::string_view file, std::string_view bytes);

// Messages nested below the top message, at most, in either form (below
// the protobuf parsers' own limits, so they never refuse first).
constexpr int kMaxDepth = 64;

// Byte offsets of the fields of one message of a binary file: each
// occurrence (element) of a field by field number, and the offsets of a
// nested message's fields by (field number, element; 0 for a singular
// field).
struct OFFSETS {
    std::unordered_map<int, std::vector<std::int64_t>> fields;
    std::map<std::pair<int, int>, OFFSETS> nested;
};

struct FAULT {
    std::int64_t offset;
    std::string message;
};

// Walks `bytes` as a message of `type`; the first fault, none when the
// bytes are sound. With `offsets` it records where each field starts.
HOST_API std::optional<FAULT> check(std::string_view bytes, const google::protobuf::Descriptor* type,
                                    OFFSETS* offsets);

// Checks `bytes` as check() does (without recording offsets), except the
// contents of the top-level message fields `number` and `second`: each of
// their occurrences goes to `parts` or `second_parts` as a view of `bytes`,
// unread, and every other top-level field to `rest`, in order. The loader
// reads the parts with read_instance and read_sector, which are as strict.
std::optional<FAULT> check_split(std::string_view bytes, const google::protobuf::Descriptor* type, int number,
                                 std::vector<std::string_view>& parts, int second,
                                 std::vector<std::string_view>& second_parts, std::string& rest);

// Reads the bytes of one INSTANCE (or SECTOR) into views of them, as
// protobuf's parser reads them into a message; false exactly where check()
// would find a fault in them (the caller then asks check() for it).
HOST_API bool read_instance(std::string_view bytes, fitbundle_view::INSTANCE& out);
HOST_API bool read_sector(std::string_view bytes, fitbundle_view::SECTOR& out);

}  // namespace fitbundle_wire
