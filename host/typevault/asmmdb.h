#pragma once
// typevault: the assembler type database. Everything the assembler knows about a chip
// comes from here: per device a type factory with its symbol table, block
// types (attributes, bits, addressable bits, the attribute-to-bit table),
// device types (sector layout, placements) and sector types (namespaces,
// positions, physical blocks).
//
// The system only reads the database, by virtual operations, and frees none
// of its objects: every object a query returns lives as long as the
// registry (the process) or, for a database made by the builder, as long as
// the factory the builder returned. All queries are const, allocate nothing
// (except where a result is returned by value, noted) and are safe to call
// from concurrent threads once the database is loaded.
//
// Indices are signed 32-bit where the Parts expect -1 for "absent"; counts
// are unsigned 32-bit. An index outside a table raises std::out_of_range
// (bounds-checked access), except where noted.
#include "hostsim_api.h"
#include "sectionfile/pof_types.h"
#include "streamkit/vtl_bool_vector.h"
#include "typevault/asmmdb_types.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

class ASMMDB_ITYPE_FACTORY;
class ASMMDB_ABITS_MASK_BUILDER;
class ASMMDB_ITYPE_BLOCK;
class ASMMDB_ITYPE_SECTOR;
class ASMMDB_ITYPE_DEVICE;

// ---------------------------------------------------------------- symbols

// The text of a process-wide interned symbol id (of any namespace, as
// VSYM::id gives it); "" for 0.
HOST_API const char* asmmdb_interned_text(std::uint32_t id);

// The symbol table of one type factory: the names of its database.
class ASMMDB_SYMBOLS {
public:
    // The symbol of a name; 0 when the name is not a symbol of this database.
    virtual ASMMDB_SYMBOL get_symbol(const char* name) const = 0;
    // The name of a symbol; "" for 0. Any process-wide symbol has a name,
    // also one of another database.
    virtual const char* get_name(ASMMDB_SYMBOL symbol) const = 0;
    // Whether the symbol names a name of this database.
    virtual bool contains(ASMMDB_SYMBOL symbol) const = 0;
    // Number of names of this database.
    virtual std::uint32_t get_count() const = 0;
    // The symbol of the text of the interned symbol `interned_id` (any
    // namespace, VSYM::id): get_symbol of its text, which a database may
    // answer from the pool's symbol of the same text in its own namespace
    // without hashing the text. Safe to call from several threads.
    virtual ASMMDB_SYMBOL get_symbol_of(std::uint32_t interned_id) const
    {
        return get_symbol(asmmdb_interned_text(interned_id));
    }

protected:
    ~ASMMDB_SYMBOLS() = default;
};

// ---------------------------------------------------------------- value types

// The value type of an attribute: an enumeration of value symbols or a bit
// vector of fixed width.
class ASMMDB_ITYPE_VALUE {
public:
    enum KIND : std::int32_t { ENUMERATION = 0, BIT_VECTOR = 1 };

    // 0 enumeration, 1 bit vector.
    virtual std::int32_t get_kind() const = 0;
    // Width of a bit vector; 0 for an enumeration.
    virtual std::uint32_t get_width() const = 0;
    // Number of enumeration values; 0 for a bit vector ("no value list").
    virtual std::uint32_t get_num_values() const = 0;
    // Value symbol of index j.
    virtual ASMMDB_SYMBOL get_value(std::uint32_t j) const = 0;
    // Index of a value symbol; -1 when the type has no such value.
    virtual std::int32_t get_value_index(ASMMDB_SYMBOL value) const = 0;

protected:
    ~ASMMDB_ITYPE_VALUE() = default;
};

// ---------------------------------------------------------------- attributes

// One attribute of a block type.
class ASMMDB_ITYPE_ATTRIBUTE {
public:
    virtual ASMMDB_SYMBOL get_name() const = 0;
    virtual const ASMMDB_ITYPE_VALUE& get_value_type() const = 0;

protected:
    ~ASMMDB_ITYPE_ATTRIBUTE() = default;
};

// The attribute table of a block type, in table order.
class ASMMDB_ITYPE_ATTRIBUTES {
public:
    virtual std::uint32_t get_count() const = 0;
    virtual const ASMMDB_ITYPE_ATTRIBUTE& get_attribute(std::uint32_t i) const = 0;
    // Index of an attribute by name symbol; -1 when absent.
    virtual std::int32_t get_index(ASMMDB_SYMBOL name) const = 0;
    // The name symbol of the block type the table belongs to.
    virtual ASMMDB_SYMBOL get_type() const = 0;

protected:
    ~ASMMDB_ITYPE_ATTRIBUTES() = default;
};

// ---------------------------------------------------------------- bits

