/*
 * Turns the attribute values of a block instance into a vector of image codes. The manager looks
 * up the device's type factory and the block type and makes a BCM_INSTANCE on them; the setters
 * check each value against the block type and store it by attribute number; the converter then has
 * the instance fill a BIT_IMAGE through the attribute-to-bit table. Nothing reaches an image
 * before convert, so all attributes must be set first. Failures of these steps write their text to
 * one string in the manager's DATA, which the instances and converters point to, so the manager
 * must outlive them.
 */
#include "attrconvert/bcm2bits.h"

#include "typevault/asmmdb.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

namespace {

// Image codes.
constexpr int kDefinite0 = 0;
constexpr int kDefinite1 = 1;
constexpr int kUnset = 2;
constexpr int kWeak0 = 3;
constexpr int kWeak1 = 4;

// Process-wide override read at the end of every fill; a negative index turns it off.
std::atomic<std::int32_t> s_flip_index{-1};
std::atomic<int> s_flip_code{kUnset};

std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The image code of a requested bit value (IASMMDB::BIT_VALUE 0 to 4);
// kUnset for "unset" and anything outside.
int image_code(std::uint32_t bit_value)
{
    switch (bit_value) {
    case 1: return kWeak0;
    case 2: return kWeak1;
    case 3: return kDefinite0;
    case 4: return kDefinite1;
    default: return kUnset;
    }
}

bool is_definite(int code) { return code == kDefinite0 || code == kDefinite1; }

// Has no slots until a fill sizes it to the block type, so get_size is 0 before the first
// conversion and every index then reads as unset.
class BIT_IMAGE final : public BCM2BITS_BIT_IMAGE_INTERFACE {
public:
    int get_value(std::int32_t index) const override
    {
        if (index < 0 || static_cast<std::size_t>(index) >= m_codes.size()) return kUnset;
        return m_codes[static_cast<std::size_t>(index)];
    }
    std::uint32_t get_size() const override { return static_cast<std::uint32_t>(m_codes.size()); }

    std::vector<int> m_codes;
};

// Keeps plain pointers to the factory, the block type and the manager's error text, and owns none
// of them. The three vectors run parallel, one entry per attribute number; m_set tells which
// entries hold a value, and the attribute's kind decides whether m_enum or m_bitvec is the one to
// read.
class BCM_INSTANCE final : public BCM2BITS_BCM_INSTANCE_INTERFACE {
public:
    BCM_INSTANCE(const ASMMDB_ITYPE_FACTORY& factory, const ASMMDB_ITYPE_BLOCK& block, std::string& error)
        : m_factory(&factory), m_block(&block), m_error(&error),
          m_enum(block.get_attributes().get_count(), -1), m_bitvec(block.get_attributes().get_count()),
          m_set(block.get_attributes().get_count(), false)
    {
    }

    bool set_symbol_attribute(std::int32_t number, const std::string& value) override
    {
        const ASMMDB_ITYPE_VALUE* type = value_type(number, ASMMDB_ITYPE_VALUE::ENUMERATION);
        if (!type) return false;
        const ASMMDB_SYMBOLS& symbols = *m_factory->get_symbols();
        // The whole text is tried first, so a value whose own name contains "__" is found before
        // anything is cut. Failing that, "MODE__SPEED__FAST" is looked up as "FAST". A failed call
        // leaves the attribute's earlier value in place.
        std::int32_t index = type->get_value_index(symbols.get_symbol(value.c_str()));
        if (index < 0) {
            const std::size_t cut = value.rfind("__");
            if (cut != std::string::npos)
                index = type->get_value_index(symbols.get_symbol(value.substr(cut + 2).c_str()));
        }
        if (index < 0) {
            *m_error = "attribute " + std::to_string(number) + " of block type " + name() + " has no value " + value;
            return false;
        }
        const auto i = static_cast<std::size_t>(number);
        m_enum[i] = index;
        m_set[i] = true;
        return true;
    }

    bool set_bitvec_attribute(std::int32_t number, const VTL_BOOL_VECTOR& bits) override
    {
        // The kind is checked but the length is not: fill skips table positions beyond the end of
        // the vector, and surplus bits drive nothing.
        if (!value_type(number, ASMMDB_ITYPE_VALUE::BIT_VECTOR)) return false;
        const auto i = static_cast<std::size_t>(number);
        m_bitvec[i] = bits;
        m_set[i] = true;
        return true;
    }

