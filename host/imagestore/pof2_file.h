#pragma once
// Shared parts of the image library's file formats (inside the library):
// whole-file reading and replacing writes, and the memory records of a
// POF2 image, checked, filled and loaded the same way by every format.
#include "imagestore/imagestore.pb.h"

#include <string>

class PGMIO_IPOF2_DATA;
class PGMIO_ILEGACY_IO;
class PGMIO_ISMH_WRITER;

namespace imagestore_file {

constexpr std::uint32_t kVersion = 1;

using MEMORIES = google::protobuf::RepeatedPtrField<imagestore_pb::MEMORY>;

// The whole file at `path`, at most PGMIO_IPOF2::kMaxFileBytes.
bool read_bytes(const std::string& path, std::string& bytes, std::string& reason);
// `bytes` to `path` through a temporary file renamed after a clean close.
bool write_bytes(const std::string& path, const std::string& bytes, std::string& reason);
// "" when every memory record passes (namespace 0 .. 17 once, its name,
// dimension and sizes, the byte count); else the first reason. Without
// `with_bytes` the records carry no bytes.
std::string check_memories(const MEMORIES& memories, bool with_bytes = true);
void fill_memories(const PGMIO_IPOF2_DATA& data, MEMORIES& out, bool with_bytes = true);
// Adds checked records to `data` (no memory yet) and finishes its layout.
bool load_memories(const MEMORIES& memories, PGMIO_IPOF2_DATA& data, std::string& reason);
// The header check: format and version.
bool check_header(const imagestore_pb::HEADER& header, const char* format, const char* what, std::string& reason);

const PGMIO_ILEGACY_IO& legacy_io();
const PGMIO_ISMH_WRITER& smh_writer();

}  // namespace imagestore_file
