// The device-database queries of the scripting state: devices, parts,
// block types, uids, bits, attributes and their values, and the name of the
// bit at a CRAM address. They read the type database only.
#include "bitforge/asm2_debug_stream.h"
#include "bitforge/scripting/asm2_state_impl.h"
#include "support/module_support.h"
#include "typevault/asmmdb.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace {

// A null argument becomes the empty string here, since the queries build std::string values from
// their C-string arguments and std::string must not be built from null. Where the result is used
// through c_str() inside a call, the temporary lives until that full expression ends, so the
// pointer stays valid for the call.
std::string text_of(const char* text) { return text != nullptr ? text : ""; }

// The text is whatever the symbol's stream operator prints, and that holds for a null symbol too,
// which get_bit_names_for_attribute passes on purpose.
std::string name_of(ASMMDB_SYMBOL symbol)
{
    std::ostringstream out;
    out << symbol;
    return out.str();
}

// The lookup has two steps, name to symbol and symbol to block type, and each can fail. A name may
// well have a symbol because something else in the database bears it, so a symbol that is not null
// does not yet prove that there is such a block type.
const ASMMDB_ITYPE_BLOCK& find_block_type(const ASMMDB_ITYPE_FACTORY& factory, const std::string& name)
{
    const ASMMDB_SYMBOL symbol = factory.get_symbols()->get_symbol(name.c_str());
    if (symbol.is_null()) MODULE_INTERNAL_ERROR_F("Unknown block type %s", name.c_str());
    const ASMMDB_ITYPE_BLOCK* block = factory.get_block_types().find(symbol);
    if (block == nullptr) MODULE_INTERNAL_ERROR_F("Unknown block type %s", name_of(symbol).c_str());
    return *block;
}

// Same two steps as find_block_type, but the messages tell the failures apart: "Unknown device
// name" means that the text has no symbol, "Unknown device type" that the symbol exists and names
// no device.
const ASMMDB_ITYPE_DEVICE& find_device_type(const ASMMDB_ITYPE_FACTORY& factory, const std::string& device)
{
    const ASMMDB_SYMBOL symbol = factory.get_symbols()->get_symbol(device.c_str());
    if (symbol.is_null()) MODULE_INTERNAL_ERROR_F("Unknown device name: %s", device.c_str());
    const ASMMDB_ITYPE_DEVICE* type = factory.get_device_type(symbol);
    if (type == nullptr) MODULE_INTERNAL_ERROR_F("Unknown device type: %s", device.c_str());
    return *type;
}

// The block type of an attribute and the attribute's index, in the
// attribute list or (a2b) in the attribute-to-bit table.
struct ATTRIBUTE_REF {
    // Not owned: it points at the block type that find_block_type returned from the factory.
    const ASMMDB_ITYPE_BLOCK* block;
    std::uint32_t index;
};

// The flag a2b chooses the table that the index counts in, so a caller must pass true when it goes
// on to get_mapping and false when it goes on to get_attribute. The prefix only goes in front of
// the unknown-attribute message.
ATTRIBUTE_REF find_attribute(const ASMMDB_ITYPE_FACTORY& factory, const std::string& block_type,
                             const std::string& attribute, bool a2b, const char* error_prefix = "")
{
    const ASMMDB_SYMBOL symbol = factory.get_symbols()->get_symbol(attribute.c_str());
    // Resolved before the attribute is judged, so when both names are wrong the error reported is
    // the one for the block type.
    const ASMMDB_ITYPE_BLOCK& block = find_block_type(factory, block_type);
    // An attribute name without a symbol takes -1 and skips the table lookup, so it ends in the
    // same error as a symbol that the table lacks. Past that check the index is not negative and
    // the cast to unsigned is sound.
    const std::int32_t index =
        symbol.is_null() ? -1 : a2b ? block.get_a2b().get_index(symbol) : block.get_attributes().get_index(symbol);
    if (index < 0) MODULE_INTERNAL_ERROR_F("%sUnknown attribute = %s", error_prefix, attribute.c_str());
    return {&block, static_cast<std::uint32_t>(index)};
}

