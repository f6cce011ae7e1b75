/*
 * Turns the vector settings that PR partitions list for their blocks into groups of CRAM bit
 * positions, and hands them to the listener of the sector that holds the block. A cache with one
 * entry per block type bridges the two name sets: it leads from a fitter attribute's position to
 * the bit model's attribute index, and from a value symbol to that value's index. The pass
 * descends from region to vector to physical block to setting, and resolves the high bits of a
 * value to sector positions. The current listener and the counters are members shared along this
 * path, so a pass object handles one region at a time.
 */
#include "bitforge/regions/asm2_regions_vector_assemble.h"

#include "bitforge/asm2_sorted_name_index.h"
#include "bitforge/regions/asm2_ipartitions.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitmodel/asmm_instance.h"
#include "fitbundle/dbcm.h"
#include "knobfile/knobfile.h"
#include "support/module_support.h"
#include "typevault/asmmdb.h"

#include <algorithm>
#include <array>

// ---------------------------------------------------------------- the cache

std::int32_t DBCM_INTENT_ATTRIBUTES_CACHE::ENTRY::find_value(std::size_t k, std::uint32_t symbol) const
{
    // The list must be sorted by symbol id, as create() leaves it. With the pairs (5,1) and (9,0),
    // symbol 9 gives 0, while symbol 7 lands on the pair of 9, differs from it and gives -1. A
    // position k beyond the table throws from at().
    const auto& list = values.at(k);
    auto it = std::lower_bound(list.begin(), list.end(), symbol,
                               [](const std::pair<std::uint32_t, std::uint32_t>& e, std::uint32_t s) { return e.first < s; });
    return it == list.end() || it->first != symbol ? -1 : static_cast<std::int32_t>(it->second);
}

DBCM_INTENT_ATTRIBUTES_CACHE::DBCM_INTENT_ATTRIBUTES_CACHE(const ASMMDB_ITYPE_BLOCKS& blocks,
                                                           const ASMMDB_SYMBOLS& symbols, const DBCM_DEVICE& device,
                                                           std::ostream* debug)
    : m_blocks(blocks), m_symbols(symbols), m_device(device), m_flattener(std::make_unique<DBCM_FLATTENER>()),
      m_debug(debug)
{
}

DBCM_INTENT_ATTRIBUTES_CACHE::~DBCM_INTENT_ATTRIBUTES_CACHE() = default;

const DBCM_INTENT_ATTRIBUTES_CACHE::ENTRY* DBCM_INTENT_ATTRIBUTES_CACHE::find(std::uint32_t block_type) const
{
    auto it = m_entries.find(block_type);
    return it == m_entries.end() ? nullptr : it->second.get();
}

// The entry is built on the first request for a block type. Callers may keep the reference while
// other types are added, because the map holds pointers to entries and not the entries themselves.
const DBCM_INTENT_ATTRIBUTES_CACHE::ENTRY& DBCM_INTENT_ATTRIBUTES_CACHE::get(std::uint32_t block_type)
{
    const ENTRY* entry = find(block_type);
    return entry ? *entry : create(block_type);
}

