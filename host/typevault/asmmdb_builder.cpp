// ASMMDB_BUILDER: records what the caller (a test or the file loader)
// describes, then validates it and builds the typevault objects.
#include "typevault/asmmdb_builder.h"

#include "heapwatch/heapwatch.h"
#include "noticeboard/noticeboard.h"
#include "typevault/typevault_impl.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

using namespace typevault;

namespace {

// Where a record was described. A copy of the current origin goes into the records as they are
// made, so an error found much later, during the build, can still name the file and line of the
// description. Without a set_origin call the place prints as "<builder>:0".
struct ORIGIN {
    std::string file = "<builder>";
    int line = 0;
};

// The flag is_enum selects the fields that count: values for an enumeration, width for a bit
// vector. The other one keeps its default and the build does not read it.
struct ATTR_REC {
    std::string name;
    bool is_enum = true;
    std::vector<std::string> values;
    std::uint32_t width = 0;
    ORIGIN origin;
};

struct BIT_REC {
    std::string name;
    bool inverted = false;
    bool excluded = false;
    ORIGIN origin;
};

struct ABIT_REC {
    std::string name;
    std::uint32_t nspace = 0;
    std::uint32_t a0 = 0;
    std::uint32_t a1 = 0;
    bool inverted = false;
    bool excluded = false;
    ORIGIN origin;
};

// Refers to the bit by name and is resolved only in the build, so it may be recorded before the
// bit itself. An index of -1 means that the bit has no image index.
struct IMAGE_REC {
    std::string bit;
    std::int32_t index = -1;
    ORIGIN origin;
};

// The used-mask bit number or the listing flag of an addressable bit.
struct ABIT_OPTION_REC {
    std::string abit;
    bool is_mask_bit = true;
    std::uint32_t mask_bit = 0;
    bool unlisted = false;
    ORIGIN origin;
};

// For an enumeration, values[v][k] is what bits[k] must hold for enumeration value v. For a bit
// vector, positions[k] is the place in the vector that bits[k] carries. Both lists are parallel to
// bits, which the build checks.
struct MAP_REC {
    std::string attribute;
    bool is_enum = true;
    std::vector<std::string> bits;
    std::vector<std::vector<std::uint32_t>> values;
    std::vector<std::int32_t> positions;
    ORIGIN origin;
};

struct BLOCK_REC {
    std::string name;
    std::vector<ATTR_REC> attributes;
    std::vector<BIT_REC> bits;
    std::vector<ABIT_REC> abits;
    std::vector<MAP_REC> maps;
    std::vector<IMAGE_REC> images;
    std::vector<ABIT_OPTION_REC> abit_options;
    std::vector<std::pair<std::string, std::string>> renames;
    ORIGIN origin;
};

// The size is the dimension, 1 or 2, not an extent. It is stored a second time in area.size,
// because the built block keeps only the area and treats an area of size 0 as absent.
struct AREA_REC {
    std::uint32_t nspace = 0;
    std::uint32_t size = 0;
    ASMMDB_TYPE_AREA area;
    ORIGIN origin;
};

struct PBLOCK_REC {
    std::string uid;
    std::string block_type;
    bool excluded = false;
    std::uint32_t used_mask = 0xFFFFFFFFu;
    std::vector<AREA_REC> areas;
    ORIGIN origin;
};

// The size is the dimension: 1 uses width, 2 uses data_width and add_width. The build compares it
// with the dimension that the namespace really has.
struct NS_REC {
    std::uint32_t nspace = 0;
    std::uint32_t size = 0;
    std::uint32_t width = 0;
    std::uint32_t data_width = 0;
    std::uint32_t add_width = 0;
    ORIGIN origin;
};

struct SECTOR_REC {
    std::string name;
    std::int32_t kind = 0;
    std::vector<NS_REC> nspaces;
    bool global_uids = false;
    std::vector<PBLOCK_REC> pblocks;
    ORIGIN origin;
};

// References its sector type by name, so the two may be described in either order. An empty uid
// asks the build for a default made from kind, coordinates and druvel.
struct INST_REC {
    std::int32_t kind = 0;
    std::uint32_t x0 = 0;
    std::uint32_t x1 = 0;
    std::string sector_type;
    std::string druvel;
    std::string uid;
    ORIGIN origin;
};

// Gives a kind's grid a size larger than its sectors need. Without such a record the grid just
// reaches the highest coordinates in use.
struct GRID_REC {
    std::int32_t kind = 0;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    ORIGIN origin;
};

struct DEVICE_REC {
    std::string name;
    std::string icd_device;
    std::string icd_version;
    std::vector<INST_REC> instances;
    std::vector<GRID_REC> grids;
    ORIGIN origin;
};

std::string where(const ORIGIN& o) { return o.file + ":" + std::to_string(o.line); }

constexpr std::uint64_t kMaxBits = ASMMDB_LIMITS::kNspaceBits;
constexpr std::uint32_t kMaxGridSide = ASMMDB_LIMITS::kGridSide;

}  // namespace

// The vectors keep the order of description, which becomes the order of the built objects. The
// maps lead from a name to a position in its vector. The handles given to the caller hold such
// positions and not pointers, since the vectors reallocate as they grow.
struct ASMMDB_BUILDER::DATA {
    std::string family;
    // Word width and chain width for each namespace, used for one-dimensional namespaces only.
    std::array<std::pair<std::uint32_t, std::uint32_t>, kNspaces> rules;
    std::vector<BLOCK_REC> blocks;
    std::map<std::string, std::size_t> block_index;
    std::vector<SECTOR_REC> sectors;
    std::map<std::string, std::size_t> sector_index;
    std::vector<DEVICE_REC> devices;
    std::map<std::string, std::size_t> device_index;
    ORIGIN current;
    std::vector<std::string> errors;

    // Names of the input in the text are capped with it; a build keeps a
    // bounded number of errors.
    void error(const ORIGIN& o, const std::string& text)
    {
        // Once the limit is reached, later errors are dropped. The earliest ones stay, which is
        // enough for build: it tests whether the list is empty and reports the first entry.
        if (errors.size() < ASMMDB_LIMITS::kErrors) errors.push_back(where(o) + ": " + msg_input_excerpt(text, 300));
    }
    // Adds an attribute-to-bit mapping to a block type, at the current origin.
    void add_map(std::size_t block, MAP_REC m)
    {
        m.origin = current;
        blocks[block].maps.push_back(std::move(m));
    }
};

// ---------------------------------------------------------------- recording

ASMMDB_BUILDER::ASMMDB_BUILDER(const std::string& family) : m_data(std::make_unique<DATA>())
{
    m_data->family = stl_tolower(family);
    // Each namespace starts with the default widths, so the build can read a rule without asking
    // whether one was given.
    for (auto& r : m_data->rules) r = {ASMMDB_TYPE_NSPACE::kDefaultWordWidth, ASMMDB_TYPE_NSPACE::kDefaultChainWidth};
}

ASMMDB_BUILDER::~ASMMDB_BUILDER() = default;

void ASMMDB_BUILDER::set_origin(const std::string& file, int line) { m_data->current = ORIGIN{file, line}; }

const std::vector<std::string>& ASMMDB_BUILDER::errors() const { return m_data->errors; }

// Sets the widths used to lay out a one-dimensional namespace. The build reads the rules, not the
// recording calls, so a rule also affects bits recorded before it, and the last rule for a
// namespace wins. A refused rule leaves the earlier widths in place.
void ASMMDB_BUILDER::nspace_rule(std::uint32_t nspace, std::uint32_t word_width, std::uint32_t chain_width)
{
    if (IASMMDB::nspace_dimension(nspace) != 1) {
        m_data->error(m_data->current, "namespace rule for " + std::string(asmmdb_nspace_name(nspace)) +
                                           ", which is not one-dimensional");
        return;
    }
    m_data->rules[nspace] = {word_width, chain_width};
}

// Finds or creates: a known name returns a handle to the existing record, so a block type can be
// described in several steps. An empty name is an error, but a record is still made so that the
// returned handle has something to refer to.
ASMMDB_BUILDER::BLOCK_TYPE ASMMDB_BUILDER::block_type(const std::string& name)
{
    auto it = m_data->block_index.find(name);
    if (it != m_data->block_index.end()) return BLOCK_TYPE(*this, it->second);
    BLOCK_REC r;
    r.name = name;
    r.origin = m_data->current;
    if (name.empty()) m_data->error(r.origin, "block type without a name");
    m_data->blocks.push_back(std::move(r));
    // Taken after the push, so the new record's position is size - 1.
    m_data->block_index[name] = m_data->blocks.size() - 1;
    return BLOCK_TYPE(*this, m_data->blocks.size() - 1);
}

