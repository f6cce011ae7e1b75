// Attribute access on open devices: one attribute of one block instance,
// read from or written to the bits the type database assigns to it, in the
// device's bit-model sector.
//
// The sector holds the bits as assembly stored them: the definite values of
// an inverted bit negated (asmm_stored_bit_value). Writing stores a value
// the same way, and reading matches the bits against the values' patterns
// stored the same way, so that a value reads back as the design gave it.
// Bit strings (a bit vector's value, the bits of an unmatched value and the
// binary form) show the attribute's own bits, an inverted bit negated back,
// one character per bit in the order of the attribute's bit list.
#include "bitforge/asm2_idevice.h"
#include "bitforge/scripting/asm2_state_impl.h"
#include "bitmodel/asmm.h"
#include "bitmodel/asmm_instance.h"
#include "support/module_support.h"
#include "typevault/asmmdb.h"

namespace {

std::string text_of(const char* text) { return text != nullptr ? text : ""; }

std::string bits_text(const std::vector<bool>& bits)
{
    std::string text;
    for (bool b : bits) text += b ? '1' : '0';
    return text;
}

}  // namespace

// What an attribute of a block instance in one sector resolves to.
struct ASM2_STATE::RESOLVED_ATTRIBUTE {
    ASMM_ISECTOR* sector = nullptr;
    const ASMMDB_ITYPE_SECTOR* sector_type = nullptr;
    const ASMMDB_SYMBOLS* names = nullptr;
    ASMMDB_SYMBOL uid;
    const ASMMDB_ITYPE_A2B_ATTRIBUTE* mapping = nullptr;
    std::vector<ASMMDB_SYMBOL> bits;  // in the mapping's order
    // Per bit, whether its addressable bit is inverted (the flag assembly
    // stores it by).
    std::vector<bool> inverted;
    // The position of each bit; false (and nothing more) at the first
    // invalid one.
    bool positions(std::vector<ASMMDB_TYPE_DPOS>& out) const
    {
        out.clear();
        for (ASMMDB_SYMBOL bit : bits) {
            const ASMMDB_TYPE_DPOS position = sector_type->get_position(uid, bit);
            if (!position.is_valid()) return false;
            out.push_back(position);
        }
        return true;
    }
    // Whether pattern entry `value` of bit k is stored as 1.
    bool stored_as_1(std::size_t k, std::uint32_t value) const
    {
        const IASMMDB::BIT_VALUE stored =
            asmm_stored_bit_value(static_cast<IASMMDB::BIT_VALUE>(value), inverted[k]);
        return stored == IASMMDB::BIT_WEAK_1 || stored == IASMMDB::BIT_1;
    }
    // The attribute's own bits of the bits read from the sector.
    std::vector<bool> own_bits(std::vector<bool> stored) const
    {
        for (std::size_t k = 0; k < stored.size(); ++k) stored[k] = stored[k] != inverted[k];
        return stored;
    }
    // The index of the first enumeration value whose pattern is stored as
    // the bits read from the sector (unset entries match any bit); -1 for
    // none.
    std::int32_t matching_value(const std::vector<bool>& stored) const
    {
        const ASMMDB_ITYPE_VALUE& values = mapping->get_value_type();
        for (std::uint32_t m = 0; m < values.get_num_values(); ++m) {
            const std::vector<std::uint32_t>& pattern = mapping->get_values(m);
            if (pattern.size() != stored.size()) continue;
            bool match = true;
            for (std::size_t k = 0; k < pattern.size() && match; ++k)
                match = pattern[k] == IASMMDB::BIT_UNSET || stored_as_1(k, pattern[k]) == stored[k];
            if (match) return static_cast<std::int32_t>(m);
        }
        return -1;
    }
};

ASMM_IDEVICE& ASM2_STATE::bit_model_of(HANDLE handle)
{
    ASM2_IINSTANCE& instance = instance_for(handle);
    ASMM_IDEVICE* device = device_of(handle).get_asmm_device(instance.get_asmm_instance());
    if (device == nullptr) MODULE_INTERNAL_ERROR("asmm_device != NULL");
    return *device;
}

ASM2_STATE::SECTOR_ADDRESS ASM2_STATE::locate_uid(HANDLE handle, const char* uid)
{
    ASMM_IDEVICE& device = bit_model_of(handle);
    const ASMMDB_ITYPE_DEVICE& type = device.get_type();
    const std::string name = text_of(uid);
    const ASMMDB_SYMBOL symbol = type.get_symbols()->get_symbol(name.c_str());
    ASMMDB_TYPE_PLACEMENT placement;
    if (symbol.is_null() || !type.get_placement(symbol, placement))
        MODULE_INTERNAL_ERROR_F("Unknown uid = %s", name.c_str());
    return {placement.sector_type, static_cast<std::int32_t>(placement.x0), static_cast<std::int32_t>(placement.x1),
            placement.druvel};
}