// One bit of a block type's bit table.
class ASMMDB_ITYPE_BIT {
public:
    virtual ASMMDB_SYMBOL get_name() const = 0;
    // The bit is stored negated (3 and 4 swap when assembled).
    virtual bool is_inverted() const = 0;
    // The bit is not placed (never stored into a sector).
    virtual bool is_excluded() const = 0;

protected:
    ~ASMMDB_ITYPE_BIT() = default;
};

// The bit table of a block type.
class ASMMDB_ITYPE_BITS {
public:
    virtual std::uint32_t get_count() const = 0;
    virtual const ASMMDB_ITYPE_BIT& get_bit(std::uint32_t i) const = 0;
    // Index of a bit by name symbol; -1 when absent.
    virtual std::int32_t get_index(ASMMDB_SYMBOL name) const = 0;
    // The name symbol of the block type.
    virtual ASMMDB_SYMBOL get_type() const = 0;
    // The index of bit i in the bit image of the external attribute
    // converter: by default i; -1 when the bit has none. Indices are below
    // get_count() and no two bits share one.
    virtual std::int32_t get_image_index(std::uint32_t i) const = 0;

protected:
    ~ASMMDB_ITYPE_BITS() = default;
};

// One addressable bit: a bit with its namespace and address in the block.
class ASMMDB_ITYPE_ABIT : public ASMMDB_ITYPE_BIT {
public:
    // Namespace value (IASMMDB::NSPACE_TYPE).
    virtual std::uint32_t get_nspace() const = 0;
    // Size 1 (one-dimensional namespace) or 2; see ASMMDB_TYPE_ADDRESS.
    virtual const ASMMDB_TYPE_ADDRESS& get_address() const = 0;
    // Names of the attributes that control the bit (the attribute-to-bit
    // table's attributes that drive the bit of the same name).
    virtual std::uint32_t get_num_attributes() const = 0;
    virtual ASMMDB_SYMBOL get_attribute_name(std::uint32_t k) const = 0;
    // Its bit number in a physical block's used mask (0 .. 31; by default
    // its index in the addressable-bit table modulo 32).
    virtual std::uint32_t get_mask_bit() const = 0;
    // Kept out of listings (false by default).
    virtual bool is_unlisted() const = 0;

protected:
    ~ASMMDB_ITYPE_ABIT() = default;
};

// The addressable-bit table of a block type.
class ASMMDB_ITYPE_ABITS {
public:
    virtual std::uint32_t get_count() const = 0;
    virtual const ASMMDB_ITYPE_ABIT& get_abit(std::uint32_t i) const = 0;
    // Index of an addressable bit by name symbol; -1 when absent.
    virtual std::int32_t get_index(ASMMDB_SYMBOL name) const = 0;
    // The name symbol of the block type.
    virtual ASMMDB_SYMBOL get_type() const = 0;
    // The namespace values the addressable bits use, ascending.
    virtual const std::vector<std::uint32_t>& get_nspaces() const = 0;
    // The block-local descriptor of a namespace: width (one-dimensional:
    // enough for every bit's flat_1d position) or data width (largest a0 +
    // 1) and add width (largest a1 + 1); size 0 for a namespace not used.
    virtual const ASMMDB_TYPE_NSPACE& get_nspace(std::uint32_t nspace) const = 0;
    // The mask builder of the addressable bits of a namespace, their names
    // read in `symbols` (asmmdb_abits_mask.h); caller deletes.
    HOST_API ASMMDB_ABITS_MASK_BUILDER* create_mask_builder(std::uint32_t nspace,
                                                            const ASMMDB_SYMBOLS& symbols) const;

protected:
    ~ASMMDB_ITYPE_ABITS() = default;
};

// ---------------------------------------------------------------- attribute-to-bit table

// The mapping of one attribute to the bits it drives.
class ASMMDB_ITYPE_A2B_ATTRIBUTE {
public:
    enum KIND : std::int32_t { ENUMERATION = 1, BIT_VECTOR = 2 };

    // The attribute's name symbol.
    virtual ASMMDB_SYMBOL get_name() const = 0;
    // 1 enumeration, 2 bit vector.
    virtual std::int32_t get_kind() const = 0;
    // The attribute's value type (the same object as the attribute table's).
    virtual const ASMMDB_ITYPE_VALUE& get_value_type() const = 0;
    // The bits it drives: indices into the block type's bit table.
    virtual const std::vector<std::int32_t>& get_bits() const = 0;
    // Bit vector: the vector position of each entry of get_bits() (same
    // length). Empty for an enumeration.
    virtual const std::vector<std::int32_t>& get_positions() const = 0;
    // Enumeration: for value index m, the requested bit value (0..4,
    // IASMMDB::BIT_VALUE) of each entry of get_bits() (same length).
    // std::out_of_range for m outside the value type.
    virtual const std::vector<std::uint32_t>& get_values(std::uint32_t m) const = 0;
    // Enumeration: the index of the value that a bit vector (one entry per
    // entry of get_bits(), true for 1) reads as. A value matches when every
    // bit its pattern drives to 1 or 0 (weak or definite) reads so; unset
    // entries match anything; the first matching value in value order wins.
    // -1 for a bit vector, when no value matches, and for a pattern of
    // another length than `bits`.
    virtual std::int32_t get_matching_value(const std::vector<bool>& bits) const = 0;

protected:
    ~ASMMDB_ITYPE_A2B_ATTRIBUTE() = default;
};