ASMMDB_BUILDER::SECTOR_TYPE ASMMDB_BUILDER::sector_type(const std::string& name, std::int32_t kind)
{
    auto it = m_data->sector_index.find(name);
    if (it != m_data->sector_index.end()) {
        // The first kind stays. The caller still gets the existing record, and the recorded error
        // makes the build fail.
        if (m_data->sectors[it->second].kind != kind)
            m_data->error(m_data->current, "sector type " + name + " given again with another kind");
        return SECTOR_TYPE(*this, it->second);
    }
    SECTOR_REC r;
    r.name = name;
    r.kind = kind;
    r.origin = m_data->current;
    if (name.empty()) m_data->error(r.origin, "sector type without a name");
    // The record is kept in spite of a bad kind so that the handle works and the description can
    // go on. The error already rules out a successful build.
    if (kind < 0 || kind >= IASMMDB::MAX_TYPE) m_data->error(r.origin, "sector type " + name + ": bad sector kind " + std::to_string(kind));
    m_data->sectors.push_back(std::move(r));
    m_data->sector_index[name] = m_data->sectors.size() - 1;
    return SECTOR_TYPE(*this, m_data->sectors.size() - 1);
}

// Finds or creates by name alone. The two icd strings count only on the call that creates the
// device; a later call with the same name returns the first record unchanged.
ASMMDB_BUILDER::DEVICE ASMMDB_BUILDER::device(const std::string& name, const std::string& icd_device,
                                              const std::string& icd_version)
{
    auto it = m_data->device_index.find(name);
    if (it != m_data->device_index.end()) return DEVICE(*this, it->second);
    DEVICE_REC r;
    r.name = name;
    r.icd_device = icd_device;
    r.icd_version = icd_version;
    r.origin = m_data->current;
    if (name.empty()) m_data->error(r.origin, "device without a name");
    m_data->devices.push_back(std::move(r));
    m_data->device_index[name] = m_data->devices.size() - 1;
    return DEVICE(*this, m_data->devices.size() - 1);
}

// Like the other recording calls of the handles, it only appends and returns the handle for
// chaining. Repeated names, empty value lists and similar mistakes are found in the build, which
// then reports them at the origin stored here.
ASMMDB_BUILDER::BLOCK_TYPE& ASMMDB_BUILDER::BLOCK_TYPE::enum_attribute(const std::string& name,
                                                                     const std::vector<std::string>& values)
{
    ATTR_REC a;
    a.name = name;
    a.is_enum = true;
    a.values = values;
    a.origin = m_owner->m_data->current;
    m_owner->m_data->blocks[m_index].attributes.push_back(std::move(a));
    return *this;
}

ASMMDB_BUILDER::BLOCK_TYPE& ASMMDB_BUILDER::BLOCK_TYPE::bitvec_attribute(const std::string& name, std::uint32_t width)
{
    ATTR_REC a;
    a.name = name;
    a.is_enum = false;
    a.width = width;
    a.origin = m_owner->m_data->current;
    m_owner->m_data->blocks[m_index].attributes.push_back(std::move(a));
    return *this;
}

// The order of these calls matters: a bit's position in the block type is also its image index
// unless image_index changes it.
ASMMDB_BUILDER::BLOCK_TYPE& ASMMDB_BUILDER::BLOCK_TYPE::bit(const std::string& name, bool inverted, bool excluded)
{
    m_owner->m_data->blocks[m_index].bits.push_back(BIT_REC{name, inverted, excluded, m_owner->m_data->current});
    return *this;
}

ASMMDB_BUILDER::BLOCK_TYPE& ASMMDB_BUILDER::BLOCK_TYPE::abit(const std::string& name, std::uint32_t nspace,
                                                           std::uint32_t a0, std::uint32_t a1, bool inverted,
                                                           bool excluded)
{
    m_owner->m_data->blocks[m_index].abits.push_back(
        ABIT_REC{name, nspace, a0, a1, inverted, excluded, m_owner->m_data->current});
    return *this;
}

// Records a bit and an addressable bit under one name with the same flags. The pairing by name is
// what the build looks for: once a block type has an addressable bit, all its bits need one of the
// same name.
ASMMDB_BUILDER::BLOCK_TYPE& ASMMDB_BUILDER::BLOCK_TYPE::bit_at(const std::string& name, std::uint32_t nspace,
                                                             std::uint32_t a0, std::uint32_t a1, bool inverted,
                                                             bool excluded)
{
    bit(name, inverted, excluded);
    return abit(name, nspace, a0, a1, inverted, excluded);
}

// Attribute and bits are named, not looked up, so the mapping may come before them. There must be
// one pattern for each enumeration value and one entry for each bit in a pattern: 3 values over 2
// bits take 3 patterns of 2 entries.
ASMMDB_BUILDER::BLOCK_TYPE& ASMMDB_BUILDER::BLOCK_TYPE::map_enum(const std::string& attribute,
                                                               const std::vector<std::string>& bits,
                                                               const std::vector<std::vector<std::uint32_t>>& values)
{
    MAP_REC m;
    m.attribute = attribute;
    m.is_enum = true;
    m.bits = bits;
    m.values = values;
    m_owner->m_data->add_map(m_index, std::move(m));
    return *this;
}

ASMMDB_BUILDER::BLOCK_TYPE& ASMMDB_BUILDER::BLOCK_TYPE::map_bitvec(const std::string& attribute,
                                                                 const std::vector<std::string>& bits,
                                                                 const std::vector<std::int32_t>& positions)
{
    MAP_REC m;
    m.attribute = attribute;
    m.is_enum = false;
    m.bits = bits;
    m.positions = positions;
    m_owner->m_data->add_map(m_index, std::move(m));
    return *this;
}

// If a bit is given several indices, the last one wins, because the build applies the records in
// order.
ASMMDB_BUILDER::BLOCK_TYPE& ASMMDB_BUILDER::BLOCK_TYPE::image_index(const std::string& bit, std::int32_t index)
{
    m_owner->m_data->blocks[m_index].images.push_back(IMAGE_REC{bit, index, m_owner->m_data->current});
    return *this;
}

// The pair is kept without an origin and is not checked in this file. The build copies the pairs
// to the block and registers them once the whole database is free of errors.
ASMMDB_BUILDER::BLOCK_TYPE& ASMMDB_BUILDER::BLOCK_TYPE::rename(const std::string& bitmodel_name,
                                                             const std::string& flat_name)
{
    m_owner->m_data->blocks[m_index].renames.emplace_back(bitmodel_name, flat_name);
    return *this;
}

// Shares one list with unlisted; the second field tells the two kinds of option apart, and the
// field that does not apply gets a neutral value.
ASMMDB_BUILDER::BLOCK_TYPE& ASMMDB_BUILDER::BLOCK_TYPE::mask_bit(const std::string& abit, std::uint32_t bit)
{
    m_owner->m_data->blocks[m_index].abit_options.push_back(
        ABIT_OPTION_REC{abit, true, bit, false, m_owner->m_data->current});
    return *this;
}

ASMMDB_BUILDER::BLOCK_TYPE& ASMMDB_BUILDER::BLOCK_TYPE::unlisted(const std::string& abit, bool on)
{
    m_owner->m_data->blocks[m_index].abit_options.push_back(
        ABIT_OPTION_REC{abit, false, 0, on, m_owner->m_data->current});
    return *this;
}

ASMMDB_BUILDER::SECTOR_TYPE& ASMMDB_BUILDER::SECTOR_TYPE::nspace_1d(std::uint32_t nspace, std::uint32_t width)
{
    m_owner->m_data->sectors[m_index].nspaces.push_back(NS_REC{nspace, 1, width, 0, 0, m_owner->m_data->current});
    return *this;
}

ASMMDB_BUILDER::SECTOR_TYPE& ASMMDB_BUILDER::SECTOR_TYPE::nspace_2d(std::uint32_t nspace, std::uint32_t data_width,
                                                                  std::uint32_t add_width)
{
    m_owner->m_data->sectors[m_index].nspaces.push_back(
        NS_REC{nspace, 2, 0, data_width, add_width, m_owner->m_data->current});
    return *this;
}

// When on, the blocks of an instance keep their own uids instead of getting the sector's uid as a
// prefix.
ASMMDB_BUILDER::SECTOR_TYPE& ASMMDB_BUILDER::SECTOR_TYPE::global_uids(bool on)
{
    m_owner->m_data->sectors[m_index].global_uids = on;
    return *this;
}

// The block type is named and may be described later. Several blocks may carry the same uid; the
// index built later keeps a list for each uid. The handle holds two positions, the sector type's
// and the block's within it.
ASMMDB_BUILDER::PBLOCK ASMMDB_BUILDER::SECTOR_TYPE::pblock(const std::string& uid, const std::string& block_type)
{
    PBLOCK_REC p;
    p.uid = uid;
    p.block_type = block_type;
    p.origin = m_owner->m_data->current;
    auto& v = m_owner->m_data->sectors[m_index].pblocks;
    v.push_back(std::move(p));
    return PBLOCK(*m_owner, m_index, v.size() - 1);
}

// Covers the bits [offset, offset + length) of the sector type's namespace. Whether they fit is
// checked in the build, when the namespace's width is known.
ASMMDB_BUILDER::PBLOCK& ASMMDB_BUILDER::PBLOCK::area_1d(std::uint32_t nspace, std::uint32_t offset, std::uint32_t length)
{
    AREA_REC a;
    a.nspace = nspace;
    a.size = 1;
    a.area.size = 1;
    a.area.offset = offset;
    a.area.length = length;
    a.origin = m_owner->m_data->current;
    m_owner->m_data->sectors[m_sector].pblocks[m_index].areas.push_back(a);
    return *this;
}

