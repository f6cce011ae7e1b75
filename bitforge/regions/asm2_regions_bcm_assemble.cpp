/*
 * Works out which configuration bits of each block type the region masks need, then writes those
 * bits into the masks. One object walks the device's block intents when it is made and afterwards
 * only answers lookups by block type. The assemblers go from a block uid to its sector, from there
 * to its physical blocks and their types, and the type selects the bit list to set. Filling the
 * region masks, which ends in the overlap check, and filling the PR masks are separate calls. The
 * two makers at the end choose the assembler by family. The assemblers convert lists in one reused
 * buffer, so an object serves one caller at a time.
 */
#include "bitforge/regions/asm2_regions_bcm_assemble.h"

#include "bitforge/asm2_static_initialisation.h"
#include "bitforge/regions/asm2_partitions.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitmodel/asmm_instance.h"
#include "support/module_support.h"
#include "typevault/asmmdb.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <set>
#include <string>

namespace {

// The lookups return references, so a miss needs a list that outlives the call; this one is shared
// by them and lives as long as the process.
const ASM2_BIT_LIST& empty_bits()
{
    static const ASM2_BIT_LIST empty;
    return empty;
}

// An empty path gets no leading "/": "" and "X" give "X", while "A/B" and "X" give "A/B/X". The
// result has to match an attribute name of the block type exactly, so a stray separator would make
// the lookup miss.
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
        // The bound test keeps a single underscore at the end of the name as it is, because it has
        // no partner to form a pair.
        if (name[i] == '_' && i + 1 < name.size() && name[i + 1] == '_') {
            out += '/';
            i += 2;
        } else {
            out += name[i++];
        }
    }
    return out;
}

// The tables are filled once, by the constructor, and no method changes them afterwards, so
// references handed out by the lookups stay good for the life of the object. The lent-bit view is
// the same object seen through its second base, not something to be deleted on its own.
class ASM2_REGIONS_BCM_BITS final : public ASM2_IREGIONS_BCM_BITS, public ASM2_IREGIONS_LENT_BITS {
public:
    // The device and the type factory are borrowed and have to outlive the object. The symbol
    // table must be fetched before the walk starts, since the walk translates every block and
    // attribute name through it.
    ASM2_REGIONS_BCM_BITS(const DBCM_DEVICE& device, ASMM_IINSTANCE& instance, std::int32_t bit_info_type)
        : m_device(device), m_type_factory(instance.get_type_factory()), m_bit_info_type(bit_info_type)
    {
        const DBCM_BUNDLE* bundle = DBCM_BUNDLE_SINGLETON::get_bundle();
        // Without a bundle there is no assembly data. The object still works then, but it offers
        // no lent-bit view and finds no lender for a block.
        m_asm_data = bundle ? bundle->get_asm_data() : nullptr;
        m_symbols = m_type_factory.get_symbols();
        if (m_symbols == nullptr) MODULE_INTERNAL_ERROR("m_symbols != NULL");
        build();
    }

    // Answers for the whole device, not for one block type. It tells that some attribute value
    // carries the symbol; the bit list can still be empty, for example when that value sets no bit
    // to 1.
    bool has_symbol_bits(VSYM symbol) const override { return m_symbols_seen.count(symbol.id()) != 0; }

    const ASM2_BIT_LIST& get_symbol_bits(std::uint32_t block_type, VSYM symbol) const override
    {
        auto t = m_pr_bits.find(block_type);
        if (t == m_pr_bits.end()) return empty_bits();
        auto s = t->second.find(symbol.id());
        return s == t->second.end() ? empty_bits() : s->second;
    }

    // Null means that no PR-related attribute of the type was matched to bits, and each such
    // request writes a line to the debug stream. A type whose attributes matched but carry none of
    // the symbols gives an empty map instead, without a line.
    const ASM2_SYMBOL_BITS* get_pr_bits(std::uint32_t block_type) const override
    {
        auto t = m_pr_bits.find(block_type);
        if (t != m_pr_bits.end()) return &t->second;
        asm2_regions_debug_stream() << "Missing pr-related bits for block type: "
                                    << m_symbols->get_name(ASMMDB_SYMBOL(block_type)) << "\n";
        return nullptr;
    }

