#pragma once
// The bit model's interfaces: bit data, bit values of a block, addressable
// bits, masks, attribute values, sectors, devices and the value factory,
// and the conflict record.
//
// Objects are made by the value factory (and sectors hand out masks); the
// caller owns what it is given and deletes it through the virtual
// destructor. ASMM_IBITDATA is the exception: it is the reading view of
// storage that lives inside a sector or an addressable-bit set and is never
// deleted through the interface.
//
// Storage is bit-exact and is a file format: bit i of an array is bit
// (i mod 8) of byte i / 8; a two-dimensional array of add width A and data
// width D keeps bit (x0, x1) (x0 < A the address position, x1 < D the data
// bit) at flat bit x0 + x1 * A.
#include "streamkit/vtl_bool_vector.h"
#include "typevault/asmmdb.h"
#include "typevault/asmmdb_types.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

// One contradiction between a requested bit value and one already present,
// in a block's bits or in a sector. The converter and the assembler fill in
// the identity fields they know; -1 where a field does not apply.
struct ASMM_CONFLICT {
    bool m_valid = true;
    std::int32_t m_sector_uid = 0;        // uid symbol of the sector
    std::int32_t m_block_uid = 0;         // uid symbol of the block instance
    std::int32_t m_pblock = -1;           // physical block within the sector type
    std::int32_t m_block_type = -1;       // index in the type factory's block-type table
    std::int32_t m_attribute = -1;        // index in the block type's attribute table
    std::int32_t m_attribute_value = -1;  // enumeration value index of that attribute
    std::int32_t m_attribute_index = -1;  // bit position inside a bit-vector attribute
    std::int32_t m_bit = -1;              // index in the block type's bit table
    std::int32_t m_abit = -1;             // index in the block type's addressable-bit table
    std::int32_t m_nspace = -1;           // memory namespace
    std::int32_t m_position = -1;         // flat position in the namespace
    std::int32_t m_a0 = -1;               // address coordinates of the addressable bit
    std::int32_t m_a1 = -1;
    std::int32_t m_existing_value = -1;   // IASMMDB::BIT_VALUE already present
    std::int32_t m_new_value = -1;        // IASMMDB::BIT_VALUE requested

    bool operator==(const ASMM_CONFLICT&) const = default;
};

// The record's layout: the bool, then the fifteen 32-bit fields in order.
static_assert(std::is_standard_layout_v<ASMM_CONFLICT>);
static_assert(offsetof(ASMM_CONFLICT, m_sector_uid) == 4 && offsetof(ASMM_CONFLICT, m_new_value) == 60 &&
              sizeof(ASMM_CONFLICT) == 64);

using ASMM_CONFLICTS = std::vector<ASMM_CONFLICT>;

// Read access to a one- or two-dimensional bit array with a defined mask.
class ASMM_IBITDATA {
public:
    // The one-dimensional width, or the add width of a two-dimensional array.
    virtual std::uint32_t get_width0() const = 0;
    // 1 for a one-dimensional array, the data width of a two-dimensional one.
    virtual std::uint32_t get_width1() const = 0;
    // False when the bit is not defined (out is not written); otherwise out
    // receives the bit and the answer is true. A one-dimensional array
    // ignores x1.
    virtual bool get_value(std::uint32_t x0, std::uint32_t x1, bool& out) const = 0;

protected:
    ~ASMM_IBITDATA() = default;
};

// The bit values (IASMMDB::BIT_VALUE) of one block instance and whether
// each is used. An index outside the table raises std::out_of_range.
class ASMM_IBITS {
public:
    virtual ~ASMM_IBITS() = default;
    virtual const ASMMDB_ITYPE_BITS& get_type() const = 0;
    // True exactly when the value is definite 1.
    virtual bool get_bit(std::uint32_t index) const = 0;
    // Stores the definite value of b; the used flag stays.
    virtual void set_bit(std::uint32_t index, bool b) = 0;
    virtual bool is_used(std::uint32_t index) const = 0;
    // Every value := v; the used flags stay.
    virtual void fill(IASMMDB::BIT_VALUE v) = 0;
    virtual IASMMDB::BIT_VALUE get_bit_value(std::uint32_t index) const = 0;
    virtual void set_bit_value(std::uint32_t index, IASMMDB::BIT_VALUE value, bool used) = 0;
    // Back to the state of new bits: every value unset, every bit used.
    virtual void reset()
    {
        const std::uint32_t n = get_type().get_count();
        for (std::uint32_t i = 0; i < n; ++i) set_bit_value(i, IASMMDB::BIT_UNSET, true);
    }
};

// The addressable bits of one block type, with storage per namespace.
class ASMM_IABITS {
public:
    virtual ~ASMM_IABITS() = default;
    virtual const ASMMDB_ITYPE_ABITS& get_type() const = 0;
    virtual bool get_bit(std::uint32_t index) const = 0;
    virtual void set_bit(std::uint32_t index, bool b) = 0;
    // The bit data of a namespace the table uses.
    virtual const ASMM_IBITDATA& get_bit_data(std::uint32_t nspace) const = 0;
};

// A two-dimensional bit mask of one namespace of a sector.
class ASMM_IMASK {
public:
    virtual ~ASMM_IMASK() = default;
    virtual std::int32_t get_nspace() const = 0;
    // By the flat position of the position; its namespace part is ignored.
    virtual void set_bit(ASMMDB_TYPE_DPOS position, bool b) = 0;
    virtual bool get_bit(ASMMDB_TYPE_DPOS position) const = 0;
    // The flat array: bit i at byte i / 8, bit i mod 8; get_width() bits.
    virtual const std::uint8_t* get_data() const = 0;
    // add width x data width.
    virtual std::uint32_t get_width() const = 0;
};