// The attribute-to-bit table of a block type: one mapping per attribute, in
// the order of the attribute table (mapping i is attribute i).
class ASMMDB_ITYPE_A2B {
public:
    virtual std::uint32_t get_count() const = 0;
    virtual const ASMMDB_ITYPE_A2B_ATTRIBUTE& get_mapping(std::uint32_t i) const = 0;
    // Index of an attribute symbol in the table; -1 when absent.
    virtual std::int32_t get_index(ASMMDB_SYMBOL attribute) const = 0;
    // The name symbols of the bits an attribute drives, in the mapping's
    // order; empty when the attribute is absent. (Returned by value.)
    virtual std::vector<ASMMDB_SYMBOL> get_attribute_list(ASMMDB_SYMBOL attribute) const = 0;
    // The name symbols of the bits that one value of the attribute sets to
    // 1 (requested 2 or 4): for a bit vector, the bits at the positions
    // whose bit of `value` is 1; for an enumeration, `value` read as an
    // unsigned number (bit 0 lowest) is the value index. Empty when the
    // attribute or the value index is absent. (Returned by value.)
    virtual std::vector<ASMMDB_SYMBOL> get_attribute_value_list(ASMMDB_SYMBOL attribute,
                                                               const VTL_BOOL_VECTOR& value) const = 0;

protected:
    ~ASMMDB_ITYPE_A2B() = default;
};

// ---------------------------------------------------------------- lists of the conflict report

// One tie of a bit to an attribute that drives it.
struct ASMMDB_BIT_ATTRIBUTE {
    std::int32_t bit = -1;        // index in the bit table
    std::int32_t attribute = -1;  // index in the attribute table
    std::int32_t position = -1;   // vector position, -1 for an enumeration
    bool operator==(const ASMMDB_BIT_ATTRIBUTE&) const = default;
};

// The address of one addressable bit.
struct ASMMDB_ABIT_ADDRESS {
    std::int32_t nspace = -1;
    std::int32_t a0 = -1;
    std::int32_t a1 = -1;
    std::int32_t abit = -1;  // index in the addressable-bit table
    bool operator==(const ASMMDB_ABIT_ADDRESS&) const = default;
};

// ---------------------------------------------------------------- block type

class ASMMDB_ITYPE_BLOCK {
public:
    virtual ASMMDB_SYMBOL get_name() const = 0;
    virtual const ASMMDB_ITYPE_ATTRIBUTES& get_attributes() const = 0;
    virtual const ASMMDB_ITYPE_BITS& get_bits() const = 0;
    virtual const ASMMDB_ITYPE_ABITS& get_abits() const = 0;
    // The attribute-to-bit table.
    virtual const ASMMDB_ITYPE_A2B& get_a2b() const = 0;
    // Every (bit, attribute, vector position or -1) tie of the
    // attribute-to-bit table, ordered by attribute, then by the mapping's
    // order (the attribute alias search of the conflict report).
    virtual const std::vector<ASMMDB_BIT_ATTRIBUTE>& get_bit_attributes() const = 0;
    // Every addressable bit's (namespace, a0, a1, index), in table order
    // (the address alias search of the conflict report).
    virtual const std::vector<ASMMDB_ABIT_ADDRESS>& get_addresses() const = 0;

protected:
    ~ASMMDB_ITYPE_BLOCK() = default;
};

// The block-type table of a type factory, in database order.
class ASMMDB_ITYPE_BLOCKS {
public:
    virtual std::uint32_t get_count() const = 0;
    virtual const ASMMDB_ITYPE_BLOCK& get_block(std::uint32_t i) const = 0;
    // Index of a block type by name symbol; -1 when absent.
    virtual std::int32_t get_index(ASMMDB_SYMBOL name) const = 0;
    // The block type of a name symbol; null when absent.
    virtual const ASMMDB_ITYPE_BLOCK* find(ASMMDB_SYMBOL name) const = 0;

protected:
    ~ASMMDB_ITYPE_BLOCKS() = default;
};

// ---------------------------------------------------------------- physical blocks