    // Null tells the callers to leave out their lent-bit passes. The test is on the assembly data,
    // not on the collected lists, so a non-null view may still have no lent bits for a type.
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
        // Goes over the type factory's blocks and asks the device for an intent by name, so an
        // intent without a block type of that name is not looked at here.
        for (std::uint32_t i = 0; i < blocks.get_count(); ++i) {
            const ASMMDB_ITYPE_BLOCK& block = blocks.get_block(i);
            const std::uint32_t type = block.get_name().get_id();
            const char* name = m_symbols->get_name(block.get_name());
            const DBCM_INTENT* intent = m_device.get_intent(DBCM_SYMBOL(name));
            if (intent == nullptr) {
                asm2_regions_debug_stream() << "Missing DBCM INTENT for " << name << "\n";
                // A block type without an intent is reported and left out of both tables; later
                // lookups for it find nothing rather than stopping.
                continue;
            }
            // Symbol id 0 stands for a name the table does not know. The name tested is the one
            // the intent itself carries, not the one it was looked up by.
            if (m_symbols->get_symbol(intent->name.cname()).get_id() == 0)
                MODULE_INTERNAL_ERROR_F("Unknown block type: %s", intent->name.cname());
            walk(type, std::string(), *intent);
        }
        dump();
    }

    // Collects the attributes of an intent and, by recursion, of its sub-intents, all under the
    // type of the outermost block. The path grows with each level: attribute C in sub-intent B of
    // A is looked up as "A/B/C", where the outermost intent contributes no name of its own.
    void walk(std::uint32_t type, const std::string& path, const DBCM_INTENT& intent)
    {
        for (const DBCM_ATTRIBUTE& attribute : intent.attributes) {
            // Type 0 collects PR bits and lent bits, type 1 lent bits only. Any other value stops
            // at the first attribute met, so the check costs nothing extra but needs at least one
            // attribute to take effect.
            if (m_bit_info_type == 0) {
                if (attribute.pr_related) collect_pr_bits(type, path, attribute);
            } else if (m_bit_info_type != 1) {
                MODULE_INTERNAL_ERROR_F("Unknown bit info type = %d", m_bit_info_type);
            }
            if (attribute.category == DBCM_ATTRIBUTE::CAT_LENT) collect_lent_bits(type, attribute);
        }
        for (const DBCM_INTENT& sub : intent.subs) {
            DBCM_SYMBOL name(sub.name);
            // A sub-intent that shares its parent's path adds no level: under path "A", attribute
            // C of such a sub-intent is "A/C", not "A/B/C".
            walk(type, sub.shares_path ? path : join_path(path, name.cname()), sub);
        }
    }

    // The attribute-to-bit mapping of an abit name, null when the block
    // type maps no attribute of that name.
    const ASMMDB_ITYPE_A2B_ATTRIBUTE* find_abit(const ASMMDB_ITYPE_BLOCK& block, const std::string& abit) const
    {
        // There are two ways to miss: the name is not in the symbol table at all, or it is known
        // but this block type does not map it. Both give null, and the caller decides whether that
        // is an error.
        ASMMDB_SYMBOL symbol = m_symbols->get_symbol(abit.c_str());
        if (symbol.get_id() == 0) return nullptr;
        std::int32_t index = block.get_a2b().get_index(symbol);
        return index < 0 ? nullptr : &block.get_a2b().get_mapping(static_cast<std::uint32_t>(index));
    }

    // Turns the symbols attached to an attribute's values into bit names. For PR symbols only the
    // bits that the value drives to 1 count; for STATIC the whole attribute counts.
    void collect_pr_bits(std::uint32_t type, const std::string& path, const DBCM_ATTRIBUTE& attribute)
    {
        const ASMMDB_ITYPE_BLOCK* block = m_type_factory.get_block_types().find(ASMMDB_SYMBOL(type));
        if (block == nullptr) MODULE_INTERNAL_ERROR("type_block");
        const ASMMDB_ITYPE_A2B_ATTRIBUTE* abit = find_abit(*block, join_path(path, attribute.name.cname()));
        // Unlike a lent attribute, a PR-related one without a mapping is passed over quietly. This
        // return comes before the map entry is made, so such an attribute alone leaves the type
        // without an entry.
        if (abit == nullptr) return;
        const std::vector<std::int32_t>& bits = abit->get_bits();
        ASM2_SYMBOL_BITS& map = m_pr_bits[type];
        const ASMMDB_ITYPE_BITS& table = block->get_bits();
        for (const DBCM_ATTRIBUTE::VALUE& value : attribute.values) {
            DBCM_SYMBOL v(value.name);
            // One value may carry several symbols, and its bits then go into the list of each.
            // Lists are appended to across values and attributes without removing duplicates.
            for (const VSYM& s : asm2_pr_symbols()) {
                if (!attribute.value_has_symbol(v, s)) continue;
                m_symbols_seen.insert(s.id());
                ASM2_BIT_LIST& list = map[s.id()];
                const std::vector<std::uint32_t>* values = abit_values(*abit, v);
                const std::size_t nvalues = values ? values->size() : 0;
                // Bits and values are parallel lists, so their sizes have to agree before they are
                // indexed together. An unknown value counts as size 0; it passes only when the
                // attribute has no bits either, and then the loop below never touches the null
                // pointer.
                if (bits.size() != nvalues) MODULE_INTERNAL_ERROR("abit_names.size() == abit_values.size()");
                for (std::size_t i = 0; i < bits.size(); ++i) {
                    const ASMMDB_ITYPE_BIT& bit = table.get_bit(static_cast<std::uint32_t>(bits[i]));
                    // With bits a, b, c and values 1, 0, 1, where c is excluded, only the name of
                    // a is added: b is not BIT_1 and c is dropped by the exclusion test.
                    if ((*values)[i] == IASMMDB::BIT_1 && !bit.is_excluded()) list.push_back(bit.get_name().get_id());
                }
            }
            const VSYM stat = asm2_dbcm_syms().STATIC;
            // Takes every bit of the attribute, whatever the value sets it to and whether or not
            // it is excluded. With the same bits a, b, c all three names are added.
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

    // Lent attribute names carry their path inside the name, written with double underscores, so
    // the path of the walk is not needed here. The attribute's bits are added without regard to
    // values or exclusion.
    void collect_lent_bits(std::uint32_t type, const DBCM_ATTRIBUTE& attribute)
    {
        const std::string name = lent_abit_name(attribute.name.cname());
        const ASMMDB_ITYPE_BLOCK* block = m_type_factory.get_block_types().find(ASMMDB_SYMBOL(type));
        const ASMMDB_ITYPE_A2B_ATTRIBUTE* abit = block ? find_abit(*block, name) : nullptr;
        // A lent attribute has to resolve to bits: dropping it quietly would leave borrowed bits
        // out of the regions. A missing block type ends here too, since it leaves the mapping
        // null.
        if (abit == nullptr) MODULE_INTERNAL_ERROR_F("Unknown lent attribute name %s", name.c_str());
        ASM2_BIT_LIST& list = m_lent_bits[type];
        for (std::int32_t b : abit->get_bits())
            list.push_back(block->get_bits().get_bit(static_cast<std::uint32_t>(b)).get_name().get_id());
    }

    // Runs once at the end of the walk, when the tables are complete. Types and symbols come out
    // in ascending id order because the tables are ordered maps, while bits keep the order in
    // which they were collected.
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
    // Keyed by block type id, then by symbol id; the values are bit name ids.
    std::map<std::uint32_t, ASM2_SYMBOL_BITS> m_pr_bits;
    // Symbol ids found on any block type, kept beside the table so that the question needs no
    // search through all types.
    std::set<std::uint32_t> m_symbols_seen;
    std::map<std::uint32_t, ASM2_BIT_LIST> m_lent_bits;
};

}  // namespace

