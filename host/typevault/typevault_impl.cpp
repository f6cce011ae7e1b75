// The query side of the typevault classes: lookups, positions, physical
// blocks, printers and names.
#include "typevault/typevault_impl.h"

#include "internpool/internpool.h"

#include <algorithm>
#include <bit>
#include <ostream>

namespace typevault {

namespace {

// Gives the position stored for a symbol, or -1 when the map has no entry. The callers below test
// for a negative index before using it as a subscript.
template <class MAP>
std::int32_t index_of(const MAP& map, ASMMDB_SYMBOL s)
{
    auto it = map.find(s.get_id());
    return it == map.end() ? -1 : it->second;
}

// Indexed by namespace number, so the order must follow NSPACE_TYPE; the last entry names the end
// marker MAX_NSPACE itself.
const char* const kNspaceNames[] = {"OPTION", "SHADOW_OPTION", "CRAM",      "CFF",       "ERAM",     "MCU",
                                    "BEADBUS", "HIPI",         "IOCSR",     "AVMM",      "MMR",      "AVMM2",
                                    "BEADBUS_0", "BEADBUS_1",  "AXI4LITE",  "AHB",       "VAMM0",    "AV2BB",
                                    "MAX_NSPACE"};
// Built from the same list as SECTOR_TYPE but with the values dropped. A name sits at its
// enumerator's value as long as the list runs 0, 1, 2 and so on without gaps.
const char* const kSectorTypeNames[] = {
#define SECTOR_KIND(name, value) #name,
#include "sector_kinds.def"
};

}  // namespace

VSYM_NAMESPACE symbol_namespace()
{
    // A function-local static is set up once, on the first call, even when several threads arrive
    // together, and does not depend on the initialization order of other globals.
    static const VSYM_NAMESPACE ns = VSYM::use_namespace("ASMMDB");
    return ns;
}

ASMMDB_SYMBOL intern(std::string_view name) { return ASMMDB_SYMBOL(VSYM::use(symbol_namespace(), name).id()); }

// The null symbol gives an empty string here, while the stream printer further down writes
// "<NULL>" for it.
const char* symbol_name(ASMMDB_SYMBOL s) { return s.is_null() ? "" : VSYM(s.get_id()).cname(); }

// ---------------------------------------------------------------- symbols

ASMMDB_SYMBOL TV_SYMBOLS::get_symbol(const char* name) const
{
    if (name == nullptr) return ASMMDB_SYMBOL();
    // The name is looked up process-wide, so it may belong to another database. The holds() test
    // narrows the answer to names that were added to this table.
    const VSYM s = VSYM::find(symbol_namespace(), name);
    return holds(s.id()) ? ASMMDB_SYMBOL(s.id()) : ASMMDB_SYMBOL();
}

ASMMDB_SYMBOL TV_SYMBOLS::get_symbol_of(std::uint32_t interned_id) const
{
    // Membership is tested on the id that in_namespace() gives back, not on the id passed in, so
    // the two may differ.
    const VSYM s = VSYM(interned_id).in_namespace(symbol_namespace());
    return holds(s.id()) ? ASMMDB_SYMBOL(s.id()) : ASMMDB_SYMBOL();
}

// Records a name as belonging to this database. Membership is a bitmap over process-wide ids,
// split into pages that are allocated when first needed, because one database may hold ids that
// lie far apart.
ASMMDB_SYMBOL TV_SYMBOLS::add(std::string_view name)
{
    const ASMMDB_SYMBOL s = intern(name);
    const std::uint32_t id = s.get_id();
    // Adding a name twice changes nothing, so m_count stays the number of distinct names. Id 0 is
    // the null symbol and is not recorded.
    if (id == 0 || holds(id)) return s;
    const std::size_t page = id >> kPageBits;
    if (page >= m_pages.size()) m_pages.resize(page + 1);
    // One bit per id, 64 ids to a word, hence kPageBits - 6. make_unique zero-fills the array, so
    // a new page starts with no members.
    if (!m_pages[page]) m_pages[page] = std::make_unique<std::uint64_t[]>(std::size_t{1} << (kPageBits - 6));
    const std::uint32_t bit = id & ((1u << kPageBits) - 1);
    // Sets the id's bit within its page: an in-page offset of 70 is word 1 (70 >> 6), bit 6 (70 &
    // 63).
    m_pages[page][bit >> 6] |= std::uint64_t{1} << (bit & 63);
    ++m_count;
    return s;
}

// ---------------------------------------------------------------- tables

std::int32_t TV_VALUE::get_value_index(ASMMDB_SYMBOL value) const
{
    // Most enumerations have a handful of values (each listed once): a scan
    // of the list beats hashing.
    constexpr std::size_t kScanLimit = 16;
    if (m_values.size() <= kScanLimit) {
        for (std::size_t j = 0; j < m_values.size(); ++j)
            if (m_values[j] == value) return static_cast<std::int32_t>(j);
        return -1;
    }
    // The map must give the same positions in m_values as the scan above, since callers can't tell
    // which of the two answered.
    return index_of(m_index, value);
}
// Finds the first enumeration value whose bit pattern agrees with the bits read back. Weak and
// definite requirements count alike, and BIT_UNSET accepts either state. The pattern {BIT_1,
// BIT_UNSET, BIT_WEAK_0} matches 1,0,0 and 1,1,0 but not 1,0,1. If several patterns match, the
// lowest index wins, so the order of m_values matters.
std::int32_t TV_A2B_ATTRIBUTE::get_matching_value(const std::vector<bool>& bits) const
{
    if (m_kind != ENUMERATION) return -1;
    for (std::size_t m = 0; m < m_values.size(); ++m) {
        const std::vector<std::uint32_t>& pattern = m_values[m];
        // Skipping patterns of another length also keeps bits[k] in range in the loop below.
        if (pattern.size() != bits.size()) continue;
        bool match = true;
        for (std::size_t k = 0; k < pattern.size() && match; ++k) {
            if (pattern[k] == IASMMDB::BIT_WEAK_1 || pattern[k] == IASMMDB::BIT_1) match = bits[k];
            else if (pattern[k] == IASMMDB::BIT_WEAK_0 || pattern[k] == IASMMDB::BIT_0) match = !bits[k];
        }
        if (match) return static_cast<std::int32_t>(m);
    }
    return -1;
}

std::int32_t TV_A2B::get_index(ASMMDB_SYMBOL attribute) const { return index_of(m_index, attribute); }
std::int32_t TV_BLOCKS::get_index(ASMMDB_SYMBOL name) const { return index_of(m_index, name); }
std::int32_t TV_SECTORS::get_index(ASMMDB_SYMBOL name) const { return index_of(m_index, name); }

const ASMMDB_TYPE_NSPACE& TV_ABITS::get_nspace(std::uint32_t nspace) const
{
    // Numbers from kNspaces upward share the last descriptor, so the array needs kNspaces + 1
    // entries and the returned reference is valid for any input.
    return m_descriptors[std::min<std::uint32_t>(nspace, kNspaces)];
}

std::vector<ASMMDB_SYMBOL> TV_A2B::get_attribute_list(ASMMDB_SYMBOL attribute) const
{
    std::vector<ASMMDB_SYMBOL> out;
    std::int32_t i = get_index(attribute);
    if (i < 0) return out;
    // m_bits of the attribute holds indices into the block's bit table, and the names come out in
    // that order. at() throws if an index lies outside the table.
    for (std::int32_t b : m_items[i].m_bits) out.push_back(m_bits->m_items.at(b).m_name);
    return out;
}

// Names the bits that must be one for the attribute to have `value`. A BIT_VECTOR attribute maps
// value bits to block bits directly; for other kinds the value is read as a number that selects a
// pattern. An unknown attribute gives an empty list.
std::vector<ASMMDB_SYMBOL> TV_A2B::get_attribute_value_list(ASMMDB_SYMBOL attribute,
                                                           const VTL_BOOL_VECTOR& value) const
{
    std::vector<ASMMDB_SYMBOL> out;
    std::int32_t i = get_index(attribute);
    if (i < 0) return out;
    const TV_A2B_ATTRIBUTE& m = m_items[i];
    if (m.m_kind == TV_A2B_ATTRIBUTE::BIT_VECTOR) {
        for (std::size_t k = 0; k < m.m_bits.size(); ++k) {
            // m_positions runs parallel to m_bits and says which bit of the value drives block bit
            // k. A negative position, or one past the end of a short value, contributes nothing.
            std::int32_t pos = m.m_positions[k];
            if (pos >= 0 && static_cast<std::uint32_t>(pos) < value.size() && value.get(pos))
                out.push_back(m_bits->m_items.at(m.m_bits[k]).m_name);
        }
        return out;
    }
    // Bit 0 of the value is the least significant: with bits 0 and 2 set the index is 5 and
    // m_values[5] is used. Bits from 64 up are ignored, which keeps the shift defined.
    std::uint64_t index = 0;
    for (std::uint32_t b = 0; b < value.size() && b < 64; ++b)
        if (value.get(b)) index |= std::uint64_t(1) << b;
    if (index >= m.m_values.size()) return out;
    // The pattern is read at every index of m_bits, so it must be at least as long. Zeros and
    // unset bits are left out of the result.
    const std::vector<std::uint32_t>& pattern = m.m_values[index];
    for (std::size_t k = 0; k < m.m_bits.size(); ++k)
        if (pattern[k] == IASMMDB::BIT_1 || pattern[k] == IASMMDB::BIT_WEAK_1)
            out.push_back(m_bits->m_items.at(m.m_bits[k]).m_name);
    return out;
}

const ASMMDB_ITYPE_BLOCK* TV_BLOCKS::find(ASMMDB_SYMBOL name) const
{
    std::int32_t i = get_index(name);
    // The table keeps ownership; the caller gets a plain pointer, null for an unknown name.
    return i < 0 ? nullptr : m_items[i].get();
}

const ASMMDB_ITYPE_SECTOR* TV_SECTORS::find(ASMMDB_SYMBOL name) const
{
    std::int32_t i = get_index(name);
    return i < 0 ? nullptr : m_items[i];
}

const ASMMDB_ITYPE_SECTOR* TV_SECTORS::get_type_sector(std::uint32_t row, std::uint32_t column) const
{
    // Asks with the null symbol, so TV_LAYOUT::find answers for a cell with a null entry or with a
    // single entry of any name. Other cells give null.
    return m_device->get_type_sector(IASMMDB::CORE, row, column, ASMMDB_SYMBOL());
}

const ASMMDB_ITYPE_DEVICE* TV_DEVICES::find(ASMMDB_SYMBOL name) const
{
    std::int32_t i = index_of(m_index, name);
    return i < 0 ? nullptr : m_items[i].get();
}

ASMMDB_SYMBOL TV_FACTORY::get_family(const char* device_name) const
{
    ASMMDB_SYMBOL s = m_symbols.get_symbol(device_name);
    // The symbol table holds other names besides devices, so being a known symbol is not enough:
    // the name must also be found among the devices.
    return (s.is_not_null() && m_devices.find(s) != nullptr) ? m_family : ASMMDB_SYMBOL();
}

// ---------------------------------------------------------------- sector types

const ASMMDB_TYPE_NSPACE& TV_SECTOR::get_nspace(std::uint32_t nspace) const
{
    return m_nspaces[std::min<std::uint32_t>(nspace, kNspaces)];
}

// Here a0 and a1 are symbol ids rather than coordinates: a0 is the uid of a physical block, a1 the
// name of an addressable bit in that block's type.
ASMMDB_TYPE_DPOS TV_SECTOR::get_position(std::uint32_t a0, std::uint32_t a1) const
{
    const std::vector<std::int32_t>& list = m_pblocks.get_indices(ASMMDB_SYMBOL(a0));
    // get_indices() answers {-1} for an unknown uid, not an empty list, so the first element has
    // to be tested too. When several blocks share the uid, the first one is used.
    if (list.empty() || list[0] < 0) return ASMMDB_TYPE_DPOS::invalid();
    const ASMMDB_TYPE_PBLOCK& pb = m_pblocks.m_pblocks[list[0]];
    const TV_BLOCK& block = *m_blocks->m_items[pb.m_type_index];
    std::int32_t u = block.m_abits.get_index(ASMMDB_SYMBOL(a1));
    if (u < 0) return ASMMDB_TYPE_DPOS::invalid();
    // The bit's index in the block type is also its index in the physical block's positions, which
    // is what ties the type to its placement.
    return pb.get_position(static_cast<std::uint32_t>(u));
}

ASMMDB_TYPE_DPOS TV_SECTOR::get_position_1d(std::uint32_t nspace, std::uint32_t offset) const
{
    const ASMMDB_TYPE_NSPACE& d = get_nspace(nspace);
    // A namespace the sector lacks has size 0 and fails the first test, so its width is not relied
    // on.
    if (d.get_size() != 1 || offset >= d.get_width()) return ASMMDB_TYPE_DPOS::invalid();
    return ASMMDB_TYPE_DPOS::make(nspace, offset);
}

ASMMDB_TYPE_DPOS TV_SECTOR::get_position_2d(std::uint32_t nspace, std::uint32_t bdata, std::uint32_t badd) const
{
    const ASMMDB_TYPE_NSPACE& d = get_nspace(nspace);
    if (d.get_size() != 2 || bdata >= d.get_data_width() || badd >= d.get_add_width())
        return ASMMDB_TYPE_DPOS::invalid();
    // The caller passes the data bit first, but make_2d takes the address first. With 100 address
    // positions, bdata 2 and badd 5 give flat position 5 + 2 * 100 = 205.
    return ASMMDB_TYPE_DPOS::make_2d(nspace, badd, bdata, d.get_add_width());
}

ASMMDB_TYPE_DPOS TV_SECTOR::get_routing_position(std::uint32_t nspace, std::uint32_t flag,
                                                 std::uint32_t index) const
{
    const ASMMDB_TYPE_NSPACE& d = get_nspace(nspace);
    // The index is already a flat position, so one bound, the bit count, serves both one- and
    // two-dimensional namespaces. A flag other than 0 has no position.
    if (flag != 0 || !d.is_defined() || index >= d.get_bit_count()) return ASMMDB_TYPE_DPOS::invalid();
    return ASMMDB_TYPE_DPOS::make(nspace, index);
}

bool TV_SECTOR::get_bdata_badd(ASMMDB_TYPE_DPOS position, std::uint32_t& bdata, std::uint32_t& badd) const
{
    const ASMMDB_TYPE_NSPACE& d = get_nspace(position.get_nspace());
    // This test also protects the division in split_2d: an address width of 0 makes the bit count
    // 0, and every position is then rejected. On false the outputs are left untouched.
    if (d.get_size() != 2 || position.get_position() >= d.get_bit_count()) return false;
    // Undoes get_position_2d: with 100 address positions, flat position 205 gives badd 5 and bdata
    // 2.
    position.split_2d(d.get_add_width(), badd, bdata);
    return true;
}

// Goes from a position back to the bit's name in its block type. The name alone does not tell
// which physical block holds it; get_abit_at() supplies that as pb.
ASMMDB_SYMBOL TV_SECTOR::get_bit_at(ASMMDB_TYPE_DPOS position) const
{
    std::int32_t pb = -1, u = -1;
    if (!m_pblocks.get_abit_at(position, pb, u)) return ASMMDB_SYMBOL();
    const TV_BLOCK& block = *m_blocks->m_items[m_pblocks.m_pblocks[pb].m_type_index];
    return block.m_abits.m_items[u].m_name;
}

// ---------------------------------------------------------------- layout and device

std::uint64_t TV_LAYOUT::get_dimensions(std::uint32_t kind) const
{
    if (kind >= m_grids.size()) return 0;
    const TV_KIND_GRID& g = m_grids[kind];
    // Packs both counts into one number, rows in the low 32 bits and columns in the high 32. Three
    // rows and two columns give 2 * 2^32 + 3 = 8589934595.
    return static_cast<std::uint64_t>(g.rows) | (static_cast<std::uint64_t>(g.columns) << 32);
}

const std::vector<ASMMDB_SYMBOL>& TV_LAYOUT::get_druvels(std::uint32_t kind, std::uint32_t row,
                                                         std::uint32_t column) const
{
    // The function returns a reference, so the empty answer must outlive the call.
    static const std::vector<ASMMDB_SYMBOL> empty;
    if (kind >= m_grids.size()) return empty;
    const TV_CELL* c = m_grids[kind].cell(row, column);
    return c ? c->druvels : empty;
}

// Resolves grid coordinates to a sector instance; the other queries by kind, row and column go
// through here. An exact match on the druvel is tried first, then the single-entry fallback.
const TV_SECTOR_INSTANCE* TV_LAYOUT::find(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                          ASMMDB_SYMBOL druvel) const
{
    if (kind >= m_grids.size()) return nullptr;
    const TV_CELL* c = m_grids[kind].cell(row, column);
    if (c == nullptr || c->druvels.empty()) return nullptr;
    // druvels and instances are parallel lists: entry i of one belongs to entry i of the other,
    // and the latter indexes the device's m_instances.
    for (std::size_t i = 0; i < c->druvels.size(); ++i)
        if (c->druvels[i] == druvel) return &m_device->m_instances[c->instances[i]];
    // A null druvel stands for the cell's one entry whatever its name. With two or more entries
    // the request would be ambiguous, so it gives null unless one of them is itself null.
    if (druvel.is_null() && c->druvels.size() == 1) return &m_device->m_instances[c->instances[0]];
    return nullptr;
}

std::int32_t TV_LAYOUT::get_sector_type_index(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                              ASMMDB_SYMBOL druvel) const
{
    const TV_SECTOR_INSTANCE* in = find(kind, row, column, druvel);
    return in ? in->sector_type : -1;
}

ASMMDB_SYMBOL TV_LAYOUT::get_uid(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                 ASMMDB_SYMBOL druvel) const
{
    const TV_SECTOR_INSTANCE* in = find(kind, row, column, druvel);
    return in ? in->uid : ASMMDB_SYMBOL();
}

const ASMMDB_ITYPE_SECTOR& TV_LAYOUT::get_sector_type(std::int32_t index) const
{
    // get_sector_type_index() answers -1 for an empty place. Passing that on unchecked raises
    // std::out_of_range here, the same exception type that at() uses for an index past the end.
    if (index < 0) throw std::out_of_range("invalid vector subscript");
    return *m_device->m_sectors.m_items.at(static_cast<std::size_t>(index));
}

const ASMMDB_ITYPE_SECTOR* TV_DEVICE::get_type_sector(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                                      ASMMDB_SYMBOL druvel) const
{
    const TV_SECTOR_INSTANCE* in = m_layout.find(kind, row, column, druvel);
    return in ? m_sectors.m_items[in->sector_type] : nullptr;
}

// Index 0 means no druvel, written as "N/A" or an empty name. -1 means a null pointer or a name
// this device does not know, so callers must keep the two apart.
std::int32_t TV_DEVICE::get_druvel_index(const char* druvel_name) const
{
    if (druvel_name == nullptr) return -1;
    std::string_view n(druvel_name);
    if (n == "N/A" || n.empty()) return 0;
    ASMMDB_SYMBOL s = m_symbols->get_symbol(druvel_name);
    if (s.is_null()) return -1;
    auto it = m_druvel_index.find(s.get_id());
    return it == m_druvel_index.end() ? -1 : it->second;
}

ASMMDB_SYMBOL TV_DEVICE::get_druvel_symbol(std::int32_t index) const
{
    // Index 0 gives the null symbol, matching get_druvel_index(). Invalid indices give it as well,
    // so callers that must tell them apart need their own range check.
    if (index <= 0 || static_cast<std::size_t>(index) >= m_druvel_names.size()) return ASMMDB_SYMBOL();
    return m_druvel_names[index];
}

const ASMMDB_ITYPE_SECTOR* TV_DEVICE::get_type_sector_by_index(std::uint32_t kind, std::uint32_t row,
                                                               std::uint32_t column, std::int32_t druvel_index) const
{
    // Without this test a bad index would turn into the null symbol, and a cell with a single
    // entry would then wrongly answer for it.
    if (druvel_index < 0 || static_cast<std::size_t>(druvel_index) >= m_druvel_names.size()) return nullptr;
    return get_type_sector(kind, row, column, get_druvel_symbol(druvel_index));
}

bool TV_DEVICE::get_placement(ASMMDB_SYMBOL uid, ASMMDB_TYPE_PLACEMENT& placement) const
{
    // m_placements maps an instance uid to its index in m_instances. On false, `placement` keeps
    // its previous contents.
    const std::int32_t* index = m_placements.find(uid.get_id());
    if (!index) return false;
    const TV_SECTOR_INSTANCE& in = m_instances[*index];
    placement.sector_type = static_cast<std::int32_t>(in.id.get_type());
    placement.x0 = in.id.get_x0();
    placement.x1 = in.id.get_x1();
    placement.druvel = ASMMDB_SYMBOL(in.id.get_druvel());
    placement.sector_type_name = asmmdb_sector_type_name(placement.sector_type);
    // Not to be confused with sector_type above: that is the kind from the sector id, this is the
    // index of the sector type in m_sectors.
    placement.sector_type_index = in.sector_type;
    placement.sector_uid = in.uid;
    return true;
}

const ASMMDB_ITYPE_SECTOR_ID* TV_DEVICE::get_sector_id(ASMMDB_SYMBOL uid) const
{
    const std::int32_t* index = m_placements.find(uid.get_id());
    // Points into the device's own instance table, so the caller must not delete it, unlike the
    // result of create_sector_id().
    return index ? &m_instances[*index].id : nullptr;
}

ASMMDB_ITYPE_SECTOR_ID* TV_DEVICE::create_sector_id(std::uint32_t kind, std::uint32_t row, std::uint32_t column) const
{
    // The device keeps no pointer to the new object, so releasing it is up to the caller. The
    // coordinates are not checked against the layout, and the druvel is 0.
    return new ASMMDB_TYPE_SECTOR_ID(kind, row, column, 0);
}

const std::vector<ASMMDB_TYPE_SECTOR_ID>& TV_DEVICE::get_sector_ids(std::int32_t sector_type_index) const
{
    static const std::vector<ASMMDB_TYPE_SECTOR_ID> empty;
    if (sector_type_index < 0 || static_cast<std::size_t>(sector_type_index) >= m_ids_by_type.size()) return empty;
    return m_ids_by_type[sector_type_index];
}

// Translates a physical block of a sector type into the uid it has in one placed instance. The
// index selects the block and pblock_uid confirms it, so an index that goes with another block
// gives the null symbol.
ASMMDB_SYMBOL TV_DEVICE::get_instance_uid(const ASMMDB_ITYPE_SECTOR_ID& sector, ASMMDB_SYMBOL pblock_uid,
                                          std::int32_t pblock_index) const
{
    const TV_SECTOR_INSTANCE* in =
        m_layout.find(sector.get_type(), sector.get_x0(), sector.get_x1(), ASMMDB_SYMBOL(sector.get_druvel()));
    if (in == nullptr || pblock_index < 0 || static_cast<std::size_t>(pblock_index) >= in->block_uids.size())
        return ASMMDB_SYMBOL();
    const TV_SECTOR& st = *m_sectors.m_items[in->sector_type];
    if (st.m_pblocks.m_pblocks[pblock_index].m_uid != pblock_uid) return ASMMDB_SYMBOL();
    // block_uids follows the order of the sector type's physical blocks, so the index checked
    // above fits both lists.
    return in->block_uids[pblock_index];
}

}  // namespace typevault

