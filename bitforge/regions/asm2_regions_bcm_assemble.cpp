#include "bitforge/regions/asm2_regions_bcm_assemble.h"

#include "bitforge/asm2_static_initialisation.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitmodel/asmm_instance.h"
#include "support/module_support.h"
#include "typevault/asmmdb.h"

#include <cstring>
#include <ostream>
#include <set>
#include <string>

namespace {

const ASM2_BIT_LIST& empty_bits()
{
    static const ASM2_BIT_LIST empty;
    return empty;
}

std::string join_path(const std::string& path, const char* name)
{
    std::string joined = path;
    if (!joined.empty()) joined += '/';
    joined += name;
    return joined;
}

// Every pair of underscores becomes "/", scanning from the left and going
// on after the inserted "/": A__B__C is A/B/C and A___B is A/_B.
std::string lent_abit_name(const std::string& name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        if (name[i] == '_' && i + 1 < name.size() && name[i + 1] == '_') {
            out += '/';
            i += 2;
        } else {
            out += name[i++];
        }
    }
    return out;
}

class ASM2_REGIONS_BCM_BITS final : public ASM2_IREGIONS_BCM_BITS, public ASM2_IREGIONS_LENT_BITS {
public:
    ASM2_REGIONS_BCM_BITS(const DBCM_DEVICE& device, ASMM_IINSTANCE& instance, std::int32_t bit_info_type)
        : m_device(device), m_type_factory(instance.get_type_factory()), m_bit_info_type(bit_info_type)
    {
        const DBCM_BUNDLE* bundle = DBCM_BUNDLE_SINGLETON::get_bundle();
        m_asm_data = bundle ? bundle->get_asm_data() : nullptr;
        m_symbols = m_type_factory.get_symbols();
        if (m_symbols == nullptr) MODULE_INTERNAL_ERROR("m_symbols != NULL");
        build();
    }

    bool has_symbol_bits(VSYM symbol) const override { return m_symbols_seen.count(symbol.id()) != 0; }

    const ASM2_BIT_LIST& get_symbol_bits(std::uint32_t block_type, VSYM symbol) const override
    {
        auto t = m_pr_bits.find(block_type);
        if (t == m_pr_bits.end()) return empty_bits();
        auto s = t->second.find(symbol.id());
        return s == t->second.end() ? empty_bits() : s->second;
    }

    const ASM2_SYMBOL_BITS* get_pr_bits(std::uint32_t block_type) const override
    {
        auto t = m_pr_bits.find(block_type);
        if (t != m_pr_bits.end()) return &t->second;
        asm2_regions_debug_stream() << "Missing pr-related bits for block type: "
                                    << m_symbols->get_name(ASMMDB_SYMBOL(block_type)) << "\n";
        return nullptr;
    }

    const ASM2_IREGIONS_LENT_BITS* lent_bits() const override { return m_asm_data ? this : nullptr; }

    const ASM2_BIT_LIST& get_lent_bits(std::uint32_t block_type) const override
    {
        auto t = m_lent_bits.find(block_type);
        return t == m_lent_bits.end() ? empty_bits() : t->second;
    }

    DBCM_SYMBOL lookup_lender_uid(DBCM_SYMBOL block) const override
    {
        return m_asm_data ? m_asm_data->lookup_lender_uid(block) : DBCM_SYMBOL();
    }

private:
    void build()
    {
        const ASMMDB_ITYPE_BLOCKS& blocks = m_type_factory.get_block_types();
        for (std::uint32_t i = 0; i < blocks.get_count(); ++i) {
            const ASMMDB_ITYPE_BLOCK& block = blocks.get_block(i);
            const std::uint32_t type = block.get_name().get_id();
            const char* name = m_symbols->get_name(block.get_name());
            const DBCM_INTENT* intent = m_device.get_intent(DBCM_SYMBOL(name));
            if (intent == nullptr) {
                asm2_regions_debug_stream() << "Missing DBCM INTENT for " << name << "\n";
                continue;
            }
            if (m_symbols->get_symbol(intent->name.cname()).get_id() == 0)
                MODULE_INTERNAL_ERROR_F("Unknown block type: %s", intent->name.cname());
            walk(type, std::string(), *intent);
        }
        dump();
    }

    void walk(std::uint32_t type, const std::string& path, const DBCM_INTENT& intent)
    {
        for (const DBCM_ATTRIBUTE& attribute : intent.attributes) {
            if (m_bit_info_type == 0) {
                if (attribute.pr_related) collect_pr_bits(type, path, attribute);
            } else if (m_bit_info_type != 1) {
                MODULE_INTERNAL_ERROR_F("Unknown bit info type = %d", m_bit_info_type);
            }
            if (attribute.category == DBCM_ATTRIBUTE::CAT_LENT) collect_lent_bits(type, attribute);
        }
        for (const DBCM_INTENT& sub : intent.subs) {
            DBCM_SYMBOL name(sub.name);
            walk(type, sub.shares_path ? path : join_path(path, name.cname()), sub);
        }
    }

    // The attribute-to-bit mapping of an abit name, null when the block
    // type maps no attribute of that name.
    const ASMMDB_ITYPE_A2B_ATTRIBUTE* find_abit(const ASMMDB_ITYPE_BLOCK& block, const std::string& abit) const
    {
        ASMMDB_SYMBOL symbol = m_symbols->get_symbol(abit.c_str());
        if (symbol.get_id() == 0) return nullptr;
        std::int32_t index = block.get_a2b().get_index(symbol);
        return index < 0 ? nullptr : &block.get_a2b().get_mapping(static_cast<std::uint32_t>(index));
    }