namespace {

// Whether the type factory's family is "brenic" (exactly); a factory
// without a symbol table is the internal error "symbols".
bool family_is_brenic(ASMM_IINSTANCE& instance)
{
    const ASMMDB_ITYPE_FACTORY& factory = instance.get_type_factory();
    const ASMMDB_SYMBOLS* symbols = factory.get_symbols();
    if (symbols == nullptr) MODULE_INTERNAL_ERROR("symbols");
    return std::strcmp(symbols->get_name(factory.get_family()), "brenic") == 0;
}

}  // namespace

// The caller owns the result. Kind 0 collects PR and lent bits for every family. Kind 1 does the
// same for "brenic" but collects only lent bits for the others, so a PR lookup on that object
// finds nothing for any block type.
ASM2_IREGIONS_BCM_BITS* asm2_regions_bcm_bits_new(const DBCM_DEVICE& device, ASMM_IINSTANCE& instance,
                                                  std::int32_t kind)
{
    std::int32_t bit_info_type = 0;
    if (kind == 1) {
        bit_info_type = family_is_brenic(instance) ? 0 : 1;
    } else if (kind != 0) {
        bit_info_type = kind;  // reported as an unknown bit info type by the walk
    }
    return new ASM2_REGIONS_BCM_BITS(device, instance, bit_info_type);
}

// ---------------------------------------------------------------- region BCM assembly

namespace {

constexpr const char* kNoBlockIndex = "Not able to retrieve a valid block index from ASMMDB_TYPE_PBLOCKS given UID %s";

// One PR mask to fill from the bits of one symbol, with its counts.
struct MASK_ENTRY {
    // Selects the mask to write, while the symbol below selects the bits that go into it.
    ASM2_PR_MASK_TYPE type;
    VSYM symbol;
    std::int32_t bits = 0;
    std::int32_t blocks = 0;
};

// The physical blocks of a block uid in one region sector.
struct PLACED_BLOCK {
    // Both members refer into the sector type that the lookup read, so this is meant for use on
    // the spot and must not outlive that type.
    const ASMMDB_TYPE_PBLOCKS& pblocks;
    const std::vector<std::int32_t>& indices;
};

// What every form shares: the symbol table, the region BCM bits, and the
// lookups of block places and bit lists.
class REGIONS_BCM_COMMON {
protected:
    REGIONS_BCM_COMMON(ASMM_IINSTANCE& instance, const ASM2_IREGIONS_BCM_BITS& bits)
        : m_symbols(symbols_of(instance)), m_bits(bits)
    {
    }

    // Static because the constructor calls it in its initialiser list, before the object is
    // complete. Checking here lets the symbol table be held as a reference, with no null test at
    // each use.
    static const ASMMDB_SYMBOLS& symbols_of(ASMM_IINSTANCE& instance)
    {
        const ASMMDB_SYMBOLS* symbols = instance.get_type_factory().get_symbols();
        if (symbols == nullptr) MODULE_INTERNAL_ERROR("m_symbols != NULL");
        return *symbols;
    }

    // Region i; a missing one is the internal error "to".
    static ASM2_IREGION& region_at(ASM2_IREGIONS& regions, int i)
    {
        // The range is tested before the region set is asked, so a partition number beyond the set
        // stops here instead of reaching the set.
        ASM2_IREGION* region = i >= 0 && i < regions.get_nregions() ? regions.get_region(i) : nullptr;
        if (region == nullptr) MODULE_INTERNAL_ERROR("to");
        return *region;
    }
    static ASM2_IPR_REGION& pr_region_at(ASM2_IPR_REGIONS& regions, int i)
    {
        ASM2_IPR_REGION* region = i >= 0 && i < regions.get_nregions() ? regions.get_pr_region(i) : nullptr;
        if (region == nullptr) MODULE_INTERNAL_ERROR("to");
        return *region;
    }

