/*
 * Converts one block's attribute values to bit values by handing them to the host's attribute
 * converter and translating the image it returns. A conversion makes a block instance, sets every
 * attribute on it, runs the converter and then copies the mapped image entries into the caller's
 * bits. Two queries use the same kind of block instance to list the bits behind an attribute or
 * one of its values. The manager makes and takes back instances and images, so it has to outlive
 * them. An object made with names still needs init first, because the symbol table comes from
 * there.
 */
#include "bitforge/asm2_bcm2bits.h"

#include "attrconvert/bcm2bits.h"
#include "support/module_support.h"
#include "typevault/asmmdb.h"

#include <algorithm>
#include <cctype>

namespace {

std::string upper(std::string text)
{
    // The cast to unsigned char matters: toupper is undefined for a negative char other than EOF.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The bit value of an image code.
IASMMDB::BIT_VALUE bit_value_of_image(int code)
{
    // The two numberings differ: codes 2, 3 and 4 become 0, 1 and 2, while 0 and 1 become 3 and 4.
    // Any other code stops the run.
    switch (code) {
    case 0: return static_cast<IASMMDB::BIT_VALUE>(3);
    case 1: return static_cast<IASMMDB::BIT_VALUE>(4);
    case 2: return static_cast<IASMMDB::BIT_VALUE>(0);
    case 3: return static_cast<IASMMDB::BIT_VALUE>(1);
    case 4: return static_cast<IASMMDB::BIT_VALUE>(2);
    default: MODULE_INTERNAL_ERROR_F("Illegal BCM2BITS type: %d", code);
    }
}

// Gives a bit image back to its manager.
struct IMAGE_DELETER {
    BCM2BITS_FACTORY_MANAGER* manager;
    void operator()(BCM2BITS_BIT_IMAGE_INTERFACE* image) const { manager->free_bit_image(image); }
};

}  // namespace

std::string asm2_bcm2bits_value_text(const std::string& flat_name, const std::string& value)
{
    static const char* const kPlain[] = {"ON", "OFF", "TRUE", "FALSE", "ENABLE", "DISABLE"};
    // The match is case-sensitive, so "on" is not plain and can still get the prefix.
    if (std::find(std::begin(kPlain), std::end(kPlain), value) != std::end(kPlain)) return value;
    // The last "__" counts: "a__b__c" with value "x" gives cut 4 and the text "A__B__x". Only the
    // prefix is raised to upper case; the value keeps its spelling.
    const std::size_t cut = flat_name.rfind("__");
    if (cut == std::string::npos) return value;
    return upper(flat_name.substr(0, cut + 2)) + value;
}

void ASM2_BCM2BITS::INSTANCE_DELETER::operator()(BCM2BITS_BCM_INSTANCE_INTERFACE* instance) const
{
    manager->free_bcm_instance(instance);
}

ASM2_BCM2BITS::ASM2_BCM2BITS(const std::string& family, const std::string& device)
    : m_manager(std::make_unique<BCM2BITS_FACTORY_MANAGER>()), m_family_str(upper(family)),
      m_device_str(upper(device)), m_name_convert(asmmdb_get_name_convert())
{
}

ASM2_BCM2BITS::ASM2_BCM2BITS() = default;

// Defined here, not in the header, because destroying the unique_ptr needs the complete manager
// type, which the header only forward-declares.
ASM2_BCM2BITS::~ASM2_BCM2BITS() = default;

void ASM2_BCM2BITS::init(ASMM_IINSTANCE& instance)
{
    m_instance = &instance;
    ASMMDB_ITYPE_FACTORY& factory = instance.get_type_factory();
    m_symbols = factory.get_symbols();
    MODULE_ASSERT(m_symbols != NULL);
    // Replaces the constructor's family with the factory's spelling, without upper-casing it; the
    // device name stays as constructed.
    m_family_str = m_symbols->get_name(factory.get_family());
}

ASM2_BCM2BITS::INSTANCE ASM2_BCM2BITS::make_instance(ASMMDB_SYMBOL block_type)
{
    MODULE_ASSERT(m_symbols != NULL);
    const std::string block_type_str = m_symbols->get_name(block_type);
    MODULE_ASSERT(block_type_str.size() > 0);
    MODULE_ASSERT(m_family_str.size() > 0);
    // Also stops an object made without names before its null manager is used below.
    MODULE_ASSERT(m_device_str.size() > 0);
    BCM2BITS_BCM_INSTANCE_INTERFACE* made = m_manager->create_bcm_instance(
        "ignore", block_type_str.c_str(), m_family_str.c_str(), m_device_str.c_str());
    if (!made) MODULE_INTERNAL_ERROR_F("The attribute converter has no block instance: %s", m_manager->get_error().c_str());
    // The deleter holds a plain pointer to the manager, so the handle must not outlive this
    // object.
    return INSTANCE(made, INSTANCE_DELETER{m_manager.get()});
}

// Callers run make_instance first; its device check stops an object whose name converter is null.
std::string ASM2_BCM2BITS::flat_name(const std::string& block_type, ASMMDB_SYMBOL attribute) const
{
    return m_name_convert->to_flat_name(block_type.c_str(), m_symbols->get_name(attribute));
}

void ASM2_BCM2BITS::convert(ASMM_IATTRIBUTES& attributes, ASMM_IBITS& bits)
{
    // The names are checked before the manager is touched: a converter made
    // without names has none.
    MODULE_ASSERT(m_device_str.size() > 0);
    if (!m_converter) m_converter = m_manager->create_converter();
    // The image and the block are owned by handles, so an exception from a later stop still gives
    // both back to the manager.
    std::unique_ptr<BCM2BITS_BIT_IMAGE_INTERFACE, IMAGE_DELETER> image(m_manager->create_bit_image(),
                                                                       IMAGE_DELETER{m_manager.get()});
    const ASMMDB_ITYPE_ATTRIBUTES& type = attributes.get_type();
    INSTANCE block = make_instance(type.get_type());
    const std::string block_type_str = m_symbols->get_name(type.get_type());

    for (std::uint32_t i = 0; i < type.get_count(); ++i) {
        const ASMMDB_ITYPE_ATTRIBUTE& attribute = type.get_attribute(i);
        const std::string flat = flat_name(block_type_str, attribute.get_name());
        // Two indexes are in play: i reads the value from the attributes, while the host's
        // instance is addressed by the number from get_index.
        const std::int32_t number = type.get_index(attribute.get_name());
        bool set = false;
        switch (attribute.get_value_type().get_kind()) {
        case ASMMDB_ITYPE_VALUE::BIT_VECTOR:
            set = block->set_bitvec_attribute(number, attributes.get_direct_attribute_value(i));
            break;
        case ASMMDB_ITYPE_VALUE::ENUMERATION: {
            const ASMMDB_SYMBOL value = attributes.get_enum_value(i);
            // Checked before the symbol's name is looked up for the value text.
            if (value.is_null()) MODULE_INTERNAL_ERROR_F(" %s : %s has <NULL> value", block_type_str.c_str(), flat.c_str());
            set = block->set_symbol_attribute(number, asm2_bcm2bits_value_text(flat, m_symbols->get_name(value)));
            break;
        }
        default:
            MODULE_INTERNAL_ERROR("Unknown AVALUE Type");
        }
        // One refused attribute ends the run, so the converter never sees a partly set block.
        if (!set) MODULE_INTERNAL_ERROR_F("The attribute converter refused %s: %s", flat.c_str(), m_manager->get_error().c_str());
    }
    if (!m_converter->convert(*block, *image))
        MODULE_INTERNAL_ERROR_F("The attribute converter failed: %s", m_manager->get_error().c_str());

    const ASMMDB_ITYPE_BITS& bit_type = bits.get_type();
    for (std::uint32_t k = 0; k < bit_type.get_count(); ++k) {
        const std::int32_t index = bit_type.get_image_index(k);
        // An index of -1 means the bit has no entry in the image; it is skipped and keeps the
        // value it had in bits.
        if (index == -1) continue;
        bits.set_bit_value(k, bit_value_of_image(image->get_value(index)), true);
    }
}

std::vector<ASMMDB_SYMBOL> ASM2_BCM2BITS::get_attribute_list(ASMMDB_SYMBOL block_type, ASMMDB_SYMBOL attribute)
{
    INSTANCE block = make_instance(block_type);
    const std::string block_type_str = m_symbols->get_name(block_type);
    std::vector<ASMMDB_SYMBOL> list;
    for (const std::string& bit : block->get_attribute_bits(flat_name(block_type_str, attribute))) {
        // The host's bit names are translated to the bit model's naming before the symbol lookup.
        const std::string name = m_name_convert->to_bitmodel_name(block_type_str.c_str(), bit.c_str());
        list.push_back(m_symbols->get_symbol(name.c_str()));
    }
    return list;
}

std::vector<ASMMDB_SYMBOL> ASM2_BCM2BITS::get_attribute_value_list(ASMMDB_SYMBOL block_type, ASMMDB_SYMBOL attribute,
                                                                   const VTL_BOOL_VECTOR& value)
{
    INSTANCE block = make_instance(block_type);
    const std::string block_type_str = m_symbols->get_name(block_type);
    std::vector<int> digits;
    digits.reserve(value.size());
    // Digits follow the vector's index order, element 0 first: a vector with only element 0 set
    // out of three gives 1, 0, 0.
    for (std::uint32_t b = 0; b < value.size(); ++b) digits.push_back(value.get(b) ? 1 : 0);
    std::vector<ASMMDB_SYMBOL> list;
    // Taken by value because the name is trimmed in place: "A__B__x" becomes "x", and a name
    // without "__" stays whole.
    for (std::string bit : block->get_attribute_value_bits(flat_name(block_type_str, attribute), digits)) {
        const std::size_t cut = bit.rfind("__");
        if (cut != std::string::npos) bit = bit.substr(cut + 2);
        list.push_back(m_symbols->get_symbol(bit.c_str()));
    }
    return list;
}

ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS* bitforge_create_bcm2bits(std::string family, std::string device)
{
    return new ASM2_BCM2BITS(family, device);
}

ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS* bitforge_create_bcm2bits() { return new ASM2_BCM2BITS(); }
