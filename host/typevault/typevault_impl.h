#pragma once
// The concrete classes behind the typevault interfaces (internal to the
// host library). A database is built once by ASMMDB_BUILDER and never
// changes afterwards; every object lives inside its TV_FACTORY.
#include "typevault/asmmdb.h"

#include "internpool/internpool.h"
#include "internpool/symbol_map.h"

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace typevault {

constexpr std::uint32_t kNspaces = IASMMDB::MAX_NSPACE;  // 18

// The namespace of the databases' names in the process-wide symbol pool.
VSYM_NAMESPACE symbol_namespace();
// Interns a name in the process-wide symbol pool of the databases.
ASMMDB_SYMBOL intern(std::string_view name);
// The name of a symbol ("" for 0).
const char* symbol_name(ASMMDB_SYMBOL s);

struct TV_SYMBOLS final : ASMMDB_SYMBOLS {
    TV_SYMBOLS() = default;
    TV_SYMBOLS(const TV_SYMBOLS&) = delete;
    TV_SYMBOLS& operator=(const TV_SYMBOLS&) = delete;

    ASMMDB_SYMBOL get_symbol(const char* name) const override;
    ASMMDB_SYMBOL get_symbol_of(std::uint32_t interned_id) const override;
    const char* get_name(ASMMDB_SYMBOL symbol) const override { return symbol_name(symbol); }
    bool contains(ASMMDB_SYMBOL symbol) const override { return holds(symbol.get_id()); }
    std::uint32_t get_count() const override { return m_count; }

    // Adds a name (idempotent); returns its symbol.
    ASMMDB_SYMBOL add(std::string_view name);

    // The names of the database are the pool's symbols of its namespace;
    // which of them belong to this database is a bit per symbol id, in
    // pages of 65,536 ids made as the ids come. A lookup by name asks the
    // pool; a lookup by another namespace's symbol of the same text goes
    // from symbol to symbol (VSYM::in_namespace) and hashes nothing. The
    // bits are set while the database is built and only read after.
    bool holds(std::uint32_t id) const
    {
        const std::size_t page = id >> kPageBits;
        if (id == 0 || page >= m_pages.size() || !m_pages[page]) return false;
        const std::uint32_t bit = id & ((1u << kPageBits) - 1);
        return (m_pages[page][bit >> 6] >> (bit & 63)) & 1;
    }

    static constexpr std::uint32_t kPageBits = 16;
    std::vector<std::unique_ptr<std::uint64_t[]>> m_pages;
    std::uint32_t m_count = 0;
};

struct TV_VALUE final : ASMMDB_ITYPE_VALUE {
    std::int32_t get_kind() const override { return m_kind; }
    std::uint32_t get_width() const override { return m_width; }
    std::uint32_t get_num_values() const override { return static_cast<std::uint32_t>(m_values.size()); }
    ASMMDB_SYMBOL get_value(std::uint32_t j) const override { return m_values.at(j); }
    std::int32_t get_value_index(ASMMDB_SYMBOL value) const override;

    std::int32_t m_kind = ENUMERATION;
    std::uint32_t m_width = 0;
    std::vector<ASMMDB_SYMBOL> m_values;
    std::unordered_map<std::uint32_t, std::int32_t> m_index;
};

struct TV_ATTRIBUTE final : ASMMDB_ITYPE_ATTRIBUTE {
    ASMMDB_SYMBOL get_name() const override { return m_name; }
    const ASMMDB_ITYPE_VALUE& get_value_type() const override { return *m_value; }

    ASMMDB_SYMBOL m_name;
    std::unique_ptr<TV_VALUE> m_value;
};

// The storage and lookups shared by a block type's attribute, bit and
// addressable-bit tables: the items in table order and an index by name.
template <class INTERFACE, class ITEM>
struct TV_NAMED_TABLE : INTERFACE {
    std::uint32_t get_count() const override { return static_cast<std::uint32_t>(m_items.size()); }
    std::int32_t get_index(ASMMDB_SYMBOL name) const override
    {
        auto it = m_index.find(name.get_id());
        return it == m_index.end() ? -1 : it->second;
    }
    ASMMDB_SYMBOL get_type() const override { return m_type; }

    ASMMDB_SYMBOL m_type;
    std::vector<ITEM> m_items;
    std::unordered_map<std::uint32_t, std::int32_t> m_index;

protected:
    ~TV_NAMED_TABLE() = default;
};

struct TV_ATTRIBUTES final : TV_NAMED_TABLE<ASMMDB_ITYPE_ATTRIBUTES, TV_ATTRIBUTE> {
    const ASMMDB_ITYPE_ATTRIBUTE& get_attribute(std::uint32_t i) const override { return m_items.at(i); }
};

struct TV_BIT final : ASMMDB_ITYPE_BIT {
    ASMMDB_SYMBOL get_name() const override { return m_name; }
    bool is_inverted() const override { return m_inverted; }
    bool is_excluded() const override { return m_excluded; }

    ASMMDB_SYMBOL m_name;
    bool m_inverted = false;
    bool m_excluded = false;
    std::int32_t m_image_index = -1;
};

struct TV_BITS final : TV_NAMED_TABLE<ASMMDB_ITYPE_BITS, TV_BIT> {
    const ASMMDB_ITYPE_BIT& get_bit(std::uint32_t i) const override { return m_items.at(i); }
    std::int32_t get_image_index(std::uint32_t i) const override { return m_items.at(i).m_image_index; }
};

struct TV_ABIT final : ASMMDB_ITYPE_ABIT {
    ASMMDB_SYMBOL get_name() const override { return m_name; }
    bool is_inverted() const override { return m_inverted; }
    bool is_excluded() const override { return m_excluded; }
    std::uint32_t get_nspace() const override { return m_nspace; }
    const ASMMDB_TYPE_ADDRESS& get_address() const override { return m_address; }
    std::uint32_t get_num_attributes() const override { return static_cast<std::uint32_t>(m_attributes.size()); }
    ASMMDB_SYMBOL get_attribute_name(std::uint32_t k) const override { return m_attributes.at(k); }
    std::uint32_t get_mask_bit() const override { return m_mask_bit; }
    bool is_unlisted() const override { return m_unlisted; }

    ASMMDB_SYMBOL m_name;
    bool m_inverted = false;
    bool m_excluded = false;
    bool m_unlisted = false;
    std::uint32_t m_mask_bit = 0;
    std::uint32_t m_nspace = 0;
    ASMMDB_TYPE_ADDRESS m_address;
    std::vector<ASMMDB_SYMBOL> m_attributes;
    std::uint32_t m_local = 0;  // flat position within the block's own namespace array
};

struct TV_ABITS final : TV_NAMED_TABLE<ASMMDB_ITYPE_ABITS, TV_ABIT> {
    const ASMMDB_ITYPE_ABIT& get_abit(std::uint32_t i) const override { return m_items.at(i); }
    const std::vector<std::uint32_t>& get_nspaces() const override { return m_nspaces; }
    const ASMMDB_TYPE_NSPACE& get_nspace(std::uint32_t nspace) const override;

    std::vector<std::uint32_t> m_nspaces;
    std::array<ASMMDB_TYPE_NSPACE, kNspaces + 1> m_descriptors;
};

struct TV_A2B;

struct TV_A2B_ATTRIBUTE final : ASMMDB_ITYPE_A2B_ATTRIBUTE {
    ASMMDB_SYMBOL get_name() const override { return m_name; }
    std::int32_t get_kind() const override { return m_kind; }
    const ASMMDB_ITYPE_VALUE& get_value_type() const override { return *m_value; }
    const std::vector<std::int32_t>& get_bits() const override { return m_bits; }
    const std::vector<std::int32_t>& get_positions() const override { return m_positions; }
    const std::vector<std::uint32_t>& get_values(std::uint32_t m) const override { return m_values.at(m); }
    std::int32_t get_matching_value(const std::vector<bool>& bits) const override;

    ASMMDB_SYMBOL m_name;
    std::int32_t m_kind = ENUMERATION;
    const TV_VALUE* m_value = nullptr;
    std::vector<std::int32_t> m_bits;
    std::vector<std::int32_t> m_positions;
    std::vector<std::vector<std::uint32_t>> m_values;
};

struct TV_A2B final : ASMMDB_ITYPE_A2B {
    std::uint32_t get_count() const override { return static_cast<std::uint32_t>(m_items.size()); }
    const ASMMDB_ITYPE_A2B_ATTRIBUTE& get_mapping(std::uint32_t i) const override { return m_items.at(i); }
    std::int32_t get_index(ASMMDB_SYMBOL attribute) const override;
    std::vector<ASMMDB_SYMBOL> get_attribute_list(ASMMDB_SYMBOL attribute) const override;
    std::vector<ASMMDB_SYMBOL> get_attribute_value_list(ASMMDB_SYMBOL attribute,
                                                       const VTL_BOOL_VECTOR& value) const override;

    const TV_BITS* m_bits = nullptr;
    std::vector<TV_A2B_ATTRIBUTE> m_items;
    std::unordered_map<std::uint32_t, std::int32_t> m_index;
};

struct TV_BLOCK final : ASMMDB_ITYPE_BLOCK {
    ASMMDB_SYMBOL get_name() const override { return m_name; }
    const ASMMDB_ITYPE_ATTRIBUTES& get_attributes() const override { return m_attributes; }
    const ASMMDB_ITYPE_BITS& get_bits() const override { return m_bits; }
    const ASMMDB_ITYPE_ABITS& get_abits() const override { return m_abits; }
    const ASMMDB_ITYPE_A2B& get_a2b() const override { return m_a2b; }
    const std::vector<ASMMDB_BIT_ATTRIBUTE>& get_bit_attributes() const override { return m_bit_attributes; }
    const std::vector<ASMMDB_ABIT_ADDRESS>& get_addresses() const override { return m_addresses; }

    ASMMDB_SYMBOL m_name;
    TV_ATTRIBUTES m_attributes;
    TV_BITS m_bits;
    TV_ABITS m_abits;
    TV_A2B m_a2b;
    std::vector<ASMMDB_BIT_ATTRIBUTE> m_bit_attributes;
    std::vector<ASMMDB_ABIT_ADDRESS> m_addresses;
    std::vector<std::pair<std::string, std::string>> m_renames;  // bit-model, flat
};

struct TV_BLOCKS final : ASMMDB_ITYPE_BLOCKS {
    std::uint32_t get_count() const override { return static_cast<std::uint32_t>(m_items.size()); }
    const ASMMDB_ITYPE_BLOCK& get_block(std::uint32_t i) const override { return *m_items.at(i); }
    std::int32_t get_index(ASMMDB_SYMBOL name) const override;
    const ASMMDB_ITYPE_BLOCK* find(ASMMDB_SYMBOL name) const override;

    std::vector<std::unique_ptr<TV_BLOCK>> m_items;
    std::unordered_map<std::uint32_t, std::int32_t> m_index;
};

}  // namespace typevault