    [[noreturn]] void no_block_index(ASMMDB_SYMBOL uid) const
    {
        MODULE_INTERNAL_ERROR_F(kNoBlockIndex, m_symbols.get_name(uid));
    }

    // The sector identifier of a block uid; a uid the type device does not
    // place has no block index.
    const ASMMDB_ITYPE_SECTOR_ID& place_of(const ASMMDB_ITYPE_DEVICE& type_device, ASMMDB_SYMBOL uid) const
    {
        const ASMMDB_ITYPE_SECTOR_ID* id = type_device.get_sector_id(uid);
        if (id == nullptr) no_block_index(uid);
        return *id;
    }

    // Regions are made of CORE sectors only: a block of another sector
    // kind (a periphery block of a partition) has no region sector, and the
    // passes leave it out.
    static bool in_region_sectors(const ASMMDB_ITYPE_SECTOR_ID& id) { return id.get_type() == IASMMDB::CORE; }

    // The region's PR sector holding a block; null for a block outside the
    // CORE sectors.
    ASM2_IPR_REGION_SECTOR* pr_sector_of(ASM2_IPR_REGION& region, ASMMDB_SYMBOL uid) const
    {
        const ASMMDB_ITYPE_SECTOR_ID& id = place_of(region.get_type_device(), uid);
        // The callers have to test for null and skip the block. A CORE position that the region
        // lacks is a different matter and fails the assertion below.
        if (!in_region_sectors(id)) return nullptr;
        ASM2_IPR_REGION_SECTOR* sector = region.get_pr_sector(id.get_type(), id.get_x0(), id.get_x1());
        MODULE_ASSERT(sector != NULL);
        return sector;
    }

    // The physical blocks of a uid in a region sector: an unbound sector,
    // no index or a negative one is the internal error naming the block.
    PLACED_BLOCK placed(const ASM2_IREGION_SECTOR& sector, ASMMDB_SYMBOL uid) const
    {
        const ASMMDB_ITYPE_SECTOR* type = sector.get_type_sector();
        if (type == nullptr) no_block_index(uid);
        const ASMMDB_TYPE_PBLOCKS& pblocks = type->get_pblocks();
        const std::vector<std::int32_t>& indices = pblocks.get_indices(uid);
        if (indices.empty()) no_block_index(uid);
        // Checked once here so that users can take the first index and cast indices to unsigned
        // without a test of their own; a negative one would turn into a huge position.
        for (std::int32_t index : indices)
            if (index < 0) no_block_index(uid);
        return {pblocks, indices};
    }

    static std::uint32_t block_type(const PLACED_BLOCK& block, std::int32_t index)
    {
        return block.pblocks.get_pblock(static_cast<std::uint32_t>(index)).get_type().get_id();
    }

    // A bit list in the form the region sectors take (one buffer, reused).
    const std::vector<ASMMDB_SYMBOL>& as_symbols(const ASM2_BIT_LIST& bits)
    {
        // The next call overwrites the returned list, so it must be used up before another list is
        // converted. Reusing the buffer avoids an allocation for each block.
        m_scratch.assign(bits.begin(), bits.end());
        return m_scratch;
    }

    const ASMMDB_SYMBOLS& m_symbols;
    const ASM2_IREGIONS_BCM_BITS& m_bits;

private:
    std::vector<ASMMDB_SYMBOL> m_scratch;
};

// Family "brenic": the power-tile pass (PR), then the overlap check and the
// CRAM and ERAM counts.
class ASM2_REGIONS_BCM_ASSEMBLE : public ASM2_IREGIONS_BCM_ASSEMBLE, protected REGIONS_BCM_COMMON {
public:
    ASM2_REGIONS_BCM_ASSEMBLE(ASMM_IINSTANCE& instance, const ASM2_IREGIONS_BCM_BITS& bits)
        : REGIONS_BCM_COMMON(instance, bits)
    {
    }

