#pragma once
// Attribute values of one block instance (ASMM_ATTRIBUTES) and the value
// factory that makes attribute values, bit values, addressable bits and
// devices for the types of one assembler type factory.
#include "bitmodel/asmm.h"

#include <cstdint>
#include <vector>

// One attribute value: an enumeration symbol or a bit vector.
struct ASMM_ATTRIBUTE {
    bool m_is_enum = true;
    ASMMDB_SYMBOL m_value;   // 0 when unset
    VTL_BOOL_VECTOR m_bits;  // empty for an enumeration

    ASMMDB_SYMBOL get_enum() const;
    void set_enum(ASMMDB_SYMBOL value);
    const VTL_BOOL_VECTOR& get_bits() const;
    // Replaces the bits; the vector must have the attribute's size.
    void set_bits(const VTL_BOOL_VECTOR& bits);
};

class ASMM_ATTRIBUTES final : public ASMM_IATTRIBUTES {
public:
    // Unset enumerations, and bit vectors of the value type's width with
    // every bit 0.
    explicit ASMM_ATTRIBUTES(const ASMMDB_ITYPE_ATTRIBUTES& type);

    const ASMMDB_ITYPE_ATTRIBUTES& get_type() const override { return m_type; }
    bool is_attribute_defined(std::uint32_t /*index*/) const override { return true; }
    ASMMDB_SYMBOL get_enum_value(std::uint32_t index) const override;
    void set_enum_value(std::uint32_t index, ASMMDB_SYMBOL value) override;
    const VTL_BOOL_VECTOR& get_direct_attribute_value(std::uint32_t index) const override;
    void set_bitvec_value(std::uint32_t index, const VTL_BOOL_VECTOR& bits) override;
    bool is_symbol_used(std::uint32_t /*index*/) const override { return true; }
    VTL_BOOL_VECTOR get_bitvec_used_mask(std::uint32_t /*index*/) const override { return {}; }

private:
    const ASMMDB_ITYPE_ATTRIBUTES& m_type;
    std::vector<ASMM_ATTRIBUTE> m_attributes;
};

class ASMM_VALUE_FACTORY final : public ASMM_IVALUE_FACTORY {
public:
    explicit ASMM_VALUE_FACTORY(const ASMMDB_ITYPE_FACTORY& type_factory) : m_type_factory(type_factory) {}

    ASMM_IATTRIBUTES* create_attributes(ASMMDB_SYMBOL block_type) const override;
    ASMM_IBITS* create_bits(ASMMDB_SYMBOL block_type) const override;
    // A block type without addressable bits is an internal error.
    ASMM_IABITS* create_abits(ASMMDB_SYMBOL block_type) const override;
    // An unknown device is an internal error.
    ASMM_IDEVICE* create_device(ASMMDB_SYMBOL device) const override;
    bool has_abits(ASMMDB_SYMBOL block_type) const override;

private:
    const ASMMDB_ITYPE_BLOCK* find_block(ASMMDB_SYMBOL block_type) const;
    // The text of a symbol ("" when the factory has no symbol table).
    const char* name_of(ASMMDB_SYMBOL symbol) const;

    const ASMMDB_ITYPE_FACTORY& m_type_factory;
};