// The area of a physical block in one namespace of its sector type.
// One-dimensional: bits [offset, offset + length). Two-dimensional: the
// rectangle of address positions [first_address, first_address +
// num_addresses) by data bits [first_data, first_data + num_data).
struct ASMMDB_TYPE_AREA {
    std::uint32_t size = 0;  // dimension: 0 (no area), 1 or 2
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t first_address = 0;
    std::uint32_t num_addresses = 0;
    std::uint32_t first_data = 0;
    std::uint32_t num_data = 0;
    bool operator==(const ASMMDB_TYPE_AREA&) const = default;
};

// The byte range of a physical block in a namespace's section data, in
// units of 4 bytes (programming-sequence offsets, hashes): bytes [4 x offset, 4 x (offset +
// length)) cover the flat positions of the block's area. -1/0 when the
// block has no area there.
struct ASMMDB_TYPE_LAYOUT {
    std::int32_t offset = -1;
    std::int32_t length = 0;
    bool operator==(const ASMMDB_TYPE_LAYOUT&) const = default;
};

// One physical block of a sector type: the place of one block instance
// (per sector instance) of a block type. Concrete and final: the bit
// model's inner loop calls it; every answer is a stored value.
class HOST_API ASMMDB_TYPE_PBLOCK final {
public:
    // The block's uid within its sector type (see ASMMDB_ITYPE_DEVICE::
    // get_instance_uid for the device-wide instance name).
    ASMMDB_SYMBOL get_uid() const { return m_uid; }
    // The name symbol of its block type.
    ASMMDB_SYMBOL get_type() const { return m_type; }
    // Index of the block type in the type factory's block-type table.
    std::int32_t get_type_index() const { return m_type_index; }
    // Excluded (skipped, virtual): the assembler stores nothing for it.
    bool is_excluded() const { return m_excluded; }
    bool is_virtual() const { return m_excluded; }
    // Bit n set when the block has an area in namespace n.
    std::uint32_t get_nspace_mask() const { return m_nspace_mask; }
    // Bit n set when the addressable bits of bit number n (ASMMDB_ITYPE_
    // ABIT::get_mask_bit) are used in this block; all ones by default.
    std::uint32_t get_used_mask() const { return m_used_mask; }
    // Area and byte layout in a namespace (size 0 / offset -1 when none).
    const ASMMDB_TYPE_AREA& get_area(std::uint32_t nspace) const;
    ASMMDB_TYPE_LAYOUT get_layout(std::uint32_t nspace) const;
    // Position of addressable bit u of the block type in the sector, given
    // the sector type and the addressable bit's descriptor (not consulted:
    // the positions are computed once per block and u).
    // ASMMDB_TYPE_DPOS::invalid() for u outside the table.
    ASMMDB_TYPE_DPOS get_position(const ASMMDB_ITYPE_SECTOR& sector_type, const ASMMDB_ITYPE_ABIT& abit,
                                  std::uint32_t u) const
    {
        (void)sector_type;
        (void)abit;
        return u < m_positions.size() ? m_positions[u] : ASMMDB_TYPE_DPOS::invalid();
    }
    ASMMDB_TYPE_DPOS get_position(std::uint32_t u) const
    {
        return u < m_positions.size() ? m_positions[u] : ASMMDB_TYPE_DPOS::invalid();
    }
    // Positions of all addressable bits, by index.
    const std::vector<ASMMDB_TYPE_DPOS>& get_positions() const { return m_positions; }

    // Filled by the database (builder, loader).
    ASMMDB_SYMBOL m_uid;
    ASMMDB_SYMBOL m_type;
    std::int32_t m_type_index = -1;
    bool m_excluded = false;
    std::uint32_t m_nspace_mask = 0;
    std::uint32_t m_used_mask = 0xFFFFFFFFu;
    std::vector<ASMMDB_TYPE_AREA> m_areas;      // 18 entries once built
    std::vector<ASMMDB_TYPE_LAYOUT> m_layouts;  // 18 entries once built
    std::vector<ASMMDB_TYPE_DPOS> m_positions;
};

// The physical blocks of a sector type.
class HOST_API ASMMDB_TYPE_PBLOCKS final {
public:
    std::uint32_t get_count() const { return static_cast<std::uint32_t>(m_pblocks.size()); }
    const ASMMDB_TYPE_PBLOCK& get_pblock(std::uint32_t i) const { return m_pblocks.at(i); }
    // The physical-block indices of a block instance uid (device-wide
    // instance name, or the block's own uid), in order; the list {-1} for a
    // uid this sector type cannot place.
    const std::vector<std::int32_t>& get_indices(ASMMDB_SYMBOL uid) const;
    // The index of the physical block whose area holds the position; -1
    // when none.
    std::int32_t get_owner(ASMMDB_TYPE_DPOS position) const;
    // The addressable bit stored at the position: its physical block and
    // addressable-bit index; false when no bit of any block sits there.
    bool get_abit_at(ASMMDB_TYPE_DPOS position, std::int32_t& pblock, std::int32_t& abit) const;