    void assemble(const ASM2_IPARTITIONS& partitions, ASM2_IREGIONS& regions,
                  ASM2_IREGIONS_ANALYZER& analyzer) override
    {
        assemble_power_tiles(partitions, regions);
        // Has to follow the power-tile pass, because only then do the masks hold the moved bits
        // that the check must judge.
        analyzer.check_overlaps();
        if (!asm2_regions_debug_enabled()) return;
        std::ostream& out = asm2_regions_debug_stream();
        for (int i = 0; i < regions.get_nregions(); ++i) {
            // Partition i and region i are taken to be the same region throughout, so the two sets
            // must be numbered alike.
            const std::string& name = partitions.get_partition_name(i);
            out << "Regions BCM assemble sets " << analyzer.count_region_bits(IASMMDB::CRAM, i)
                << " CRAM bits for region " << name << "\n";
            if (const std::int32_t eram = analyzer.count_region_bits(IASMMDB::ERAM, i))
                out << "Regions BCM assemble sets " << eram << " ERAM bits for region " << name << "\n";
        }
    }

protected:
    // Moves the HSLP bits of the power tiles of each region from the
    // tile's own region (if any) into the region.
    virtual void assemble_power_tiles(const ASM2_IPARTITIONS& partitions, ASM2_IREGIONS& regions)
    {
        std::ostream& out = asm2_regions_debug_stream();
        for (int i = 0; i < partitions.get_nregions(); ++i) {
            out << "PR BCM assembler is processing power tiles for region " << partitions.get_partition_name(i)
                << "\n";
            std::int32_t sum = 0;
            std::int32_t count = 0;
            for (std::uint32_t tile : partitions.get_power_tiles(i)) {
                const int owner = partitions.get_partition_by_symbol(tile);
                // A tile that already belongs to this region needs no move; going on would set its
                // bits and then clear them from the same region.
                if (owner == i) continue;
                const ASMMDB_SYMBOL uid = m_symbols.get_symbol_of(tile);
                // A tile whose name has no symbol in the type data is skipped, not treated as an
                // error.
                if (uid.is_null()) continue;
                ASM2_IREGION_SECTOR& sector = core_sector(region_at(regions, i));
                const ASM2_BIT_LIST& bits = hslp_bits(sector, uid);
                if (bits.empty()) continue;
                // Sets the bits in the new region first. The number returned is kept for
                // comparison with what the old region gives up.
                const int n = sector.set_block_bits(uid, as_symbols(bits), true);
                if (owner != ASM2_PR_UNKNOWN_REGION) {
                    ASM2_IREGION* from = regions.get_region(owner);
                    // The list is converted again for the second call. When the tile's region does
                    // not exist there is nothing to clear, so n stands in and the comparison
                    // passes.
                    const int cleared = from ? core_sector(*from).set_block_bits(uid, as_symbols(bits), false) : n;
                    // A move must keep the number of bits: if 3 are set here, the old region has
                    // to report 3 cleared. Otherwise bits were lost or held twice, and the run
                    // stops.
                    if (cleared != n) MODULE_INTERNAL_ERROR("num_bits_clear == num_bits_set");
                }
                sum += n;
                if (n != 0) ++count;
            }
            out << "  set or move" << sum << " HSLP bits for " << count << " blocks\n";
        }
    }

    // The single sector of a region of family "brenic".
    static ASM2_IREGION_SECTOR& core_sector(ASM2_IREGION& region)
    {
        ASM2_IREGION_SECTOR* sector = region.get_sector(IASMMDB::CORE, 0, 0);
        MODULE_ASSERT(sector != NULL);
        return *sector;
    }

    // The HSLP bits of the block type of a tile's first physical block.
    const ASM2_BIT_LIST& hslp_bits(const ASM2_IREGION_SECTOR& sector, ASMMDB_SYMBOL uid) const
    {
        const PLACED_BLOCK block = placed(sector, uid);
        // Only the first physical block decides the type. The lookup before it guarantees that
        // there is at least one index.
        return m_bits.get_symbol_bits(block_type(block, block.indices.front()), asm2_dbcm_syms().HSLP);
    }
};

// Family "brenic", ASD: the power tiles of each region add their HSLP
// bits; no membership test, nothing cleared.
class ASM2_ASD_BCM_ASSEMBLE final : public ASM2_REGIONS_BCM_ASSEMBLE {
public:
    using ASM2_REGIONS_BCM_ASSEMBLE::ASM2_REGIONS_BCM_ASSEMBLE;

protected:
    void assemble_power_tiles(const ASM2_IPARTITIONS& partitions, ASM2_IREGIONS& regions) override
    {
        // The interface hands over the general partition set, but region ids and power tiles are
        // read through the ASD one. A set of another kind is a wrong pairing of assembler and
        // partitions and stops the run.
        const auto* asd = dynamic_cast<const ASM2_IASD_PARTITIONS*>(&partitions);
        if (asd == nullptr) MODULE_INTERNAL_ERROR("ASD BCM assembler needs ASD partitions");
        std::ostream& out = asm2_regions_debug_stream();
        for (int b = 0; b < asd->get_nregions(); ++b) {
            out << "ASD BCM assembler is processing power tiles for ASD region " << asd->get_region_id(b) << "\n";
            std::int32_t sum = 0;
            std::int32_t count = 0;
            for (std::uint32_t tile : asd->get_power_tiles(b)) {
                const ASMMDB_SYMBOL uid = m_symbols.get_symbol_of(tile);
                if (uid.is_null()) continue;
                ASM2_IREGION_SECTOR& sector = core_sector(region_at(regions, b));
                const ASM2_BIT_LIST& bits = hslp_bits(sector, uid);
                if (bits.empty()) continue;
                // The same tile may be listed for several regions, and each then receives its HSLP
                // bits; no other region loses them.
                const int n = sector.set_block_bits(uid, as_symbols(bits), true);
                sum += n;
                if (n != 0) ++count;
            }
            out << "  set " << sum << " additional HSLP bits from " << count << " blocks\n";
        }
    }
};

// Every other family: the borrowed-bit pass, then the overlap check and
// the counts of every namespace.
class ASM2_REGIONS_BCM_ASSEMBLE2 final : public ASM2_IREGIONS_BCM_ASSEMBLE, private REGIONS_BCM_COMMON {
public:
    ASM2_REGIONS_BCM_ASSEMBLE2(ASMM_IINSTANCE& instance, const ASM2_IREGIONS_BCM_BITS& bits)
        : REGIONS_BCM_COMMON(instance, bits)
    {
    }