    void collect_pr_bits(std::uint32_t type, const std::string& path, const DBCM_ATTRIBUTE& attribute)
    {
        const ASMMDB_ITYPE_BLOCK* block = m_type_factory.get_block_types().find(ASMMDB_SYMBOL(type));
        if (block == nullptr) MODULE_INTERNAL_ERROR("type_block");
        const ASMMDB_ITYPE_A2B_ATTRIBUTE* abit = find_abit(*block, join_path(path, attribute.name.cname()));
        if (abit == nullptr) return;
        const std::vector<std::int32_t>& bits = abit->get_bits();
        ASM2_SYMBOL_BITS& map = m_pr_bits[type];
        const ASMMDB_ITYPE_BITS& table = block->get_bits();
        for (const DBCM_ATTRIBUTE::VALUE& value : attribute.values) {
            DBCM_SYMBOL v(value.name);
            for (const VSYM& s : asm2_pr_symbols()) {
                if (!attribute.value_has_symbol(v, s)) continue;
                m_symbols_seen.insert(s.id());
                ASM2_BIT_LIST& list = map[s.id()];
                const std::vector<std::uint32_t>* values = abit_values(*abit, v);
                const std::size_t nvalues = values ? values->size() : 0;
                if (bits.size() != nvalues) MODULE_INTERNAL_ERROR("abit_names.size() == abit_values.size()");
                for (std::size_t i = 0; i < bits.size(); ++i) {
                    const ASMMDB_ITYPE_BIT& bit = table.get_bit(static_cast<std::uint32_t>(bits[i]));
                    if ((*values)[i] == IASMMDB::BIT_1 && !bit.is_excluded()) list.push_back(bit.get_name().get_id());
                }
            }
            const VSYM stat = asm2_dbcm_syms().STATIC;
            if (attribute.value_has_symbol(v, stat)) {
                m_symbols_seen.insert(stat.id());
                ASM2_BIT_LIST& list = map[stat.id()];
                if (bits.empty()) MODULE_INTERNAL_ERROR("abit_names.size() != 0");
                for (std::int32_t b : bits) list.push_back(table.get_bit(static_cast<std::uint32_t>(b)).get_name().get_id());
            }
        }
    }

    // The mapping's bit values for a value symbol; null when the value type
    // has no such value (no values at all).
    const std::vector<std::uint32_t>* abit_values(const ASMMDB_ITYPE_A2B_ATTRIBUTE& abit, VSYM value) const
    {
        ASMMDB_SYMBOL symbol = m_symbols->get_symbol(value.cname());
        if (symbol.get_id() == 0) return nullptr;
        std::int32_t index = abit.get_value_type().get_value_index(symbol);
        if (index < 0) return nullptr;
        return &abit.get_values(static_cast<std::uint32_t>(index));
    }

    void collect_lent_bits(std::uint32_t type, const DBCM_ATTRIBUTE& attribute)
    {
        const std::string name = lent_abit_name(attribute.name.cname());
        const ASMMDB_ITYPE_BLOCK* block = m_type_factory.get_block_types().find(ASMMDB_SYMBOL(type));
        const ASMMDB_ITYPE_A2B_ATTRIBUTE* abit = block ? find_abit(*block, name) : nullptr;
        if (abit == nullptr) MODULE_INTERNAL_ERROR_F("Unknown lent attribute name %s", name.c_str());
        ASM2_BIT_LIST& list = m_lent_bits[type];
        for (std::int32_t b : abit->get_bits())
            list.push_back(block->get_bits().get_bit(static_cast<std::uint32_t>(b)).get_name().get_id());
    }

    void dump() const
    {
        std::ostream& out = asm2_regions_debug_stream();
        for (const auto& [type, map] : m_pr_bits) {
            if (map.empty()) continue;
            out << "PR related bits for block: " << m_symbols->get_name(ASMMDB_SYMBOL(type)) << "\n";
            for (const auto& [symbol, list] : map)
                for (std::uint32_t bit : list)
                    out << "  " << VSYM(symbol).cname() << ": " << m_symbols->get_name(ASMMDB_SYMBOL(bit)) << "\n";
        }
        for (const auto& [type, list] : m_lent_bits) {
            out << "LENT bits for block: " << m_symbols->get_name(ASMMDB_SYMBOL(type)) << "\n";
            for (std::uint32_t bit : list) out << "  " << m_symbols->get_name(ASMMDB_SYMBOL(bit)) << "\n";
        }
    }

    const DBCM_DEVICE& m_device;
    const DBCM_DEVICE_ASM_DATA* m_asm_data = nullptr;
    ASMMDB_ITYPE_FACTORY& m_type_factory;
    const ASMMDB_SYMBOLS* m_symbols = nullptr;
    std::int32_t m_bit_info_type;
    std::map<std::uint32_t, ASM2_SYMBOL_BITS> m_pr_bits;
    std::set<std::uint32_t> m_symbols_seen;
    std::map<std::uint32_t, ASM2_BIT_LIST> m_lent_bits;
};

}  // namespace

ASM2_IREGIONS_BCM_BITS* asm2_regions_bcm_bits_new(const DBCM_DEVICE& device, ASMM_IINSTANCE& instance,
                                                  std::int32_t kind)
{
    std::int32_t bit_info_type = 0;
    if (kind == 1) {
        const ASMMDB_ITYPE_FACTORY& factory = instance.get_type_factory();
        const ASMMDB_SYMBOLS* symbols = factory.get_symbols();
        if (symbols == nullptr) MODULE_INTERNAL_ERROR("symbols");
        bit_info_type = std::strcmp(symbols->get_name(factory.get_family()), "brenic") == 0 ? 0 : 1;
    } else if (kind != 0) {
        bit_info_type = kind;  // reported as an unknown bit info type by the walk
    }
    return new ASM2_REGIONS_BCM_BITS(device, instance, bit_info_type);
}