// Joins the fitter's attribute names and the bit model's through the flat name. The fitter side
// fills the tables with "unmapped" first, then every attribute of the bit model overwrites its
// place. Calling this again for the same type destroys the former entry and any reference to it,
// so lookups go through get().
const DBCM_INTENT_ATTRIBUTES_CACHE::ENTRY& DBCM_INTENT_ATTRIBUTES_CACHE::create(std::uint32_t block_type)
{
    const char* name = m_symbols.get_name(ASMMDB_SYMBOL(block_type));
    if (m_debug)
        *m_debug << "Region Vectors assemble ============ DBCM_INTENT_ATTRIBUTES_CACHE::create " << name
                 << " ==============\n";
    const ASMMDB_ITYPE_BLOCK* block = m_blocks.find(ASMMDB_SYMBOL(block_type));
    if (block == nullptr) MODULE_INTERNAL_ERROR_F("Bad block type = %s", name);

    auto entry = std::make_unique<ENTRY>();
    // Both pointers are borrowed: the symbols and the type database must outlive the entry.
    entry->symbols = &m_symbols;
    entry->attributes = &block->get_attributes();

    // A block type without an intent has no DBCM names: every setting of it
    // is left unmapped, and an attribute of the bit model is unknown.
    DBCM_FLAT_INTENT flat;
    if (const DBCM_INTENT* intent = m_device.get_intent(VSYM::use(VSYM_BCM_NAMESPACE, name)))
        flat = m_flattener->flatten(*intent);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(flat.get_nattributes()));
    for (int h = 0; h < flat.get_nattributes(); ++h) names.emplace_back(flat.get_attribute_name(h));
    // Names c, a, b sort to a, b, c, so the fitter's attribute 0 (c) gets position 2. That sorted
    // position, not the fitter's own index, is the k used in all tables of the entry.
    ASM2_SORTED_NAME_INDEX sorted = asm2_make_sorted_name_index(names);
    // The bit model converts its names to the fitter's flat names; the
    // settings count positions among the fitter's attribute names.
    for (int h = 0; h < flat.get_nattributes(); ++h)
        entry->positions.emplace(flat.get_attribute(h).flat_name, sorted.sorted_by_input[static_cast<std::size_t>(h)]);
    entry->m_intent_indexes = std::move(sorted.names);
    // The sizes come from the entry's list because sorted.names has just been moved from. -1 marks
    // a fitter attribute that no attribute of the bit model has claimed.
    entry->m_attributes_indexes.assign(entry->m_intent_indexes.size(), -1);
    entry->values.resize(entry->m_intent_indexes.size());

    const ASMMDB_ITYPE_NAME_CONVERT* convert = asmmdb_get_name_convert();
    MODULE_ASSERT(convert != NULL);
    const ASMMDB_ITYPE_ATTRIBUTES& attributes = block->get_attributes();
    for (std::uint32_t n = 0; n < attributes.get_count(); ++n) {
        const ASMMDB_ITYPE_ATTRIBUTE& attribute = attributes.get_attribute(n);
        const std::string flat_name = convert->to_flat_name(name, m_symbols.get_name(attribute.get_name()));
        auto found = entry->positions.find(flat_name);
        // The match is strict in one direction: an attribute of the bit model without a fitter
        // name stops the run, while a fitter attribute left over merely stays at -1.
        if (found == entry->positions.end())
            MODULE_INTERNAL_ERROR_F("Unknown flat name %s for block %s", flat_name.c_str(), name);
        const auto k = static_cast<std::size_t>(found->second);
        entry->m_attributes_indexes[k] = static_cast<std::int32_t>(n);
        const ASMMDB_ITYPE_VALUE& type = attribute.get_value_type();
        // Other kinds of value have no list of symbols. Their table stays empty, so find_value()
        // answers -1 and their settings register no vector.
        if (type.get_kind() != ASMMDB_ITYPE_VALUE::ENUMERATION) continue;
        auto& list = entry->values[k];
        // If two attributes led to the same position, the later index would replace the earlier
        // one, so the earlier value indexes must not stay in the list.
        list.clear();
        for (std::uint32_t j = 0; j < type.get_num_values(); ++j)
            list.emplace_back(VSYM::use(VSYM_BCM_NAMESPACE, m_symbols.get_name(type.get_value(j))).id(), j);
        // Pairs order by symbol id first, which the binary search in find_value() relies on. The
        // value's index j travels in the pair, so sorting does not lose it.
        std::sort(list.begin(), list.end());
    }

    std::unique_ptr<ENTRY>& slot = m_entries[block_type];
    slot = std::move(entry);
    if (m_debug) print(*slot);
    return *slot;
}

