/*
 * Attribute values, bits, addressable bits and devices are made here on the heap from the types of
 * one type factory. Block symbols are looked up first, and an unknown one gives null or false,
 * while an unknown device stops with an internal error. The attribute values refer to the types
 * they were made from, so the type factory has to outlive them. Whether an attribute is an
 * enumeration or a bit vector is settled at construction, and its accessors assert that kind.
 */
#include "bitmodel/asmm_value_factory.h"

#include "bitmodel/asmm_bits.h"
#include "bitmodel/asmm_sector.h"
#include "bitmodel/bitmodel_util.h"

#include <sstream>
#include <string>

// ---------------------------------------------------------------- ASMM_ATTRIBUTE

ASMMDB_SYMBOL ASMM_ATTRIBUTE::get_enum() const
{
    MODULE_ASSERT(m_is_enum);
    return m_value;
}

void ASMM_ATTRIBUTE::set_enum(ASMMDB_SYMBOL value)
{
    MODULE_ASSERT(m_is_enum);
    m_value = value;
}

const VTL_BOOL_VECTOR& ASMM_ATTRIBUTE::get_bits() const
{
    MODULE_ASSERT(!m_is_enum);
    return m_bits;
}

void ASMM_ATTRIBUTE::set_bits(const VTL_BOOL_VECTOR& bits)
{
    MODULE_ASSERT(!m_is_enum);
    // The size was set from the value type's width, and other sizes are refused instead of padded
    // or cut: an attribute of width 4 takes exactly 4 bits.
    MODULE_ASSERT(m_bits.size() == bits.size());
    m_bits = bits;
}

// ---------------------------------------------------------------- ASMM_ATTRIBUTES

ASMM_ATTRIBUTES::ASMM_ATTRIBUTES(const ASMMDB_ITYPE_ATTRIBUTES& type)
    : m_type(type), m_attributes(type.get_count())
{
    for (std::uint32_t i = 0; i < type.get_count(); ++i) {
        const ASMMDB_ITYPE_VALUE& value_type = type.get_attribute(i).get_value_type();
        // New elements already are enumerations with a null symbol, so only bit vectors need
        // changing; a value type of any other kind is treated as an enumeration.
        if (value_type.get_kind() == ASMMDB_ITYPE_VALUE::BIT_VECTOR) {
            ASMM_ATTRIBUTE& attribute = m_attributes[i];
            attribute.m_is_enum = false;
            attribute.m_value = ASMMDB_SYMBOL();
            attribute.m_bits = VTL_BOOL_VECTOR(value_type.get_width(), false);
        }
    }
}

ASMMDB_SYMBOL ASMM_ATTRIBUTES::get_enum_value(std::uint32_t index) const
{
    // An index past the type's attribute count throws std::out_of_range, before the kind of the
    // attribute is asserted. The other three accessors work the same way.
    return asmm_at(m_attributes, index).get_enum();
}

void ASMM_ATTRIBUTES::set_enum_value(std::uint32_t index, ASMMDB_SYMBOL value)
{
    asmm_at(m_attributes, index).set_enum(value);
}

const VTL_BOOL_VECTOR& ASMM_ATTRIBUTES::get_direct_attribute_value(std::uint32_t index) const
{
    return asmm_at(m_attributes, index).get_bits();
}

void ASMM_ATTRIBUTES::set_bitvec_value(std::uint32_t index, const VTL_BOOL_VECTOR& bits)
{
    asmm_at(m_attributes, index).set_bits(bits);
}

// ---------------------------------------------------------------- ASMM_VALUE_FACTORY

const ASMMDB_ITYPE_BLOCK* ASMM_VALUE_FACTORY::find_block(ASMMDB_SYMBOL block_type) const
{
    return m_type_factory.get_block_types().find(block_type);
}

const char* ASMM_VALUE_FACTORY::name_of(ASMMDB_SYMBOL symbol) const
{
    const ASMMDB_SYMBOLS* symbols = m_type_factory.get_symbols();
    // The result goes straight into a %s format and into ASMM_ABITS, so a factory without a symbol
    // table must still yield a string rather than null.
    return symbols != nullptr ? symbols->get_name(symbol) : "";
}

ASMM_IATTRIBUTES* ASMM_VALUE_FACTORY::create_attributes(ASMMDB_SYMBOL block_type) const
{
    const ASMMDB_ITYPE_BLOCK* block = find_block(block_type);
    return block != nullptr ? new ASMM_ATTRIBUTES(block->get_attributes()) : nullptr;
}

ASMM_IBITS* ASMM_VALUE_FACTORY::create_bits(ASMMDB_SYMBOL block_type) const
{
    const ASMMDB_ITYPE_BLOCK* block = find_block(block_type);
    return block != nullptr ? new ASMM_BITS(block->get_bits()) : nullptr;
}

ASMM_IABITS* ASMM_VALUE_FACTORY::create_abits(ASMMDB_SYMBOL block_type) const
{
    const ASMMDB_ITYPE_BLOCK* block = find_block(block_type);
    if (block == nullptr) return nullptr;
    const ASMMDB_ITYPE_ABITS& abits = block->get_abits();
    // An unknown block type has already given null above; a known one with no addressable bits is
    // treated as a caller's mistake. Callers that cannot be sure ask has_abits first, which
    // answers false in both cases.
    if (abits.get_count() == 0) {
        std::ostringstream text;
        text << "No addressable bits in block: " << block_type;
        MODULE_INTERNAL_ERROR(text.str().c_str());
    }
    return new ASMM_ABITS(abits, name_of(block_type));
}

ASMM_IDEVICE* ASMM_VALUE_FACTORY::create_device(ASMMDB_SYMBOL device) const
{
    const ASMMDB_ITYPE_DEVICE* type = m_type_factory.get_device_type(device);
    // The type is tested before ASMM_DEVICE is made because the device keeps a reference to it and
    // reads its layout in the constructor.
    if (type == nullptr) MODULE_INTERNAL_ERROR_F("Unknown Device %s", name_of(device));
    return new ASMM_DEVICE(*type);
}

bool ASMM_VALUE_FACTORY::has_abits(ASMMDB_SYMBOL block_type) const
{
    const ASMMDB_ITYPE_BLOCK* block = find_block(block_type);
    return block != nullptr && block->get_abits().get_count() > 0;
}