    std::vector<std::string> get_attribute_bits(const std::string& flat_attribute) const override
    {
        std::vector<std::string> names;
        const ASMMDB_ITYPE_A2B_ATTRIBUTE* mapping = find_mapping(flat_attribute);
        if (!mapping) return names;
        const ASMMDB_ITYPE_NAME_CONVERT& convert = *asmmdb_get_name_convert();
        for (std::int32_t bit : mapping->get_bits())
            names.push_back(convert.to_flat_name(name().c_str(), bit_name(bit).c_str()));
        return names;
    }

    std::vector<std::string> get_attribute_value_bits(const std::string& flat_attribute,
                                                      const std::vector<int>& value) const override
    {
        std::vector<std::string> names;
        const ASMMDB_ITYPE_A2B_ATTRIBUTE* mapping = find_mapping(flat_attribute);
        if (!mapping) return names;
        const std::vector<std::int32_t>& bits = mapping->get_bits();
        // Entry k of the table ties bit bits[k] to position positions[k] of the value. With bits
        // {7, 8}, positions {0, 2} and value {0, 0, 1}, only bit 8 is named.
        if (mapping->get_kind() == ASMMDB_ITYPE_A2B_ATTRIBUTE::BIT_VECTOR) {
            const std::vector<std::int32_t>& positions = mapping->get_positions();
            for (std::size_t k = 0; k < bits.size() && k < positions.size(); ++k) {
                const auto p = static_cast<std::size_t>(positions[k]);
                if (positions[k] >= 0 && p < value.size() && value[p] != 0)
                    names.push_back(flat_attribute + "__" + bit_name(bits[k]));
            }
            return names;
        }
        // An enumeration: the value index as an unsigned number, bit 0 first.
        std::uint64_t index = 0;
        // Walks from the highest bit down, shifting each one in: {0, 1, 1} gives 1, then 3, then
        // 6. A 1 at position 32 or above cannot be part of a 32-bit index, so it answers with no
        // names; zeros there are ignored.
        for (std::size_t b = value.size(); b-- > 0;) {
            if (b >= 32 && value[b] != 0) return names;
            if (b < 32) index = (index << 1) | (value[b] != 0 ? 1u : 0u);
        }
        if (index >= mapping->get_value_type().get_num_values()) return names;
        const std::vector<std::uint32_t>& requested = mapping->get_values(static_cast<std::uint32_t>(index));
        // Requested values 2 and 4 are the ones image_code turns into weak 1 and definite 1. These
        // are the table's numbers, not image codes, where 4 is weak 1 and 2 is unset.
        for (std::size_t k = 0; k < bits.size() && k < requested.size(); ++k)
            if (requested[k] == 2 || requested[k] == 4) names.push_back(flat_attribute + "__" + bit_name(bits[k]));
        return names;
    }