// The lookup structures of a sector type's physical blocks.
struct ASMMDB_TYPE_PBLOCKS::INDEX {
    // A physical block's own uid -> the indices of the blocks with that uid.
    std::unordered_map<std::uint32_t, std::vector<std::int32_t>> by_own_uid;
    // Instance uid (or own uid) -> that list (nodes of by_own_uid never move).
    VSYM_ID_MAP<const std::vector<std::int32_t>*> by_uid;
    // Per namespace: the blocks with an area there.
    std::array<std::vector<std::int32_t>, typevault::kNspaces> by_nspace;
    // Sector-type descriptors (add widths for 2D owners).
    std::array<ASMMDB_TYPE_NSPACE, typevault::kNspaces> nspaces;

    // Built on first use (owner and bit queries).
    mutable std::once_flag once;
    // A span [begin, end) of columns held by one block.
    struct SPAN {
        std::uint32_t begin, end;
        std::int32_t block;
    };
    // A block's area as rows [row_begin, row_end) x columns [begin, end):
    // 2D, data bits x addresses; 1D, the one row 0 x bit offsets.
    struct AREA {
        std::uint32_t row_begin, row_end;
        SPAN columns;
    };
    // The areas of one namespace in a segment tree over the distinct row
    // bounds of the areas: an area sits in the O(log n) nodes whose row
    // ranges it covers whole, so the tree's size and build time follow the
    // areas, never the namespace's width. Areas do not overlap (the builder
    // checks), so the spans of one node are disjoint.
    struct AREA_TREE {
        std::vector<std::uint32_t> bounds;  // sorted distinct row bounds
        std::size_t leaves = 0;             // elementary row ranges, rounded up to a power of two
        std::vector<std::uint32_t> first;   // node -> its first span in `spans` (node 1 is the root)
        std::vector<SPAN> spans;            // per node, sorted by begin
        void build(const std::vector<AREA>& areas);
        // The block whose area holds (row, column); -1 when none.
        std::int32_t find(std::uint32_t row, std::uint32_t column) const;
    };
    mutable std::array<AREA_TREE, typevault::kNspaces> areas;
    // Addressable bits by position value: (value, block, abit), sorted.
    struct BIT_AT {
        std::uint64_t position;
        std::int32_t block, abit;
    };
    mutable std::vector<BIT_AT> bits;