ASM2_STATE::RESOLVED_ATTRIBUTE ASM2_STATE::resolve_attribute(HANDLE handle, const SECTOR_ADDRESS& address,
                                                             const char* uid, const char* attribute)
{
    ASM2_IINSTANCE& instance = instance_for(handle);
    RESOLVED_ATTRIBUTE r;
    r.sector = &sector_at(handle, address);
    r.sector_type = r.sector->get_type_sector();
    const ASMMDB_ITYPE_FACTORY& factory = instance.get_asmm_instance().get_type_factory();
    r.names = factory.get_symbols();
    const std::string uid_name = text_of(uid);
    r.uid = r.names->get_symbol(uid_name.c_str());
    if (r.uid.is_null()) MODULE_INTERNAL_ERROR_F("Unknown uid = %s", uid_name.c_str());
    const ASMMDB_TYPE_PBLOCKS& pblocks = r.sector_type->get_pblocks();
    ASMMDB_SYMBOL block_symbol;
    for (std::int32_t index : pblocks.get_indices(r.uid)) {
        if (index < 0 || static_cast<std::uint32_t>(index) >= pblocks.get_count())
            MODULE_INTERNAL_ERROR_F("Unknown uid = %s", uid_name.c_str());
        const ASMMDB_TYPE_PBLOCK& pblock = pblocks.get_pblock(static_cast<std::uint32_t>(index));
        if (!pblock.is_virtual()) {
            block_symbol = pblock.get_type();
            break;
        }
    }
    const ASMMDB_ITYPE_BLOCK* block = factory.get_block_types().find(block_symbol);
    if (block == nullptr) MODULE_INTERNAL_ERROR("block != NULL");
    const std::string attribute_name = text_of(attribute);
    const ASMMDB_SYMBOL attribute_symbol = r.names->get_symbol(attribute_name.c_str());
    const std::int32_t index = attribute_symbol.is_null() ? -1 : block->get_attributes().get_index(attribute_symbol);
    if (index < 0 || static_cast<std::uint32_t>(index) >= block->get_a2b().get_count())
        MODULE_INTERNAL_ERROR_F("Unknown attribute = %s", attribute_name.c_str());
    r.mapping = &block->get_a2b().get_mapping(static_cast<std::uint32_t>(index));
    const ASMMDB_ITYPE_BITS& bits = block->get_bits();
    for (std::int32_t bit : r.mapping->get_bits())
        r.bits.push_back(bit >= 0 && static_cast<std::uint32_t>(bit) < bits.get_count()
                             ? bits.get_bit(static_cast<std::uint32_t>(bit)).get_name()
                             : ASMMDB_SYMBOL());
    const ASMMDB_ITYPE_ABITS& abits = block->get_abits();
    for (ASMMDB_SYMBOL bit : r.bits) {
        const std::int32_t u = bit.is_null() ? -1 : abits.get_index(bit);
        r.inverted.push_back(u >= 0 && static_cast<std::uint32_t>(u) < abits.get_count() &&
                             abits.get_abit(static_cast<std::uint32_t>(u)).is_inverted());
    }
    return r;
}

bool ASM2_STATE::read_attribute_bits(const RESOLVED_ATTRIBUTE& r, std::vector<bool>& bits)
{
    std::vector<ASMMDB_TYPE_DPOS> positions;
    if (!r.positions(positions)) return false;
    bits.clear();
    for (std::size_t k = 0; k < positions.size(); ++k) {
        bool value = false;
        if (!r.sector->get_bit(positions[k], value))
            MODULE_INTERNAL_ERROR_F("The bit %s.%s is not defined", r.names->get_name(r.uid),
                                    r.names->get_name(r.bits[k]));
        bits.push_back(value);
    }
    return true;
}

