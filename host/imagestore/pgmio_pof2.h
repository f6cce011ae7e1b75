#pragma once
// The image library's second-generation programming object (POF2): a
// programming image made of one memory per memory namespace, with its
// metadata, and the reading and writing of programming object files.
//
// pgmio_pof2_get_factory() gives the factory; its `create` makes a POF2
// object, which makes empty data and metadata objects (owned by the
// caller), reads a file into such a pair, writes a pair to a file, and
// answers a metadata view of the programming-file layer over a metadata
// object.
//
// A memory's bytes are allocated when the memory is added and never move
// while the data object lives, so callers may keep pointers into them.
//
// File format (ours): one imagestore_pb::POF2_FILE (imagestore.proto) in
// protobuf binary form. See the reader in pgmio_pof2.cpp for its checks.
#include "hostsim_api.h"
#include "imagestore/pgmio_legacy.h"
#include "sectionfile/pof_sectors.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The legacy values of older file versions: the programming-file layer's
// legacy number, and a legacy flag.
class PGMIO_IPOF2_LEGACY : public POF_ILEGACY {
public:
    virtual std::uint8_t get_legacy_flag() const = 0;
    virtual void set_legacy_flag(std::uint8_t flag) = 0;
};

// The memory of one namespace.
class PGMIO_IPOF2_MEMORY {
public:
    virtual ~PGMIO_IPOF2_MEMORY() = default;
    // The memory's kind: its namespace.
    virtual std::int32_t get_first_number() const = 0;
    // The namespace's enumerator name ("CRAM").
    virtual const std::string& get_name() const = 0;
    // The number of bits: the width, or data width x add width.
    virtual std::int32_t get_size_number() const = 0;
    // (bits + 7) / 8.
    virtual std::uint32_t get_byte_size() const = 0;
    // Bit i is bit i % 8 of byte i / 8.
    virtual std::uint8_t* get_bytes() = 0;
    virtual const std::uint8_t* get_bytes() const = 0;
    // The flags the memory was added with (messages only).
    virtual std::int32_t get_second_number() const = 0;

    // 1 or 2, and the dimensions (width for 1; data width, add width for 2).
    virtual std::uint32_t get_dimension() const = 0;
    virtual std::uint32_t get_width() const = 0;
    virtual std::uint32_t get_data_width() const = 0;
    virtual std::uint32_t get_add_width() const = 0;
};

// The memories of an image, by namespace.
class PGMIO_IPOF2_DATA {
public:
    // A memory holds at most this many bits.
    static constexpr std::uint64_t kMaxMemoryBits = (std::uint64_t{1} << 31) - 8;

    virtual ~PGMIO_IPOF2_DATA() = default;
    // Null when the data holds no memory of the namespace.
    virtual PGMIO_IPOF2_MEMORY* get_memory(std::uint32_t nspace) = 0;
    virtual const PGMIO_IPOF2_MEMORY* get_memory(std::uint32_t nspace) const = 0;
    // Adds a zero-filled memory. False (nothing added) after finish_layout,
    // for a namespace outside 0 .. 17 or already held, a dimension of 0,
    // more than kMaxMemoryBits bits, or a mode other than 0.
    virtual bool add_memory_1d(std::uint32_t nspace, std::uint32_t width, std::uint32_t flags, int mode) = 0;
    virtual bool add_memory_2d(std::uint32_t nspace, std::uint32_t data_width, std::uint32_t add_width,
                               std::uint32_t flags, int mode) = 0;
    // Ends the layout: no memory can be added afterwards. Mode 0 is the only
    // mode (false otherwise).
    virtual bool finish_layout(int mode) = 0;
    virtual bool is_layout_finished() const = 0;
    // The namespaces held, ascending.
    virtual std::vector<std::uint32_t> get_nspaces() const = 0;
};

// Two texts of the metadata that travel together.
struct PGMIO_POF2_TEXT_PAIR {
    std::string first;
    std::string second;
    bool operator==(const PGMIO_POF2_TEXT_PAIR& o) const { return first == o.first && second == o.second; }
};

