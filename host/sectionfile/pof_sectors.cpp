// Layouts and sector sets of the programming-file layer.
#include "sectionfile/pof_impl.h"
#include "sectionfile/sectionfile.pb.h"
#include "deflatewrap/deflatewrap.h"
#include "noticeboard/noticeboard.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace sectionfile_detail {

namespace {

// A single section may not exceed this size; a layout's sections together
// may not exceed what a section file can hold.
constexpr std::uint64_t kMaxSectionBytes = std::uint64_t{1} << 28;

// Stands for "not placed": a sector's identity starts with it, and a file uses it for a sector
// that has no placement. The layout parser refuses it as an option name, so comparing with it is
// unambiguous.
const std::string kNoDruvel = "N/A";

// The cast to unsigned char matters, since std::tolower is undefined for the negative values a
// plain char can hold.
std::string lower(std::string_view text)
{
    std::string s(text);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Builds the sector name used in error texts: the type's name followed by the coordinates, as in
// "(3,7)".
std::string sector_text(POF_SECTOR_TYPE type, std::int32_t x0, std::int32_t x1)
{
    return std::string(pof_sector_type_name(type)) + "(" + std::to_string(x0) + "," + std::to_string(x1) + ")";
}

// Fills `out` section by section and adds their sizes to `total`. On failure both may be left half
// done, so the caller has to drop them, as parse_layout_data does by returning at once.
bool parse_sector_type(const sectionfile_pb::SECTOR_TYPE& in, SECTOR_TYPE& out, std::uint64_t& total,
                       std::string& error)
{
    out.name = in.name();
    const std::string where = "sector type \"" + msg_input_excerpt(in.name()) + "\"";
    for (const auto& s : in.sections()) {
        const auto kind = pof_section_kind_of(s.kind());
        if (!kind) {
            error = where + ": unknown section kind \"" + msg_input_excerpt(s.kind()) + "\"";
            return false;
        }
        // Zero is refused as well as too much, so a section of a parsed layout has at least one
        // byte.
        if (s.num_bytes() == 0 || s.num_bytes() > kMaxSectionBytes) {
            error = where + ": section " + s.kind() + " has a size of " + std::to_string(s.num_bytes()) +
                    " bytes (1 to " + std::to_string(kMaxSectionBytes) + " allowed)";
            return false;
        }
        std::vector<POF_SECTION_PART> parts;
        for (const auto& p : s.parts()) {
            // Widened to 64 bits before adding, so that a large 32-bit offset plus a length cannot
            // wrap round and look small. In a section of 16 bytes, a part at offset 12 with 4
            // bytes ends at 16 and fits; with 5 bytes it ends at 17 and is refused. The bit count
            // may be less than the bytes hold, but not more: 4 bytes allow up to 32 bits.
            const std::uint64_t end = std::uint64_t{p.byte_offset()} + p.num_bytes();
            if (end > s.num_bytes() || std::uint64_t{p.num_bits()} > std::uint64_t{p.num_bytes()} * 8) {
                error = where + ": a part of section " + s.kind() + " lies outside the section";
                return false;
            }
            parts.push_back({p.byte_offset(), p.num_bits(), p.num_bytes()});
        }
        // Kinds must be unique within a type, because get_section_by_kind stops at its first match
        // and a second section of that kind could not be reached through it.
        for (const auto& have : out.sections)
            if (have->get_kind() == *kind) {
                error = where + ": section " + s.kind() + " appears twice";
                return false;
            }
        total += s.num_bytes();
        // A section without a name of its own is named after its kind, in lower case.
        out.sections.push_back(std::make_unique<TYPE_SECTION>(
            *kind, s.has_name() ? s.name() : lower(s.kind()), s.num_bytes(), std::move(parts)));
    }
    // Puts the sections into kind order whatever order the layout lists them in. As kinds are
    // unique, the result is fully determined. SECTOR_SET::check compares a file's sections with
    // this list position by position, so changing the order here changes which files are accepted.
    std::sort(out.sections.begin(), out.sections.end(),
              [](const auto& a, const auto& b) { return a->get_kind() < b->get_kind(); });
    return true;
}

}  // namespace

// Looks a placement name up in the sector's options and gives nullptr for an unknown one. The type
// it returns belongs to the layout data and lives as long as that does.
const SECTOR_TYPE* SECTOR_DESC::option(std::string_view druvel) const
{
    for (const auto& [name, sector_type] : options)
        if (name == druvel) return sector_type;
    return nullptr;
}

// Turns serialized layout bytes into the shared, read-only data that sector sets are built on.
// Types are parsed first, then the sectors that refer to them by name, so an unknown name can be
// reported at once. A failure returns nullptr with `error` set, and nothing built so far survives.
std::shared_ptr<const LAYOUT_DATA> parse_layout_data(const std::string& bytes, bool strict, std::string& error)
{
    sectionfile_pb::LAYOUT msg;
    // Empty input is tested on its own because protobuf can accept zero bytes as a message with no
    // fields set. Parsing partially and then asking IsInitialized turns a missing required field
    // into this error, without protobuf logging it.
    if (bytes.empty() || !msg.ParsePartialFromString(bytes) || !msg.IsInitialized()) {
        error = "the bytes are not a layout";
        return nullptr;
    }
    if (strict) {
        // Unknown fields are kept by the parser and count towards the serialized size, nested
        // messages included. Dropping them from a copy makes it smaller exactly when there were
        // some: one unknown varint field with a low number and a small value already makes a
        // difference of 2 bytes.
        sectionfile_pb::LAYOUT known(msg);
        known.DiscardUnknownFields();
        if (known.ByteSizeLong() != msg.ByteSizeLong()) {
            error = "the layout holds fields this reader does not know";
            return nullptr;
        }
    }
    auto data = std::make_shared<LAYOUT_DATA>();
    data->kind = msg.kind();
    data->family = msg.family();
    data->device = msg.device();

    // Index from type name to type, needed only while parsing. The pointers stay good when the
    // unique_ptr moves into data->types below, since the object itself stays where it is on the
    // heap.
    std::map<std::string, const SECTOR_TYPE*> types;
    std::uint64_t type_bytes = 0;
    for (const auto& t : msg.sector_types()) {
        auto type = std::make_unique<SECTOR_TYPE>();
        std::uint64_t bytes_of_type = 0;
        if (!parse_sector_type(t, *type, bytes_of_type, error)) return nullptr;
        // This has to come before the move into data->types, after which `type` is null.
        if (!types.emplace(type->name, type.get()).second) {
            error = "sector type \"" + msg_input_excerpt(t.name()) + "\" appears twice";
            return nullptr;
        }
        type_bytes += bytes_of_type;
        data->types.push_back(std::move(type));
    }
    // Sets `error` itself when the name is unknown, so callers only have to test for nullptr and
    // return.
    auto find_type = [&](const std::string& name, const std::string& where) -> const SECTOR_TYPE* {
        auto it = types.find(name);
        if (it == types.end()) error = where + ": unknown sector type \"" + msg_input_excerpt(name) + "\"";
        return it == types.end() ? nullptr : it->second;
    };

    std::set<std::tuple<int, int, int>> seen;
    // `total` counts the section bytes a sector set can hold at most, `framing` estimates what the
    // file format adds around them. Both feed the file size limit at the end.
    std::uint64_t total = 0;
    std::uint64_t framing = 0;
    for (const auto& s : msg.sectors()) {
        const auto kind = pof_sector_type_of(s.kind());
        if (!kind) {
            error = "unknown sector kind \"" + msg_input_excerpt(s.kind()) + "\"";
            return nullptr;
        }
        SECTOR_DESC d;
        d.type = *kind;
        d.x0 = s.x0();
        d.x1 = s.x1();
        const std::string where = "sector " + sector_text(d.type, d.x0, d.x1);
        // The upper bound also keeps later arithmetic small: TYPE_SECTORS::extent adds 1 to a
        // coordinate, which gives 65536 at most.
        if (d.x0 < 0 || d.x1 < 0 || d.x0 > 0xFFFF || d.x1 > 0xFFFF) {
            error = where + ": coordinates must lie in 0 to 65535";
            return nullptr;
        }
        // Type and coordinates together identify a sector. SECTOR_SET::find relies on this, as it
        // returns the first sector that matches.
        if (!seen.emplace(d.type, d.x0, d.x1).second) {
            error = where + " appears twice";
            return nullptr;
        }
        // The two ways of giving sections exclude each other. A sector with neither passes and
        // simply has no sections.
        if (s.has_sector_type() && s.druvel_options_size() > 0) {
            error = where + ": a sector has either fixed sections or druvel options";
            return nullptr;
        }
        // A location holds one option at a time, so it counts with its largest one: options of 100
        // and 300 bytes add 300 to the total, not 400.
        std::uint64_t largest = 0;
        auto bytes_of = [](const SECTOR_TYPE* t) {
            std::uint64_t n = 0;
            for (const auto& sec : t->sections) n += sec->get_num_bytes();
            return n;
        };
        if (s.has_sector_type()) {
            d.fixed = find_type(s.sector_type(), where);
            if (d.fixed == nullptr) return nullptr;
            largest = bytes_of(d.fixed);
        }
        for (const auto& o : s.druvel_options()) {
            // An option named like the "not placed" marker, or not named at all, could not be told
            // apart from a location without placement.
            if (o.druvel().empty() || o.druvel() == kNoDruvel) {
                error = where + ": a druvel type must be a name";
                return nullptr;
            }
            // Searches the options added so far, so a repeated name is caught before it is
            // appended and hidden behind the first.
            if (d.option(o.druvel()) != nullptr) {
                error = where + ": druvel type \"" + msg_input_excerpt(o.druvel()) + "\" appears twice";
                return nullptr;
            }
            const SECTOR_TYPE* t = find_type(o.sector_type(), where);
            if (t == nullptr) return nullptr;
            largest = std::max(largest, bytes_of(t));
            d.options.emplace_back(o.druvel(), t);
        }
        total += largest;
        // A file sector's fields and its druvel name, and each section's
        // kind and length, take a few bytes of protobuf framing.
        std::size_t druvel = 3;
        // As with the bytes, the longest option name and the largest section count are taken
        // separately, which gives an upper bound even when they come from different options.
        std::size_t sections = d.fixed != nullptr ? d.fixed->sections.size() : 0;
        for (const auto& [name, type] : d.options) {
            druvel = std::max(druvel, name.size());
            sections = std::max(sections, type->sections.size());
        }
        // For example, a fixed sector with 4 sections adds 64 + 3 + 32 * 4 = 195 bytes, where 3 is
        // the length of "N/A".
        framing += 64 + druvel + 32 * sections;
        data->sectors.push_back(std::move(d));
    }
    // The two sums differ: `total` counts a type once for each sector that uses it, `type_bytes`
    // counts each type once even if no sector uses it. Testing both also bounds a layout full of
    // unused types.
    if (total > POF_IIO_FACTORY::kMaxLayoutBytes || type_bytes > POF_IIO_FACTORY::kMaxLayoutBytes) {
        error = "the layout's sections hold more than " + std::to_string(POF_IIO_FACTORY::kMaxLayoutBytes) + " bytes";
        return nullptr;
    }
    // The limit for files of this layout is the content plus framing plus a fixed allowance for
    // the other fields, but not above the general limit. max_file_bytes hands it out for a sector
    // set.
    data->max_file_bytes = std::min<std::uint64_t>(POF_IIO_FACTORY::kMaxFileBytes,
                                                   total + framing + kMaxExtraFileBytes);
    return data;
}

namespace {

// A section's bytes lie in storage of the sector set (or of its sector,
// for an enabled location) and never move while the set lives.
class SECTION final : public POF_ISECTION {
public:
    // Keeps only pointers: the type belongs to the layout data and the bytes to the sector set,
    // its sector or the file it keeps. A SECTION must not outlive them.
    SECTION(const TYPE_SECTION& type, std::uint8_t* data) : m_type(&type), m_data(data) {}
    const POF_ITYPE_SECTION& get_type() const override { return *m_type; }
    std::uint8_t* get_data() override { return m_data; }
    const std::uint8_t* get_data() const override { return m_data; }
    const TYPE_SECTION& type() const { return *m_type; }
    // Gives a section made without bytes its place, once.
    void place(std::uint8_t* data) { m_data = data; }

private:
    const TYPE_SECTION* m_type;
    std::uint8_t* m_data;
};

// Zero-filled bytes for the given sections, each starting on a 64-byte
// boundary; `sections` gets one SECTION per type, in order.
std::unique_ptr<std::uint8_t[]> make_section_bytes(const std::vector<const TYPE_SECTION*>& types,
                                                   std::vector<SECTION>& sections)
{
    // Each size is rounded up to a multiple of 64: 1 becomes 64, 64 stays 64 and 100 becomes 128.
    // The loop below must round in the same way, or the offsets would run past the block.
    std::size_t total = 0;
    for (const TYPE_SECTION* t : types) total += (std::size_t{t->get_num_bytes()} + 63) & ~std::size_t{63};
    // The trailing parentheses zero the array. An empty list of types still gets a block of one
    // byte.
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[total == 0 ? 1 : total]());
    // Room for all new entries at once, so that the vector does not reallocate while it is being
    // filled.
    sections.reserve(sections.size() + types.size());
    std::size_t at = 0;
    for (const TYPE_SECTION* t : types) {
        sections.emplace_back(*t, bytes.get() + at);
        at += (std::size_t{t->get_num_bytes()} + 63) & ~std::size_t{63};
    }
    return bytes;
}

// Refers to the layout's description for type and coordinates, which are fixed, and holds only the
// placement name itself, which changes when a location is enabled.
class SECTOR_ID final : public POF_ITYPE_SECTOR_ID {
public:
    explicit SECTOR_ID(const SECTOR_DESC& d) : m_desc(&d) {}
    SECTOR_TYPE get_sector_type() const override { return m_desc->type; }
    std::int32_t get_x0() const override { return m_desc->x0; }
    std::int32_t get_x1() const override { return m_desc->x1; }
    const std::string& get_druvel_type() const override { return m_druvel; }
    void set_druvel_type(const std::string& druvel) { m_druvel = druvel; }

private:
    const SECTOR_DESC* m_desc;
    std::string m_druvel = kNoDruvel;
};

// A sector's sections are a run of SECTION objects: those of a fixed
// sector lie in one array of the sector set, those of an enabled location
// in storage of the sector's own, made when it is enabled.
class SECTOR final : public POF_ISECTIONS {
public:
    // FIXED is for good. A location starts as OPEN and goes either to ENABLED or to UNUSED; no
    // method leads back from these two.
    enum class PLACEMENT { FIXED, OPEN, ENABLED, UNUSED };