// Needs a debug stream: m_debug is dereferenced unchecked, and create() calls this only when it is
// set.
void DBCM_INTENT_ATTRIBUTES_CACHE::print(const ENTRY& entry) const
{
    std::ostream& out = *m_debug;
    for (std::size_t k = 0; k < entry.m_intent_indexes.size(); ++k)
        out << " dbcm attribute [" << k << "] = " << entry.m_intent_indexes[k] << "\n";
    for (std::size_t k = 0; k < entry.m_attributes_indexes.size(); ++k) {
        const std::int32_t n = entry.m_attributes_indexes[k];
        out << " asmm attribute [" << k << "] = " << n;
        if (n >= 0)
            out << " " << m_symbols.get_name(entry.attributes->get_attribute(static_cast<std::uint32_t>(n)).get_name());
        out << "\n";
    }
}

// ---------------------------------------------------------------- the pass

namespace {

// The PR vector pass. It keeps references to the instance, its symbols and the stream, all of
// which must outlive it, and its cache is reused across regions and calls.
class ASM2_REGIONS_VECTOR_ASSEMBLE final : public ASM2_IREGIONS_VECTOR_ASSEMBLE {
public:
    ASM2_REGIONS_VECTOR_ASSEMBLE(const DBCM_DEVICE& device, ASMM_IINSTANCE& instance, std::ostream& debug)
        : m_instance(instance),
          m_symbols(*instance.get_type_factory().get_symbols()),
          m_debug_stream(debug),
          m_debug(cfg_is_on("debug_regions_security_translation")),
          m_cache(instance.get_type_factory().get_block_types(), m_symbols, device, m_debug ? &debug : nullptr)
    {
    }

    void assemble(ASMM_IDEVICE& device, const ASM2_IPARTITIONS& partitions, ASM2_IPR_REGIONS& regions) override
    {
        const bool dump_masks = cfg_is_on("asm2_pr_dump_masks");
        // Region 0 is never visited. The counters restart for every region because the closing
        // message reports them per region.
        for (int i = 1; i < partitions.get_nregions(); ++i) {
            m_bits_set = 0;
            m_vectors_registered = 0;
            m_vectors_without_bits = 0;
            const std::string& name = partitions.get_partition_name(i);
            const std::vector<DBCM_REGIONS::VECTOR>& vectors = pr_partitions(partitions).get_vectors(i);
            if (vectors.empty()) {
                if (m_debug)
                    m_debug_stream << "Regions Vectors assembler skips region " << name << " - no vectors to identify\n";
                continue;
            }
            ASM2_IPR_REGION& region = *regions.get_pr_region(i);
            // Comes before process(), which takes a listener from the region's sectors and stops
            // on a null one. The device is passed on only when mask dumping is on.
            region.attach_security_sectors(dump_masks ? &device : nullptr);
            for (const DBCM_REGIONS::VECTOR& vector : vectors) process(region, vector);
            m_debug_stream << "Regions Vectors assembler sets " << m_bits_set << " CRAM bits to identify "
                           << m_vectors_registered << " bit vectors for region " << name << ", skipping "
                           << m_vectors_without_bits << " vectors with no high bits\n";
        }
    }

private:
    // The vectors exist only on the PR interface, so partitions of another kind stop the run
    // instead of being skipped.
    static const ASM2_IPR_PARTITIONS& pr_partitions(const ASM2_IPARTITIONS& partitions)
    {
        const auto* pr = dynamic_cast<const ASM2_IPR_PARTITIONS*>(&partitions);
        if (pr == nullptr) MODULE_INTERNAL_ERROR("Regions Vectors assembler needs PR partitions");
        return *pr;
    }

    void no_block_index(VSYM block)
    {
        m_debug_stream << "Not able to retrieve a valid block index for UID " << block.cname() << "\n";
    }