// Covers a rectangle of addresses by data bits. Both sides are given as a first element and a
// count, so the ends are exclusive.
ASMMDB_BUILDER::PBLOCK& ASMMDB_BUILDER::PBLOCK::area_2d(std::uint32_t nspace, std::uint32_t first_address,
                                                      std::uint32_t num_addresses, std::uint32_t first_data,
                                                      std::uint32_t num_data)
{
    AREA_REC a;
    a.nspace = nspace;
    a.size = 2;
    a.area.size = 2;
    a.area.first_address = first_address;
    a.area.num_addresses = num_addresses;
    a.area.first_data = first_data;
    a.area.num_data = num_data;
    a.origin = m_owner->m_data->current;
    m_owner->m_data->sectors[m_sector].pblocks[m_index].areas.push_back(a);
    return *this;
}

ASMMDB_BUILDER::PBLOCK& ASMMDB_BUILDER::PBLOCK::excluded(bool on)
{
    m_owner->m_data->sectors[m_sector].pblocks[m_index].excluded = on;
    return *this;
}

ASMMDB_BUILDER::PBLOCK& ASMMDB_BUILDER::PBLOCK::used_mask(std::uint32_t mask)
{
    m_owner->m_data->sectors[m_sector].pblocks[m_index].used_mask = mask;
    return *this;
}

ASMMDB_BUILDER::DEVICE& ASMMDB_BUILDER::DEVICE::sector(std::int32_t kind, std::uint32_t x0, std::uint32_t x1,
                                                     const std::string& sector_type, const std::string& druvel,
                                                     const std::string& uid)
{
    m_owner->m_data->devices[m_index].instances.push_back(
        INST_REC{kind, x0, x1, sector_type, druvel, uid, m_owner->m_data->current});
    return *this;
}

// Grids of one kind are applied in order in the build and each is compared with the size reached
// so far, so a repeated grid can keep or enlarge it.
ASMMDB_BUILDER::DEVICE& ASMMDB_BUILDER::DEVICE::grid(std::int32_t kind, std::uint32_t rows, std::uint32_t columns)
{
    m_owner->m_data->devices[m_index].grids.push_back(GRID_REC{kind, rows, columns, m_owner->m_data->current});
    return *this;
}

// ---------------------------------------------------------------- building

namespace {

// The state of one build: the recorded input with its error list, and the factory being filled.
// The counters run on across all sector types and devices, since the limits hold for the database
// as a whole and not for one object.
struct BUILD {
    ASMMDB_BUILDER::DATA& d;
    TV_FACTORY& f;
    // What the database has used so far of ASMMDB_LIMITS.
    std::uint64_t positions = 0;
    std::uint64_t block_instances = 0;
    std::uint64_t instance_name_bytes = 0;
    std::uint64_t grid_cells = 0;
    std::string uid_buffer;  // the instance uid being made

    // The one place where a one-dimensional descriptor is made, so blocks and sector types use the
    // same word and chain widths and their layouts agree.
    ASMMDB_TYPE_NSPACE make_1d(std::uint32_t ns, std::uint32_t width) const
    {
        return ASMMDB_TYPE_NSPACE::make_1d(ns, width, d.rules[ns].first, d.rules[ns].second);
    }

    // Must come before the namespace number is used as an index: the rules and the per-namespace
    // tables have kNspaces entries that can be reached with a memory namespace.
    bool check_nspace(std::uint32_t ns, const ORIGIN& o, const std::string& what)
    {
        if (ns >= kNspaces) {
            d.error(o, what + ": namespace " + std::to_string(ns) + " is not a memory namespace");
            return false;
        }
        return true;
    }