    // `sections` points at this sector's run in the set's array and is null when there are none.
    // The sector does not own that run, so the array must not reallocate afterwards.
    SECTOR(const SECTOR_DESC& d, SECTION* sections, std::int32_t count)
        : m_desc(&d), m_id(d), m_sections(sections), m_count(count)
    {
        m_placement = d.placeable() ? PLACEMENT::OPEN : PLACEMENT::FIXED;
    }

    const POF_ITYPE_SECTOR_ID& get_id() const override { return m_id; }
    // Follows from the section count, so an open or unused location is not in use, and neither is
    // a fixed sector without sections. SECTOR_SET::check expects the same rule of a file.
    bool is_in_use() const override { return m_count != 0; }
    std::int32_t get_section_count() const override { return m_count; }
    POF_ISECTION* get_section(std::int32_t i) override { return i >= 0 && i < m_count ? &m_sections[i] : nullptr; }
    const POF_ISECTION* get_section(std::int32_t i) const override
    {
        // Shares the lookup of the non-const version, which changes nothing; the result is const
        // again for the caller.
        return const_cast<SECTOR*>(this)->get_section(i);
    }
    POF_ISECTION* get_section_by_kind(POF_SECTION_KIND kind) override
    {
        for (std::int32_t i = 0; i < m_count; ++i)
            if (m_sections[i].type().get_kind() == kind) return &m_sections[i];
        return nullptr;
    }
    const POF_ISECTION* get_section_by_kind(POF_SECTION_KIND kind) const override
    {
        return const_cast<SECTOR*>(this)->get_section_by_kind(kind);
    }
    std::vector<POF_SECTION_KIND> get_kinds() const override
    {
        std::vector<POF_SECTION_KIND> kinds;
        kinds.reserve(static_cast<std::size_t>(m_count));
        for (std::int32_t i = 0; i < m_count; ++i) kinds.push_back(m_sections[i].type().get_kind());
        return kinds;
    }