    // Finds the physical blocks of one vector and makes their sector's listener current before
    // set_vectors() uses it. A block that cannot be located is reported and skipped; one outside a
    // CORE sector, or in a sector type without CRAM, is skipped silently.
    void process(ASM2_IPR_REGION& region, const DBCM_REGIONS::VECTOR& vector)
    {
        const ASMMDB_SYMBOL uid = m_symbols.get_symbol_of(vector.instance.id());
        if (m_debug) m_debug_stream << "PR vectors assemble - process block " << vector.instance.cname() << "\n";
        // A name the database does not know has no sector and no block index.
        const ASMMDB_ITYPE_SECTOR_ID* id = uid.is_null() ? nullptr : region.get_type_device().get_sector_id(uid);
        if (id == nullptr) {
            no_block_index(vector.instance);
            return;
        }
        if (id->get_type() != IASMMDB::CORE) return;
        ASM2_IPR_REGION_SECTOR& sector = *region.get_pr_sector(id->get_type(), id->get_x0(), id->get_x1());
        const ASMMDB_ITYPE_SECTOR* type = sector.get_type_sector();
        // Tested before the listener is fetched, so a sector without CRAM cannot trip the
        // assertion on a null listener.
        if (type == nullptr || type->get_nspaces().count(IASMMDB::CRAM) == 0) return;
        m_listener = sector.get_vector_listener();
        MODULE_ASSERT(m_listener != NULL);
        const ASMMDB_TYPE_PBLOCKS& pblocks = type->get_pblocks();
        // One uid can yield several indices in the sector type. A negative one is reported and the
        // remaining blocks are still processed.
        for (std::int32_t index : pblocks.get_indices(uid)) {
            if (index < 0) {
                no_block_index(vector.instance);
                continue;
            }
            set_vectors(pblocks.get_pblock(static_cast<std::uint32_t>(index)), vector.settings);
        }
    }