    // Filled by the database (builder, loader); see typevault_impl.h.
    std::vector<ASMMDB_TYPE_PBLOCK> m_pblocks;
    struct INDEX;
    const INDEX* m_index = nullptr;  // owned by the sector type
};

// ---------------------------------------------------------------- sector types

class ASMMDB_ITYPE_SECTOR {
public:
    // Name symbol of the sector type.
    virtual ASMMDB_SYMBOL get_name() const = 0;
    // Its sector kind (IASMMDB::SECTOR_TYPE).
    virtual std::int32_t get_kind() const = 0;
    // The descriptor of a namespace (size 0 when the sector type lacks it,
    // also for 18 and above).
    virtual const ASMMDB_TYPE_NSPACE& get_nspace(std::uint32_t nspace) const = 0;
    // The defined namespaces, ascending, with their descriptors.
    virtual const std::map<std::uint32_t, ASMMDB_TYPE_NSPACE>& get_nspaces() const = 0;
    // Position of the pair (a0, a1) = (block uid symbol, bit name symbol):
    // the addressable bit of that name in the uid's first physical block.
    // ASMMDB_TYPE_DPOS::invalid() when there is none.
    virtual ASMMDB_TYPE_DPOS get_position(std::uint32_t a0, std::uint32_t a1) const = 0;
    // Position of bit `offset` of a one-dimensional namespace; invalid()
    // when the namespace is not one-dimensional here or offset >= width.
    virtual ASMMDB_TYPE_DPOS get_position_1d(std::uint32_t nspace, std::uint32_t offset) const = 0;
    // Position of (bdata, badd) of a two-dimensional namespace: flat = badd
    // + bdata x add width; invalid() outside the namespace.
    virtual ASMMDB_TYPE_DPOS get_position_2d(std::uint32_t nspace, std::uint32_t bdata,
                                             std::uint32_t badd) const = 0;
    // Position of a routing index (the routing listener passes (CRAM, 0, flat bit address)):
    // flag 0 takes the index as the flat position; invalid() for another
    // flag or outside the namespace.
    virtual ASMMDB_TYPE_DPOS get_routing_position(std::uint32_t nspace, std::uint32_t flag,
                                                  std::uint32_t index) const = 0;
    // bdata and badd of a position of a two-dimensional namespace; false
    // when the position is not inside one.
    virtual bool get_bdata_badd(ASMMDB_TYPE_DPOS position, std::uint32_t& bdata, std::uint32_t& badd) const = 0;
    // The physical blocks.
    virtual const ASMMDB_TYPE_PBLOCKS& get_pblocks() const = 0;
    // The bit name symbol at a position; 0 when no bit sits there.
    virtual ASMMDB_SYMBOL get_bit_at(ASMMDB_TYPE_DPOS position) const = 0;

protected:
    ~ASMMDB_ITYPE_SECTOR() = default;
};

// The sector types of a device type, in database order.
class ASMMDB_ITYPE_SECTORS {
public:
    virtual std::uint32_t get_count() const = 0;
    virtual const ASMMDB_ITYPE_SECTOR& get_sector(std::uint32_t i) const = 0;
    // Index of a sector type by name symbol; -1 when absent.
    virtual std::int32_t get_index(ASMMDB_SYMBOL name) const = 0;
    virtual const ASMMDB_ITYPE_SECTOR* find(ASMMDB_SYMBOL name) const = 0;
    // The type sector of the CORE sector at (row, column) (druvel 0); null
    // when the core grid has no sector there.
    virtual const ASMMDB_ITYPE_SECTOR* get_type_sector(std::uint32_t row, std::uint32_t column) const = 0;

protected:
    ~ASMMDB_ITYPE_SECTORS() = default;
};

// ---------------------------------------------------------------- sector identifiers and layout

// A sector position: kind, row (x0), column (x1),
// druvel symbol (0: none, "N/A") and the kind's name.
class ASMMDB_ITYPE_SECTOR_ID {
public:
    virtual ~ASMMDB_ITYPE_SECTOR_ID() = default;
    virtual std::uint32_t get_type() const = 0;
    virtual std::uint32_t get_x0() const = 0;
    virtual std::uint32_t get_x1() const = 0;
    virtual std::uint32_t get_druvel() const = 0;
    virtual std::string get_name() const = 0;
};