    const ASMMDB_TYPE_PBLOCKS* owner = nullptr;
    void build() const;
};

namespace typevault {

struct TV_SECTOR final : ASMMDB_ITYPE_SECTOR {
    ASMMDB_SYMBOL get_name() const override { return m_name; }
    std::int32_t get_kind() const override { return m_kind; }
    const ASMMDB_TYPE_NSPACE& get_nspace(std::uint32_t nspace) const override;
    const std::map<std::uint32_t, ASMMDB_TYPE_NSPACE>& get_nspaces() const override { return m_nspace_map; }
    ASMMDB_TYPE_DPOS get_position(std::uint32_t a0, std::uint32_t a1) const override;
    ASMMDB_TYPE_DPOS get_position_1d(std::uint32_t nspace, std::uint32_t offset) const override;
    ASMMDB_TYPE_DPOS get_position_2d(std::uint32_t nspace, std::uint32_t bdata, std::uint32_t badd) const override;
    ASMMDB_TYPE_DPOS get_routing_position(std::uint32_t nspace, std::uint32_t flag,
                                          std::uint32_t index) const override;
    bool get_bdata_badd(ASMMDB_TYPE_DPOS position, std::uint32_t& bdata, std::uint32_t& badd) const override;
    const ASMMDB_TYPE_PBLOCKS& get_pblocks() const override { return m_pblocks; }
    ASMMDB_SYMBOL get_bit_at(ASMMDB_TYPE_DPOS position) const override;