    // Registers one vector per setting value that has high bits. The path is: position k to
    // attribute n, value symbol to index x, x to the bit values, and each high bit by its name to
    // an abit and its position in the block. With three bits valued high, low, high and both high
    // ones placed, count is 2: m_bits_set grows by 2 and m_vectors_registered by 1.
    void set_vectors(const ASMMDB_TYPE_PBLOCK& pblock, const std::vector<DBCM_REGIONS::SETTING>& settings)
    {
        const DBCM_INTENT_ATTRIBUTES_CACHE::ENTRY& entry = m_cache.get(pblock.get_type().get_id());
        const ASMMDB_ITYPE_BLOCK* block = m_instance.get_type_factory().get_block_types().find(pblock.get_type());
        MODULE_ASSERT(block != NULL);
        const ASMMDB_ITYPE_ATTRIBUTES& attributes = block->get_attributes();
        const ASMMDB_ITYPE_A2B& a2b = block->get_a2b();
        const ASMMDB_ITYPE_BITS& bits = block->get_bits();
        const ASMMDB_ITYPE_ABITS& abits = block->get_abits();

        for (const DBCM_REGIONS::SETTING& setting : settings) {
            const std::size_t k = setting.attribute;
            // A fitter attribute without a bit-model counterpart sets no bit.
            const std::int32_t n = k < entry.m_attributes_indexes.size() ? entry.m_attributes_indexes[k] : -1;
            if (n < 0) {
                m_debug_stream << "PR Vectors assemble - unable to map DBCM attribute " << k << "\n";
                continue;
            }
            const auto attribute_index = static_cast<std::uint32_t>(n);
            const ASMMDB_ITYPE_ATTRIBUTE& attribute = attributes.get_attribute(attribute_index);
            const ASMMDB_ITYPE_A2B_ATTRIBUTE& mapping = a2b.get_mapping(attribute_index);
            const std::vector<std::int32_t>& bit_uids = mapping.get_bits();
            if (m_debug)
                m_debug_stream << "PR Vectors assemble -  set dbcm attribute " << k << " to asmm attribute "
                               << m_symbols.get_name(attribute.get_name()) << "\n";

            for (VSYM value : setting.values) {
                const std::int32_t x = entry.find_value(k, value.id());
                // A value without a match counts neither as registered nor as a vector without
                // bits, and it is mentioned only with debug on.
                if (x < 0) {
                    if (m_debug) m_debug_stream << "PR Vectors assemble - unable to map DBCM setting " << value.cname() << "\n";
                    continue;
                }
                const std::vector<std::uint32_t>& bit_values = mapping.get_values(static_cast<std::uint32_t>(x));
                std::array<ASMMDB_TYPE_DPOS, MAX_VECTOR_SIZE> positions{};
                int count = 0;
                // bit_uids and bit_values run in parallel: entry j of one belongs to entry j of
                // the other, and the shorter list ends the loop.
                for (std::size_t j = 0; j < bit_uids.size() && j < bit_values.size(); ++j) {
                    if (bit_values[j] != IASMMDB::BIT_1) continue;
                    const ASMMDB_ITYPE_BIT& bit = bits.get_bit(static_cast<std::uint32_t>(bit_uids[j]));
                    // Bits the bit model does not place, and bits without an
                    // addressable bit, have no place in the sector.
                    if (bit.is_excluded()) continue;
                    const std::int32_t u = abits.get_index(bit.get_name());
                    if (u < 0 || abits.get_abit(static_cast<std::uint32_t>(u)).is_excluded()) continue;
                    // Checked before the write, so exactly MAX_VECTOR_SIZE positions fit and one
                    // more stops the run.
                    if (count >= MAX_VECTOR_SIZE) MODULE_INTERNAL_ERROR("nbits <= MAX_VECTOR_SIZE");
                    positions[static_cast<std::size_t>(count++)] = pblock.get_position(static_cast<std::uint32_t>(u));
                }
                if (count > 0) {
                    if (m_debug)
                        m_debug_stream << "PR Vectors assemble - set " << count << " bits for DBCM setting "
                                       << value.cname() << "\n";
                    // The array is local to this value's iteration, so the pointer is good for the
                    // duration of the call and no longer.
                    m_listener->add_vector(positions.data(), count);
                    m_bits_set += count;
                    ++m_vectors_registered;
                } else {
                    if (m_debug)
                        m_debug_stream << "PR Vectors assemble - no bits are set for DBCM setting " << value.cname()
                                       << "\n";
                    // Also reached when the value has high bits but all of them were excluded or
                    // had no abit.
                    ++m_vectors_without_bits;
                }
            }
        }
    }

    ASMM_IINSTANCE& m_instance;
    const ASMMDB_SYMBOLS& m_symbols;
    std::ostream& m_debug_stream;
    // Must stay declared before m_cache: members are initialized in declaration order, and the
    // cache's stream argument depends on this flag.
    const bool m_debug;
    DBCM_INTENT_ATTRIBUTES_CACHE m_cache;
    // Sum of the positions handed over, so a bit that occurs in two vectors counts twice.
    std::int32_t m_bits_set = 0;
    std::int32_t m_vectors_registered = 0;
    std::int32_t m_vectors_without_bits = 0;
    // Borrowed from the sector of the block last located; null until process() has found one.
    ASM2_REGIONS_IVECTOR_LISTENER* m_listener = nullptr;
};

}  // namespace

ASM2_IREGIONS_VECTOR_ASSEMBLE* asm2_regions_vector_assemble_new(const DBCM_DEVICE& device, ASMM_IINSTANCE& instance,
                                                                std::ostream& debug)
{
    // The constructor dereferences the symbols pointer to bind its reference, so null has to be
    // ruled out here. The caller owns the returned object.
    if (instance.get_type_factory().get_symbols() == nullptr) MODULE_INTERNAL_ERROR("symbols != NULL");
    return new ASM2_REGIONS_VECTOR_ASSEMBLE(device, instance, debug);
}