// The pattern of value m of the mapping at `index`; null when the table has
// no such entry or value.
const std::vector<std::uint32_t>* pattern_of(const ASMMDB_ITYPE_A2B& a2b, std::uint32_t index, std::uint32_t m)
{
    // The checks go from the outside in, because each makes the next call valid: the entry must
    // exist before its kind is read, and it must be an enumeration before its values are counted.
    // A mapping of another kind therefore gives null as well.
    if (index >= a2b.get_count()) return nullptr;
    const ASMMDB_ITYPE_A2B_ATTRIBUTE& mapping = a2b.get_mapping(index);
    if (mapping.get_kind() != ASMMDB_ITYPE_A2B_ATTRIBUTE::ENUMERATION) return nullptr;
    if (m >= mapping.get_value_type().get_num_values()) return nullptr;
    return &mapping.get_values(m);
}

bool has_enumeration(const ASMMDB_ITYPE_VALUE& domain) { return domain.get_kind() == ASMMDB_ITYPE_VALUE::ENUMERATION; }

}  // namespace

ASMMDB_ITYPE_FACTORY& ASM2_STATE::factory_of(const char* device)
{
    ASMMDB_ITYPE_FACTORY* factory = m_registry->get_type_factory(text_of(device).c_str());
    if (factory == nullptr) MODULE_INTERNAL_ERROR_F("Unknown device name: %s", text_of(device).c_str());
    return *factory;
}

ASM2_ISCRIPTING0::LIST ASM2_STATE::get_devices() { return m_registry->get_device_names(); }

// Asks the registry directly and does not pass through factory_of, so the answer for an unknown
// device is the registry's own.
ASM2_ISCRIPTING0::LIST ASM2_STATE::get_parts(const char* device)
{
    return m_registry->get_part_names(text_of(device).c_str());
}

ASM2_ISCRIPTING0::LIST ASM2_STATE::get_block_types(const char* device)
{
    const ASMMDB_ITYPE_BLOCKS& blocks = factory_of(device).get_block_types();
    LIST names;
    for (std::uint32_t i = 0; i < blocks.get_count(); ++i) names.push_back(name_of(blocks.get_block(i).get_name()));
    return names;
}

ASM2_ISCRIPTING0::LIST ASM2_STATE::get_uids(const char* device, const char* block_type)
{
    ASMMDB_ITYPE_FACTORY& factory = factory_of(device);
    const ASMMDB_ITYPE_DEVICE& type = find_device_type(factory, text_of(device));
    const std::string family = name_of(type.get_family());
    // A family matches by substring and case counts, so a longer family name that contains one of
    // these words is accepted too.
    const auto contains = [&family](const char* word) { return family.find(word) != std::string::npos; };
    const bool first_form = contains("brenic") || contains("tavish10");
    if (!first_form && !contains("varlo") && !contains("teskar") && !contains("pellix"))
        MODULE_INTERNAL_ERROR("Unrecognized device family");
    // Only a name without any symbol is an error here. A symbol that is no block type matches no
    // pblock below and gives an empty list.
    const ASMMDB_SYMBOL block_symbol = factory.get_symbols()->get_symbol(text_of(block_type).c_str());
    if (block_symbol.is_null()) MODULE_INTERNAL_ERROR_F("Unknown block type = %s", text_of(block_type).c_str());

    LIST uids;
    const ASMMDB_ITYPE_SECTORS& sectors = type.get_sector_types();
    if (first_form) {
        // The first form reads sector type 0 alone, which must exist before get_sector(0) is
        // called.
        if (sectors.get_count() == 0) return uids;
        const ASMMDB_TYPE_PBLOCKS& pblocks = sectors.get_sector(0).get_pblocks();
        for (std::uint32_t p = 0; p < pblocks.get_count(); ++p) {
            const ASMMDB_TYPE_PBLOCK& pblock = pblocks.get_pblock(p);
            // This form takes the uid as the pblock stores it, while the other form derives one
            // for each placed sector.
            if (pblock.get_type() == block_symbol && !pblock.is_virtual()) uids.push_back(name_of(pblock.get_uid()));
        }
        return uids;
    }
    // Here a pblock counts once for each sector of its type: a type with 2 sector ids and 3
    // matching pblocks asks for 6 instance uids. The index p is passed along with the uid, so it
    // must stay the pblock's index in its own sector type.
    for (std::uint32_t s = 0; s < sectors.get_count(); ++s) {
        const ASMMDB_TYPE_PBLOCKS& pblocks = sectors.get_sector(s).get_pblocks();
        for (const ASMMDB_TYPE_SECTOR_ID& id : type.get_sector_ids(static_cast<std::int32_t>(s))) {
            for (std::uint32_t p = 0; p < pblocks.get_count(); ++p) {
                const ASMMDB_TYPE_PBLOCK& pblock = pblocks.get_pblock(p);
                if (pblock.get_type() != block_symbol || pblock.is_virtual()) continue;
                const std::string uid =
                    name_of(type.get_instance_uid(id, pblock.get_uid(), static_cast<std::int32_t>(p)));
                // Drops the reserved marker and repeated uids. The list keeps the order of first
                // appearance, and the search is linear in the uids found so far.
                if (uid == "<DO NOT USE>" || std::find(uids.begin(), uids.end(), uid) != uids.end()) continue;
                uids.push_back(uid);
            }
        }
    }
    return uids;
}

