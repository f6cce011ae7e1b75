#pragma once
// The bit-model instance and its assembler: the entry point of the bit
// model and everything libbitmodel.so exports.
//
// An instance is made over one device's assembler type factory by
// bitmodel_create_iinstance (or the deprecated form, which also keeps an
// external attribute-to-bit converter); it owns its assembler and its value
// factory, and the caller deletes it through the virtual destructor.
//
// The assembler converts the attribute values of one block instance into
// its bit values through the block type's attribute-to-bit table, stores
// those bits into a sector at the positions of the block's physical blocks,
// tells an optional bit listener about every bit stored, and completes and
// reports conflicts. assemble_sector may run concurrently for different
// sectors.
#include "bitmodel/asmm.h"
#include "bitmodel/bitmodel_api.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

class ASMM_IINSTANCE;

// The value with which the assembler stores a bit value into a sector: an
// inverted bit has its definite values swapped (3 and 4); weak and unset
// values stay. A stored 2 or 4 reads back as 1, 1 or 3 as 0.
inline IASMMDB::BIT_VALUE asmm_stored_bit_value(IASMMDB::BIT_VALUE value, bool inverted)
{
    if (!inverted) return value;
    if (value == IASMMDB::BIT_0) return IASMMDB::BIT_1;
    if (value == IASMMDB::BIT_1) return IASMMDB::BIT_0;
    return value;
}

// Told of every block and bit that the assembler stores into a sector. The
// assembler relies on no answer of it and calls it on the thread that
// assembles the block.
class ASMM_IBIT_LISTENER {
public:
    virtual ~ASMM_IBIT_LISTENER() = default;
    // After each bit stored: the sector's uid, the bit's name symbol, the
    // value as stored (an inverted bit has 3 and 4 swapped), its position
    // and whether the block's bits mark the bit used. The assembler passes
    // -1 as `extra`.
    virtual void on_bit(ASMMDB_SYMBOL sector_uid, ASMMDB_SYMBOL bit_name, IASMMDB::BIT_VALUE value,
                        ASMMDB_TYPE_DPOS position, std::int32_t extra, bool used) = 0;
    // Before the bits of a block are stored. The assembler passes 0 as
    // `extra` and true as `flag`.
    virtual void begin_block(ASMMDB_SYMBOL sector_uid, ASMMDB_SYMBOL block_uid, std::int32_t extra,
                             bool flag) = 0;
    // After the last bit of a block. Not called when the sector type has no
    // physical blocks (nothing was stored).
    virtual void end_block(ASMMDB_SYMBOL block_uid) = 0;
    // Around the blocks of one sector; called by the sector loop of the
    // caller, never by the assembler.
    virtual void begin_sector(ASMMDB_SYMBOL sector_uid) = 0;
    virtual void end_sector(ASMMDB_SYMBOL sector_uid) = 0;
};

// Interfaces that the assembler library implements for the bit model.
class ASMM_IEXTERNALS {
public:
    // An attribute-to-bit converter of the assembler's own (the older path).
    class IATTRIBUTES_TO_BITS {
    public:
        virtual ~IATTRIBUTES_TO_BITS() = default;
        // Called once, when the instance that keeps the converter is made
        // (its type factory set, its value factory not yet).
        virtual void init(ASMM_IINSTANCE& instance) = 0;
        // Fills the bits of one block from its attribute values.
        virtual void convert(ASMM_IATTRIBUTES& attributes, ASMM_IBITS& bits) = 0;
        // The name symbols of the bits an attribute drives.
        virtual std::vector<ASMMDB_SYMBOL> get_attribute_list(ASMMDB_SYMBOL block_type,
                                                              ASMMDB_SYMBOL attribute) = 0;
        // The name symbols of the bits that one value of the attribute sets.
        virtual std::vector<ASMMDB_SYMBOL> get_attribute_value_list(ASMMDB_SYMBOL block_type,
                                                                    ASMMDB_SYMBOL attribute,
                                                                    const VTL_BOOL_VECTOR& value) = 0;
    };
};