// The database's own sector identifier (a value).
class HOST_API ASMMDB_TYPE_SECTOR_ID final : public ASMMDB_ITYPE_SECTOR_ID {
public:
    ASMMDB_TYPE_SECTOR_ID() = default;
    ASMMDB_TYPE_SECTOR_ID(std::uint32_t type, std::uint32_t x0, std::uint32_t x1, std::uint32_t druvel)
        : m_type(type), m_x0(x0), m_x1(x1), m_druvel(druvel)
    {
    }
    std::uint32_t get_type() const override { return m_type; }
    std::uint32_t get_x0() const override { return m_x0; }
    std::uint32_t get_x1() const override { return m_x1; }
    std::uint32_t get_druvel() const override { return m_druvel; }
    // The kind's enumerator name ("CORE", "HSSI", ...; "<UNDEFINED>" outside).
    std::string get_name() const override;
    bool operator==(const ASMMDB_TYPE_SECTOR_ID& o) const
    {
        return m_type == o.m_type && m_x0 == o.m_x0 && m_x1 == o.m_x1 && m_druvel == o.m_druvel;
    }

private:
    std::uint32_t m_type = IASMMDB::MAX_TYPE;
    std::uint32_t m_x0 = 0;
    std::uint32_t m_x1 = 0;
    std::uint32_t m_druvel = 0;
};

// The sector layout of a device type: per kind a grid of cells; each cell
// holds sector instances keyed by druvel symbol (0 for none).
class ASMMDB_ITYPE_SECTOR_LAYOUT {
public:
    // The sector kinds present, ascending.
    virtual const std::vector<std::uint32_t>& get_kinds() const = 0;
    // Rows (x0 count) in the low 32 bits, columns (x1 count) in the high 32
    // bits; 0 for a kind not present.
    virtual std::uint64_t get_dimensions(std::uint32_t kind) const = 0;
    // The druvel symbols present in a cell, in database order; empty for an
    // empty cell or outside the grid.
    virtual const std::vector<ASMMDB_SYMBOL>& get_druvels(std::uint32_t kind, std::uint32_t row,
                                                          std::uint32_t column) const = 0;
    // Index of the cell's sector type (in ASMMDB_ITYPE_DEVICE::
    // get_sector_types()); -1 when the cell lacks that druvel.
    virtual std::int32_t get_sector_type_index(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                               ASMMDB_SYMBOL druvel) const = 0;
    // The uid symbol of the sector instance; 0 when absent.
    virtual ASMMDB_SYMBOL get_uid(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                  ASMMDB_SYMBOL druvel) const = 0;
    // The sector type of an index.
    virtual const ASMMDB_ITYPE_SECTOR& get_sector_type(std::int32_t index) const = 0;

protected:
    ~ASMMDB_ITYPE_SECTOR_LAYOUT() = default;
};

// Where a block instance (or a sector instance) lives.
struct ASMMDB_TYPE_PLACEMENT {
    std::int32_t sector_type = IASMMDB::MAX_TYPE;  // the sector kind (IASMMDB::SECTOR_TYPE)
    std::uint32_t x0 = 0;
    std::uint32_t x1 = 0;
    ASMMDB_SYMBOL druvel;                 // 0 when none ("N/A")
    const char* sector_type_name = "";    // the kind's name ("HNOC")
    std::int32_t sector_type_index = -1;  // index of the sector type
    ASMMDB_SYMBOL sector_uid;             // uid of the sector instance
};

// ---------------------------------------------------------------- device type

class ASMMDB_ITYPE_DEVICE {
public:
    virtual ASMMDB_SYMBOL get_name() const = 0;
    virtual ASMMDB_SYMBOL get_family() const = 0;
    // ICD device and ICD version symbols; 0 when undefined.
    virtual ASMMDB_SYMBOL get_icd_device() const = 0;
    virtual ASMMDB_SYMBOL get_icd_version() const = 0;
    // The symbol table of the device's type factory.
    virtual const ASMMDB_SYMBOLS* get_symbols() const = 0;
    virtual const ASMMDB_ITYPE_SECTOR_LAYOUT& get_sector_layout() const = 0;
    virtual const ASMMDB_ITYPE_SECTORS& get_sector_types() const = 0;
    // Core-grid extents: rows (x0) and columns (x1) of kind CORE.
    virtual std::uint32_t get_num_x0() const = 0;
    virtual std::uint32_t get_num_x1() const = 0;
    // The type sector at (kind, row, column, druvel symbol); druvel 0 also
    // finds the only sector of a cell that holds exactly one. Null when none.
    virtual const ASMMDB_ITYPE_SECTOR* get_type_sector(std::uint32_t kind, std::uint32_t row,
                                                       std::uint32_t column, ASMMDB_SYMBOL druvel) const = 0;
    // The druvel name table: index 0 is "N/A"; the others the druvel names
    // of the device in database order. -1 for an unknown name.
    virtual std::int32_t get_druvel_index(const char* druvel_name) const = 0;
    virtual ASMMDB_SYMBOL get_druvel_symbol(std::int32_t index) const = 0;
    // The type sector at (kind, row, column, druvel name index).
    virtual const ASMMDB_ITYPE_SECTOR* get_type_sector_by_index(std::uint32_t kind, std::uint32_t row,
                                                                std::uint32_t column,
                                                                std::int32_t druvel_index) const = 0;
    // The placement of a block instance uid or a sector uid; false when the
    // symbol is neither.
    virtual bool get_placement(ASMMDB_SYMBOL uid, ASMMDB_TYPE_PLACEMENT& placement) const = 0;
    // The sector identifier of a block instance uid or sector uid; null when
    // none. Owned by the database.
    virtual const ASMMDB_ITYPE_SECTOR_ID* get_sector_id(ASMMDB_SYMBOL uid) const = 0;
    // A new sector identifier (druvel 0); the caller owns it.
    virtual ASMMDB_ITYPE_SECTOR_ID* create_sector_id(std::uint32_t kind, std::uint32_t row,
                                                     std::uint32_t column) const = 0;
    // The sector instances of a sector type (index in get_sector_types()),
    // in layout order (kind, row, column, druvel).
    virtual const std::vector<ASMMDB_TYPE_SECTOR_ID>& get_sector_ids(std::int32_t sector_type_index) const = 0;
    // The instance uid symbol of physical block `pblock_index` (whose uid is
    // `pblock_uid`) in the sector instance `sector`; 0 when the sector is not
    // an instance of a type holding that block.
    virtual ASMMDB_SYMBOL get_instance_uid(const ASMMDB_ITYPE_SECTOR_ID& sector, ASMMDB_SYMBOL pblock_uid,
                                           std::int32_t pblock_index) const = 0;

protected:
    ~ASMMDB_ITYPE_DEVICE() = default;
};