    void block(const BLOCK_REC& r);
    void sector(const SECTOR_REC& r);
    void device(const DEVICE_REC& r);
};

// Builds one block type in steps that depend on each other: attributes, bits, addressable bits,
// then the mappings that tie them together. A mistake is recorded and the offending item left out,
// while the rest is still built. The block type therefore exists for the sector types that name
// it, and one build can report many independent errors.
void BUILD::block(const BLOCK_REC& r)
{
    // On the heap from the start, because the mapping table keeps a pointer to the block's own bit
    // list. Handing the owning pointer to the factory at the end does not move the block.
    auto owned = std::make_unique<TV_BLOCK>();
    TV_BLOCK& b = *owned;
    const std::string bt = "block type " + r.name;
    b.m_name = f.m_symbols.add(r.name);
    b.m_attributes.m_type = b.m_bits.m_type = b.m_abits.m_type = b.m_name;
    b.m_renames = r.renames;

    // Attributes and their value types.
    b.m_attributes.m_items.reserve(r.attributes.size());
    for (const ATTR_REC& a : r.attributes) {
        ASMMDB_SYMBOL s = f.m_symbols.add(a.name);
        // Tested before anything is appended, so a repeated name takes no position and the index
        // stays in step with the list.
        if (b.m_attributes.m_index.count(s.get_id())) {
            d.error(a.origin, bt + ": attribute " + a.name + " given twice");
            continue;
        }
        TV_ATTRIBUTE& t = b.m_attributes.m_items.emplace_back();
        t.m_name = s;
        t.m_value = std::make_unique<TV_VALUE>();
        if (a.is_enum) {
            t.m_value->m_kind = ASMMDB_ITYPE_VALUE::ENUMERATION;
            if (a.values.empty()) d.error(a.origin, bt + ": enumeration attribute " + a.name + " without values");
            for (const std::string& v : a.values) {
                ASMMDB_SYMBOL vs = f.m_symbols.add(v);
                if (t.m_value->m_index.count(vs.get_id())) {
                    d.error(a.origin, bt + ": attribute " + a.name + ": value " + v + " given twice");
                    continue;
                }
                // Read before the push, so the value's number is its position: the first value
                // gets 0, the second 1. Enumeration patterns are matched to values by this number.
                t.m_value->m_index[vs.get_id()] = static_cast<std::int32_t>(t.m_value->m_values.size());
                t.m_value->m_values.push_back(vs);
            }
        } else {
            t.m_value->m_kind = ASMMDB_ITYPE_VALUE::BIT_VECTOR;
            t.m_value->m_width = a.width;
            if (a.width == 0) d.error(a.origin, bt + ": bit-vector attribute " + a.name + " of width 0");
        }
        b.m_attributes.m_index[s.get_id()] = static_cast<std::int32_t>(b.m_attributes.m_items.size() - 1);
    }

    // Bits.
    for (const BIT_REC& x : r.bits) {
        ASMMDB_SYMBOL s = f.m_symbols.add(x.name);
        if (b.m_bits.m_index.count(s.get_id())) {
            d.error(x.origin, bt + ": bit " + x.name + " given twice");
            continue;
        }
        b.m_bits.m_index[s.get_id()] = static_cast<std::int32_t>(b.m_bits.m_items.size());
        b.m_bits.m_items.push_back(TV_BIT{});
        TV_BIT& t = b.m_bits.m_items.back();
        t.m_name = s;
        t.m_inverted = x.inverted;
        t.m_excluded = x.excluded;
        // By default the image index is the bit's own position, so the third bit gets 2.
        t.m_image_index = static_cast<std::int32_t>(b.m_bits.m_items.size() - 1);
    }
    // Image indices given explicitly; then no index may serve two bits.
    for (const IMAGE_REC& x : r.images) {
        const std::int32_t i = b.m_bits.get_index(f.m_symbols.get_symbol(x.bit.c_str()));
        // With 4 bits the accepted indices are -1 to 3. The -1 is legal and takes the bit out of
        // the clash test below.
        if (i < 0) {
            d.error(x.origin, bt + ": image index of " + x.bit + ", which is not a bit");
        } else if (x.index < -1 || x.index >= static_cast<std::int64_t>(b.m_bits.m_items.size())) {
            d.error(x.origin, bt + ": bit " + x.bit + " has image index " + std::to_string(x.index) +
                                  ", outside -1 .. " + std::to_string(b.m_bits.m_items.size() - 1));
        } else {
            b.m_bits.m_items[static_cast<std::size_t>(i)].m_image_index = x.index;
        }
    }
    // Default indices are the positions and cannot clash, so the test is needed only after an
    // explicit one. With bits A, B, C at 0, 1, 2, giving A the index 2 makes it clash with C,
    // although C was not mentioned.
    if (!r.images.empty()) {
        std::map<std::int32_t, std::size_t> owner;
        for (std::size_t i = 0; i < b.m_bits.m_items.size(); ++i) {
            const std::int32_t k = b.m_bits.m_items[i].m_image_index;
            if (k < 0) continue;
            // The map holds the first bit seen for an index. When emplace adds nothing, the entry
            // it returns is the other party of the clash.
            auto [it, fresh] = owner.emplace(k, i);
            if (fresh) continue;
            // Name the explicit record that made the clash, when there is one.
            ORIGIN where = r.origin;
            for (const IMAGE_REC& x : r.images)
                if (x.index == k) where = x.origin;
            d.error(where, bt + ": bits " + symbol_name(b.m_bits.m_items[it->second].m_name) + " and " +
                               symbol_name(b.m_bits.m_items[i].m_name) + " share image index " + std::to_string(k));
        }
    }

    // Addressable bits, their block-local descriptors and positions.
    std::array<std::uint32_t, kNspaces> width{}, data_width{}, add_width{};
    // The extents above grow to the smallest array that holds the block's bits in a namespace;
    // this flag says whether the namespace gets a descriptor at all.
    std::array<bool, kNspaces> used{};
    for (const ABIT_REC& x : r.abits) {
        if (!check_nspace(x.nspace, x.origin, bt + ": addressable bit " + x.name)) continue;
        ASMMDB_SYMBOL s = f.m_symbols.add(x.name);
        if (b.m_abits.m_index.count(s.get_id())) {
            d.error(x.origin, bt + ": addressable bit " + x.name + " given twice");
            continue;
        }
        std::uint32_t dim = static_cast<std::uint32_t>(IASMMDB::nspace_dimension(x.nspace));
        // The block's own bit array of the namespace must stay addressable.
        std::uint64_t local =
            dim == 1 ? ASMMDB_TYPE_NSPACE::flat_1d_wide(x.nspace, x.a0, x.a1, d.rules[x.nspace].first,
                                                        d.rules[x.nspace].second)
                     : 0;
        // In two dimensions the test uses the extents as they would be with this bit. With 8 data
        // bits by 4 addresses so far, a bit at data 9, address 2 gives 10 x 4 = 40. A refused bit
        // leaves the extents as they were.
        if (dim == 1 ? local >= kMaxBits
                     : std::max<std::uint64_t>(data_width[x.nspace], std::uint64_t(x.a0) + 1) *
                               std::max<std::uint64_t>(add_width[x.nspace], std::uint64_t(x.a1) + 1) > kMaxBits) {
            d.error(x.origin, bt + ": addressable bit " + x.name + " (" + std::to_string(x.a0) + ", " +
                                  std::to_string(x.a1) + ") makes the block's " + asmmdb_nspace_name(x.nspace) +
                                  " array too large");
            continue;
        }
        b.m_abits.m_index[s.get_id()] = static_cast<std::int32_t>(b.m_abits.m_items.size());
        TV_ABIT& t = b.m_abits.m_items.emplace_back();
        t.m_name = s;
        t.m_inverted = x.inverted;
        t.m_excluded = x.excluded;
        t.m_nspace = x.nspace;
        // Default number in the 32-bit used mask: the position, wrapped. The bit at position 33
        // gets number 1, so in large blocks several bits share a number.
        t.m_mask_bit = static_cast<std::uint32_t>((b.m_abits.m_items.size() - 1) % 32);
        t.m_address = ASMMDB_TYPE_ADDRESS(dim, x.a0, x.a1);
        used[x.nspace] = true;
        // Only the one-dimensional position is final here. In two dimensions it depends on the
        // number of addresses, which later bits can still raise, so it is computed in a second
        // pass.
        if (dim == 1) {
            t.m_local = static_cast<std::uint32_t>(local);
            width[x.nspace] = std::max(width[x.nspace], t.m_local + 1);
        } else {
            data_width[x.nspace] = std::max(data_width[x.nspace], x.a0 + 1);
            add_width[x.nspace] = std::max(add_width[x.nspace], x.a1 + 1);
        }
    }
    // The table has one entry more than there are namespaces. Filling all of them with absent
    // descriptors first means that a lookup of an unused namespace finds a defined answer.
    for (std::uint32_t ns = 0; ns <= kNspaces; ++ns) b.m_abits.m_descriptors[ns] = ASMMDB_TYPE_NSPACE::absent(ns);
    // Going through the namespaces by number also leaves the block's namespace list in ascending
    // order.
    for (std::uint32_t ns = 0; ns < kNspaces; ++ns) {
        if (!used[ns]) continue;
        b.m_abits.m_nspaces.push_back(ns);
        b.m_abits.m_descriptors[ns] = IASMMDB::nspace_dimension(ns) == 1
                                          ? make_1d(ns, width[ns])
                                          : ASMMDB_TYPE_NSPACE::make_2d(ns, data_width[ns], add_width[ns]);
    }
    {
        std::map<std::tuple<std::uint32_t, std::uint32_t>, std::string> seen;
        for (std::size_t u = 0; u < b.m_abits.m_items.size(); ++u) {
            TV_ABIT& t = b.m_abits.m_items[u];
            // Addresses run fastest. With 4 addresses, the bit at data 2, address 3 lies at 3 + 2
            // * 4 = 11. The width used is the block's own, so this position is not valid inside a
            // sector's wider array.
            if (t.m_address.get_size() == 2) t.m_local = t.m_address.get_a1() + t.m_address.get_a0() * add_width[t.m_nspace];
            auto [it, fresh] = seen.emplace(std::make_tuple(t.m_nspace, t.m_local), symbol_name(t.m_name));
            if (!fresh)
                d.error(r.abits[u].origin, bt + ": addressable bits " + it->second + " and " + symbol_name(t.m_name) +
                                               " share one address in " + asmmdb_nspace_name(t.m_nspace));
            // Each entry carries the position of its addressable bit, so the address list can be
            // used without a search by name.
            b.m_addresses.push_back(ASMMDB_ABIT_ADDRESS{static_cast<std::int32_t>(t.m_nspace),
                                                        static_cast<std::int32_t>(t.m_address.get_a0()),
                                                        static_cast<std::int32_t>(t.m_address.get_a1()),
                                                        static_cast<std::int32_t>(u)});
        }
    }

    // Used-mask bit numbers and listing flags given explicitly.
    for (const ABIT_OPTION_REC& x : r.abit_options) {
        // Applied after all addressable bits exist, so the order of the recording calls does not
        // matter. If an option is given twice for one bit, the later one wins.
        const std::int32_t u = b.m_abits.get_index(f.m_symbols.get_symbol(x.abit.c_str()));
        if (u < 0) {
            d.error(x.origin, bt + ": " + (x.is_mask_bit ? "mask bit" : "listing flag") + " of " + x.abit +
                                  ", which is not an addressable bit");
        } else if (!x.is_mask_bit) {
            b.m_abits.m_items[static_cast<std::size_t>(u)].m_unlisted = x.unlisted;
        } else if (x.mask_bit >= 32) {
            d.error(x.origin, bt + ": addressable bit " + x.abit + " has bit number " + std::to_string(x.mask_bit) +
                                  " in the used mask, outside 0 .. 31");
        } else {
            b.m_abits.m_items[static_cast<std::size_t>(u)].m_mask_bit = x.mask_bit;
        }
    }

    // The assembler stores a block's bits through the addressable bits of the
    // same names: a block type with addressable bits needs one for every bit.
    if (!b.m_abits.m_items.empty())
        for (std::size_t i = 0; i < b.m_bits.m_items.size(); ++i)
            if (b.m_abits.get_index(b.m_bits.m_items[i].m_name) < 0)
                d.error(r.bits[i].origin, bt + ": bit " + symbol_name(b.m_bits.m_items[i].m_name) +
                                              " has no addressable bit");

    // The attribute-to-bit table: one mapping per attribute, in order.
    b.m_a2b.m_bits = &b.m_bits;
    // One mapping for each attribute at the same position, also for attributes that no record
    // maps. The ties made below rely on this: a mapping's position is taken as the attribute's
    // number.
    b.m_a2b.m_items.resize(b.m_attributes.m_items.size());
    for (std::size_t i = 0; i < b.m_attributes.m_items.size(); ++i) {
        TV_A2B_ATTRIBUTE& m = b.m_a2b.m_items[i];
        const TV_ATTRIBUTE& a = b.m_attributes.m_items[i];
        m.m_name = a.m_name;
        m.m_value = a.m_value.get();
        m.m_kind = a.m_value->m_kind == ASMMDB_ITYPE_VALUE::ENUMERATION ? TV_A2B_ATTRIBUTE::ENUMERATION
                                                                         : TV_A2B_ATTRIBUTE::BIT_VECTOR;
        // One empty pattern for each enumeration value. The number of patterns is what a mapping
        // record is checked against, and an empty pattern marks a value without a mapping.
        if (m.m_kind == TV_A2B_ATTRIBUTE::ENUMERATION) m.m_values.assign(a.m_value->m_values.size(), {});
        b.m_a2b.m_index[a.m_name.get_id()] = static_cast<std::int32_t>(i);
    }
    // Attribute positions that already had a record. An attribute is entered before its record is
    // checked in detail, so a second record cannot replace a first one that turned out wrong.
    std::set<std::int32_t> mapped;
    for (const MAP_REC& x : r.maps) {
        const std::string what = bt + ": mapping of " + x.attribute;
        // A lookup that does not add the name to the symbol table. A null symbol means that
        // nothing in the database has that name, so the attribute cannot exist either.
        ASMMDB_SYMBOL s = f.m_symbols.get_symbol(x.attribute.c_str());
        std::int32_t i = s.is_null() ? -1 : b.m_attributes.get_index(s);
        if (i < 0) {
            d.error(x.origin, what + ": no such attribute");
            continue;
        }
        if (!mapped.insert(i).second) {
            d.error(x.origin, what + ": attribute mapped twice");
            continue;
        }
        TV_A2B_ATTRIBUTE& m = b.m_a2b.m_items[i];
        if (x.is_enum != (m.m_kind == TV_A2B_ATTRIBUTE::ENUMERATION)) {
            d.error(x.origin, what + (x.is_enum ? ": enumeration mapping of a bit-vector attribute"
                                                : ": bit-vector mapping of an enumeration attribute"));
            continue;
        }
        // Collects the result of all checks on the record, so that several mistakes can be
        // reported before the mapping is dropped.
        bool ok = true;
        for (const std::string& bn : x.bits) {
            ASMMDB_SYMBOL bs = f.m_symbols.get_symbol(bn.c_str());
            std::int32_t j = bs.is_null() ? -1 : b.m_bits.get_index(bs);
            if (j < 0) {
                d.error(x.origin, what + ": no such bit " + bn);
                ok = false;
            }
            // A missing bit is pushed as -1 to let the loop go on and name the other missing ones.
            // The clean-up at the end of the record removes such entries before the list is used
            // as an index.
            m.m_bits.push_back(j);
        }
        if (x.is_enum) {
            if (x.values.size() != m.m_values.size()) {
                d.error(x.origin, what + ": " + std::to_string(x.values.size()) + " value patterns for " +
                                      std::to_string(m.m_values.size()) + " enumeration values");
                ok = false;
            }
            // The loop ends at the first faulty pattern, and does not start if the number of
            // patterns or a bit name was already wrong. This keeps one mistake from filling the
            // error list.
            for (std::size_t v = 0; ok && v < x.values.size(); ++v) {
                if (x.values[v].size() != x.bits.size()) {
                    d.error(x.origin, what + ": pattern " + std::to_string(v) + " has " +
                                          std::to_string(x.values[v].size()) + " entries for " +
                                          std::to_string(x.bits.size()) + " bits");
                    ok = false;
                }
                for (std::uint32_t e : x.values[v])
                    if (e > IASMMDB::BIT_1) {
                        d.error(x.origin, what + ": bit value " + std::to_string(e) + " outside 0..4");
                        ok = false;
                    }
            }
            if (ok) m.m_values = x.values;
        } else {
            if (x.positions.size() != x.bits.size()) {
                d.error(x.origin, what + ": " + std::to_string(x.positions.size()) + " positions for " +
                                      std::to_string(x.bits.size()) + " bits");
                ok = false;
            }
            // The sign is tested before the conversion to unsigned. For a width of 8 the positions
            // 0 to 7 pass.
            for (std::int32_t p : x.positions)
                if (p < 0 || static_cast<std::uint32_t>(p) >= m.m_value->m_width) {
                    d.error(x.origin, what + ": vector position " + std::to_string(p) + " outside width " +
                                          std::to_string(m.m_value->m_width));
                    ok = false;
                }
            if (ok) m.m_positions = x.positions;
        }
        // Puts the mapping back to its unmapped state. This is required, not just tidy: the next
        // pass indexes controls with the bit numbers, and a -1 left here would reach outside it.
        // The patterns are emptied one by one so that there is still one for each enumeration
        // value.
        if (!ok) {
            m.m_bits.clear();
            m.m_positions.clear();
            for (auto& v : m.m_values) v.clear();
        }
    }
    // Bit-to-attribute ties and each addressable bit's controlling attributes.
    std::vector<std::vector<ASMMDB_SYMBOL>> controls(b.m_bits.m_items.size());
    // The element j of controls gathers the attributes that drive bit j. The mappings are walked
    // in attribute order, so the ties and the name lists come out in that order too.
    for (std::size_t i = 0; i < b.m_a2b.m_items.size(); ++i) {
        const TV_A2B_ATTRIBUTE& m = b.m_a2b.m_items[i];
        for (std::size_t k = 0; k < m.m_bits.size(); ++k) {
            b.m_bit_attributes.push_back(ASMMDB_BIT_ATTRIBUTE{
                m.m_bits[k], static_cast<std::int32_t>(i),
                m.m_kind == TV_A2B_ATTRIBUTE::BIT_VECTOR ? m.m_positions[k] : -1});
            auto& c = controls[m.m_bits[k]];
            // An attribute may list the same bit more than once, for example at two vector
            // positions. Each such use gets its own tie, but the name appears once among the
            // controlling attributes.
            if (std::find(c.begin(), c.end(), m.m_name) == c.end()) c.push_back(m.m_name);
        }
    }
    // The link from an addressable bit to the attributes goes through the bit of the same name. An
    // addressable bit without such a bit has no controlling attributes.
    for (TV_ABIT& t : b.m_abits.m_items) {
        std::int32_t j = b.m_bits.get_index(t.m_name);
        if (j >= 0) t.m_attributes = controls[j];
    }

    b.m_a2b.m_index.reserve(b.m_a2b.m_items.size());
    if (f.m_blocks.m_index.count(b.m_name.get_id())) {
        d.error(r.origin, bt + " given twice");
        return;
    }
    // This number is the type index that physical blocks store, so it must be the position the
    // block takes with the push below.
    f.m_blocks.m_index[b.m_name.get_id()] = static_cast<std::int32_t>(f.m_blocks.m_items.size());
    f.m_blocks.m_items.push_back(std::move(owned));
}

// Builds one sector type: first its namespaces, then its physical blocks with their areas and bit
// positions, then a check that no areas overlap. Block types must be finished before, since each
// physical block is resolved against them. A faulty physical block is left out and the others go
// on.
void BUILD::sector(const SECTOR_REC& r)
{
    auto owned = std::make_unique<TV_SECTOR>();
    TV_SECTOR& s = *owned;
    const std::string st = "sector type " + r.name;
    s.m_name = f.m_symbols.add(r.name);
    s.m_kind = r.kind;
    s.m_global_uids = r.global_uids;
    s.m_blocks = &f.m_blocks;
    for (std::uint32_t ns = 0; ns <= kNspaces; ++ns) s.m_nspaces[ns] = ASMMDB_TYPE_NSPACE::absent(ns);
    for (const NS_REC& n : r.nspaces) {
        if (!check_nspace(n.nspace, n.origin, st)) continue;
        const std::string what = st + ": namespace " + asmmdb_nspace_name(n.nspace);
        if (s.m_nspaces[n.nspace].is_defined()) {
            d.error(n.origin, what + " given twice");
            continue;
        }
        if (static_cast<int>(n.size) != IASMMDB::nspace_dimension(n.nspace)) {
            d.error(n.origin, what + " is " + std::to_string(IASMMDB::nspace_dimension(n.nspace)) +
                                  "-dimensional, given as " + std::to_string(n.size) + "-dimensional");
            continue;
        }
        // Which widths are tested depends on the dimension; in two dimensions one zero side is
        // enough to refuse the namespace.
        if (n.size == 1 ? n.width == 0 : (n.data_width == 0 || n.add_width == 0)) {
            d.error(n.origin, what + " of width 0");
            continue;
        }
        // The product is taken in 64 bits: 65536 x 65536 no longer fits in 32 and would pass the
        // limit as 0.
        const std::uint64_t bits = n.size == 1 ? n.width : std::uint64_t(n.data_width) * n.add_width;
        if (bits > kMaxBits) {
            d.error(n.origin, what + " of " + std::to_string(bits) + " bits is larger than " + std::to_string(kMaxBits));
            continue;
        }
        s.m_nspaces[n.nspace] =
            n.size == 1 ? make_1d(n.nspace, n.width) : ASMMDB_TYPE_NSPACE::make_2d(n.nspace, n.data_width, n.add_width);
        // The table has an entry for each namespace, absent ones included; the map gets only those
        // that the sector type defines.
        s.m_nspace_map[n.nspace] = s.m_nspaces[n.nspace];
    }

    auto& index = s.m_index;
    // The index and the block list point at each other. Both are members of the sector type, which
    // stays at its heap address when the factory takes it over.
    index.owner = &s.m_pblocks;
    s.m_pblocks.m_index = &index;
    for (std::uint32_t ns = 0; ns < kNspaces; ++ns) index.nspaces[ns] = s.m_nspaces[ns];

    // Parallel to the accepted blocks, not to the records. After a block is left out the two
    // numberings differ, and the overlap report needs the origin for an accepted block's number.
    std::vector<ORIGIN> porigin;
    for (const PBLOCK_REC& p : r.pblocks) {
        const std::string what = st + ": physical block " + p.uid;
        ASMMDB_SYMBOL bsym = f.m_symbols.get_symbol(p.block_type.c_str());
        std::int32_t bi = bsym.is_null() ? -1 : f.m_blocks.get_index(bsym);
        if (bi < 0) {
            d.error(p.origin, what + ": no such block type " + p.block_type);
            continue;
        }
        const TV_BLOCK& block = *f.m_blocks.m_items[bi];
        ASMMDB_TYPE_PBLOCK pb;
        pb.m_uid = f.m_symbols.add(p.uid);
        pb.m_type = block.m_name;
        pb.m_type_index = bi;
        pb.m_excluded = p.excluded;
        pb.m_used_mask = p.used_mask;
        // One slot for each namespace, so areas and layouts can be reached by namespace number. An
        // area of size 0 means that the block has nothing there.
        pb.m_areas.assign(kNspaces, ASMMDB_TYPE_AREA{});
        pb.m_layouts.assign(kNspaces, ASMMDB_TYPE_LAYOUT{});
        // A bad area does not end the loop, so the other areas are checked too. The block is
        // dropped afterwards.
        bool ok = true;
        for (const AREA_REC& a : p.areas) {
            if (!check_nspace(a.nspace, a.origin, what)) {
                ok = false;
                continue;
            }
            const std::string wa = what + ": area in " + asmmdb_nspace_name(a.nspace);
            const ASMMDB_TYPE_NSPACE& dsc = s.m_nspaces[a.nspace];
            if (!dsc.is_defined()) {
                d.error(a.origin, wa + ": the sector type lacks the namespace");
                ok = false;
                continue;
            }
            if (dsc.get_size() != a.size) {
                d.error(a.origin, wa + ": dimension " + std::to_string(a.size) + " for a " +
                                      std::to_string(dsc.get_size()) + "-dimensional namespace");
                ok = false;
                continue;
            }
            if (pb.m_areas[a.nspace].size != 0) {
                d.error(a.origin, wa + " given twice");
                ok = false;
                continue;
            }
            const ASMMDB_TYPE_AREA& x = a.area;
            std::uint64_t lo = 0, hi = 0;  // flat range [lo, hi]
            if (a.size == 1) {
                // The end is added in 64 bits, since offset plus length could wrap in 32 bits and
                // look small. An area that ends exactly at the width is accepted.
                if (x.length == 0 || std::uint64_t(x.offset) + x.length > dsc.get_width()) {
                    d.error(a.origin, wa + ": bits [" + std::to_string(x.offset) + ", " +
                                          std::to_string(std::uint64_t(x.offset) + x.length) + ") outside width " +
                                          std::to_string(dsc.get_width()));
                    ok = false;
                    continue;
                }
                lo = x.offset;
                hi = std::uint64_t(x.offset) + x.length - 1;
            } else {
                if (x.num_addresses == 0 || x.num_data == 0 ||
                    std::uint64_t(x.first_address) + x.num_addresses > dsc.get_add_width() ||
                    std::uint64_t(x.first_data) + x.num_data > dsc.get_data_width()) {
                    d.error(a.origin, wa + ": addresses [" + std::to_string(x.first_address) + ", +" +
                                          std::to_string(x.num_addresses) + ") x data [" +
                                          std::to_string(x.first_data) + ", +" + std::to_string(x.num_data) +
                                          ") outside " + std::to_string(dsc.get_add_width()) + " x " +
                                          std::to_string(dsc.get_data_width()));
                    ok = false;
                    continue;
                }
                // Flat positions count addresses first. With 64 addresses in the namespace, an
                // area of 4 addresses from 8 and 3 data bits from 2 runs from 8 + 2 * 64 = 136 to
                // 11 + 4 * 64 = 267. The range also spans the addresses between the rows that are
                // not in the area.
                lo = x.first_address + std::uint64_t(x.first_data) * dsc.get_add_width();
                hi = (x.first_address + x.num_addresses - 1) +
                     std::uint64_t(x.first_data + x.num_data - 1) * dsc.get_add_width();
            }
            pb.m_areas[a.nspace] = x;
            pb.m_nspace_mask |= 1u << a.nspace;
            // First 32-bit word and number of words touched. Bits 96 to 135 give word 3 and a
            // count of 4 - 3 + 1 = 2, although there are only 40 bits: partly covered words at
            // both ends count.
            pb.m_layouts[a.nspace] =
                ASMMDB_TYPE_LAYOUT{static_cast<std::int32_t>(lo / 32), static_cast<std::int32_t>(hi / 32 - lo / 32 + 1)};
        }
        // Nothing has been entered in the list or the index yet, so a faulty block can be skipped
        // without undoing anything.
        if (!ok) continue;
        // Positions of the block type's addressable bits.
        positions += block.m_abits.m_items.size();
        // Checked before the positions are allocated. The sum covers the physical blocks of all
        // sector types so far, and going over it gives up the whole sector type, not just this
        // block.
        if (positions > ASMMDB_LIMITS::kPositions) {
            d.error(p.origin, what + ": the database's physical blocks place more than " +
                                  std::to_string(ASMMDB_LIMITS::kPositions) + " addressable bits");
            return;
        }
        // All positions start as invalid. Bits in a namespace where the block has no area stay
        // that way, and the list remains parallel to the block type's addressable bits.
        pb.m_positions.assign(block.m_abits.m_items.size(), ASMMDB_TYPE_DPOS::invalid());
        for (std::size_t u = 0; u < block.m_abits.m_items.size(); ++u) {
            const TV_ABIT& t = block.m_abits.m_items[u];
            const ASMMDB_TYPE_AREA& x = pb.m_areas[t.m_nspace];
            if (x.size == 0) continue;  // the block has no area there: the assembler skips the bit
            const ASMMDB_TYPE_NSPACE& dsc = s.m_nspaces[t.m_nspace];
            std::uint32_t a0 = t.m_address.get_a0(), a1 = t.m_address.get_a1();
            if (x.size == 1) {
                if (t.m_local >= x.length) {
                    d.error(p.origin, what + ": addressable bit " + symbol_name(t.m_name) + " (" +
                                          std::to_string(a0) + ", " + std::to_string(a1) + ") at bit " +
                                          std::to_string(t.m_local) + " lies outside the area of " +
                                          std::to_string(x.length) + " bits in " + asmmdb_nspace_name(t.m_nspace));
                    ok = false;
                    continue;
                }
                // The block-local position is moved by the area's offset: local bit 5 in an area
                // at 96 becomes bit 101.
                pb.m_positions[u] = ASMMDB_TYPE_DPOS::make(t.m_nspace, x.offset + t.m_local);
            } else {
                if (a0 >= x.num_data || a1 >= x.num_addresses) {
                    d.error(p.origin, what + ": addressable bit " + symbol_name(t.m_name) + " (data " +
                                          std::to_string(a0) + ", address " + std::to_string(a1) +
                                          ") lies outside the area of " + std::to_string(x.num_data) + " data bits x " +
                                          std::to_string(x.num_addresses) + " addresses in " +
                                          asmmdb_nspace_name(t.m_nspace));
                    ok = false;
                    continue;
                }
                // Address and data are moved separately and flattened with the sector's number of
                // addresses. With the area at address 8 and data 2, the bit at data 1, address 3
                // goes to address 11, data 3. The local position cannot be reused, because it was
                // flattened with the block's own, usually smaller, width.
                pb.m_positions[u] =
                    ASMMDB_TYPE_DPOS::make_2d(t.m_nspace, x.first_address + a1, x.first_data + a0, dsc.get_add_width());
            }
        }
        if (!ok) continue;
        // The number the block gets with the push below. The index stores these numbers, so they
        // are handed out only to blocks that passed all checks.
        std::int32_t idx = static_cast<std::int32_t>(s.m_pblocks.m_pblocks.size());
        for (std::uint32_t ns = 0; ns < kNspaces; ++ns)
            if (pb.m_nspace_mask & (1u << ns)) index.by_nspace[ns].push_back(idx);
        index.by_own_uid[pb.m_uid.get_id()].push_back(idx);
        s.m_pblocks.m_pblocks.push_back(std::move(pb));
        porigin.push_back(p.origin);
    }
    // The entries point at the lists in by_own_uid and do not copy them. The devices later add
    // instance uids that point at the same lists, so no list may be removed while the index is in
    // use.
    for (const auto& [uid, list] : index.by_own_uid) index.by_uid.emplace(uid, &list);

    // Areas must not overlap inside the sector type. Each area is a
    // rectangle of rows (2D: data bits; 1D: one row) by columns (addresses
    // or bit offsets); a sweep over the rows keeps the areas that cover the
    // current row in a map by first column, where they are disjoint, so a
    // new area overlaps one of them only if it overlaps a neighbour. Time
    // O(n log n) in the blocks, whatever the namespace's size.
    struct RECT {
        // Half-open ranges in 64 bits, so an end that is first plus count does not wrap.
        std::uint64_t row_begin, row_end, begin, end;
        std::int32_t block;
    };
    for (std::uint32_t ns = 0; ns < kNspaces; ++ns) {
        const auto& list = index.by_nspace[ns];
        if (list.size() < 2) continue;
        std::vector<RECT> rects;
        rects.reserve(list.size());
        for (std::int32_t b : list) {
            const ASMMDB_TYPE_AREA& a = s.m_pblocks.m_pblocks[b].m_areas[ns];
            if (a.size == 1)
                rects.push_back({0, 1, a.offset, std::uint64_t(a.offset) + a.length, b});
            else
                rects.push_back({a.first_data, std::uint64_t(a.first_data) + a.num_data, a.first_address,
                                 std::uint64_t(a.first_address) + a.num_addresses, b});
        }
        // The row order lets the sweep move in one direction only. The column and the block number
        // settle ties, so the errors come out in the same order on each run.
        std::sort(rects.begin(), rects.end(), [](const RECT& x, const RECT& y) {
            return std::tie(x.row_begin, x.begin, x.block) < std::tie(y.row_begin, y.begin, y.block);
        });
        // Both maps hold pointers into rects, which must not be changed or sorted again during the
        // sweep.
        std::map<std::uint64_t, const RECT*> active;  // first column -> area covering the current row
        std::multimap<std::uint64_t, const RECT*> ends;  // row end -> area in `active`
        std::set<std::pair<std::int32_t, std::int32_t>> reported;
        auto report = [&](std::int32_t x, std::int32_t y) {
            // The pair is put in order before the lookup, so it is reported once for a namespace
            // whichever side finds it. The error goes to the origin of the block with the higher
            // number, which was described later.
            std::int32_t i = std::min(x, y), j = std::max(x, y);
            if (reported.emplace(i, j).second)
                d.error(porigin[j], st + ": physical blocks " + symbol_name(s.m_pblocks.m_pblocks[i].m_uid) + " (#" +
                                        std::to_string(i) + ") and " + symbol_name(s.m_pblocks.m_pblocks[j].m_uid) +
                                        " (#" + std::to_string(j) + ") overlap in " + asmmdb_nspace_name(ns));
        };
        for (const RECT& rect : rects) {
            // Takes out the areas that ended at or above the new row. Row ends are exclusive, so
            // an area of rows 0 to 3 has end 4 and does not meet one that begins at row 4. The
            // active areas are disjoint, so the first column identifies each of them.
            while (!ends.empty() && ends.begin()->first <= rect.row_begin) {
                active.erase(ends.begin()->second->begin);
                ends.erase(ends.begin());
            }
            // The first active area that starts after the new one; the one before it starts at or
            // before the same column. With [0, 8) and [16, 24) active, a new [6, 18) finds the
            // area at 16 and overlaps both: 8 > 6 on the left, 16 < 18 on the right.
            auto next = active.upper_bound(rect.begin);
            bool clash = false;
            if (next != active.begin() && std::prev(next)->second->end > rect.begin) {
                report(std::prev(next)->second->block, rect.block);
                clash = true;
            }
            if (next != active.end() && next->first < rect.end) {
                report(next->second->block, rect.block);
                clash = true;
            }
            if (clash) continue;  // the map keeps disjoint areas only
            active.emplace(rect.begin, &rect);
            ends.emplace(rect.row_end, &rect);
        }
    }

    for (const auto& other : f.m_sector_types)
        if (other->m_name == s.m_name) {
            d.error(r.origin, st + " given twice");
            return;
        }
    // The position in this list is the sector type's number in the devices built afterwards.
    f.m_sector_types.push_back(std::move(owned));
}

// Builds one device: limits first, then the sector instances with the uids of their blocks, then
// the grids, and at last the cells that lead from coordinates to instances. It needs all sector
// types finished, and it also writes to them, since instance uids are entered in the index of the
// sector type.
void BUILD::device(const DEVICE_REC& r)
{
    auto owned = std::make_unique<TV_DEVICE>();
    TV_DEVICE& dv = *owned;
    const std::string dt = "device " + r.name;
    dv.m_name = f.m_symbols.add(r.name);
    dv.m_family = f.m_family;
    if (!r.icd_device.empty()) dv.m_icd_device = f.m_symbols.add(r.icd_device);
    if (!r.icd_version.empty()) dv.m_icd_version = f.m_symbols.add(r.icd_version);
    dv.m_symbols = &f.m_symbols;
    dv.m_sectors.m_device = &dv;
    dv.m_layout.m_device = &dv;
    for (const auto& st : f.m_sector_types) {
        // The device lists the sector types in the factory's order, so one number serves both
        // lists. The instance loop relies on this when it takes the same sector type from the
        // factory to change it.
        dv.m_sectors.m_index[st->m_name.get_id()] = static_cast<std::int32_t>(dv.m_sectors.m_items.size());
        dv.m_sectors.m_items.push_back(st.get());
    }
    dv.m_ids_by_type.resize(dv.m_sectors.m_items.size());
    // Entry 0 stands for sectors without a druvel, so the real names are numbered from 1 in order
    // of first use.
    dv.m_druvel_names.push_back(f.m_symbols.add("N/A"));

    // Instances in layout order: kind, x0, x1, then as given.
    std::vector<const INST_REC*> order;
    for (const INST_REC& in : r.instances) order.push_back(&in);
    // Sorts pointers, not records. The sort is stable so that sectors with the same kind and
    // coordinates, which differ by druvel, keep the order of description.
    std::stable_sort(order.begin(), order.end(), [](const INST_REC* a, const INST_REC* b) {
        return std::tie(a->kind, a->x0, a->x1) < std::tie(b->kind, b->x0, b->x1);
    });
    // Room for every instance uid up front (large devices have millions),
    // within the database's bounds: instances and the bytes of their uids
    // (a default sector uid "<KIND>_<x0>_<x1>" counts as 24 bytes).
    std::size_t instances = 0;
    // The total length of a sector type's block uids, computed once and reused for all its
    // instances. The all-ones value marks a sector type not yet measured, as 0 can be a real
    // result.
    std::vector<std::uint64_t> pblock_name_bytes(dv.m_sectors.m_items.size(), ~std::uint64_t(0));
    for (const INST_REC* in : order) {
        ASMMDB_SYMBOL ss = f.m_symbols.get_symbol(in->sector_type.c_str());
        std::int32_t sti = ss.is_null() ? -1 : dv.m_sectors.get_index(ss);
        // An unknown sector type is passed over without an error here; the main loop below reports
        // it.
        if (sti < 0) continue;
        const auto& pblocks = dv.m_sectors.m_items[sti]->m_pblocks.m_pblocks;
        std::uint64_t& names = pblock_name_bytes[sti];
        if (names == ~std::uint64_t(0)) {
            names = 0;
            for (const ASMMDB_TYPE_PBLOCK& pb : pblocks) names += std::strlen(symbol_name(pb.m_uid));
        }
        // One more than the number of blocks, for the sector itself, whose uid is placed too.
        instances += pblocks.size() + 1;
        block_instances += pblocks.size() + 1;
        const std::uint64_t uid_bytes = in->uid.empty() ? 24 + in->druvel.size() : in->uid.size();
        // The sector's uid is repeated in front of each block's, with one byte for the dot. With
        // uid "S1" and blocks "A" and "BC" this gives 3 + 3 * 3 = 12 bytes.
        instance_name_bytes += names + (uid_bytes + 1) * (pblocks.size() + 1);
        // Tested inside the loop and before the reserve below, so an oversized description is
        // refused before memory is set aside for it.
        if (block_instances > ASMMDB_LIMITS::kInstances || instance_name_bytes > ASMMDB_LIMITS::kNameBytes) {
            d.error(in->origin, dt + ": the database's sectors hold more than " +
                                    (block_instances > ASMMDB_LIMITS::kInstances
                                         ? std::to_string(ASMMDB_LIMITS::kInstances) + " block instances"
                                         : std::to_string(ASMMDB_LIMITS::kNameBytes) + " bytes of instance uids"));
            return;
        }
    }
    dv.m_placements.reserve(instances);
    std::array<std::uint32_t, IASMMDB::MAX_TYPE> rows{}, cols{};
    std::set<std::tuple<std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t>> cells;
    for (const INST_REC* in : order) {
        const std::string what = dt + ": sector " + std::string(asmmdb_sector_type_name(in->kind)) + " (" +
                                  std::to_string(in->x0) + ", " + std::to_string(in->x1) + ")";
        // The kind indexes rows and cols further down, so a bad one must be sorted out here.
        if (in->kind < 0 || in->kind >= IASMMDB::MAX_TYPE) {
            d.error(in->origin, dt + ": bad sector kind " + std::to_string(in->kind));
            continue;
        }
        if (in->x0 >= kMaxGridSide || in->x1 >= kMaxGridSide) {
            d.error(in->origin, what + ": coordinates beyond " + std::to_string(kMaxGridSide - 1));
            continue;
        }
        ASMMDB_SYMBOL ss = f.m_symbols.get_symbol(in->sector_type.c_str());
        std::int32_t sti = ss.is_null() ? -1 : dv.m_sectors.get_index(ss);
        if (sti < 0) {
            d.error(in->origin, what + ": no such sector type " + in->sector_type);
            continue;
        }
        const TV_SECTOR& st = *dv.m_sectors.m_items[sti];
        if (st.m_kind != in->kind) {
            d.error(in->origin, what + ": sector type " + in->sector_type + " is of kind " +
                                    asmmdb_sector_type_name(st.m_kind));
            continue;
        }
        // Stays null for an empty name and for "N/A", so the two spellings mean the same sector
        // and count as a repetition of each other.
        ASMMDB_SYMBOL druvel;
        if (!in->druvel.empty() && in->druvel != "N/A") {
            druvel = f.m_symbols.add(in->druvel);
            if (!dv.m_druvel_index.count(druvel.get_id())) {
                dv.m_druvel_index[druvel.get_id()] = static_cast<std::int32_t>(dv.m_druvel_names.size());
                dv.m_druvel_names.push_back(druvel);
            }
        }
        // Several sectors may share kind and coordinates if their druvels differ. The same four
        // values twice are an error.
        if (!cells.emplace(in->kind, in->x0, in->x1, druvel.get_id()).second) {
            d.error(in->origin, what + (druvel.is_null() ? "" : " druvel " + in->druvel) + " given twice");
            continue;
        }
        std::string uid = in->uid;
        // For example, kind name K at (3, 7) gives "K_3_7", and "K_3_7_D" with druvel D. The
        // druvel is part of it because sectors at one place would otherwise get equal uids.
        if (uid.empty()) {
            uid = std::string(asmmdb_sector_type_name(in->kind)) + "_" + std::to_string(in->x0) + "_" +
                  std::to_string(in->x1);
            if (druvel.is_not_null()) uid += "_" + in->druvel;
        }
        TV_SECTOR_INSTANCE inst;
        inst.id = ASMMDB_TYPE_SECTOR_ID(static_cast<std::uint32_t>(in->kind), in->x0, in->x1, druvel.get_id());
        inst.sector_type = sti;
        inst.uid = f.m_symbols.add(uid);
        std::int32_t ii = static_cast<std::int32_t>(dv.m_instances.size());
        // Sector and block uids share this table, so a sector uid can also clash with a block uid
        // placed earlier. The number stored is the one the instance gets when it is pushed at the
        // end of the loop body; no path after this point may leave the instance out.
        if (!dv.m_placements.emplace(inst.uid.get_id(), ii)) {
            d.error(in->origin, what + ": sector uid " + uid + " given twice");
            continue;
        }
        // The same sector type as st, but writable: its uid index has to learn the instance uids.
        TV_SECTOR& mst = *f.m_sector_types[sti];
        mst.m_index.by_uid.reserve(mst.m_index.by_uid.size() + st.m_pblocks.m_pblocks.size());
        inst.block_uids.reserve(st.m_pblocks.m_pblocks.size());
        // Each block's instance uid "<sector uid>.<block uid>", made in one
        // buffer: the sector's part stays, the block's is replaced.
        std::string& name = uid_buffer;
        name.assign(uid).push_back('.');
        const std::size_t prefix = name.size();
        for (std::size_t i = 0; i < st.m_pblocks.m_pblocks.size(); ++i) {
            const ASMMDB_TYPE_PBLOCK& pb = st.m_pblocks.m_pblocks[i];
            const std::string_view pname = symbol_name(pb.m_uid);
            // A block with this uid keeps it unprefixed in every instance and is not placed, so it
            // cannot be found by uid in the device.
            const bool unused = pname == "<DO NOT USE>";
            ASMMDB_SYMBOL iu = pb.m_uid;
            if (!st.m_global_uids && !unused) {
                name.resize(prefix);
                name.append(pname);
                iu = f.m_symbols.add(name);
            }
            inst.block_uids.push_back(iu);
            // An unchanged uid is already in the index from the building of the sector type. For a
            // new one the entry leads to the list of the block's own uid, which must exist because
            // each accepted block was entered there.
            if (iu != pb.m_uid) mst.m_index.by_uid.emplace(iu.get_id(), &mst.m_index.by_own_uid.at(pb.m_uid.get_id()));
            // The result is not looked at: with global uids, several instances of a sector type
            // bring the same block uids, and that is no error.
            if (!unused) dv.m_placements.emplace(iu.get_id(), ii);
        }
        // The grid's rows follow x0 and its columns x1; both must exceed the highest coordinate by
        // one.
        rows[in->kind] = std::max(rows[in->kind], in->x0 + 1);
        cols[in->kind] = std::max(cols[in->kind], in->x1 + 1);
        dv.m_ids_by_type[sti].push_back(inst.id);
        dv.m_instances.push_back(std::move(inst));
    }
    // Handled after the sectors, when the size they need is known. A grid that does not cover them
    // is refused, since the cells would have no place for some instances.
    for (const GRID_REC& g : r.grids) {
        if (g.kind < 0 || g.kind >= IASMMDB::MAX_TYPE) {
            d.error(g.origin, dt + ": bad sector kind " + std::to_string(g.kind));
            continue;
        }
        if (g.rows > kMaxGridSide || g.columns > kMaxGridSide) {
            d.error(g.origin, dt + ": grid of " + asmmdb_sector_type_name(g.kind) + " larger than " +
                                  std::to_string(kMaxGridSide) + " x " + std::to_string(kMaxGridSide));
            continue;
        }
        if (g.rows < rows[g.kind] || g.columns < cols[g.kind]) {
            d.error(g.origin, dt + ": grid of " + asmmdb_sector_type_name(g.kind) + " (" + std::to_string(g.rows) +
                                  " x " + std::to_string(g.columns) + ") smaller than its sectors");
            continue;
        }
        rows[g.kind] = g.rows;
        cols[g.kind] = g.columns;
    }
    for (std::int32_t k = 0; k < IASMMDB::MAX_TYPE; ++k) {
        // Neither a sector nor a grid gave this kind any rows, so it is left out of the list of
        // kinds. The others enter it in ascending order.
        if (rows[k] == 0) continue;
        grid_cells += std::uint64_t(rows[k]) * cols[k];
        // Must come before the cells are allocated: a single sector at high coordinates is enough
        // to ask for a very large grid. The sum runs over all devices.
        if (grid_cells > ASMMDB_LIMITS::kGridCells) {
            d.error(r.origin, dt + ": grid of " + asmmdb_sector_type_name(k) + " makes the database's grids larger than " +
                                  std::to_string(ASMMDB_LIMITS::kGridCells) + " cells");
            return;
        }
        dv.m_layout.m_kinds.push_back(static_cast<std::uint32_t>(k));
        TV_KIND_GRID& g = dv.m_layout.m_grids[k];
        g.rows = rows[k];
        g.columns = cols[k];
        g.cells.assign(static_cast<std::size_t>(g.rows) * g.columns, TV_CELL{});
    }
    // A second pass, because the cell number depends on the final number of columns. In a grid of
    // 4 columns the sector at (2, 3) goes to cell 2 * 4 + 3 = 11.
    for (std::size_t i = 0; i < dv.m_instances.size(); ++i) {
        const ASMMDB_TYPE_SECTOR_ID& id = dv.m_instances[i].id;
        TV_CELL& c = dv.m_layout.m_grids[id.get_type()].cells[static_cast<std::size_t>(id.get_x0()) *
                                                                   dv.m_layout.m_grids[id.get_type()].columns +
                                                               id.get_x1()];
        // The two lists of a cell are parallel: the druvel at a position belongs to the instance
        // at the same position.
        c.druvels.push_back(ASMMDB_SYMBOL(id.get_druvel()));
        c.instances.push_back(static_cast<std::int32_t>(i));
    }
    if (f.m_devices.m_index.count(dv.m_name.get_id())) {
        d.error(r.origin, dt + " given twice");
        return;
    }
    f.m_devices.m_index[dv.m_name.get_id()] = static_cast<std::int32_t>(f.m_devices.m_items.size());
    f.m_devices.m_items.push_back(std::move(owned));
}

}  // namespace