    void assemble(const ASM2_IPARTITIONS& partitions, ASM2_IREGIONS& regions,
                  ASM2_IREGIONS_ANALYZER& analyzer) override
    {
        assemble_borrowed_bits(partitions, regions);
        analyzer.check_overlaps();
        if (!asm2_regions_debug_enabled()) return;
        std::ostream& out = asm2_regions_debug_stream();
        for (int i = 0; i < regions.get_nregions(); ++i)
            for (std::uint32_t j = 0; j < IASMMDB::MAX_NSPACE; ++j) {
                // Counting goes through every namespace, so it is done only with debugging on. A
                // namespace in which the region holds no bits gets no line.
                const std::int32_t count = analyzer.count_region_bits(static_cast<IASMMDB::NSPACE_TYPE>(j), i);
                if (count != 0)
                    out << "Regions BCM assemble sets " << count << " " << ASMMDB_TYPE_NSPACE(j) << " bits for region "
                        << partitions.get_partition_name(i) << "\n";
            }
    }

private:
    // Every block of a region (the static one included) that borrows bits
    // brings its lender's lent bits into the region.
    void assemble_borrowed_bits(const ASM2_IPARTITIONS& partitions, ASM2_IREGIONS& regions)
    {
        const ASM2_IREGIONS_LENT_BITS* lent = m_bits.lent_bits();
        // Without lent bits there is nothing to bring in, and without partitions region 0, which
        // is read next, need not exist.
        if (lent == nullptr || partitions.get_nregions() == 0) return;
        // Region 0 supplies the type device for placing the lenders of all regions, so the regions
        // have to belong to one device.
        const ASMMDB_ITYPE_DEVICE& type_device = region_at(regions, 0).get_type_device();
        std::ostream& out = asm2_regions_debug_stream();
        for (int i = 0; i < partitions.get_nregions(); ++i) {
            m_region = &region_at(regions, i);
            std::int32_t sum = 0;
            std::int32_t lenders = 0;
            for (VSYM block : partitions.get_blocks(i)) {
                const DBCM_SYMBOL lender = lent->lookup_lender_uid(DBCM_SYMBOL(block));
                // A null lender means that the block borrows nothing, which is an ordinary case.
                if (lender.is_null()) continue;
                const ASMMDB_SYMBOL uid = m_symbols.get_symbol_of(lender.id());
                // A lender that is named but has no symbol in the type data is an error, because
                // the borrowed bits could not be found; compare the power tiles, where such a name
                // is skipped.
                if (uid.is_null()) MODULE_INTERNAL_ERROR("block_uid.is_not_null()");
                const ASMMDB_ITYPE_SECTOR_ID& id = place_of(type_device, uid);
                if (!in_region_sectors(id)) continue;
                // The sector is the lender's, not the borrowing block's: the bits lie where the
                // lender is placed, but they are entered in the borrower's region.
                ASM2_IREGION_SECTOR* sector = m_region->get_sector(id.get_type(), id.get_x0(), id.get_x1());
                MODULE_ASSERT(sector != NULL);
                const PLACED_BLOCK placed_lender = placed(*sector, uid);
                // A uid may stand for several physical blocks of different types, so the lent bits
                // are looked up for each index.
                for (std::int32_t index : placed_lender.indices)
                    sum += sector->set_block_bits(
                        uid, as_symbols(lent->get_lent_bits(block_type(placed_lender, index))), true);
                // Counts borrowing blocks, not distinct lenders: two blocks of the region with the
                // same lender add 2.
                ++lenders;
            }
            out << "Regions BCM assembler sets " << sum << " borrowed bits from " << lenders
                << " blocks for region " << partitions.get_partition_name(i) << "\n";
            m_region = nullptr;
        }
    }

    ASM2_IREGION* m_region = nullptr;
};

// Family "brenic", PR: the power-tile pass, and the PR masks of FREEZE,
// FREEZE_RAM, LUTRAM and LUTRAM_PREV.
class ASM2_PR_BCM_ASSEMBLE : public ASM2_IREGIONS_BCM_PR_ASSEMBLE, protected REGIONS_BCM_COMMON {
public:
    ASM2_PR_BCM_ASSEMBLE(ASMM_IINSTANCE& instance, const ASM2_IREGIONS_BCM_BITS& bits)
        : REGIONS_BCM_COMMON(instance, bits), m_instance(instance)
    {
    }

    void assemble(const ASM2_IPARTITIONS& partitions, ASM2_IREGIONS& regions,
                  ASM2_IREGIONS_ANALYZER& analyzer) override
    {
        // The region pass is the same as without PR, so a temporary assembler runs it over the
        // same bit tables. It has its own conversion buffer and leaves this object's state alone.
        ASM2_REGIONS_BCM_ASSEMBLE(m_instance, m_bits).assemble(partitions, regions, analyzer);
    }