    const SECTOR_DESC& desc() const { return *m_desc; }
    const SECTOR_ID& id() const { return m_id; }
    PLACEMENT placement() const { return m_placement; }
    SECTION& section(std::int32_t i) { return m_sections[i]; }
    const SECTION& section(std::int32_t i) const { return m_sections[i]; }

    // Gives an open location the sections of the named option, zero-filled. Enabling again under
    // the same name returns true and leaves the bytes already written alone. Another name, an
    // unused location or a name that is not an option returns false and changes nothing.
    bool enable(std::string_view druvel)
    {
        const SECTOR_TYPE* type = m_desc->option(druvel);
        if (type == nullptr) return false;
        if (m_placement == PLACEMENT::ENABLED) return m_id.get_druvel_type() == druvel;
        if (m_placement != PLACEMENT::OPEN) return false;
        m_placed = std::make_unique<PLACED>();
        std::vector<const TYPE_SECTION*> types;
        for (const auto& t : type->sections) types.push_back(t.get());
        // The sections and bytes hang off a heap object, so the pointers into them stay good when
        // the SECTOR itself is moved.
        m_placed->bytes = make_section_bytes(types, m_placed->sections);
        // Taken only after the vector is filled; it is not grown again, so the pointer remains
        // valid.
        m_sections = m_placed->sections.data();
        m_count = static_cast<std::int32_t>(m_placed->sections.size());
        m_id.set_druvel_type(std::string(druvel));
        m_placement = PLACEMENT::ENABLED;
        return true;
    }
    // Closes a location, after which enable() refuses it. Marking it a second time also returns
    // true; a fixed or enabled sector is refused.
    bool mark_unused()
    {
        if (m_placement == PLACEMENT::ENABLED || m_placement == PLACEMENT::FIXED) return false;
        m_placement = PLACEMENT::UNUSED;
        return true;
    }

private:
    struct PLACED {
        std::vector<SECTION> sections;
        std::unique_ptr<std::uint8_t[]> bytes;
    };