    // The rule: each attribute with a value asks its bits for codes; a
    // definite code beats a weak one, otherwise the first code stays.
    void fill(BIT_IMAGE& image) const
    {
        const ASMMDB_ITYPE_BITS& bits = m_block->get_bits();
        // Every slot starts unset, so an image can be filled again, even from another block type,
        // without keeping old codes.
        image.m_codes.assign(bits.get_count(), kUnset);
        const ASMMDB_ITYPE_A2B& table = m_block->get_a2b();
        auto put = [&](std::int32_t bit, int code) {
            if (code == kUnset || bit < 0 || static_cast<std::uint32_t>(bit) >= bits.get_count()) return;
            // A bit's index in the block's table and its slot in the image are different numbers;
            // the codes are stored by slot. A bit with a negative slot is left out.
            const std::int32_t slot = bits.get_image_index(static_cast<std::uint32_t>(bit));
            if (slot < 0 || static_cast<std::size_t>(slot) >= image.m_codes.size()) return;
            int& current = image.m_codes[static_cast<std::size_t>(slot)];
            // Weak 0 followed by definite 1 gives definite 1, and a definite 0 after that changes
            // nothing. Between two codes of equal strength the earlier one stays.
            if (current == kUnset || (is_definite(code) && !is_definite(current))) current = code;
        };
        // Attributes are visited by number, not in the order they were set, so on a tie the lower
        // number wins. The same number indexes the attribute-to-bit table, so the two tables must
        // keep one order.
        for (std::size_t i = 0; i < m_set.size() && i < table.get_count(); ++i) {
            if (!m_set[i]) continue;
            const ASMMDB_ITYPE_A2B_ATTRIBUTE& mapping = table.get_mapping(static_cast<std::uint32_t>(i));
            const std::vector<std::int32_t>& driven = mapping.get_bits();
            if (mapping.get_kind() == ASMMDB_ITYPE_A2B_ATTRIBUTE::ENUMERATION) {
                if (m_enum[i] < 0 ||
                    static_cast<std::uint32_t>(m_enum[i]) >= mapping.get_value_type().get_num_values())
                    continue;
                const std::vector<std::uint32_t>& requested = mapping.get_values(static_cast<std::uint32_t>(m_enum[i]));
                for (std::size_t k = 0; k < driven.size() && k < requested.size(); ++k)
                    put(driven[k], image_code(requested[k]));
            } else {
                // Vector bits are always definite, zeros included, so a 0 here overrides a weak 1
                // asked for by an enumeration.
                const VTL_BOOL_VECTOR& v = m_bitvec[i];
                const std::vector<std::int32_t>& positions = mapping.get_positions();
                for (std::size_t k = 0; k < driven.size() && k < positions.size(); ++k) {
                    if (positions[k] < 0 || static_cast<std::size_t>(positions[k]) >= v.size()) continue;
                    put(driven[k], v.get(static_cast<std::uint32_t>(positions[k])) ? kDefinite1 : kDefinite0);
                }
            }
        }
        // Applied last and without the strength rule, so the code replaces whatever the attributes
        // gave. The index is an image slot, not a bit number.
        const std::int32_t flip = s_flip_index.load();
        if (flip >= 0 && static_cast<std::size_t>(flip) < image.m_codes.size())
            image.m_codes[static_cast<std::size_t>(flip)] = s_flip_code.load();
    }

private:
    std::string name() const { return m_factory->get_symbols()->get_name(m_block->get_name()); }
    std::string bit_name(std::int32_t bit) const
    {
        return m_factory->get_symbols()->get_name(m_block->get_bits().get_bit(static_cast<std::uint32_t>(bit)).get_name());
    }

    // Common check of both setters: the number must be in range and the attribute of the wanted
    // kind. On null the error text is already written, so the callers just return false.
    const ASMMDB_ITYPE_VALUE* value_type(std::int32_t number, std::int32_t kind) const
    {
        const ASMMDB_ITYPE_ATTRIBUTES& attributes = m_block->get_attributes();
        if (number < 0 || static_cast<std::uint32_t>(number) >= attributes.get_count()) {
            *m_error = "block type " + name() + " has no attribute number " + std::to_string(number);
            return nullptr;
        }
        const ASMMDB_ITYPE_VALUE& type = attributes.get_attribute(static_cast<std::uint32_t>(number)).get_value_type();
        if (type.get_kind() != kind) {
            *m_error = "attribute " + std::to_string(number) + " of block type " + name() + " is not " +
                       (kind == ASMMDB_ITYPE_VALUE::ENUMERATION ? "an enumeration" : "a bit vector");
            return nullptr;
        }
        return &type;
    }

    const ASMMDB_ITYPE_A2B_ATTRIBUTE* find_mapping(const std::string& flat_attribute) const
    {
        // The table is keyed by bit-model names, so the flat name is converted for this block type
        // before the symbol lookup. A miss gives null without writing an error text.
        const std::string bitmodel = asmmdb_get_name_convert()->to_bitmodel_name(name().c_str(), flat_attribute.c_str());
        const std::int32_t i = m_block->get_a2b().get_index(m_factory->get_symbols()->get_symbol(bitmodel.c_str()));
        if (i < 0) return nullptr;
        return &m_block->get_a2b().get_mapping(static_cast<std::uint32_t>(i));
    }