    void assemble_pr_masks(const ASM2_IPR_PARTITIONS& partitions, ASM2_IPR_REGIONS& regions) override
    {
        const std::vector<std::uint32_t> eram_init = sorted_eram_init_blocks(partitions);
        const ASM2_DBCM_SYMS& s = asm2_dbcm_syms();
        std::vector<MASK_ENTRY> entries = {{ASM2_PR_MASK_FREEZE, s.FREEZE},
                                           {ASM2_PR_MASK_FREEZE_RAM, s.FREEZE_RAM},
                                           {ASM2_PR_MASK_LUTRAM, s.LUTRAM},
                                           {ASM2_PR_MASK_LUTRAM_PREV, s.LUTRAM_PREV}};
        // Starts at 1 because region 0 is the static region, which gets no PR masks.
        for (int i = 1; i < partitions.get_nregions(); ++i) {
            // Has to be set before the region's passes, which write to the current region without
            // being given it.
            m_region = &pr_region_at(regions, i);
            const std::vector<std::uint32_t> blocks = begin_region(partitions, i, eram_init);
            mask_entry_pass(blocks, entries, IASMMDB::BIT_1);
            m_region = nullptr;
        }
    }

protected:
    std::vector<std::uint32_t> sorted_eram_init_blocks(const ASM2_IPR_PARTITIONS& partitions) const
    {
        std::vector<std::uint32_t> uids = partitions.get_eram_init_block_uids(m_symbols);
        // The membership test for each block is a binary search, which needs this order.
        std::sort(uids.begin(), uids.end());
        return uids;
    }

    // The header and the initialised-ERAM mask of partition i (the current
    // region); its block uids.
    std::vector<std::uint32_t> begin_region(const ASM2_IPR_PARTITIONS& partitions, int i,
                                            const std::vector<std::uint32_t>& eram_init)
    {
        std::vector<std::uint32_t> blocks = partitions.get_block_uids(i, m_symbols);
        std::ostream& out = asm2_regions_debug_stream();
        out << "PR BCM assembler is generating PR masks for region " << partitions.get_partition_name(i) << " - "
            << blocks.size() << " blocks" << "\n";
        std::int32_t sum = 0;
        std::int32_t count = 0;
        for (std::uint32_t uid : blocks) {
            if (!std::binary_search(eram_init.begin(), eram_init.end(), uid)) continue;
            ASM2_IPR_REGION_SECTOR* sector = pr_sector_of(*m_region, uid);
            if (sector == nullptr) continue;
            sum += sector->set_eram_init_bits(ASM2_PR_MASK_INIT_RAM, uid, true);
            // Counts each listed block that lies in a CORE sector, even when it contributes no
            // bits to the sum.
            ++count;
        }
        out << "  set " << sum << " initialized ERAM bits for " << count << " blocks\n";
        return blocks;
    }

    // Marks, for every block and entry, the PR mask of the entry's type at
    // the bits its block type has for the entry's symbol. The entries'
    // counts keep growing over the regions of one call.
    std::int32_t mask_entry_pass(const std::vector<std::uint32_t>& uids, std::vector<MASK_ENTRY>& entries,
                                 IASMMDB::BIT_VALUE value)
    {
        // With no mask kinds to fill, the blocks are not looked up at all and no lines are
        // written.
        if (entries.empty()) return 0;
        for (std::uint32_t uid : uids) {
            ASM2_IPR_REGION_SECTOR* sector = pr_sector_of(*m_region, uid);
            if (sector == nullptr) continue;
            const PLACED_BLOCK block = placed(*sector, uid);
            for (std::int32_t index : block.indices) {
                const ASM2_SYMBOL_BITS* pr_bits = m_bits.get_pr_bits(block_type(block, index));
                // A type without PR bits is passed over for this index only; another physical
                // block of the same uid may have some.
                if (pr_bits == nullptr) continue;
                for (MASK_ENTRY& entry : entries) {
                    auto bits = pr_bits->find(entry.symbol.id());
                    if (bits == pr_bits->end()) continue;
                    const int set = sector->set_mask_bits(entry.type, uid, as_symbols(bits->second), value);
                    entry.bits += set;
                    // Counted for each physical block, not for each uid: a uid with two indices
                    // that both mark bits adds 2.
                    if (set != 0) ++entry.blocks;
                }
            }
        }
        std::ostream& out = asm2_regions_debug_stream();
        std::int32_t total = 0;
        // The lines show running totals. If region 1 marks 10 FREEZE bits and region 2 marks 5,
        // the second region's line says 15, and the returned total is cumulative in the same way.
        for (const MASK_ENTRY& entry : entries) {
            out << "  set " << entry.bits << " " << entry.symbol.cname() << " bits for " << entry.blocks
                << " blocks\n";
            total += entry.bits;
        }
        return total;
    }

    ASMM_IINSTANCE& m_instance;
    // Borrowed, and set only while one region is being filled; null between regions.
    ASM2_IPR_REGION* m_region = nullptr;
};

// Every other family, PR: the borrowed-bit pass, and the PR masks of the
// kinds that PR region 1 carries, with the BYPASS masks of lent bits.
class ASM2_PR_BCM_ASSEMBLE2 final : public ASM2_PR_BCM_ASSEMBLE {
public:
    using ASM2_PR_BCM_ASSEMBLE::ASM2_PR_BCM_ASSEMBLE;

    void assemble(const ASM2_IPARTITIONS& partitions, ASM2_IREGIONS& regions,
                  ASM2_IREGIONS_ANALYZER& analyzer) override
    {
        ASM2_REGIONS_BCM_ASSEMBLE2(m_instance, m_bits).assemble(partitions, regions, analyzer);
    }