ASM2_ISCRIPTING0::LIST ASM2_STATE::get_bit_names(const char* device, const char* block_type)
{
    const ASMMDB_ITYPE_BITS& bits = find_block_type(factory_of(device), text_of(block_type)).get_bits();
    LIST names;
    for (std::uint32_t i = 0; i < bits.get_count(); ++i) names.push_back(name_of(bits.get_bit(i).get_name()));
    return names;
}

ASM2_ISCRIPTING0::LIST ASM2_STATE::get_attribute_names(const char* device, const char* block_type)
{
    const ASMMDB_ITYPE_ATTRIBUTES& attributes =
        find_block_type(factory_of(device), text_of(block_type)).get_attributes();
    LIST names;
    for (std::uint32_t i = 0; i < attributes.get_count(); ++i)
        names.push_back(name_of(attributes.get_attribute(i).get_name()));
    return names;
}

ASM2_ISCRIPTING0::LIST ASM2_STATE::get_bit_names_for_attribute(const char* device, const char* block_type,
                                                               const char* attribute)
{
    const ATTRIBUTE_REF ref =
        find_attribute(factory_of(device), text_of(block_type), text_of(attribute), /*a2b=*/true);
    const ASMMDB_ITYPE_BITS& bits = ref.block->get_bits();
    LIST names;
    // A bit index outside the block's bit list still adds an entry, the text of a null symbol, so
    // the names stay in step with the mapping's bits.
    for (std::int32_t bit : ref.block->get_a2b().get_mapping(ref.index).get_bits())
        names.push_back(bit >= 0 && static_cast<std::uint32_t>(bit) < bits.get_count()
                            ? name_of(bits.get_bit(static_cast<std::uint32_t>(bit)).get_name())
                            : name_of(ASMMDB_SYMBOL()));
    return names;
}

ASM2_ISCRIPTING0::LIST ASM2_STATE::get_attribute_values(const char* device, const char* block_type,
                                                        const char* attribute)
{
    const ATTRIBUTE_REF ref =
        find_attribute(factory_of(device), text_of(block_type), text_of(attribute), /*a2b=*/false);
    const ASMMDB_ITYPE_VALUE& domain = ref.block->get_attributes().get_attribute(ref.index).get_value_type();
    LIST names;
    // An attribute whose domain is not an enumeration has no values to list, so the answer is an
    // empty list and not an error.
    if (!has_enumeration(domain)) return names;
    for (std::uint32_t m = 0; m < domain.get_num_values(); ++m) names.push_back(name_of(domain.get_value(m)));
    return names;
}

ASM2_ISCRIPTING0::LIST ASM2_STATE::get_annotated_attribute_values(const char* device, const char* block_type,
                                                                  const char* attribute)
{
    ASMMDB_ITYPE_FACTORY& factory = factory_of(device);
    const ATTRIBUTE_REF ref = find_attribute(factory, text_of(block_type), text_of(attribute), /*a2b=*/false);
    const ASMMDB_ITYPE_VALUE& domain = ref.block->get_attributes().get_attribute(ref.index).get_value_type();
    if (!has_enumeration(domain)) return {};
    // Sized in advance so that each value keeps its line: one without a symbol or a pattern is
    // skipped below and shows its bare name.
    LIST lines(domain.get_num_values());
    for (std::uint32_t m = 0; m < domain.get_num_values(); ++m) {
        const std::string name = name_of(domain.get_value(m));
        lines[m] = name;
        if (factory.get_symbols()->get_symbol(name.c_str()).is_null()) continue;
        const std::vector<std::uint32_t>* pattern = pattern_of(ref.block->get_a2b(), ref.index, m);
        if (pattern == nullptr) continue;
        lines[m] += " : ";
        // Only the strong and the weak one print as '1'; all other codes print as '0'. A value
        // named X with the pattern BIT_1, BIT_0, BIT_WEAK_1 becomes "X : 101".
        for (std::uint32_t entry : *pattern)
            lines[m] += entry == IASMMDB::BIT_WEAK_1 || entry == IASMMDB::BIT_1 ? '1' : '0';
    }
    return lines;
}