// Turns the recorded description into a factory that the caller then owns. On errors the factory
// is discarded and the result is null, and the errors can be read through errors(). Errors from
// the recording calls count as well, so a description refused earlier cannot yield a database.
ASMMDB_ITYPE_FACTORY* ASMMDB_BUILDER::build(bool stop_on_error)
{
    auto f = std::make_unique<TV_FACTORY>();
    DATA& d = *m_data;
    if (d.family.empty()) d.error(ORIGIN{}, "database without a family");
    f->m_family = f->m_symbols.add(d.family);
    // Filled by position, so the order must follow the members of the struct: the two references,
    // four counters, then the uid buffer.
    BUILD b{d, *f, 0, 0, 0, 0, {}};
    // The order of the three loops is fixed. Sector types look up finished block types, and
    // devices look up finished sector types.
    for (const BLOCK_REC& r : d.blocks) b.block(r);
    for (const SECTOR_REC& r : d.sectors) b.sector(r);
    for (const DEVICE_REC& r : d.devices) b.device(r);
    // Tested only after all three loops, so one build collects errors from the whole description.
    // With stop_on_error just the first is reported before the stop.
    if (!d.errors.empty()) {
        if (stop_on_error) {
            std::string text = "ASMMDB: " + d.errors.front();
            MSG_INTERNAL_ERROR::report(text.c_str(), "ASMMDB", __FILE__, __LINE__);
            MSG_INTERNAL_ERROR::stop();
        }
        return nullptr;
    }
    // Done only for a database without errors, so the renames of a discarded one are not
    // registered.
    register_renames(f->m_blocks);
    return f.release();
}