    // The mask kinds come from PR region 1: a set of the static region
    // alone has no PR masks to fill.
    void assemble_pr_masks(const ASM2_IPR_PARTITIONS& partitions, ASM2_IPR_REGIONS& regions) override
    {
        // Both sets are tested because region 1 is read from the region set below, while the loop
        // runs over the partitions.
        if (partitions.get_nregions() < 2 || regions.get_nregions() < 2) return;
        const std::vector<std::uint32_t> eram_init = sorted_eram_init_blocks(partitions);
        // Region 1 speaks for all PR regions: its kinds decide the entries for the whole loop, so
        // the regions of one set are expected to carry the same kinds.
        const ASM2_PR_MASK_KINDS& kinds = pr_region_at(regions, 1).get_mask_kinds();
        const ASM2_DBCM_SYMS& s = asm2_dbcm_syms();
        std::vector<MASK_ENTRY> block_entries = carried(kinds, {{ASM2_PR_MASK_FREEZE, s.FREEZE},
                                                                {ASM2_PR_MASK_LUTRAM, s.LUTRAM},
                                                                {ASM2_PR_MASK_LATCHOFF, s.LATCHOFF},
                                                                {ASM2_PR_MASK_PRECFG, s.PRECFG},
                                                                {ASM2_PR_MASK_FREEZE_RAM, s.FREEZE_RAM},
                                                                {ASM2_PR_MASK_RAM_POWER, s.POWERDOWN}});
        std::vector<MASK_ENTRY> routing_entries = carried(kinds, {{ASM2_PR_MASK_FREEZE_ROWCLK, s.FREEZE_ROWCLK},
                                                                  {ASM2_PR_MASK_BYPASS, s.BYPASS},
                                                                  {ASM2_PR_MASK_BYPASS_HIGH, s.BYPASS_HIGH}});
        const ASM2_IREGIONS_LENT_BITS* lent = m_bits.lent_bits();
        for (int i = 1; i < partitions.get_nregions(); ++i) {
            m_region = &pr_region_at(regions, i);
            const std::vector<std::uint32_t> blocks = begin_region(partitions, i, eram_init);
            mask_entry_pass(blocks, block_entries, IASMMDB::BIT_1);
            // Routing blocks come from a list of their own and are marked with BIT_WEAK_1, whereas
            // the region's own blocks get BIT_1. The two entry lists must therefore stay apart.
            mask_entry_pass(partitions.get_routing_block_uids(i, m_symbols), routing_entries, IASMMDB::BIT_WEAK_1);
            if (lent) mark_lent_bits(blocks, *lent);
            m_region = nullptr;
        }
    }

private:
    static std::vector<MASK_ENTRY> carried(const ASM2_PR_MASK_KINDS& kinds, std::initializer_list<MASK_ENTRY> all)
    {
        std::vector<MASK_ENTRY> entries;
        // Keeps the order of the given list, which is also the order of the debug lines.
        for (const MASK_ENTRY& entry : all)
            if (kinds.count(entry.type) != 0) entries.push_back(entry);
        return entries;
    }

    // The lent bits of the region's blocks mark BYPASS and BYPASS_HIGH;
    // the line counts BYPASS only.
    void mark_lent_bits(const std::vector<std::uint32_t>& blocks, const ASM2_IREGIONS_LENT_BITS& lent)
    {
        std::int32_t sum = 0;
        std::int32_t count = 0;
        for (std::uint32_t uid : blocks) {
            ASM2_IPR_REGION_SECTOR* sector = pr_sector_of(*m_region, uid);
            if (sector == nullptr) continue;
            const PLACED_BLOCK block = placed(*sector, uid);
            for (std::int32_t index : block.indices) {
                const ASM2_BIT_LIST& bits = lent.get_lent_bits(block_type(block, index));
                if (bits.empty()) continue;
                // One conversion serves both masks. Nothing may convert another list between the
                // two calls below, since that would overwrite this one.
                const std::vector<ASMMDB_SYMBOL>& symbols = as_symbols(bits);
                sum += sector->set_mask_bits(ASM2_PR_MASK_BYPASS, uid, symbols, IASMMDB::BIT_1);
                sector->set_mask_bits(ASM2_PR_MASK_BYPASS_HIGH, uid, symbols, IASMMDB::BIT_1);
                // Counts physical blocks whose type has lent bits, so a uid with several of them
                // counts more than once.
                ++count;
            }
        }
        asm2_regions_debug_stream() << "  set " << sum << " borrowed BYPASS bits from " << count << " blocks\n";
    }
};

}  // namespace

// The caller owns the result. It keeps references to the instance and the bit tables, so both must
// outlive it.
ASM2_IREGIONS_BCM_PR_ASSEMBLE* asm2_pr_bcm_assemble_new(ASMM_IINSTANCE& instance, const ASM2_IREGIONS_BCM_BITS& bits)
{
    if (family_is_brenic(instance)) return new ASM2_PR_BCM_ASSEMBLE(instance, bits);
    return new ASM2_PR_BCM_ASSEMBLE2(instance, bits);
}

// The caller owns the result, which borrows the bit tables and the instance's symbol table. Only
// "brenic" has an ASD form of its own, for its power tiles; other families use the general
// borrowed-bit assembler unchanged.
ASM2_IREGIONS_BCM_ASSEMBLE* asm2_asd_bcm_assemble_new(ASMM_IINSTANCE& instance, const ASM2_IREGIONS_BCM_BITS& bits)
{
    if (family_is_brenic(instance)) return new ASM2_ASD_BCM_ASSEMBLE(instance, bits);
    return new ASM2_REGIONS_BCM_ASSEMBLE2(instance, bits);
}