    const ASMMDB_ITYPE_FACTORY* m_factory;
    const ASMMDB_ITYPE_BLOCK* m_block;
    std::string* m_error;
    std::vector<std::int32_t> m_enum;
    std::vector<VTL_BOOL_VECTOR> m_bitvec;
    std::vector<bool> m_set;
};

class CONVERTER final : public BCM2BITS_CONVERTER_INTERFACE {
public:
    explicit CONVERTER(std::string& error) : m_error(&error) {}
    bool convert(const BCM2BITS_BCM_INSTANCE_INTERFACE& instance, BCM2BITS_BIT_IMAGE_INTERFACE& image) override
    {
        // fill needs the concrete classes of this file, so any other implementation of the
        // interfaces is refused with a text.
        const auto* ours = dynamic_cast<const BCM_INSTANCE*>(&instance);
        auto* target = dynamic_cast<BIT_IMAGE*>(&image);
        if (!ours || !target) {
            *m_error = "the block instance or the bit image was not made by attrconvert";
            return false;
        }
        ours->fill(*target);
        return true;
    }

private:
    std::string* m_error;
};

}  // namespace

struct BCM2BITS_FACTORY_MANAGER::DATA {
    std::string error;
    // Held by pointer so that a converter already handed out keeps its address when the vector
    // grows.
    std::vector<std::unique_ptr<CONVERTER>> converters;
};

BCM2BITS_FACTORY_MANAGER::BCM2BITS_FACTORY_MANAGER() : m_data(std::make_unique<DATA>()) {}
BCM2BITS_FACTORY_MANAGER::~BCM2BITS_FACTORY_MANAGER() = default;

BCM2BITS_CONVERTER_INTERFACE* BCM2BITS_FACTORY_MANAGER::create_converter()
{
    m_data->converters.push_back(std::make_unique<CONVERTER>(m_data->error));
    return m_data->converters.back().get();
}

BCM2BITS_BIT_IMAGE_INTERFACE* BCM2BITS_FACTORY_MANAGER::create_bit_image() { return new BIT_IMAGE(); }

BCM2BITS_BCM_INSTANCE_INTERFACE* BCM2BITS_FACTORY_MANAGER::create_bcm_instance(const char* /*ignored*/,
                                                                               const char* block_type,
                                                                               const char* family,
                                                                               const char* device)
{
    // Device and family are compared without regard to case; the block type below is looked up
    // exactly as given.
    const std::string device_name = lower(device ? device : "");
    ASMMDB_ITYPE_FACTORY* factory = asmmdb_get_type_factory_registry()->get_type_factory(device_name.c_str());
    if (!factory || !factory->get_symbols()) {
        m_data->error = "unknown device " + std::string(device ? device : "");
        return nullptr;
    }
    const ASMMDB_SYMBOLS& symbols = *factory->get_symbols();
    if (lower(family ? family : "") != lower(symbols.get_name(factory->get_family()))) {
        m_data->error = "device " + std::string(device) + " is not of the family " + std::string(family ? family : "");
        return nullptr;
    }
    const ASMMDB_SYMBOL type = symbols.get_symbol(block_type ? block_type : "");
    const ASMMDB_ITYPE_BLOCKS& blocks = factory->get_block_types();
    // A name without a symbol cannot be a block type, so the table is not asked for it.
    const std::int32_t index = type.is_not_null() ? blocks.get_index(type) : -1;
    if (index < 0) {
        m_data->error = "device " + std::string(device) + " has no block type " + std::string(block_type ? block_type : "");
        return nullptr;
    }
    return new BCM_INSTANCE(*factory, blocks.get_block(static_cast<std::uint32_t>(index)), m_data->error);
}

void BCM2BITS_FACTORY_MANAGER::free_bcm_instance(BCM2BITS_BCM_INSTANCE_INTERFACE* instance) { delete instance; }
void BCM2BITS_FACTORY_MANAGER::free_bit_image(BCM2BITS_BIT_IMAGE_INTERFACE* image) { delete image; }
// A success does not clear the text, so it tells something only right after a call that answered
// null or false. The reference follows later failures; copy it to keep one.
const std::string& BCM2BITS_FACTORY_MANAGER::get_error() const { return m_data->error; }

void bcm2bits_test_flip_image_value(std::int32_t index, int code)
{
    // The code goes in before the index, and fill reads the index first, so a conversion that sees
    // the new index does not pair it with the code from before this call.
    s_flip_code = code;
    s_flip_index = index;
}