    const SECTOR_DESC* m_desc;
    SECTOR_ID m_id;
    PLACEMENT m_placement;
    SECTION* m_sections;
    std::int32_t m_count;
    std::unique_ptr<PLACED> m_placed;
};

// Holds its own copies of all fields, so it does not depend on the list or message it was made
// from. The checksum is computed from the data at each call and not stored.
class VSECTION_COPY final : public POF_IVSECTION {
public:
    VSECTION_COPY(std::string name, std::int32_t group, std::int32_t type, std::string data, std::uint16_t flags)
        : m_name(std::move(name)), m_group(group), m_type(type), m_data(std::move(data)), m_flags(flags)
    {
    }
    const std::string& get_name() const override { return m_name; }
    std::int32_t get_group() const override { return m_group; }
    std::int32_t get_type() const override { return m_type; }
    const std::string& get_data() const override { return m_data; }
    std::uint16_t get_flags() const override { return m_flags; }
    std::int64_t get_checksum() const override { return pof_vsection_checksum(m_data); }

private:
    std::string m_name;
    std::int32_t m_group;
    std::int32_t m_type;
    std::string m_data;
    std::uint16_t m_flags;
};

class VSECTIONS_COPY final : public POF_IVSECTIONS {
public:
    std::uint64_t size() const override { return m_sections.size(); }
    // An index past the end throws here, whereas get_sector and get_section answer one with
    // nullptr.
    const POF_IVSECTION& get(std::uint64_t index) const override
    {
        if (index >= m_sections.size()) throw std::out_of_range("invalid vector subscript");
        return m_sections[index];
    }
    std::uint32_t get_checksum() const override { return pof_vsections_checksum(*this); }
    // Mutable access for the sector set, which replaces or clears the list as a whole.
    std::vector<VSECTION_COPY>& list() { return m_sections; }

private:
    std::vector<VSECTION_COPY> m_sections;
};

// -1 in the two signed numbers stands for "not given". SECTOR_SET::put restores it when a file
// leaves the field out, so 0 remains a real value.
struct METADATA {
    std::string creator, device, icd_device, icd_version, title, region_name, design_hash, project_hash,
        bootloader, tag, debug_text, ip_text;
    std::uint32_t pofid = 0;
    std::int32_t number = -1;
    std::int32_t option_number = -1;
};

class SECTOR_SET;

// A live view of the set's own sector vector, held by reference. It must not outlive the set, and
// a placement made later shows through the identities it returns.
class TYPE_SECTORS final : public POF_ITYPE_SECTORS {
public:
    explicit TYPE_SECTORS(const std::vector<SECTOR>& sectors) : m_sectors(sectors) {}
    std::int32_t get_count() const override { return static_cast<std::int32_t>(m_sectors.size()); }
    const POF_ITYPE_SECTOR_ID* get_sector_id(std::int32_t i) const override
    {
        return i >= 0 && i < get_count() ? &m_sectors[static_cast<std::size_t>(i)].get_id() : nullptr;
    }
    std::int32_t get_num_rows(POF_SECTOR_TYPE type) const override { return extent(type, true); }
    std::int32_t get_num_columns(POF_SECTOR_TYPE type) const override { return extent(type, false); }

private:
    // The extent is the highest coordinate plus one, not a count of sectors: sectors of a type at
    // x0 0, 2 and 5 give 6 rows. A type that does not occur gives 0.
    std::int32_t extent(POF_SECTOR_TYPE type, bool rows) const
    {
        std::int32_t n = 0;
        for (const auto& s : m_sectors)
            if (s.desc().type == type) n = std::max(n, (rows ? s.desc().x0 : s.desc().x1) + 1);
        return n;
    }
    const std::vector<SECTOR>& m_sectors;
};

// Owns everything its sectors point to, and shares ownership of the layout data that describes
// them. The sector and section vectors are filled in the constructor and not resized later, so
// pointers handed out to callers stay valid while the set lives.
class SECTOR_SET final : public POF_ISECTORS {
public:
    // The fixed sectors' sections and their bytes are made in one piece
    // each. Without `with_bytes` the sections have no bytes yet: only
    // store_file gives them theirs, before the set is handed out.
    explicit SECTOR_SET(std::shared_ptr<const LAYOUT_DATA> layout, bool with_bytes = true)
        : m_layout(std::move(layout)), m_types(m_sectors)
    {
        // Lists the fixed sectors' sections in sector order. A type used by two sectors is listed
        // twice, so each sector gets bytes of its own. Locations are left out, since they make
        // their storage when enabled.
        std::vector<const TYPE_SECTION*> types;
        for (const auto& d : m_layout->sectors)
            if (d.fixed != nullptr)
                for (const auto& t : d.fixed->sections) types.push_back(t.get());
        if (with_bytes) {
            m_bytes = make_section_bytes(types, m_sections);
        } else {
            m_sections.reserve(types.size());
            for (const TYPE_SECTION* t : types) m_sections.emplace_back(*t, nullptr);
        }
        // Reserved up front so that the sectors do not move while they are added.
        m_sectors.reserve(m_layout->sectors.size());
        std::size_t next = 0;
        for (const auto& d : m_layout->sectors) {
            // Hands each sector its run of the array, in the same order as the list above was
            // built. With 2, 0 and 3 sections the runs start at 0, nowhere and 2. A sector without
            // sections gets null, because `next` may already be one past the end.
            const std::size_t count = d.fixed != nullptr ? d.fixed->sections.size() : 0;
            m_sectors.emplace_back(d, count != 0 ? &m_sections[next] : nullptr, static_cast<std::int32_t>(count));
            next += count;
        }
    }