bool ASM2_STATE::get_attribute_has_dont_care(const char* device, const char* block_type, const char* attribute)
{
    const ATTRIBUTE_REF ref = find_attribute(factory_of(device), text_of(block_type), text_of(attribute),
                                             /*a2b=*/true, "get_attribute_has_dont_care: ");
    const ASMMDB_ITYPE_A2B_ATTRIBUTE& mapping = ref.block->get_a2b().get_mapping(ref.index);
    if (mapping.get_kind() != ASMMDB_ITYPE_A2B_ATTRIBUTE::ENUMERATION) return false;
    // The test relies on the numeric order of the bit codes: an entry below BIT_0 counts as don't
    // care, and the first one found in any value settles the answer.
    for (std::uint32_t m = 0; m < mapping.get_value_type().get_num_values(); ++m)
        for (std::uint32_t entry : mapping.get_values(m))
            if (entry < IASMMDB::BIT_0) return true;
    return false;
}

std::string ASM2_STATE::get_cram_bitname_by_address(const char* device, std::int32_t row, std::int32_t column,
                                                    std::int32_t bdata, std::int32_t badd)
{
    const std::string undefined = "undefined";
    // This query lowers the case of the device name before both lookups; the other queries here
    // pass the name on as given.
    const std::string name = stl_tolower(text_of(device));
    ASMMDB_ITYPE_FACTORY& factory = factory_of(name.c_str());
    const ASMMDB_ITYPE_DEVICE& type = find_device_type(factory, name);
    // A sector outside the grid (negative coordinates included) has no type.
    if (row < 0 || column < 0) return undefined;
    const ASMMDB_ITYPE_SECTOR* sector = type.get_type_sector(IASMMDB::CORE, static_cast<std::uint32_t>(row),
                                                             static_cast<std::uint32_t>(column), ASMMDB_SYMBOL());
    if (sector == nullptr) return undefined;
    const ASMMDB_TYPE_NSPACE& cram = sector->get_nspace(IASMMDB::CRAM);
    // The widths are exclusive bounds: with a data width of 100, bdata 99 is looked up and bdata
    // 100 gives "undefined".
    const std::uint32_t data_width = cram.get_data_width();
    const std::uint32_t add_width = cram.get_add_width();
    // Written before the bounds check, so the trace also shows the widths for an address that is
    // then refused.
    asm2_debug_stream_level2().write_line(safe_sprintf("core_sector - %d , %d, data_width - %d , add_width - %d",
                                                       row, column, static_cast<int>(data_width),
                                                       static_cast<int>(add_width)));
    // Both coordinates inside: an outside one would name a bit of a
    // neighbouring frame.
    if (bdata < 0 || badd < 0 || static_cast<std::uint32_t>(bdata) >= data_width ||
        static_cast<std::uint32_t>(badd) >= add_width)
        return undefined;
    const ASMMDB_TYPE_DPOS position =
        sector->get_position_2d(IASMMDB::CRAM, static_cast<std::uint32_t>(bdata), static_cast<std::uint32_t>(badd));
    // A valid position must also belong to a pblock; a negative owner means that none claims it.
    if (!position.is_valid() || sector->get_pblocks().get_owner(position) < 0) return undefined;
    const ASMMDB_SYMBOL bit = sector->get_bit_at(position);
    // A position that is owned but has no bit name is kept apart from "undefined": the caller gets
    // an empty string and the marker goes to standard output.
    if (bit.is_null()) {
        std::cout << "<UNDEFINED>";
        return "";
    }
    return name_of(bit);
}
