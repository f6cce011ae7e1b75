#pragma once
// The programming-file layer: layouts, sector sets with their sectors and
// sections, and the reading and writing of section files (the SOF).
//
// A layout (parsed from a "_meta.pb" file by the I/O factory) lists the
// sectors of a device: their identities (sector type, x0, x1), the
// sections each holds (kind, type name, byte size, parts), and the
// placeable locations (the HSSI tiles), which hold sections only once they
// are enabled as one of their druvel types. A sector set made from a
// layout owns one byte buffer per section; a buffer never moves while the
// sector set lives, so callers may keep pointers into it.
//
// The interfaces are pure and carry no visibility mark: every library that
// uses them has its own copy of their type information, and none of them
// exports it.
#include "hostsim_api.h"
#include "sectionfile/pof_types.h"
#include "sectionfile/pof_vsection.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

// One run of bits of a section.
struct POF_SECTION_PART {
    std::uint32_t byte_offset = 0;
    std::uint32_t num_bits = 0;
    std::uint32_t num_bytes = 0;
};

// The type of a section: kind, name (lower case, as "cram", "avmm2"), byte
// size and parts.
class POF_ITYPE_SECTION {
public:
    virtual ~POF_ITYPE_SECTION() = default;
    virtual POF_SECTION_KIND get_kind() const = 0;
    virtual const std::string& get_name() const = 0;
    virtual std::uint32_t get_num_bytes() const = 0;
    virtual const std::vector<POF_SECTION_PART>& get_parts() const = 0;
};

class POF_ISECTION {
public:
    virtual ~POF_ISECTION() = default;
    virtual const POF_ITYPE_SECTION& get_type() const = 0;
    // get_type().get_num_bytes() bytes, in place for the sector set's life.
    virtual std::uint8_t* get_data() = 0;
    virtual const std::uint8_t* get_data() const = 0;
    std::uint32_t get_num_bytes() const { return get_type().get_num_bytes(); }
};

// The identity of a sector.
class POF_ITYPE_SECTOR_ID {
public:
    using SECTOR_TYPE = POF_SECTOR_TYPE;

    virtual ~POF_ITYPE_SECTOR_ID() = default;
    virtual SECTOR_TYPE get_sector_type() const = 0;
    virtual std::int32_t get_x0() const = 0;
    virtual std::int32_t get_x1() const = 0;
    // The druvel type of an enabled location, "N/A" otherwise.
    virtual const std::string& get_druvel_type() const = 0;
    // x0 << 16 | x1.
    std::uint32_t get_key() const
    {
        return (static_cast<std::uint32_t>(get_x0()) << 16) | (static_cast<std::uint32_t>(get_x1()) & 0xFFFFu);
    }
};

// The identities of a sector set's sectors, in sector order.
class POF_ITYPE_SECTORS {
public:
    virtual ~POF_ITYPE_SECTORS() = default;
    virtual std::int32_t get_count() const = 0;
    // Null outside 0 .. count - 1.
    virtual const POF_ITYPE_SECTOR_ID* get_sector_id(std::int32_t index) const = 0;
    // The grid of the sectors of a type: 1 + the largest x0 (rows) or x1
    // (columns) among them; 0 when there are none.
    virtual std::int32_t get_num_rows(POF_SECTOR_TYPE type) const = 0;
    virtual std::int32_t get_num_columns(POF_SECTOR_TYPE type) const = 0;
};

// One sector: its sections in ascending kind order.
class POF_ISECTIONS {
public:
    virtual ~POF_ISECTIONS() = default;
    virtual const POF_ITYPE_SECTOR_ID& get_id() const = 0;
    // False for a sector that holds no sections (an empty sector, a
    // location not enabled or marked unused).
    virtual bool is_in_use() const = 0;
    virtual std::int32_t get_section_count() const = 0;
    // Null outside 0 .. count - 1.
    virtual POF_ISECTION* get_section(std::int32_t index) = 0;
    virtual const POF_ISECTION* get_section(std::int32_t index) const = 0;
    // Null when the sector holds no section of that kind.
    virtual POF_ISECTION* get_section_by_kind(POF_SECTION_KIND kind) = 0;
    virtual const POF_ISECTION* get_section_by_kind(POF_SECTION_KIND kind) const = 0;
    // The kinds held, ascending.
    virtual std::vector<POF_SECTION_KIND> get_kinds() const = 0;
};