    ASMMDB_SYMBOL m_name;
    std::int32_t m_kind = IASMMDB::CORE;
    bool m_global_uids = false;
    std::array<ASMMDB_TYPE_NSPACE, kNspaces + 1> m_nspaces;  // absent unless defined
    std::map<std::uint32_t, ASMMDB_TYPE_NSPACE> m_nspace_map;
    ASMMDB_TYPE_PBLOCKS m_pblocks;
    ASMMDB_TYPE_PBLOCKS::INDEX m_index;
    const TV_BLOCKS* m_blocks = nullptr;
};

struct TV_SECTORS final : ASMMDB_ITYPE_SECTORS {
    std::uint32_t get_count() const override { return static_cast<std::uint32_t>(m_items.size()); }
    const ASMMDB_ITYPE_SECTOR& get_sector(std::uint32_t i) const override { return *m_items.at(i); }
    std::int32_t get_index(ASMMDB_SYMBOL name) const override;
    const ASMMDB_ITYPE_SECTOR* find(ASMMDB_SYMBOL name) const override;
    const ASMMDB_ITYPE_SECTOR* get_type_sector(std::uint32_t row, std::uint32_t column) const override;

    std::vector<const TV_SECTOR*> m_items;  // the factory's sector types
    std::unordered_map<std::uint32_t, std::int32_t> m_index;
    const struct TV_DEVICE* m_device = nullptr;
};

// One sector instance of a device.
struct TV_SECTOR_INSTANCE {
    ASMMDB_TYPE_SECTOR_ID id;
    std::int32_t sector_type = -1;
    ASMMDB_SYMBOL uid;
    std::vector<ASMMDB_SYMBOL> block_uids;  // instance uid per physical block
};

struct TV_CELL {
    std::vector<ASMMDB_SYMBOL> druvels;
    std::vector<std::int32_t> instances;  // index into TV_DEVICE::m_instances, per druvel
};

struct TV_KIND_GRID {
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::vector<TV_CELL> cells;  // rows x columns, row-major
    const TV_CELL* cell(std::uint32_t r, std::uint32_t c) const
    {
        return (r < rows && c < columns) ? &cells[static_cast<std::size_t>(r) * columns + c] : nullptr;
    }
};

struct TV_LAYOUT final : ASMMDB_ITYPE_SECTOR_LAYOUT {
    const std::vector<std::uint32_t>& get_kinds() const override { return m_kinds; }
    std::uint64_t get_dimensions(std::uint32_t kind) const override;
    const std::vector<ASMMDB_SYMBOL>& get_druvels(std::uint32_t kind, std::uint32_t row,
                                                  std::uint32_t column) const override;
    std::int32_t get_sector_type_index(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                       ASMMDB_SYMBOL druvel) const override;
    ASMMDB_SYMBOL get_uid(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                          ASMMDB_SYMBOL druvel) const override;
    const ASMMDB_ITYPE_SECTOR& get_sector_type(std::int32_t index) const override;

    // The instance at a cell and druvel (druvel 0 also finds a cell's only
    // instance); null when none.
    const TV_SECTOR_INSTANCE* find(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                   ASMMDB_SYMBOL druvel) const;