std::string ASM2_STATE::get_attribute_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row,
                                                std::int32_t column, const char* uid, const char* attribute,
                                                ASMMDB_SYMBOL druvel)
{
    const RESOLVED_ATTRIBUTE r = resolve_attribute(handle, {kind, row, column, druvel}, uid, attribute);
    if (r.bits.empty()) return "<VIRTUAL: DO NOT USE FOR DEBUG>";
    std::vector<bool> bits;
    if (!read_attribute_bits(r, bits)) return "ATTRIBUTE_CONTAINS_INVALID_POSITION";
    if (r.mapping->get_kind() != ASMMDB_ITYPE_A2B_ATTRIBUTE::ENUMERATION) return bits_text(r.own_bits(bits));
    // No value matching: the bits after "<UNDEFINED>", as for "<DO NOT USE>".
    const std::int32_t value = r.matching_value(bits);
    const std::string name =
        value < 0 ? "<UNDEFINED>"
                  : r.names->get_name(r.mapping->get_value_type().get_value(static_cast<std::uint32_t>(value)));
    if (name == "<DO NOT USE>" || name == "<UNDEFINED>") return name + ":" + bits_text(r.own_bits(bits));
    return name;
}

std::string ASM2_STATE::get_attribute(HANDLE handle, const char* uid, const char* attribute)
{
    const SECTOR_ADDRESS a = locate_uid(handle, uid);
    return get_attribute_in_sector(handle, a.kind, a.row, a.column, uid, attribute, a.druvel);
}

std::string ASM2_STATE::get_attribute_in_binary_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row,
                                                          std::int32_t column, const char* uid,
                                                          const char* attribute, ASMMDB_SYMBOL druvel)
{
    const RESOLVED_ATTRIBUTE r = resolve_attribute(handle, {kind, row, column, druvel}, uid, attribute);
    std::vector<bool> bits;
    if (!read_attribute_bits(r, bits)) return "ATTRIBTUE_CONTAINS_INVALID_POSITION";
    if (r.bits.empty()) return "<UNDEFINED>";
    return bits_text(r.own_bits(bits));
}

std::string ASM2_STATE::get_attribute_in_binary(HANDLE handle, const char* uid, const char* attribute)
{
    const SECTOR_ADDRESS a = locate_uid(handle, uid);
    return get_attribute_in_binary_in_sector(handle, a.kind, a.row, a.column, uid, attribute, a.druvel);
}

bool ASM2_STATE::set_attribute_in_sector(HANDLE handle, std::int32_t kind, std::int32_t row, std::int32_t column,
                                         const char* uid, const char* attribute, const char* value,
                                         ASMMDB_SYMBOL druvel)
{
    const RESOLVED_ATTRIBUTE r = resolve_attribute(handle, {kind, row, column, druvel}, uid, attribute);
    const std::string attribute_name = text_of(attribute);
    const std::string value_text = text_of(value);
    std::vector<std::uint32_t> pattern;
    if (r.mapping->get_kind() == ASMMDB_ITYPE_A2B_ATTRIBUTE::ENUMERATION) {
        const ASMMDB_SYMBOL symbol = r.names->get_symbol(value_text.c_str());
        const std::int32_t index = symbol.is_null() ? -1 : r.mapping->get_value_type().get_value_index(symbol);
        if (index < 0 || static_cast<std::uint32_t>(index) >= r.mapping->get_value_type().get_num_values())
            MODULE_INTERNAL_ERROR_F("Unknown attribute value = %s", value_text.c_str());
        pattern = r.mapping->get_values(static_cast<std::uint32_t>(index));
        // A pattern shorter than the bit list would leave bits unwritten.
        if (pattern.size() < r.bits.size())
            MODULE_INTERNAL_ERROR_F("set_attribute: %s has %d bit values, expected %d", attribute_name.c_str(),
                                    static_cast<int>(pattern.size()), static_cast<int>(r.bits.size()));
    } else {
        for (char c : value_text) {
            if (c == '1') pattern.push_back(IASMMDB::BIT_1);
            else if (c == '0') pattern.push_back(IASMMDB::BIT_0);
            else
                MODULE_INTERNAL_ERROR_F("In attribute %s, value = %s, Illegal bit value = %c", attribute_name.c_str(),
                                        value_text.c_str(), c);
        }
        if (pattern.size() != r.bits.size())
            MODULE_INTERNAL_ERROR_F("set_attribute: %s has %d bit values, expected %d", attribute_name.c_str(),
                                    static_cast<int>(pattern.size()), static_cast<int>(r.bits.size()));
    }
    std::vector<ASMMDB_TYPE_DPOS> positions;
    if (!r.positions(positions)) return false;
    for (std::size_t k = 0; k < positions.size(); ++k)
        r.sector->set_bit(positions[k], r.stored_as_1(k, pattern[k]));
    return true;
}

bool ASM2_STATE::set_attribute(HANDLE handle, const char* uid, const char* attribute, const char* value)
{
    const SECTOR_ADDRESS a = locate_uid(handle, uid);
    return set_attribute_in_sector(handle, a.kind, a.row, a.column, uid, attribute, value, a.druvel);
}