// The metadata of a section file.
class POF_IMETADATA2 {
public:
    virtual ~POF_IMETADATA2() = default;
    virtual void set_creator(const std::string& text) = 0;
    virtual void set_device(const std::string& text) = 0;
    virtual void set_icd_device(const std::string& text) = 0;
    // The title is the file's comment.
    virtual void set_title(const std::string& text) = 0;
    virtual void set_number(std::int32_t number) = 0;
    virtual void set_tag(const std::string& text) = 0;
    virtual void set_project_hash(const std::string& text) = 0;
    virtual void set_debug_text(const std::string& text) = 0;
    virtual void set_ip_text(const std::string& text) = 0;
    virtual void set_option_number(std::int32_t number) = 0;
    virtual void set_icd_version(const std::string& text) = 0;
    virtual void set_region_name(const std::string& text) = 0;
    virtual void set_design_hash(const std::string& bytes) = 0;
    virtual void set_pofid(std::uint32_t pofid) = 0;
    virtual void set_bootloader(const std::string& bytes) = 0;

    virtual const std::string& get_creator() const = 0;
    virtual const std::string& get_device() const = 0;
    virtual const std::string& get_icd_device() const = 0;
    virtual const std::string& get_icd_version() const = 0;
    virtual const std::string& get_comment() const = 0;
    virtual const std::string& get_region_name() const = 0;
    virtual const std::string& get_design_hash() const = 0;
    virtual std::uint32_t get_pofid() const = 0;
    virtual const std::string& get_project_hash() const = 0;
    virtual const std::string& get_bootloader() const = 0;
    // -1 until set.
    virtual std::int32_t get_number() const = 0;
    virtual const std::string& get_tag() const = 0;
    virtual const std::string& get_debug_text() const = 0;
    virtual const std::string& get_ip_text() const = 0;
    // -1 until set.
    virtual std::int32_t get_option_number() const = 0;

    // The virtual sections: set_vsections replaces them with copies of the
    // given list; the sector set owns its copies.
    virtual const POF_IVSECTIONS& get_vsections() const = 0;
    virtual void set_vsections(const POF_IVSECTIONS& sections) = 0;
    virtual void clear_vsections() = 0;
};

class POF_ISECTORS;

// The sensitivity record of a sector set: a 32-bit identifier of the CRAM
// contents of its CORE sectors.
struct POF_SENSITIVITY_RECORD {
    std::uint32_t id = 0;
};

// The record of `sectors` as they are now: the CRC-32 of the CRAM sections
// of its CORE sectors, in sector order; none when it has no CRAM section.
HOST_API std::optional<POF_SENSITIVITY_RECORD> pof_sensitivity_record(const POF_ISECTORS& sectors);