    // Metadata.
    void set_creator(const std::string& t) override { m_meta.creator = t; }
    void set_device(const std::string& t) override { m_meta.device = t; }
    void set_icd_device(const std::string& t) override { m_meta.icd_device = t; }
    void set_title(const std::string& t) override { m_meta.title = t; }
    void set_number(std::int32_t n) override { m_meta.number = n; }
    void set_tag(const std::string& t) override { m_meta.tag = t; }
    void set_project_hash(const std::string& t) override { m_meta.project_hash = t; }
    void set_debug_text(const std::string& t) override { m_meta.debug_text = t; }
    void set_ip_text(const std::string& t) override { m_meta.ip_text = t; }
    void set_option_number(std::int32_t n) override { m_meta.option_number = n; }
    void set_icd_version(const std::string& t) override { m_meta.icd_version = t; }
    void set_region_name(const std::string& t) override { m_meta.region_name = t; }
    void set_design_hash(const std::string& b) override { m_meta.design_hash = b; }
    void set_pofid(std::uint32_t id) override { m_meta.pofid = id; }
    void set_bootloader(const std::string& b) override { m_meta.bootloader = b; }
    const std::string& get_creator() const override { return m_meta.creator; }
    const std::string& get_device() const override { return m_meta.device; }
    const std::string& get_icd_device() const override { return m_meta.icd_device; }
    const std::string& get_icd_version() const override { return m_meta.icd_version; }
    // The counterpart of set_title: the comment and the title are the same field.
    const std::string& get_comment() const override { return m_meta.title; }
    const std::string& get_region_name() const override { return m_meta.region_name; }
    const std::string& get_design_hash() const override { return m_meta.design_hash; }
    std::uint32_t get_pofid() const override { return m_meta.pofid; }
    const std::string& get_project_hash() const override { return m_meta.project_hash; }
    const std::string& get_bootloader() const override { return m_meta.bootloader; }
    std::int32_t get_number() const override { return m_meta.number; }
    const std::string& get_tag() const override { return m_meta.tag; }
    const std::string& get_debug_text() const override { return m_meta.debug_text; }
    const std::string& get_ip_text() const override { return m_meta.ip_text; }
    std::int32_t get_option_number() const override { return m_meta.option_number; }

    const POF_IVSECTIONS& get_vsections() const override { return m_vsections; }
    void set_vsections(const POF_IVSECTIONS& sections) override
    {
        // Copy first: the given list may be this set's own.
        std::vector<VSECTION_COPY> copies;
        // The new list is built aside, so if reading an entry throws, the old list is still whole.
        // Entries are taken over as they stand, repeats included; merging is done only when a file
        // is stored.
        copies.reserve(sections.size());
        for (std::uint64_t i = 0; i < sections.size(); ++i) {
            const POF_IVSECTION& s = sections.get(i);
            copies.emplace_back(s.get_name(), s.get_group(), s.get_type(), s.get_data(), s.get_flags());
        }
        m_vsections.list() = std::move(copies);
    }
    void clear_vsections() override { m_vsections.list().clear(); }

    // Sectors.
    const POF_ITYPE_SECTORS& get_type_sectors() const override { return m_types; }
    std::int32_t get_sector_count() const override { return static_cast<std::int32_t>(m_sectors.size()); }
    POF_ISECTIONS* get_sector(std::int32_t i) override { return sector(i); }
    const POF_ISECTIONS* get_sector(std::int32_t i) const override
    {
        return const_cast<SECTOR_SET*>(this)->sector(i);
    }
    // The placement name must match the present one. An enabled location is found only under its
    // option's name, while fixed, open and unused sectors are found under "N/A".
    POF_ISECTIONS* get_sector_by_id(POF_SECTOR_TYPE type, std::int32_t x0, std::int32_t x1,
                                    const std::string& druvel) override
    {
        SECTOR* s = find(type, x0, x1);
        return s != nullptr && s->get_id().get_druvel_type() == druvel ? s : nullptr;
    }
    // False for an unknown sector as well as for a refused placement. A fixed sector has no
    // options, so it is refused too.
    bool enable_location(POF_SECTOR_TYPE type, std::int32_t x0, std::int32_t x1, const std::string& druvel) override
    {
        SECTOR* s = find(type, x0, x1);
        return s != nullptr && s->enable(druvel);
    }
    bool mark_unused_location(POF_SECTOR_TYPE type, std::int32_t x0, std::int32_t x1) override
    {
        SECTOR* s = find(type, x0, x1);
        return s != nullptr && s->desc().placeable() && s->mark_unused();
    }
    const std::string& get_layout_kind() const override { return m_layout->kind; }
    const std::string& get_family() const override { return m_layout->family; }
    const std::string& get_layout_device() const override { return m_layout->device; }