class ASMM_IASSEMBLER {
public:
    virtual ~ASMM_IASSEMBLER() = default;
    // Converts attribute values into bit values through the block type's
    // attribute-to-bit table; contradictions are appended to `conflicts`.
    // With check_defined, attributes that are not defined are skipped with
    // a warning on the type database's log.
    virtual void attributes_to_bits(ASMM_IATTRIBUTES& attributes, ASMM_IBITS& bits, ASMM_CONFLICTS& conflicts,
                                    bool check_defined) = 0;
    // The same through the external converter (deprecated instances only);
    // no conflicts are collected.
    virtual void attributes_to_bits_external(ASMM_IATTRIBUTES& attributes, ASMM_IBITS& bits) = 0;
    // Copies bit values by bit name into another bit table: a bit that is
    // excluded there keeps its value, an inverted one receives the negation.
    virtual void translate_bits(const ASMM_IBITS& from, ASMM_IBITS& to) = 0;
    // assemble_sector into the device's core sector (0, 0).
    virtual void assemble(ASMMDB_SYMBOL uid, ASMM_IBITS& bits, ASMM_CONFLICTS& conflicts, ASMM_IDEVICE& device) = 0;
    // Stores the bits of block instance `uid` into the sector at every
    // physical block of the uid; conflicts with bits already in the sector
    // are appended to `conflicts`, completed with sector, block, physical
    // block and address. The device is not used.
    virtual void assemble_sector(ASMMDB_SYMBOL uid, ASMM_IBITS& bits, ASMM_CONFLICTS& conflicts,
                                 ASMM_IDEVICE& device, ASMM_ISECTOR& sector) = 0;
    // The report of a conflict list ("No Conflict" when it is empty), with
    // the attributes and addresses that alias each conflicting bit. The
    // device is not used.
    virtual std::string get_conflict_report(const ASMM_IATTRIBUTES& attributes, const ASMM_IBITS& bits,
                                            const ASMM_CONFLICTS& conflicts, ASMM_IDEVICE& device) const = 0;
    // The listener (not owned; null removes it). Set before assembling; not
    // guarded against concurrent assembly.
    virtual void set_bit_listener(ASMM_IBIT_LISTENER* listener) = 0;
    virtual ASMM_IBIT_LISTENER* get_bit_listener() const = 0;
};

class ASMM_IINSTANCE {
public:
    virtual ~ASMM_IINSTANCE() = default;
    // The type factory the instance was made over (not owned).
    virtual ASMMDB_ITYPE_FACTORY& get_type_factory() = 0;
    virtual ASMM_IASSEMBLER& get_assembler() = 0;
    virtual ASMM_IVALUE_FACTORY& get_value_factory() = 0;
};

// A new instance over a type factory; the caller owns it.
BITMODEL_API ASMM_IINSTANCE* bitmodel_create_iinstance(ASMMDB_ITYPE_FACTORY& type_factory);
// The same, keeping an external converter (not owned) for
// attributes_to_bits_external; the converter's init runs with the new
// instance.
BITMODEL_API ASMM_IINSTANCE* bitmodel_create_iinstance_deprecated(ASMMDB_ITYPE_FACTORY& type_factory,
                                                                  ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS& converter);

// Diagnostic text of the bit-model objects, through their interfaces only.
// Bit data: "<1|2>D(w0,w1) {\n", its rows of '1', '0' and 'X' (undefined),
// "}". Addressable bits: per namespace "<display name>:\n" and its bit data.
// Attributes: "<name> = <value>\n" (a bit vector as <size>'b<bits>, highest
// first). Bits: "<name> = <0|1>\n". A device writes nothing.
BITMODEL_API std::ostream& operator<<(std::ostream& os, const ASMM_IBITDATA& data);
BITMODEL_API std::ostream& operator<<(std::ostream& os, const ASMM_IABITS& abits);
BITMODEL_API std::ostream& operator<<(std::ostream& os, const ASMM_IATTRIBUTES& attributes);
BITMODEL_API std::ostream& operator<<(std::ostream& os, const ASMM_IBITS& bits);
BITMODEL_API std::ostream& operator<<(std::ostream& os, const ASMM_IDEVICE& device);