// The attribute values of one block instance.
class ASMM_IATTRIBUTES {
public:
    virtual ~ASMM_IATTRIBUTES() = default;
    virtual const ASMMDB_ITYPE_ATTRIBUTES& get_type() const = 0;
    virtual bool is_attribute_defined(std::uint32_t index) const = 0;
    // An enumeration's value; 0 when unset.
    virtual ASMMDB_SYMBOL get_enum_value(std::uint32_t index) const = 0;
    virtual void set_enum_value(std::uint32_t index, ASMMDB_SYMBOL value) = 0;
    // A bit vector's value; empty when unset.
    virtual const VTL_BOOL_VECTOR& get_direct_attribute_value(std::uint32_t index) const = 0;
    virtual void set_bitvec_value(std::uint32_t index, const VTL_BOOL_VECTOR& bits) = 0;
    virtual bool is_symbol_used(std::uint32_t index) const = 0;
    // Which bits of a bit vector are used; empty: all of them.
    virtual VTL_BOOL_VECTOR get_bitvec_used_mask(std::uint32_t index) const = 0;
};

// One sector of a device: per namespace a bit array with a defined mask,
// over storage that the caller attaches and keeps alive.
class ASMM_ISECTOR {
public:
    virtual ~ASMM_ISECTOR() = default;
    // The sector type; null for a sector made on demand.
    virtual const ASMMDB_ITYPE_SECTOR* get_type_sector() const = 0;
    virtual const ASMMDB_ITYPE_SECTOR* get_sector_type() const = 0;
    // Conflicts recorded by set_bit_checked, until the caller clears them.
    virtual ASMM_CONFLICTS& get_conflicts() = 0;
    virtual void clear_conflicts() = 0;
    // One-dimensional masks are not supported: always an internal error.
    virtual ASMM_IMASK* get_mask_1d(std::uint32_t nspace) = 0;
    // A new mask over the caller's array (not owned by the mask); the widths
    // must be those of the attached storage.
    virtual ASMM_IMASK* make_mask(std::uint32_t nspace, std::uint32_t data_width, std::uint32_t add_width,
                                  std::uint8_t* data) = 0;
    // A new zeroed mask owning its array; null for a one-dimensional namespace.
    virtual ASMM_IMASK* get_owned_mask(std::uint32_t nspace) = 0;
    // Storage of one namespace, attached once; widths must be the sector
    // type's. Both arrays hold ceil(bits / 8) bytes.
    virtual void attach_storage_2d(std::uint32_t nspace, std::uint32_t data_width, std::uint32_t add_width,
                                   std::uint8_t* values, std::uint8_t* defined) = 0;
    virtual void attach_storage_1d(std::uint32_t nspace, std::uint32_t width, std::uint8_t* values,
                                   std::uint8_t* defined) = 0;
    // By the pair the sector type maps to a position.
    virtual bool get_bit_at(std::uint32_t a0, std::uint32_t a1, bool& out) const = 0;
    // False when the bit is not defined; otherwise out receives it.
    virtual bool get_bit(ASMMDB_TYPE_DPOS position, bool& out) const = 0;
    virtual void set_bit_at(std::uint32_t a0, std::uint32_t a1, bool b) = 0;
    // Value and defined bit := b, 1; an OPTION bit also marks SHADOW_OPTION.
    virtual void set_bit(ASMMDB_TYPE_DPOS position, bool b) = 0;
    virtual bool set_bit_checked_at(std::uint32_t a0, std::uint32_t a1, IASMMDB::BIT_VALUE value) = 0;
    // Stores a requested value unless it contradicts a defined bit; true
    // when a conflict was recorded instead.
    virtual bool set_bit_checked(ASMMDB_TYPE_DPOS position, IASMMDB::BIT_VALUE value) = 0;
    // Stores every addressable bit at the positions of a physical block.
    virtual void set_from_abits(std::int32_t pblock, const ASMM_IABITS& abits) = 0;
    virtual ASMMDB_SYMBOL get_uid() const = 0;
};

// A device of the bit model: sectors per kind, row, column and druvel.
class ASMM_IDEVICE {
public:
    virtual ~ASMM_IDEVICE() = default;
    virtual const ASMMDB_ITYPE_DEVICE& get_type() const = 0;
    virtual ASMM_ISECTOR& get_sector(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                     ASMMDB_SYMBOL druvel) = 0;
    virtual ASMM_ISECTOR& get_core_sector(std::uint32_t row, std::uint32_t column, ASMMDB_SYMBOL druvel) = 0;
};

// Makes attribute values, bit values, addressable bits and devices for the
// types of one assembler type factory. An absent block type answers null
// (false for has_abits).
class ASMM_IVALUE_FACTORY {
public:
    virtual ~ASMM_IVALUE_FACTORY() = default;
    virtual ASMM_IATTRIBUTES* create_attributes(ASMMDB_SYMBOL block_type) const = 0;
    virtual ASMM_IBITS* create_bits(ASMMDB_SYMBOL block_type) const = 0;
    virtual ASMM_IABITS* create_abits(ASMMDB_SYMBOL block_type) const = 0;
    virtual ASMM_IDEVICE* create_device(ASMMDB_SYMBOL device) const = 0;
    virtual bool has_abits(ASMMDB_SYMBOL block_type) const = 0;
};