    // Stores a file into a set that already has its bytes. Everything is checked before anything
    // is written, so a refused file leaves the set as it was.
    bool store(const FILE_SECTORS& sectors, const sectionfile_pb::SECTION_FILE& file, POF_ILEGACY* legacy,
               std::string& error);
    // Stores a whole file into a set made without bytes (see
    // read_sector_set).
    bool store_file(std::unique_ptr<FILE_BYTES>& bytes, bool in_place, const FILE_SECTORS& sectors,
                    const sectionfile_pb::SECTION_FILE& file, POF_ILEGACY* legacy, std::string& error);
    const LAYOUT_DATA& layout() const { return *m_layout; }

private:
    SECTOR* sector(std::int32_t i)
    {
        return i >= 0 && i < get_sector_count() ? &m_sectors[static_cast<std::size_t>(i)] : nullptr;
    }
    SECTOR* find(POF_SECTOR_TYPE type, std::int32_t x0, std::int32_t x1)
    {
        for (auto& s : m_sectors)
            if (s.desc().type == type && s.desc().x0 == x0 && s.desc().x1 == x1) return &s;
        return nullptr;
    }
    // Changes nothing in the set. put() tests nothing again and relies on this having returned
    // true for the same arguments.
    bool check(const FILE_SECTORS& sectors, const sectionfile_pb::SECTION_FILE& file, std::string& error) const;
    // Stores checked sectors and the file's other fields; `fixed_placed`:
    // the fixed sectors' sections already lie on their bytes.
    void put(const FILE_SECTORS& sectors, const sectionfile_pb::SECTION_FILE& file, POF_ILEGACY* legacy,
             bool fixed_placed);