// A sector set: the in-memory section file.
class POF_ISECTORS : public POF_IMETADATA2 {
public:
    // The sensitivity record (pof_sensitivity_record), made when asked from
    // the sector set's answers.
    virtual std::optional<POF_SENSITIVITY_RECORD> get_sensitivity_record() const
    {
        return pof_sensitivity_record(*this);
    }
    virtual const POF_ITYPE_SECTORS& get_type_sectors() const = 0;
    virtual std::int32_t get_sector_count() const = 0;
    // Null outside 0 .. count - 1.
    virtual POF_ISECTIONS* get_sector(std::int32_t index) = 0;
    virtual const POF_ISECTIONS* get_sector(std::int32_t index) const = 0;
    // The sector with that identity and druvel type ("N/A" for a sector
    // that is not an enabled location); null when there is none.
    virtual POF_ISECTIONS* get_sector_by_id(POF_SECTOR_TYPE type, std::int32_t x0, std::int32_t x1,
                                            const std::string& druvel) = 0;
    // Enables a placeable location as a druvel type: its sections are made
    // (zero-filled) and stay. False when there is no such location, the
    // type is not one of its options, or it is already enabled as another
    // type or marked unused. Enabling again as the same type is true.
    virtual bool enable_location(POF_SECTOR_TYPE type, std::int32_t x0, std::int32_t x1,
                                 const std::string& druvel) = 0;
    // Marks a placeable location unused. False when there is no such
    // location or it is enabled.
    virtual bool mark_unused_location(POF_SECTOR_TYPE type, std::int32_t x0, std::int32_t x1) = 0;
    // The layout's kind ("sof", ...), family and device.
    virtual const std::string& get_layout_kind() const = 0;
    virtual const std::string& get_family() const = 0;
    virtual const std::string& get_layout_device() const = 0;
};

// A parsed layout.
class POF_ILAYOUT {
public:
    virtual ~POF_ILAYOUT() = default;
    // Prepares the layout for a new sector set; 0 is the only mode. True
    // when done.
    virtual bool reset(int mode) = 0;
    virtual const std::string& get_kind() const = 0;
    virtual const std::string& get_family() const = 0;
    virtual const std::string& get_device() const = 0;
    virtual std::int32_t get_sector_count() const = 0;
};

// The legacy number carried by older file versions.
class POF_ILEGACY {
public:
    virtual ~POF_ILEGACY() = default;
    virtual std::int32_t get_legacy_number() const = 0;
    virtual void set_legacy_number(std::int32_t number) = 0;
};

// Byte transports over the system's streams.
class POF_IINPUT_TRANSPORT {
public:
    virtual ~POF_IINPUT_TRANSPORT() = default;
    // Reads everything that is left; false (with the reason) when the
    // stream fails or holds more than `limit` bytes.
    virtual bool read_all(std::string& bytes, std::size_t limit, std::string& error) = 0;
    // As read_all, into a buffer made for the bytes and not filled first;
    // `size` is how many it holds. This one reads through read_all and
    // copies.
    virtual bool read_all_raw(std::unique_ptr<char[]>& bytes, std::size_t& size, std::size_t limit,
                              std::string& error)
    {
        std::string all;
        if (!read_all(all, limit, error)) return false;
        bytes.reset(new char[all.empty() ? 1 : all.size()]);
        if (!all.empty()) std::memcpy(bytes.get(), all.data(), all.size());
        size = all.size();
        return true;
    }
};
class POF_IOUTPUT_TRANSPORT {
public:
    virtual ~POF_IOUTPUT_TRANSPORT() = default;
    // False when the stream fails.
    virtual bool write(const char* bytes, std::size_t count) = 0;
    virtual bool flush() = 0;
};

class POF_ITRANSPORT_FACTORY {
public:
    virtual ~POF_ITRANSPORT_FACTORY() = default;
    // The caller owns the transport; the stream must outlive it.
    virtual POF_IINPUT_TRANSPORT* create_input(std::istream& in) const = 0;
    virtual POF_IOUTPUT_TRANSPORT* create_output(std::ostream& out) const = 0;
};

class POF_ISMH_DESCRIPTION;
class POF_ISMH_SECTORS;

class POF_IIO_FACTORY {
public:
    // An SMH store holds at most this many images.
    static constexpr std::int32_t kMaxSmhImages = 4096;

    // A section file holds at most this many bytes, before and after
    // decompression.
    static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;
    // A layout's sections, of its sector types together and of its sectors
    // together (each at its largest druvel option), hold at most this many
    // bytes: a sector set of the layout is allocated whole, and a layout
    // declares its sizes in a few bytes.
    static constexpr std::size_t kMaxLayoutBytes = std::size_t{1} << 28;