// The device types of a type factory.
class ASMMDB_ITYPE_DEVICES {
public:
    virtual std::uint32_t get_count() const = 0;
    virtual const ASMMDB_ITYPE_DEVICE& get_device(std::uint32_t i) const = 0;
    // The device type of a name symbol; null when absent.
    virtual const ASMMDB_ITYPE_DEVICE* find(ASMMDB_SYMBOL name) const = 0;

protected:
    ~ASMMDB_ITYPE_DEVICES() = default;
};

// ---------------------------------------------------------------- type factory

// The assembler database of one device ("<device>_asmm.ddb").
class ASMMDB_ITYPE_FACTORY {
public:
    virtual ~ASMMDB_ITYPE_FACTORY() = default;
    // Its symbol table (never null for a loaded factory).
    virtual const ASMMDB_SYMBOLS* get_symbols() const = 0;
    virtual const ASMMDB_ITYPE_BLOCKS& get_block_types() const = 0;
    virtual const ASMMDB_ITYPE_DEVICES& get_device_types() const = 0;
    // The device type of a symbol (null when absent); a shortcut of
    // get_device_types().find.
    virtual const ASMMDB_ITYPE_DEVICE* get_device_type(ASMMDB_SYMBOL device) const = 0;
    // The family symbol of the database (its name is the family in lower
    // case, "varlo").
    virtual ASMMDB_SYMBOL get_family() const = 0;
    // The family symbol of a device name of this database; 0 when unknown.
    virtual ASMMDB_SYMBOL get_family(const char* device_name) const = 0;
};

// ---------------------------------------------------------------- registry

// The host's registry of type factories: devices, parts, families.
// Device and part names are kept as registered (the assembler registers them in lower case).
class ASMMDB_ITYPE_FACTORY_REGISTRY {
public:
    // The status of a part (the part kind given at registration).
    enum POF_STATUS : std::int32_t {
        POF_STATUS_UNKNOWN = 0,
        POF_STATUS_PRELIMINARY = 1,
        POF_STATUS_ADVANCE = 2,
        POF_STATUS_FINAL = 3,
    };

    // Slot 1: forgets the loaded type factories (they reload on the next
    // request); registrations stay. Objects of the dropped factories stay
    // valid until the process ends.
    virtual void reset() = 0;
    // The device name of a part; null for a part it does not hold.
    virtual const char* get_device_name(const char* part_name) const = 0;
    // The family name of a part (as registered); null when unknown.
    virtual const char* get_family_name(const char* part_name) const = 0;
    // The type factory of a device name, loaded from its registered file on
    // first use; null when the device is not registered or its file does not
    // load (the error is printed on standard error and kept, get_last_error).
    virtual ASMMDB_ITYPE_FACTORY* get_type_factory(const char* device_name) = 0;
    // Set-up (the assembler calls it once with both flags true); the two flag
    // queries answer them (false before set-up).
    virtual void setup(bool flag1, bool flag2) = 0;
    virtual bool get_flag1() const = 0;
    virtual bool get_flag2() const = 0;
    // Whether the argument-less converter form is used by the scripting state; false
    // unless set with set_generic_converter.
    virtual bool is_generic_converter() const = 0;
    virtual void set_generic_converter(bool on) = 0;
    // Registers a device's database: its name and its file path without the
    // "ddb" extension. `flag` is kept (meaning the host's).
    virtual void register_device(const char* device_name, const char* db_path, bool flag) = 0;
    // Registers a part of a device under a family with its kind (status).
    virtual void register_part(const char* family_name, const char* device_name, const char* part_name,
                               std::int32_t part_kind) = 0;
    // Registers a database made in code (builder) under a device name; the
    // registry takes ownership.
    virtual void register_factory(const char* device_name, ASMMDB_ITYPE_FACTORY* factory) = 0;
    // Every device name, in registration order.
    virtual const std::vector<std::string>& get_device_names() const = 0;
    // The part names of a device, in registration order (empty when none).
    virtual const std::vector<std::string>& get_part_names(const char* device_name) const = 0;
    // The status of a part; POF_STATUS_UNKNOWN for a part it does not hold.
    virtual POF_STATUS get_part_status(const char* part_name) const = 0;
    // Forgets everything (registrations, flags and factories): for tests.
    virtual void clear() = 0;
    // The last load error ("<file>:<line>: <text>"); "" when none.
    virtual std::string get_last_error() const = 0;

protected:
    ~ASMMDB_ITYPE_FACTORY_REGISTRY() = default;
};