    // Declared first and so destroyed last: the sections and sectors below point into it. m_types
    // likewise refers to m_sectors.
    std::shared_ptr<const LAYOUT_DATA> m_layout;
    std::unique_ptr<std::uint8_t[]> m_bytes;  // the fixed sectors' sections' bytes
    std::unique_ptr<FILE_BYTES> m_file;       // or a file read whole that holds them
    std::vector<SECTION> m_sections;          // the fixed sectors' sections, in sector order
    std::vector<SECTOR> m_sectors;
    TYPE_SECTORS m_types;
    METADATA m_meta;
    VSECTIONS_COPY m_vsections;
};

// The sections a file sector must hold, or an error when its placement
// does not fit the sector here.
const SECTOR_TYPE* placed_type(const SECTOR& here, const FILE_SECTOR_VIEW& fs, bool& ok, std::string& error)
{
    // Nothing is changed here: the answer is what the sector would hold, and put() does the
    // enabling later.
    const SECTOR_DESC& d = here.desc();
    // Named only in an error.
    const auto where = [&d] { return "sector " + sector_text(d.type, d.x0, d.x1); };
    // A null result alone says nothing, since a location that stays without sections gives null
    // too. Only `ok` tells success from an error, so callers must test it first.
    ok = false;
    if (!d.placeable()) {
        if (fs.druvel != kNoDruvel) {
            error = where() + " is not a location, the file places it as \"" + msg_input_excerpt(fs.druvel) + "\"";
            return nullptr;
        }
        ok = true;
        return d.fixed;
    }
    const std::string& now = here.id().get_druvel_type();
    // The file leaves the location empty. That fits if it is open or unused here, but not if it is
    // enabled, as its sections would have no data in the file.
    if (fs.druvel == kNoDruvel) {
        if (here.placement() == SECTOR::PLACEMENT::ENABLED) {
            error = where() + " is enabled as \"" + now + "\" here, not in the file";
            return nullptr;
        }
        ok = true;
        return nullptr;
    }
    const SECTOR_TYPE* t = d.option(fs.druvel);
    if (t == nullptr) {
        error = where() + ": the file's druvel type \"" + msg_input_excerpt(fs.druvel) +
                "\" is not one of the layout's";
        return nullptr;
    }
    // An open location accepts any of its options, an enabled one only the option it already has,
    // and an unused one none.
    if (here.placement() == SECTOR::PLACEMENT::UNUSED ||
        (here.placement() == SECTOR::PLACEMENT::ENABLED && now != fs.druvel)) {
        error = where() + " is placed otherwise here than in the file (\"" + msg_input_excerpt(fs.druvel) + "\")";
        return nullptr;
    }
    ok = true;
    return t;
}

// Compares the file with the layout from the outside in: the layout's identity, the sector count,
// then for each sector its place, its placement and its sections. The first difference ends it
// with an error.
bool SECTOR_SET::check(const FILE_SECTORS& sectors, const sectionfile_pb::SECTION_FILE& file,
                       std::string& error) const
{
    if (file.layout_kind() != m_layout->kind || file.family() != m_layout->family ||
        file.device() != m_layout->device) {
        error = "the file is a \"" + msg_input_excerpt(file.layout_kind()) + "\" file of " +
                msg_input_excerpt(file.family()) + " " + msg_input_excerpt(file.device()) +
                ", the layout is \"" + m_layout->kind + "\" of " + m_layout->family + " " + m_layout->device;
        return false;
    }
    if (sectors.sectors.size() != m_sectors.size()) {
        error = "the file holds " + std::to_string(sectors.sectors.size()) + " sectors, the layout " +
                std::to_string(get_sector_count());
        return false;
    }
    // Sectors are matched by position, not searched for, so a file with the right sectors in
    // another order is refused.
    for (std::size_t i = 0; i < sectors.sectors.size(); ++i) {
        const FILE_SECTOR_VIEW& fs = sectors.sectors[i];
        const SECTOR& here = m_sectors[i];
        const SECTOR_DESC& d = here.desc();
        if (fs.kind != d.type || fs.x0 != d.x0 || fs.x1 != d.x1) {
            error = "sector " + std::to_string(i) + " of the file is not " + sector_text(d.type, d.x0, d.x1);
            return false;
        }
        bool ok = false;
        const SECTOR_TYPE* t = placed_type(here, fs, ok, error);
        if (!ok) return false;
        const std::size_t expected = t != nullptr ? t->sections.size() : 0;
        const auto where = [&d] { return "sector " + sector_text(d.type, d.x0, d.x1); };
        // The file's own in_use flag has to agree with the layout as well as the count. A sector
        // that should hold nothing must be marked as not in use and have no sections.
        if (fs.in_use != (expected != 0) || fs.count != expected) {
            error = where() + ": the file holds " + std::to_string(fs.count) + " sections, the layout " +
                    std::to_string(expected);
            return false;
        }
        for (std::size_t k = 0; k < expected; ++k) {
            // The sections of all file sectors lie in one flat list, and `first` is where this
            // sector's run begins.
            const FILE_SECTION_VIEW& sec = sectors.sections[fs.first + k];
            const TYPE_SECTION& type = *t->sections[k];
            if (sec.kind != type.get_kind()) {
                error = where() + ": section " + std::to_string(k) + " of the file is not " +
                        std::string(pof_section_kind_name(type.get_kind()));
                return false;
            }
            // The size must be exact. put() copies by the file's size into a buffer of the
            // layout's size, and sections left in the file are later read by the layout's size.
            if (sec.data.size() != type.get_num_bytes()) {
                error = where() + ": section " + std::string(pof_section_kind_name(type.get_kind())) + " holds " +
                        std::to_string(sec.data.size()) + " bytes, the layout gives " +
                        std::to_string(type.get_num_bytes());
                return false;
            }
        }
    }
    // Flags are kept in 16 bits. Without this test a value such as 0x10001 would be cut to 1 when
    // stored.
    for (const auto& v : file.vsections())
        if (v.flags() > 0xFFFF) {
            error = "virtual section \"" + msg_input_excerpt(v.name()) + "\" has flags above 0xFFFF";
            return false;
        }
    return true;
}

bool SECTOR_SET::store(const FILE_SECTORS& sectors, const sectionfile_pb::SECTION_FILE& file, POF_ILEGACY* legacy,
                       std::string& error)
{
    if (!check(sectors, file, error)) return false;
    put(sectors, file, legacy, false);
    return true;
}

// Gives the fixed sections their bytes, which the constructor left out, and then stores like
// store(). `bytes` is taken over only when `in_place` is set and the check has passed; otherwise
// the caller still owns it. The views in `sectors` must stay readable until this returns.
bool SECTOR_SET::store_file(std::unique_ptr<FILE_BYTES>& bytes, bool in_place, const FILE_SECTORS& sectors,
                            const sectionfile_pb::SECTION_FILE& file, POF_ILEGACY* legacy, std::string& error)
{
    if (!check(sectors, file, error)) return false;
    if (in_place) {
        // Each fixed sector's sections lie in the file whole (their sizes
        // are checked): the set keeps the file, whose bytes do not move,
        // and they stay there.
        m_file = std::move(bytes);
        // The views give read-only pointers, while sections need writable ones. So each section's
        // distance from the start of the file is taken and applied to the writable base: one that
        // begins 4096 bytes into the file is placed at base + 4096. This requires the views to
        // point into these very bytes.
        char* const base = m_file->data();
        const char* const read_at = m_file->data();
        for (std::size_t i = 0; i < sectors.sectors.size(); ++i) {
            SECTOR& here = m_sectors[i];
            // Locations are not placed in the file. put() enables them, which gives them storage
            // of their own, and copies their bytes there.
            if (here.placement() != SECTOR::PLACEMENT::FIXED) continue;
            const FILE_SECTOR_VIEW& fs = sectors.sectors[i];
            for (std::size_t k = 0; k < fs.count; ++k)
                here.section(static_cast<std::int32_t>(k))
                    .place(reinterpret_cast<std::uint8_t*>(base + (sectors.sections[fs.first + k].data.data() - read_at)));
        }
    } else {
        // The sectors already point at the SECTION objects in m_sections, so those have to stay
        // put. A second list is made only to work out the addresses, which are then copied over
        // one by one; the block itself is kept in m_bytes.
        std::vector<const TYPE_SECTION*> types;
        types.reserve(m_sections.size());
        for (const SECTION& s : m_sections) types.push_back(&s.type());
        std::vector<SECTION> made;
        m_bytes = make_section_bytes(types, made);
        for (std::size_t j = 0; j < made.size(); ++j) m_sections[j].place(made[j].get_data());
    }
    // In place, the fixed sections already show the file's bytes; otherwise put() still has to
    // copy them.
    put(sectors, file, legacy, in_place);
    return true;
}

void SECTOR_SET::put(const FILE_SECTORS& sectors, const sectionfile_pb::SECTION_FILE& file, POF_ILEGACY* legacy,
                     bool fixed_placed)
{
    for (std::size_t i = 0; i < sectors.sectors.size(); ++i) {
        const FILE_SECTOR_VIEW& fs = sectors.sectors[i];
        SECTOR& here = m_sectors[i];
        if (here.desc().placeable()) {
            // The result can be ignored because check() has made sure the placement is possible.
            // If the location is already enabled under this name, its buffers are kept and
            // overwritten below.
            if (fs.druvel != kNoDruvel)
                here.enable(fs.druvel);
            else if (here.placement() == SECTOR::PLACEMENT::OPEN && !fs.in_use)
                here.mark_unused();
        } else if (fixed_placed) {
            // The sections are the file's own bytes here, so copying would be a memcpy of a range
            // onto itself, which is not allowed.
            continue;
        }
        // The checked sizes match; the bytes go into the sections' own
        // buffers, which stay where they are.
        for (std::size_t k = 0; k < fs.count; ++k) {
            const std::string_view data = sectors.sections[fs.first + k].data;
            // An empty view may have a null pointer, which memcpy must not be given even for zero
            // bytes.
            if (!data.empty()) std::memcpy(here.section(static_cast<std::int32_t>(k)).get_data(), data.data(), data.size());
        }
    }
    // All metadata is replaced, not merged: a text the file leaves out reads as the protobuf
    // default and overwrites what the set had before.
    const auto& m = file.metadata();
    m_meta.creator = m.creator();
    m_meta.device = m.device();
    m_meta.icd_device = m.icd_device();
    m_meta.icd_version = m.icd_version();
    m_meta.title = m.title();
    m_meta.region_name = m.region_name();
    m_meta.design_hash = m.design_hash();
    m_meta.pofid = m.pofid();
    m_meta.project_hash = m.project_hash();
    m_meta.bootloader = m.bootloader();
    // Asks for presence first, so that a missing number becomes -1 and is not mistaken for a
    // stored 0.
    m_meta.number = m.has_number() ? m.number() : -1;
    m_meta.tag = m.tag();
    m_meta.debug_text = m.debug_text();
    m_meta.ip_text = m.ip_text();
    m_meta.option_number = m.has_option_number() ? m.option_number() : -1;
    // Sections that repeat a name, group and type are one section, as the
    // device's adding of virtual sections makes them: the later one takes
    // the place of the earlier.
    auto& list = m_vsections.list();
    // Virtual sections set before the file was stored are dropped.
    list.clear();
    // The keys view names inside the file's message, not those of the copies, which are moved into
    // the list and may move again as it grows.
    std::map<std::tuple<std::string_view, std::int32_t, std::int32_t>, std::size_t> index;
    for (const auto& v : file.vsections()) {
        VSECTION_COPY copy(v.name(), v.group(), v.type(), v.data(), static_cast<std::uint16_t>(v.flags()));
        // The index remembers where an entry first went, and list.size() is the place the new one
        // would take. For entries A, B and a second A, the list ends up as the second A followed
        // by B.
        const auto [it, added] = index.try_emplace({v.name(), v.group(), v.type()}, list.size());
        if (added)
            list.push_back(std::move(copy));
        else
            list[it->second] = std::move(copy);
    }
    // The legacy object is told only when the file really holds a number; otherwise it keeps what
    // it has. It may be null.
    if (legacy != nullptr && file.has_legacy_number()) legacy->set_legacy_number(file.legacy_number());
}

}  // namespace