const char* asmmdb_interned_text(std::uint32_t id) { return VSYM(id).cname(); }

// ---------------------------------------------------------------- physical blocks

using namespace typevault;

const ASMMDB_TYPE_AREA& ASMMDB_TYPE_PBLOCK::get_area(std::uint32_t nspace) const
{
    static const ASMMDB_TYPE_AREA none;
    return nspace < m_areas.size() ? m_areas[nspace] : none;
}

ASMMDB_TYPE_LAYOUT ASMMDB_TYPE_PBLOCK::get_layout(std::uint32_t nspace) const
{
    // Stored alongside the areas by the builder: offset/length in words of
    // the flat range covered by the area.
    ASMMDB_TYPE_LAYOUT out;
    if (nspace >= m_layouts.size()) return out;
    return m_layouts[nspace];
}

// Builds a segment tree over rows that answers which area covers a (row, column) point. Rows are
// compressed to the distinct area edges, each area is stored at the few nodes that together cover
// its rows, and every node keeps its column spans sorted. Ranges are half-open. The function
// appends to bounds, so it expects an empty tree.
void ASMMDB_TYPE_PBLOCKS::INDEX::AREA_TREE::build(const std::vector<AREA>& in)
{
    for (const AREA& a : in) {
        bounds.push_back(a.row_begin);
        bounds.push_back(a.row_end);
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    if (bounds.size() < 2) return;
    // Interval i between neighbouring bounds is node leaves + i. Bounds {0, 4, 10} make two
    // intervals, so leaves is 2, and row 5 falls in interval 1, node 3.
    leaves = std::bit_ceil(bounds.size() - 1);
    // The canonical nodes of an area's rows, as in a bottom-up segment tree.
    auto visit = [&](const AREA& a, auto&& at) {
        std::size_t l = std::size_t(std::lower_bound(bounds.begin(), bounds.end(), a.row_begin) - bounds.begin());
        std::size_t r = std::size_t(std::lower_bound(bounds.begin(), bounds.end(), a.row_end) - bounds.begin());
        // l and r are a half-open range of nodes that moves up one level per round. With the
        // bounds {0, 4, 10}, rows [4, 10) give l = 3, r = 4 and land on node 3, while rows [0, 10)
        // climb from 2..4 to 1..2 and land on the root.
        for (l += leaves, r += leaves; l < r; l >>= 1, r >>= 1) {
            if (l & 1) at(l++);
            if (r & 1) at(--r);
        }
    };
    // Counting pass: the number of spans at a node is gathered one slot later, so that after the
    // prefix sum first[n] to first[n + 1] is node n's range in `spans`.
    first.assign(2 * leaves + 1, 0);
    for (const AREA& a : in)
        if (a.row_begin < a.row_end) visit(a, [&](std::size_t node) { ++first[node + 1]; });
    for (std::size_t n = 1; n < first.size(); ++n) first[n] += first[n - 1];
    spans.resize(first.back());
    // Write cursors, one per node. The second pass must visit exactly the nodes counted in the
    // first, or spans would spill into a neighbour's range.
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (const AREA& a : in)
        if (a.row_begin < a.row_end) visit(a, [&](std::size_t node) { spans[fill[node]++] = a.columns; });
    for (std::size_t n = 1; n + 1 < first.size(); ++n)
        std::sort(spans.begin() + first[n], spans.begin() + first[n + 1],
                  [](const SPAN& x, const SPAN& y) { return x.begin < y.begin; });
}

// Starts at the leaf interval holding the row and climbs to the root, since an area covering the
// row may be stored at any node on that path. The first hit wins, so the lowest node takes
// precedence.
std::int32_t ASMMDB_TYPE_PBLOCKS::INDEX::AREA_TREE::find(std::uint32_t row, std::uint32_t column) const
{
    if (bounds.size() < 2 || row < bounds.front() || row >= bounds.back()) return -1;
    std::size_t node = std::size_t(std::upper_bound(bounds.begin(), bounds.end(), row) - bounds.begin()) - 1 + leaves;
    for (; node >= 1; node >>= 1) {
        auto b = spans.begin() + first[node], e = spans.begin() + first[node + 1];
        // Steps to the last span starting at or before the column and tests only that one, which
        // relies on the spans of a node not overlapping. With [0, 8) and [10, 12), column 9 checks
        // [0, 8), misses, and the search moves to the parent.
        auto it = std::upper_bound(b, e, column, [](std::uint32_t value, const SPAN& s) { return value < s.begin; });
        if (it != b && column < (it - 1)->end) return (it - 1)->block;
    }
    return -1;
}

// Fills the lookup structures behind get_owner() and get_abit_at(). Both run it through call_once,
// so later changes to the physical blocks are not picked up; the blocks must be complete before
// the first lookup.
void ASMMDB_TYPE_PBLOCKS::INDEX::build() const
{
    const auto& pbs = owner->m_pblocks;
    for (std::uint32_t ns = 0; ns < kNspaces; ++ns) {
        std::uint32_t dim = nspaces[ns].get_size();
        if (dim != 1 && dim != 2) continue;
        std::vector<AREA> list;
        list.reserve(by_nspace[ns].size());
        for (std::int32_t b : by_nspace[ns]) {
            const ASMMDB_TYPE_AREA& a = pbs[b].m_areas[ns];
            // A one-dimensional area becomes a single row 0 with flat positions as columns. In two
            // dimensions the rows are data bits and the columns addresses, an order get_owner()
            // must follow.
            if (dim == 1)
                list.push_back({0, 1, {a.offset, a.offset + a.length, b}});
            else
                list.push_back({a.first_data, a.first_data + a.num_data,
                                {a.first_address, a.first_address + a.num_addresses, b}});
        }
        areas[ns].build(list);
    }
    for (std::size_t b = 0; b < pbs.size(); ++b) {
        const auto& pos = pbs[b].m_positions;
        for (std::size_t u = 0; u < pos.size(); ++u)
            if (pos[u].is_valid())
                bits.push_back({pos[u].value(), static_cast<std::int32_t>(b), static_cast<std::int32_t>(u)});
    }
    // The stable sort keeps equal positions in block order, so a bit shared by several blocks is
    // reported for the lowest block index.
    std::stable_sort(bits.begin(), bits.end(), [](const BIT_AT& x, const BIT_AT& y) { return x.position < y.position; });
}

const std::vector<std::int32_t>& ASMMDB_TYPE_PBLOCKS::get_indices(ASMMDB_SYMBOL uid) const
{
    static const std::vector<std::int32_t> none{-1};
    if (m_index == nullptr) return none;
    const std::vector<std::int32_t>* const* list = m_index->by_uid.find(uid.get_id());
    // The map stores pointers to lists and find() returns a pointer to such an entry, hence the
    // double dereference.
    return list ? **list : none;
}

// Finds the physical block whose area covers a position, whether or not an addressable bit lies
// there; get_abit_at() needs an exact bit.
std::int32_t ASMMDB_TYPE_PBLOCKS::get_owner(ASMMDB_TYPE_DPOS position) const
{
    if (m_index == nullptr) return -1;
    // The index is built on the first lookup. Threads that arrive during the build wait for it to
    // finish.
    std::call_once(m_index->once, [this] { m_index->build(); });
    std::uint32_t ns = position.get_nspace();
    if (ns >= kNspaces) return -1;
    const ASMMDB_TYPE_NSPACE& d = m_index->nspaces[ns];
    std::uint32_t flat = position.get_position();
    if (d.get_size() == 1) return m_index->areas[ns].find(0, flat);
    if (d.get_size() == 2) {
        if (flat >= d.get_bit_count()) return -1;
        std::uint32_t x0 = 0, x1 = 0;
        position.split_2d(d.get_add_width(), x0, x1);
        // The data bit is the row and the address the column: with 100 address positions, flat
        // position 205 is looked up as find(2, 5).
        return m_index->areas[ns].find(x1, x0);
    }
    return -1;
}

bool ASMMDB_TYPE_PBLOCKS::get_abit_at(ASMMDB_TYPE_DPOS position, std::int32_t& pblock, std::int32_t& abit) const
{
    if (m_index == nullptr) return false;
    std::call_once(m_index->once, [this] { m_index->build(); });
    // Keeps the low 37 bits, 5 of namespace and 32 of flat position, the same part of the value
    // that get_nspace() and get_position() can see.
    const std::uint64_t key = position.value() & ((~std::uint64_t(0)) >> (64 - 37));
    const auto& v = m_index->bits;
    auto it = std::lower_bound(v.begin(), v.end(), key,
                               [](const INDEX::BIT_AT& x, std::uint64_t k) { return x.position < k; });
    if (it == v.end() || it->position != key) return false;
    pblock = it->block;
    abit = it->abit;
    return true;
}

// ---------------------------------------------------------------- names and printers

const char* asmmdb_nspace_name(std::uint32_t nspace)
{
    // The bound is inclusive because the table also names the end marker.
    return nspace <= kNspaces ? kNspaceNames[nspace] : "<UNDEFINED>";
}

const char* asmmdb_sector_type_name(std::int32_t kind)
{
    return (kind >= 0 && kind <= IASMMDB::MAX_TYPE) ? kSectorTypeNames[kind] : "<UNDEFINED>";
}

std::int32_t asmmdb_sector_type_of(const char* name)
{
    if (name == nullptr) return -1;
    // Compares whole names, case included. The last entry is accepted too, so the name of the end
    // marker gives MAX_TYPE and not -1.
    for (std::int32_t k = 0; k <= IASMMDB::MAX_TYPE; ++k)
        if (std::string_view(kSectorTypeNames[k]) == name) return k;
    return -1;
}

std::string ASMMDB_TYPE_SECTOR_ID::get_name() const { return asmmdb_sector_type_name(static_cast<std::int32_t>(m_type)); }

std::ostream& operator<<(std::ostream& os, const ASMMDB_SYMBOL& symbol)
{
    return os << (symbol.is_null() ? "<NULL>" : symbol_name(symbol));
}

std::ostream& IASMMDB::operator<<(std::ostream& os, const BIT_VALUE& value)
{
    static const char* const names[] = {"BIT_UNSET", "BIT_WEAK_0", "BIT_WEAK_1", "BIT_0", "BIT_1"};
    std::uint32_t v = value;
    if (v < 5) return os << names[v];
    return os << "BIT_VALUE(" << v << ")";
}

std::ostream& operator<<(std::ostream& os, const ASMMDB_TYPE_DPOS& position)
{
    // Prints the full upper bits instead of get_position(), which would cut them to 32. Flat
    // position 205 in CRAM prints as "CRAM[205]".
    return os << asmmdb_nspace_name(position.get_nspace()) << "[" << (position.value() >> 5) << "]";
}

std::ostream& operator<<(std::ostream& os, const ASMMDB_TYPE_NSPACE& nspace)
{
    return os << asmmdb_nspace_name(nspace.get_nspace());
}

std::ostream& operator<<(std::ostream& os, const ASMMDB_ITYPE_SECTOR_ID& id)
{
    // A CORE sector at 3, 4 prints as "CORE_3_4", and with a druvel named "a" as "CORE_3_4:a".
    os << asmmdb_sector_type_name(static_cast<std::int32_t>(id.get_type())) << "_" << id.get_x0() << "_" << id.get_x1();
    if (id.get_druvel() != 0) os << ":" << symbol_name(ASMMDB_SYMBOL(id.get_druvel()));
    return os;
}

std::ostream& operator<<(std::ostream& os, const ASMMDB_ITYPE_FACTORY_REGISTRY::POF_STATUS& status)
{
    static const char* const names[] = {"POF_STATUS_UNKNOWN", "POF_STATUS_PRELIMINARY", "POF_STATUS_ADVANCE",
                                        "POF_STATUS_FINAL"};
    std::int32_t v = status;
    // The value is signed, so both ends are checked before it is used as an index; anything else
    // prints as a number.
    if (v >= 0 && v < 4) return os << names[v];
    return os << "POF_STATUS(" << v << ")";
}

std::ostream& POF_SECTOR::operator<<(std::ostream& os, const POF_SECTOR_TYPE& kind)
{
    const std::string_view name = pof_sector_type_name(kind);
    // An empty name marks a kind without one, and its number is printed instead.
    if (!name.empty()) return os << name;
    return os << "POF_SECTOR_TYPE(" << static_cast<std::int32_t>(kind) << ")";
}