    virtual ~POF_IIO_FACTORY() = default;
    // Parses the whole bytes of a layout file. `strict`: also refuse fields
    // that this layer does not know. Null (with the reason in `error`)
    // when the bytes are not a valid layout; the caller owns the layout.
    virtual POF_ILAYOUT* parse_layout(const std::string& bytes, bool strict, std::string* error = nullptr) const = 0;
    // Parses the whole bytes of an SMH description (pof_smh.h); `flag` 1 is
    // the only form. Null (reason in `error`) when they are not a valid
    // description; the caller owns it.
    virtual POF_ISMH_DESCRIPTION* parse_smh_description(const std::string& bytes, int flag,
                                                        std::string* error = nullptr) const = 0;
    // An SMH sector store of `images` zero-filled images of the description
    // (0 .. kMaxSmhImages; null otherwise; with 0 it answers its sector map
    // and converter only); the caller owns it, and it keeps what it needs of
    // the description.
    virtual POF_ISMH_SECTORS* create_smh_sectors(const POF_ISMH_DESCRIPTION& description, std::int32_t images) const = 0;
    // A fresh sector set of the layout: every section zero-filled, no
    // location enabled, metadata empty. The caller owns it; it keeps what it
    // needs of the layout, which may go first.
    virtual POF_ISECTORS* create_sectors(const POF_ILAYOUT& layout) const = 0;
    // Reads a section file (plain or gzip) into a sector set of the same
    // layout. `mode` 0 is the only mode. Everything is checked before
    // anything is stored: on failure (reason in `error`) the sector set is
    // unchanged. The legacy number, when the file has one, goes to
    // `legacy`.
    virtual bool read(POF_IINPUT_TRANSPORT& in, POF_ISECTORS& sectors, POF_ILEGACY* legacy, int mode = 0,
                      std::string* error = nullptr) const = 0;
    // Reads a section file into a new sector set of the layout, with the
    // checks, limits and errors of `read` into a fresh set of
    // create_sectors, and the same set after a read. Its sections' bytes
    // need no zero fill and, in a file as `write` makes it, no copy: they
    // stay in the buffer the file was read into, which the set keeps. Null
    // (reason in `error`) on failure or for a layout of another layer; the
    // caller owns the set.
    virtual POF_ISECTORS* read_new_sectors(POF_IINPUT_TRANSPORT& in, const POF_ILAYOUT& layout,
                                           POF_ILEGACY* legacy, std::string* error = nullptr) const = 0;
    // Writes a sector set with its metadata and virtual sections, and the
    // legacy number when `legacy` is given. `sections_only` leaves out the
    // metadata and virtual sections; `image` must be -1 (a section file
    // holds one image).
    virtual bool write(POF_IOUTPUT_TRANSPORT& out, const POF_ISECTORS& sectors, POF_ILEGACY* legacy,
                       bool sections_only = false, int image = -1, std::string* error = nullptr) const = 0;
};

HOST_API const POF_IIO_FACTORY* pof_get_io_factory();
HOST_API const POF_ITRANSPORT_FACTORY* pof_get_transport_factory();

// What a section file says about itself, read without a layout.
struct POF_FILE_METADATA {
    std::string creator;
    std::string device;  // the part name
    std::uint32_t pofid = 0;
    std::string layout_device;
};

// Reads the metadata of a section file (plain or gzip) from `in`, with the
// framing, checks and size limit of the full reader (at most
// POF_IIO_FACTORY::kMaxFileBytes, since no layout is known); false with the
// reason in `error` when the bytes are no section file. The transport is
// read to its end: a caller that reads the file again sets it back first.
HOST_API bool pof_read_metadata(POF_IINPUT_TRANSPORT& in, POF_FILE_METADATA& metadata,
                                std::string* error = nullptr);