// A set of another implementation has no layout data to ask, so the general limit applies.
std::uint64_t max_file_bytes(const POF_ISECTORS& sectors)
{
    const auto* ours = dynamic_cast<const SECTOR_SET*>(&sectors);
    return ours != nullptr ? ours->layout().max_file_bytes : POF_IIO_FACTORY::kMaxFileBytes;
}

// Makes a set with zero-filled fixed sections and open locations. The caller owns the result, and
// nullptr means the layout is of another implementation. The set shares the layout data and can
// outlive the layout object.
POF_ISECTORS* create_sector_set(const POF_ILAYOUT& layout)
{
    const auto* ours = dynamic_cast<const LAYOUT*>(&layout);
    return ours != nullptr ? new SECTOR_SET(ours->data()) : nullptr;
}

// Makes a new set straight from a file. It starts without bytes, so reading in place needs no
// second block for the fixed sections. On failure the half-made set is freed and nullptr returned;
// on success the caller owns the set, which has also taken over `bytes` if `in_place` was given.
POF_ISECTORS* read_sector_set(const POF_ILAYOUT& layout, std::unique_ptr<FILE_BYTES>& bytes, bool in_place,
                              const FILE_SECTORS& file_sectors, const sectionfile_pb::SECTION_FILE& file,
                              POF_ILEGACY* legacy, std::string& error)
{
    const auto* ours = dynamic_cast<const LAYOUT*>(&layout);
    if (ours == nullptr) {
        error = "the layout was not made by this layer";
        return nullptr;
    }
    auto set = std::make_unique<SECTOR_SET>(ours->data(), false);
    if (!set->store_file(bytes, in_place, file_sectors, file, legacy, error)) return nullptr;
    return set.release();
}

// Fills an existing set instead of making one. The bytes are copied into its present buffers, so
// section pointers held by callers stay valid and show the new contents.
bool store_section_file(POF_ISECTORS& sectors, const FILE_SECTORS& file_sectors,
                        const sectionfile_pb::SECTION_FILE& file, POF_ILEGACY* legacy, std::string& error)
{
    auto* ours = dynamic_cast<SECTOR_SET*>(&sectors);
    if (ours == nullptr) {
        error = "the sector set was not made by this layer";
        return false;
    }
    return ours->store(file_sectors, file, legacy, error);
}

}  // namespace sectionfile_detail

// Condenses the CRAM sections of the core sectors into one checksum. Sector order matters, as the
// CRC is the one of the sections joined end to end: sections of 100 and 50 bytes give the CRC of
// those 150 bytes.
std::optional<POF_SENSITIVITY_RECORD> pof_sensitivity_record(const POF_ISECTORS& sectors)
{
    // Kept apart from the CRC because 0 is a possible checksum and cannot stand for "no such
    // section".
    bool any = false;
    unsigned long crc = 0;
    for (std::int32_t i = 0; i < sectors.get_sector_count(); ++i) {
        const POF_ISECTIONS* sector = sectors.get_sector(i);
        if (!sector || sector->get_id().get_sector_type() != POF_SECTOR::CORE) continue;
        // A core sector without this section, such as a location not enabled, is passed over and
        // adds nothing to the CRC.
        const POF_ISECTION* cram = sector->get_section_by_kind(POF_SECTION::CRAM);
        if (!cram) continue;
        any = true;
        // One running CRC over the sections in order.
        crc = zlib_crc32_of(cram->get_data(), cram->get_type().get_num_bytes(), crc);
    }
    if (!any) return std::nullopt;
    return POF_SENSITIVITY_RECORD{static_cast<std::uint32_t>(crc)};
}