// The metadata of an image: ten fields, getters and setters in the same
// order.
class PGMIO_IPOF2_METADATA {
public:
    virtual ~PGMIO_IPOF2_METADATA() = default;
    virtual const std::string& get_creator() const = 0;
    // The part name.
    virtual const std::string& get_device() const = 0;
    virtual const std::string& get_icd_device() const = 0;
    virtual const std::string& get_icd_version() const = 0;
    virtual const std::string& get_comment() const = 0;
    virtual std::int32_t get_pofid() const = 0;
    virtual const PGMIO_POF2_TEXT_PAIR& get_debug() const = 0;
    virtual const PGMIO_POF2_TEXT_PAIR& get_encrypted_ip() const = 0;
    virtual const std::string& get_project_hash() const = 0;
    virtual std::int32_t get_extra_number() const = 0;

    virtual void set_creator(const std::string& text) = 0;
    virtual void set_device(const std::string& text) = 0;
    virtual void set_icd_device(const std::string& text) = 0;
    virtual void set_icd_version(const std::string& text) = 0;
    virtual void set_comment(const std::string& text) = 0;
    virtual void set_pofid(std::int32_t pofid) = 0;
    virtual void set_debug(const std::string& first, const std::string& second) = 0;
    virtual void set_encrypted_ip(const std::string& first, const std::string& second) = 0;
    virtual void set_project_hash(const std::string& text) = 0;
    virtual void set_extra_number(std::int32_t number) = 0;
};

class PGMIO_IPOF2 {
public:
    // A programming object file holds at most this many bytes.
    static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 28;

    virtual ~PGMIO_IPOF2() = default;
    // Empty objects, owned by the caller.
    virtual PGMIO_IPOF2_DATA* create_data() const = 0;
    virtual PGMIO_IPOF2_METADATA* create_metadata() const = 0;
    // Reads the file at `path` into `metadata` and `data` (a data object
    // with no memory yet) and, when the file holds legacy values and
    // `legacy` is given, into `legacy`. The whole file is checked first: on
    // failure (reason in `error`) nothing is filled.
    virtual bool read(const std::string& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                      PGMIO_IPOF2_LEGACY* legacy, std::string* error = nullptr) const = 0;
    // Writes `metadata` and `data` (and the legacy values when `legacy` is
    // given) to `path`, through a temporary file in the same folder that
    // replaces `path` only after a clean close. False (reason in `error`)
    // when the file cannot be opened or fully written; `path` is then
    // untouched.
    virtual bool write(const std::string& path, const PGMIO_IPOF2_METADATA& metadata, const PGMIO_IPOF2_DATA& data,
                       PGMIO_IPOF2_LEGACY* legacy, std::string* error = nullptr) const = 0;
    // A metadata view of the programming-file layer over `metadata`, owned
    // by this object and valid until the next query or its destruction.
    // Creator, device, icd device, icd version, comment (the title), pof id,
    // the first debug and encrypted-IP texts, the project hash and the
    // extra number (the option number) map to the POF2 fields; the other
    // fields are empty (numbers -1), and setting one of those, or the
    // virtual sections, is the internal error "not held by POF2 metadata".
    virtual const POF_IMETADATA2* query(PGMIO_IPOF2_METADATA& metadata, const PGMIO_IPOF2_DATA& data) = 0;
    // The part name (the "device" metadata) and the POF id of the file at
    // `path`: a programming object file or a section file (a SOF, plain or
    // gzip), told apart by their magic and each checked whole as its own
    // reader does. False (reason in `error`) for a file that cannot be
    // opened or read, or that is neither.
    virtual bool read_identity(const std::string& path, std::string& part_name, std::int32_t& pofid,
                               std::string* error = nullptr) const = 0;
};

class PGMIO_IPOF2_FACTORY {
public:
    virtual ~PGMIO_IPOF2_FACTORY() = default;
    // A new POF2 object, owned by the caller.
    virtual PGMIO_IPOF2* create() const = 0;
    // The writer and reader of legacy mask files, partial masks and legacy
    // images, and the SMH writer (pgmio_legacy.h); process-wide, stateless.
    virtual const PGMIO_ILEGACY_IO& get_legacy_io() const = 0;
    virtual const PGMIO_ISMH_WRITER& get_smh_writer() const = 0;
};

HOST_API const PGMIO_IPOF2_FACTORY* pgmio_pof2_get_factory();