    std::vector<std::uint32_t> m_kinds;
    std::array<TV_KIND_GRID, IASMMDB::MAX_TYPE> m_grids;
    const struct TV_DEVICE* m_device = nullptr;
};

struct TV_DEVICE final : ASMMDB_ITYPE_DEVICE {
    ASMMDB_SYMBOL get_name() const override { return m_name; }
    ASMMDB_SYMBOL get_family() const override { return m_family; }
    ASMMDB_SYMBOL get_icd_device() const override { return m_icd_device; }
    ASMMDB_SYMBOL get_icd_version() const override { return m_icd_version; }
    const ASMMDB_SYMBOLS* get_symbols() const override { return m_symbols; }
    const ASMMDB_ITYPE_SECTOR_LAYOUT& get_sector_layout() const override { return m_layout; }
    const ASMMDB_ITYPE_SECTORS& get_sector_types() const override { return m_sectors; }
    std::uint32_t get_num_x0() const override { return m_layout.m_grids[IASMMDB::CORE].rows; }
    std::uint32_t get_num_x1() const override { return m_layout.m_grids[IASMMDB::CORE].columns; }
    const ASMMDB_ITYPE_SECTOR* get_type_sector(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                               ASMMDB_SYMBOL druvel) const override;
    std::int32_t get_druvel_index(const char* druvel_name) const override;
    ASMMDB_SYMBOL get_druvel_symbol(std::int32_t index) const override;
    const ASMMDB_ITYPE_SECTOR* get_type_sector_by_index(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                                        std::int32_t druvel_index) const override;
    bool get_placement(ASMMDB_SYMBOL uid, ASMMDB_TYPE_PLACEMENT& placement) const override;
    const ASMMDB_ITYPE_SECTOR_ID* get_sector_id(ASMMDB_SYMBOL uid) const override;
    ASMMDB_ITYPE_SECTOR_ID* create_sector_id(std::uint32_t kind, std::uint32_t row,
                                             std::uint32_t column) const override;
    const std::vector<ASMMDB_TYPE_SECTOR_ID>& get_sector_ids(std::int32_t sector_type_index) const override;
    ASMMDB_SYMBOL get_instance_uid(const ASMMDB_ITYPE_SECTOR_ID& sector, ASMMDB_SYMBOL pblock_uid,
                                   std::int32_t pblock_index) const override;

    ASMMDB_SYMBOL m_name;
    ASMMDB_SYMBOL m_family;
    ASMMDB_SYMBOL m_icd_device;
    ASMMDB_SYMBOL m_icd_version;
    const ASMMDB_SYMBOLS* m_symbols = nullptr;
    TV_SECTORS m_sectors;  // every sector type of the factory, in its order
    TV_LAYOUT m_layout;
    std::vector<TV_SECTOR_INSTANCE> m_instances;          // layout order
    std::vector<std::vector<ASMMDB_TYPE_SECTOR_ID>> m_ids_by_type;
    std::vector<ASMMDB_SYMBOL> m_druvel_names;            // [0] = "N/A"
    // uid (block instance or sector) -> instance index (the first instance
    // that holds it)
    VSYM_ID_MAP<std::int32_t> m_placements;
    // druvel symbol -> index in m_druvel_names
    std::unordered_map<std::uint32_t, std::int32_t> m_druvel_index;
};

struct TV_DEVICES final : ASMMDB_ITYPE_DEVICES {
    std::uint32_t get_count() const override { return static_cast<std::uint32_t>(m_items.size()); }
    const ASMMDB_ITYPE_DEVICE& get_device(std::uint32_t i) const override { return *m_items.at(i); }
    const ASMMDB_ITYPE_DEVICE* find(ASMMDB_SYMBOL name) const override;

    std::vector<std::unique_ptr<TV_DEVICE>> m_items;
    std::unordered_map<std::uint32_t, std::int32_t> m_index;
};

struct TV_FACTORY final : ASMMDB_ITYPE_FACTORY {
    const ASMMDB_SYMBOLS* get_symbols() const override { return &m_symbols; }
    const ASMMDB_ITYPE_BLOCKS& get_block_types() const override { return m_blocks; }
    const ASMMDB_ITYPE_DEVICES& get_device_types() const override { return m_devices; }
    const ASMMDB_ITYPE_DEVICE* get_device_type(ASMMDB_SYMBOL device) const override { return m_devices.find(device); }
    ASMMDB_SYMBOL get_family() const override { return m_family; }
    ASMMDB_SYMBOL get_family(const char* device_name) const override;

    TV_SYMBOLS m_symbols;
    ASMMDB_SYMBOL m_family;
    TV_BLOCKS m_blocks;
    std::vector<std::unique_ptr<TV_SECTOR>> m_sector_types;
    TV_DEVICES m_devices;
};

// The name converter's explicit renames (registered by every factory built).
void register_renames(const TV_BLOCKS& blocks);

}  // namespace typevault
