#pragma once
// Inner classes of the programming-file layer, shared by its sources only.
#include "sectionfile/pof_sectors.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sectionfile_pb {
class SECTION_FILE;
}

namespace sectionfile_detail {

class TYPE_SECTION final : public POF_ITYPE_SECTION {
public:
    TYPE_SECTION(POF_SECTION_KIND kind, std::string name, std::uint32_t num_bytes, std::vector<POF_SECTION_PART> parts)
        : m_kind(kind), m_name(std::move(name)), m_num_bytes(num_bytes), m_parts(std::move(parts))
    {
    }
    POF_SECTION_KIND get_kind() const override { return m_kind; }
    const std::string& get_name() const override { return m_name; }
    std::uint32_t get_num_bytes() const override { return m_num_bytes; }
    const std::vector<POF_SECTION_PART>& get_parts() const override { return m_parts; }

private:
    POF_SECTION_KIND m_kind;
    std::string m_name;
    std::uint32_t m_num_bytes;
    std::vector<POF_SECTION_PART> m_parts;
};

// The sections of one kind of sector, in ascending kind order.
struct SECTOR_TYPE {
    std::string name;
    std::vector<std::unique_ptr<TYPE_SECTION>> sections;
};

struct SECTOR_DESC {
    POF_SECTOR_TYPE type = POF_SECTOR::CORE;
    std::int32_t x0 = 0;
    std::int32_t x1 = 0;
    const SECTOR_TYPE* fixed = nullptr;  // null: an empty sector, or a location
    std::vector<std::pair<std::string, const SECTOR_TYPE*>> options;  // a placeable location's druvel types
    bool placeable() const { return !options.empty(); }
    const SECTOR_TYPE* option(std::string_view druvel) const;
};

struct LAYOUT_DATA {
    std::string kind;
    std::string family;
    std::string device;
    std::vector<std::unique_ptr<SECTOR_TYPE>> types;
    std::vector<SECTOR_DESC> sectors;
    // The most bytes a section file of this layout can hold: the sections
    // of every sector (the largest of a location's options) with their
    // framing, and room for the metadata and the virtual sections.
    std::uint64_t max_file_bytes = 0;
};

// Room that a section file gives its metadata and virtual sections beside
// the sections the layout describes.
constexpr std::uint64_t kMaxExtraFileBytes = std::uint64_t{64} << 20;

class LAYOUT final : public POF_ILAYOUT {
public:
    explicit LAYOUT(std::shared_ptr<const LAYOUT_DATA> data) : m_data(std::move(data)) {}
    bool reset(int mode) override { return mode == 0; }
    const std::string& get_kind() const override { return m_data->kind; }
    const std::string& get_family() const override { return m_data->family; }
    const std::string& get_device() const override { return m_data->device; }
    std::int32_t get_sector_count() const override { return static_cast<std::int32_t>(m_data->sectors.size()); }
    const std::shared_ptr<const LAYOUT_DATA>& data() const { return m_data; }

private:
    std::shared_ptr<const LAYOUT_DATA> m_data;
};

// Parses and checks a layout; null with the reason when it is not valid.
std::shared_ptr<const LAYOUT_DATA> parse_layout_data(const std::string& bytes, bool strict, std::string& error);

// A fresh sector set of a layout of this layer; null for another layout.
POF_ISECTORS* create_sector_set(const POF_ILAYOUT& layout);

// The most bytes a section file of the sector set's layout can hold (see
// LAYOUT_DATA::max_file_bytes); the file-size limit for a set of another
// layer.
std::uint64_t max_file_bytes(const POF_ISECTORS& sectors);

// A section file's sectors as parsed: each sector's sections are the run
// [first, first + count) of `sections`; the bytes are referred to where
// they lie (in the file's bytes or in a parsed message).
struct FILE_SECTION_VIEW {
    std::int32_t kind = 0;
    std::string_view data;
};
struct FILE_SECTOR_VIEW {
    std::int32_t kind = 0;
    std::int32_t x0 = 0;
    std::int32_t x1 = 0;
    std::string_view druvel;
    bool in_use = false;
    std::size_t first = 0;
    std::size_t count = 0;
};
struct FILE_SECTORS {
    std::vector<FILE_SECTOR_VIEW> sectors;
    std::vector<FILE_SECTION_VIEW> sections;
};

// Checks a parsed section file (its sectors, and its other fields in
// `file`) against a sector set of this layer and then stores it, copying
// the sections' bytes into the set's buffers; on failure (reason in
// `error`) nothing is stored.
bool store_section_file(POF_ISECTORS& sectors, const FILE_SECTORS& file_sectors,
                        const sectionfile_pb::SECTION_FILE& file, POF_ILEGACY* legacy, std::string& error);

// A whole section file as read: in a buffer made for it, or inflated into
// a string; the bytes do not move while it lives.
struct FILE_BYTES {
    std::unique_ptr<char[]> raw;
    std::size_t raw_size = 0;
    std::string inflated;
    bool is_inflated = false;
    char* data() { return is_inflated ? inflated.data() : raw.get(); }
    std::string_view view() const
    {
        return is_inflated ? std::string_view(inflated) : std::string_view(raw.get(), raw_size);
    }
};

// A new sector set of a layout of this layer holding a section file read
// whole into `bytes`: checked as store_section_file checks, then stored.
// `in_place`: `file_sectors` refer to the sections' bytes in `bytes`, and
// the set takes `bytes` and leaves its fixed sectors' sections there (no
// zero fill, no copy); otherwise the set makes its own and copies them.
// Null on failure (reason in `error`; `bytes` then stays the caller's).
POF_ISECTORS* read_sector_set(const POF_ILAYOUT& layout, std::unique_ptr<FILE_BYTES>& bytes, bool in_place,
                              const FILE_SECTORS& file_sectors, const sectionfile_pb::SECTION_FILE& file,
                              POF_ILEGACY* legacy, std::string& error);

// SMH descriptions and stores (pof_smh.cpp).
POF_ISMH_DESCRIPTION* parse_smh_description(const std::string& bytes, int flag, std::string& error);
POF_ISMH_SECTORS* create_smh_sectors(const POF_ISMH_DESCRIPTION& description, std::int32_t images);

}  // namespace sectionfile_detail