// The process-wide registry (never null, not owned).
HOST_API ASMMDB_ITYPE_FACTORY_REGISTRY* asmmdb_get_type_factory_registry();

// ---------------------------------------------------------------- name conversion

// Bit-model names (attributes and bits of a block type) to the fitter's
// flat names and back. The rule: a block type's explicit renames from its
// database first; otherwise flat = the name in upper case, bit-model = the
// flat name in lower case.
class ASMMDB_ITYPE_NAME_CONVERT {
public:
    virtual std::string to_flat_name(const char* block_type, const char* bitmodel_name) const = 0;
    virtual std::string to_bitmodel_name(const char* block_type, const char* flat_name) const = 0;

protected:
    ~ASMMDB_ITYPE_NAME_CONVERT() = default;
};

HOST_API const ASMMDB_ITYPE_NAME_CONVERT* asmmdb_get_name_convert();

// ---------------------------------------------------------------- log stream and printers

// The database's services: its log stream. Lines written with write_line
// stay whole under concurrent writers.
class ASMMDB_IASMMDB {
public:
    // The log stream (standard output unless redirected).
    virtual std::ostream& get_log() = 0;
    // Writes one text to the log stream under the log's lock.
    virtual void write_line(const std::string& text) = 0;
    // Redirects the log (null: back to standard output).
    virtual void set_log(std::ostream* stream) = 0;

protected:
    ~ASMMDB_IASMMDB() = default;
};

HOST_API ASMMDB_IASMMDB* asmmdb_get_iasmmdb();

// A symbol's name; the null symbol writes "<NULL>".
HOST_API std::ostream& operator<<(std::ostream& os, const ASMMDB_SYMBOL& symbol);
namespace IASMMDB {
// A bit value by its enumerator name ("BIT_UNSET", "BIT_WEAK_0",
// "BIT_WEAK_1", "BIT_0", "BIT_1"); another value as "BIT_VALUE(<n>)".
// (In the enumeration's namespace, so argument-dependent lookup finds it.)
HOST_API std::ostream& operator<<(std::ostream& os, const BIT_VALUE& value);
}  // namespace IASMMDB
// A position as "<NSPACE>[<flat>]" ("CRAM[1234]").
HOST_API std::ostream& operator<<(std::ostream& os, const ASMMDB_TYPE_DPOS& position);
// A namespace descriptor by its namespace name ("CRAM").
HOST_API std::ostream& operator<<(std::ostream& os, const ASMMDB_TYPE_NSPACE& nspace);
// A sector identifier as "<KIND>_<x0>_<x1>" plus ":<druvel>" when it has one.
HOST_API std::ostream& operator<<(std::ostream& os, const ASMMDB_ITYPE_SECTOR_ID& id);
// A part status by its enumerator name.
HOST_API std::ostream& operator<<(std::ostream& os, const ASMMDB_ITYPE_FACTORY_REGISTRY::POF_STATUS& status);
namespace POF_SECTOR {
// A SOF sector kind by its enumerator name ("HSSI"); another value as
// "POF_SECTOR_TYPE(<n>)". (In the enumeration's namespace, so argument-
// dependent lookup finds it.)
HOST_API std::ostream& operator<<(std::ostream& os, const POF_SECTOR_TYPE& kind);
}  // namespace POF_SECTOR

// Names of the enumerations ("<UNDEFINED>" outside).
HOST_API const char* asmmdb_nspace_name(std::uint32_t nspace);
HOST_API const char* asmmdb_sector_type_name(std::int32_t kind);
// The kind of a name; -1 when none.
HOST_API std::int32_t asmmdb_sector_type_of(const char* name);
