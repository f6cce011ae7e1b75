/*
 * Sets region routing bits from lists of routing blocks, each with a path of prefix indices.
 * ABITS_MASK_CACHE keeps, per block type, a mask and a permutation that translates the DBCM
 * prefixes of a path into ASMMDB ones; the mask then yields the bit positions for one block.
 * ASM2_REGIONS_ROUTING holds the roster of claimed CRAM bits per CORE sector and decides whether a
 * region gets a bit. ASM2_REGIONS_ROUTING_ASSEMBLE2 drives both: it builds the roster, places
 * static bits, then handles partitions from the highest index down. A sector must be selected
 * before its bits are claimed or marked.
 */
#include "bitforge/regions/asm2_regions_crf_assemble2.h"

#include "bitforge/asm2_debug_stream.h"
#include "bitforge/asm2_static_initialisation.h"
#include "bitforge/regions/asm2_ipartitions.h"
#include "bitforge/regions/asm2_partitions.h"
#include "bitforge/regions/asm2_pr_regions.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "bitforge/regions/asm2_regions_bcm_assemble.h"
#include "bitforge/regions/asm2_regions_bit_lookup.h"
#include "bitmodel/asmm_instance.h"
#include "fitbundle/dbcm.h"
#include "knobfile/knobfile.h"
#include "support/module_support.h"
#include "typevault/asmmdb.h"
#include "typevault/asmmdb_abits_mask.h"

#include <algorithm>
#include <array>

// Merges two sorted name lists in one pass and writes, for each DBCM name in its input order, the
// input index of the equal ASMMDB name or a negative number. For DBCM a, b, c against ASMMDB a, c
// the permutation is 0, -1, 1, and missing_dbcm holds an empty string and then b. Names pair one
// to one, so a second copy of a DBCM name needs a second copy on the other side.
bool asm2_match_sorted_names(const ASM2_SORTED_NAME_INDEX& dbcm, const ASM2_SORTED_NAME_INDEX& asmmdb,
                             std::vector<std::int32_t>& permutation, std::vector<std::string>& missing_dbcm,
                             std::vector<std::string>* missing_asmmdb)
{
    const std::size_t n = dbcm.names.size();
    permutation.assign(n, ABITS_MASK_CACHE::kNoMatch);
    // The placeholder takes index 0, so the first missing name gets index 1 and is written as -1.
    // Without it that name would be written as 0, which means a match with the first ASMMDB name.
    // The caller passes an empty list, since its size gives both these indices and the final test.
    missing_dbcm.emplace_back();
    auto missing = [&](std::size_t i) {
        permutation[static_cast<std::size_t>(dbcm.input_by_sorted[i])] = -static_cast<std::int32_t>(missing_dbcm.size());
        missing_dbcm.push_back(dbcm.names[i]);
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n) {
        if (j >= asmmdb.names.size()) {
            missing(i++);
        } else if (dbcm.names[i] == asmmdb.names[j]) {
            permutation[static_cast<std::size_t>(dbcm.input_by_sorted[i])] = asmmdb.input_by_sorted[j];
            ++i;
            ++j;
        } else if (dbcm.names[i] < asmmdb.names[j]) {
            missing(i++);
        } else {
            if (missing_asmmdb) missing_asmmdb->push_back(asmmdb.names[j]);
            ++j;
        }
    }
    // The size includes the placeholder, so this holds when at least one name matched. With three
    // names, two missing give size 3 and succeed; three missing give size 4 and fail. An empty
    // DBCM list gives 1 against 0 and fails too.
    if (missing_dbcm.size() <= n) return true;
    permutation.clear();
    return false;
}

ABITS_MASK_CACHE::ENTRY::ENTRY() = default;
ABITS_MASK_CACHE::ENTRY::~ENTRY() = default;
ABITS_MASK_CACHE::ENTRY::ENTRY(ENTRY&&) noexcept = default;

ABITS_MASK_CACHE::ABITS_MASK_CACHE(const ASMMDB_ITYPE_BLOCKS& blocks, const ASMMDB_SYMBOLS& symbols,
                                   const DBCM_DEVICE& device, std::ostream* translation_debug)
    : m_blocks(blocks), m_symbols(symbols), m_device(device), m_flattener(std::make_unique<DBCM_FLATTENER>()),
      m_debug(translation_debug)
{
}

ABITS_MASK_CACHE::~ABITS_MASK_CACHE()
{
    // A mask must not outlive its builder.
    for (auto& [type, entry] : m_entries) entry.mask.reset();
}

// Looks up without building: a type that get_mask has not yet asked for gives null.
const ABITS_MASK_CACHE::ENTRY* ABITS_MASK_CACHE::find(std::uint32_t block_type) const
{
    auto it = m_entries.find(block_type);
    return it == m_entries.end() ? nullptr : &it->second;
}

ABITS_MASK_CACHE::ENTRY& ABITS_MASK_CACHE::create(std::uint32_t block_type)
{
    // The entry is stored before anything is built, so a type without a block leaves an entry with
    // no mask, and a later get_mask finds that entry instead of calling create again.
    ENTRY& entry = m_entries[block_type];
    const char* name = m_symbols.get_name(ASMMDB_SYMBOL(block_type));
    if (m_debug) *m_debug << "PR CRF assemble ============ ABITS_MASK_CACHE::create " << name << " ==============\n";

    const ASMMDB_ITYPE_BLOCK* block = m_blocks.find(ASMMDB_SYMBOL(block_type));
    if (block == nullptr) return entry;  // no abits: a lookup reports the missing mask
    std::unique_ptr<ASMMDB_ABITS_MASK_BUILDER> builder(
        block->get_abits().create_mask_builder(IASMMDB::CRAM, m_symbols));
    // This reference points into the builder object. It stays good after the builder is moved into
    // the entry, because moving a unique_ptr leaves the object where it is.
    const std::vector<std::string>& asmmdb_prefixes = builder->get_prefixes();

    std::vector<std::string> dbcm_prefixes;
    // Without an intent the prefix list stays empty, the match below fails, and get_mask returns
    // null for the type.
    if (const DBCM_INTENT* intent = m_device.get_intent(DBCM_SYMBOL(name)))
        dbcm_prefixes = m_flattener->flatten(*intent).get_rtl_prefixes(true);
    // The permutation is indexed by position in this sorted list, and get_mask indexes it with the
    // path's numbers. The order is therefore part of what a path means, and changing it would
    // select other prefixes.
    std::sort(dbcm_prefixes.begin(), dbcm_prefixes.end());

    // Any earlier mask goes first, while its own builder still exists, and the builder is replaced
    // only after that.
    entry.mask.reset();
    entry.mask.reset(builder->create_mask());
    entry.builder = std::move(builder);

    if (m_debug) {
        for (std::size_t i = 0; i < dbcm_prefixes.size(); ++i)
            *m_debug << " dbcm prefix [" << i << "] = " << dbcm_prefixes[i] << "\n";
        for (std::size_t i = 0; i < asmmdb_prefixes.size(); ++i)
            *m_debug << " asmmdb prefix [" << i << "] = " << asmmdb_prefixes[i] << "\n";
    }

    std::vector<std::int32_t> permutation;
    std::vector<std::string> missing_dbcm;
    std::vector<std::string> missing_asmmdb;
    const bool matched = asm2_match_sorted_names(asm2_make_sorted_name_index(dbcm_prefixes),
                                                 asm2_make_sorted_name_index(asmmdb_prefixes), permutation,
                                                 missing_dbcm, &missing_asmmdb);
    if (matched) {
        // A partial match is kept as well. Its missing names stay in the entry so that get_mask
        // can name them when a path uses one.
        entry.permutation = std::make_unique<std::vector<std::int32_t>>(std::move(permutation));
        entry.missing_dbcm = std::move(missing_dbcm);
        if (m_debug) {
            for (const std::string& p : entry.missing_dbcm) *m_debug << " Missing dbcm prefix = " << p << "\n";
            for (const std::string& p : missing_asmmdb) *m_debug << " Missing asmmdb prefix = " << p << "\n";
        }
    } else {
        entry.permutation.reset();
        entry.missing_dbcm.clear();
        if (m_debug) *m_debug << " Unable to compose DBCM to ASMMDB prefixes for " << name << "\n";
    }
    return entry;
}

// Returns the one mask of the block type, bound to this block and loaded with the bits of the
// path. The next call for the same type rebinds and clears it, so the caller must finish walking
// the mask before asking again. Null means that no prefixes could be matched, and the caller skips
// the block.
ASMMDB_ABITS_MASK* ABITS_MASK_CACHE::get_mask(const ASMMDB_ITYPE_SECTOR& sector_type, const ASMMDB_TYPE_PBLOCK& pblock,
                                              const std::vector<std::uint16_t>& path)
{
    const std::uint32_t type = pblock.get_type().get_id();
    auto it = m_entries.find(type);
    ENTRY& entry = it == m_entries.end() ? create(type) : it->second;
    const char* name = m_symbols.get_name(ASMMDB_SYMBOL(type));
    if (!entry.mask) MODULE_INTERNAL_ERROR_F("PR CRF assemble - block %s has no abits mask", name);
    if (entry.permutation && !entry.permutation->empty()) {
        const std::vector<std::int32_t>& permutation = *entry.permutation;
        ASMMDB_ABITS_MASK& mask = *entry.mask;
        // Blocks of a type share the mask, so it is bound to the new block and cleared before
        // prefixes are added; otherwise those of the previous path would still be set.
        mask.bind(sector_type, pblock);
        mask.clear();
        for (std::uint16_t k : path) {
            if (k >= permutation.size())
                MODULE_INTERNAL_ERROR_F("PR CRF assemble - invalid dbcm path index %d, block %s", int(k), name);
            // Zero or more is an ASMMDB prefix index. Other values are negated indices into
            // missing_dbcm, so -2 names its entry 2, and such a prefix is skipped. kNoMatch is
            // tested before the sign so that the marker is not taken for such an index.
            const std::int32_t v = permutation[k];
            if (v == kNoMatch)
                MODULE_INTERNAL_ERROR_F("PR CRF assemble - invalid value %d for dbcm path index %d, block %s", v,
                                        int(k), name);
            if (v < 0) {
                if (m_debug)
                    *m_debug << "PR CRF assemble - unable to map DBCM prefix "
                             << entry.missing_dbcm.at(static_cast<std::size_t>(-v)) << " block " << name << "\n";
                continue;
            }
            if (m_debug) *m_debug << "PR CRF assemble - set dbcm prefix " << k << " as abits prefix " << v << "\n";
            mask.set_abit(static_cast<std::uint32_t>(v));
        }
        mask.finish();
        return &mask;
    }
    if (m_debug)
        asm2_debug_stream_level2().write_line(safe_sprintf("PR CRF assemble - block %s has no permutation", name));
    return nullptr;
}

// ---------------------------------------------------------------- region routing

// The roster of the claimed CRAM routing bits per CORE sector, the counters
// and the ownership rule of PR runs.
class ASM2_REGIONS_ROUTING {
public:
    explicit ASM2_REGIONS_ROUTING(std::ostream& debug) : m_debug(debug) {}
    virtual ~ASM2_REGIONS_ROUTING() = default;
    ASM2_REGIONS_ROUTING(const ASM2_REGIONS_ROUTING&) = delete;
    ASM2_REGIONS_ROUTING& operator=(const ASM2_REGIONS_ROUTING&) = delete;

    // Whether the listener gets CRAM routing bit `c` of the block at
    // `location`, physical block `u`.
    virtual bool claim_bit(ASMMDB_TYPE_DPOS c, const ASMMDB_ITYPE_SECTOR_ID& location, std::int32_t u)
    {
        // The first claim of a bit wins without asking the analyzer. For a repeated claim the
        // result depends on the owners: a bit held by the static region alone is refused, and so
        // is one whose sole owner is the current region, since it is already set there. Anything
        // else is an overlap, for example a bit held by region 2 while region 1 asks for it. It is
        // still granted, but it is counted, and process_partition stops on the count.
        if (claim_first(c)) return true;
        const std::vector<std::int32_t> owners = owners_of(c, location);
        if (owners.size() == 1 && owners[0] == ASM2_PR_STATIC_REGION) return false;
        if (owners.size() == 1 && m_listener->is_bit_set(c)) return false;
        ++m_overlaps;
        // The lookup is optional; without one the overlap is counted but not described.
        if (const ASM2_IREGIONS_BIT_LOOKUP* lookup = m_analyzer->get_bit_lookup())
            m_debug << "PR CRF assemble - detected overlap in " << lookup->describe_block_bit(location, u, c) << "\n";
        return true;
    }
    virtual bool allows_overlaps() const { return false; }

    void set_analyzer(const ASM2_IREGIONS_ANALYZER* analyzer) { m_analyzer = analyzer; }

    // One cell per CORE sector of region 0 whose type defines CRAM, sized
    // to the sector's CRAM mask.
    void build_roster(const ASM2_IREGION& region)
    {
        const ASMMDB_ITYPE_DEVICE& type_device = region.get_type_device();
        const std::uint32_t nx = type_device.get_num_x0();
        const std::uint32_t ny = type_device.get_num_x1();
        m_grid.resize(nx);
        for (std::uint32_t x = 0; x < nx; ++x) {
            m_grid[x].resize(ny);
            for (std::uint32_t y = 0; y < ny; ++y) {
                const ASM2_IREGION_SECTOR* sector = region.get_sector(IASMMDB::CORE, x, y);
                const ASMMDB_ITYPE_SECTOR* type = sector ? sector->get_type_sector() : nullptr;
                if (type == nullptr || !type->get_nspace(IASMMDB::CRAM).is_defined()) continue;
                ASM2_ROUTING_ROSTER& cell = m_grid[x][y];
                // Cells keep their claims for the life of the object, so building the roster a
                // second time over the same sectors stops here.
                if (!cell.empty()) MODULE_INTERNAL_ERROR("m_size == 0");
                const ASMM_IMASK* mask = sector->get_mask(IASMMDB::CRAM);
                // The mask's width in bits is rounded up to bytes: 9 bits give (9 + 7) / 8 = 2. A
                // missing mask counts as width 0, gives (0 + 7) / 8 = 0 and stops at the next
                // test.
                const std::uint64_t bytes = ((mask ? mask->get_width() : 0) + std::uint64_t{7}) / 8;
                if (bytes == 0) MODULE_INTERNAL_ERROR("m_size != 0");
                cell.assign(static_cast<std::uint32_t>(bytes));
            }
        }
    }

    // Makes a sector (null when the region has none there) the listener
    // and its roster cell current.
    void select(ASM2_IREGION_SECTOR* listener, const ASMMDB_ITYPE_SECTOR_ID& location)
    {
        // The grid has cells for CORE sectors only, so coordinates of another sector type would
        // pick an unrelated cell.
        if (location.get_type() != IASMMDB::CORE)
            MODULE_INTERNAL_ERROR_F("ASM2_REGIONS_ROUTING_ASSEMBLE - unsupported sector type %d",
                                    static_cast<std::int32_t>(location.get_type()));
        m_listener = listener;
        // Points into the grid, so build_roster must have run before, and the grid must not be
        // resized while the cell is in use.
        m_cell = &m_grid.at(location.get_x0()).at(location.get_x1());
    }

    ASM2_IREGION_SECTOR* listener() const { return m_listener; }
    void check_listener() const
    {
        if (m_listener == nullptr) MODULE_INTERNAL_ERROR("m_listener");
    }

    // Sets bit `c` of the current cell (a static claim).
    void mark(ASMMDB_TYPE_DPOS c)
    {
        // Sets the bit without looking at earlier claims, so marking it twice does no harm. A
        // region that asks for the bit later fails claim_first, and claim_bit refuses it while the
        // static region is the sole owner.
        const std::uint64_t b = in_cell(c);
        m_cell->set(b);
    }

    void reset_counts()
    {
        m_counts.fill(0);
        m_overlaps = 0;
    }
    void count(std::uint32_t nspace)
    {
        // A namespace beyond the table is ignored here, while counted throws for one.
        if (nspace < m_counts.size()) ++m_counts[nspace];
    }
    std::int32_t counted(std::uint32_t nspace) const { return m_counts.at(nspace); }
    std::uint32_t overlaps() const { return m_overlaps; }

protected:
    // The roster steps of a claim: true (and the bit set) when no earlier
    // claim holds it.
    bool claim_first(ASMMDB_TYPE_DPOS c)
    {
        const std::uint64_t b = in_cell(c);
        if (m_cell->holds(b)) return false;
        m_cell->set(b);
        return true;
    }

    // The regions whose masks hold `c`.
    std::vector<std::int32_t> owners_of(ASMMDB_TYPE_DPOS c, const ASMMDB_ITYPE_SECTOR_ID& location) const
    {
        if (m_analyzer == nullptr) MODULE_INTERNAL_ERROR("m_regions_analyzer");
        return m_analyzer->regions_with_bit(location.get_type(), location.get_x0(), location.get_x1(), c);
    }

    ASM2_IREGION_SECTOR* m_listener = nullptr;
    std::uint32_t m_overlaps = 0;

private:
    std::uint64_t in_cell(ASMMDB_TYPE_DPOS c) const
    {
        // Shifting out the low kNspaceBits bits leaves the bit's offset within the sector. If
        // there were 4 such bits, the value 0x53 would give offset 5.
        const std::uint64_t b = c.value() >> ASMMDB_TYPE_DPOS::kNspaceBits;
        if (m_cell == nullptr || !m_cell->fits(b)) MODULE_INTERNAL_ERROR("byte_address < m_size");
        return b;
    }

    ASM2_ROUTING_ROSTER* m_cell = nullptr;
    const ASM2_IREGIONS_ANALYZER* m_analyzer = nullptr;
    // Sectors without CRAM keep an empty cell, and select_block does not select them.
    std::vector<std::vector<ASM2_ROUTING_ROSTER>> m_grid;  // [x][y]
    std::array<std::int32_t, IASMMDB::MAX_NSPACE> m_counts{};
    std::ostream& m_debug;
};

namespace {

// The rule of ASD runs: every region gets every bit it asks for; with
// regions debug output enabled, repeated claims are counted.
class ASM2_OVERLAPPING_REGIONS_ROUTING final : public ASM2_REGIONS_ROUTING {
public:
    using ASM2_REGIONS_ROUTING::ASM2_REGIONS_ROUTING;

    bool claim_bit(ASMMDB_TYPE_DPOS c, const ASMMDB_ITYPE_SECTOR_ID& location, std::int32_t) override
    {
        // Without debug output neither the roster nor the analyzer is consulted, which saves the
        // lookup for each bit.
        if (!asm2_regions_debug_enabled()) return true;
        if (claim_first(c)) return true;
        const std::vector<std::int32_t> owners = owners_of(c, location);
        // The sole owner is the current region, so the bit is already set. Refusing it just keeps
        // it from being counted twice; the region's bits come out the same either way.
        if (owners.size() == 1 && m_listener->is_bit_set(c)) return false;
        ++m_overlaps;
        return true;
    }
    bool allows_overlaps() const override { return true; }
};

}  // namespace

// The symbol table is dereferenced here, so the factories test it for null before they construct
// the object. The translation stream is null unless its setting is on, and the cache takes that
// null as no tracing.
ASM2_REGIONS_ROUTING_ASSEMBLE2::ASM2_REGIONS_ROUTING_ASSEMBLE2(const DBCM_DEVICE& device, ASMM_IINSTANCE& instance,
                                                               std::ostream& debug,
                                                               std::unique_ptr<ASM2_REGIONS_ROUTING> routing)
    : m_instance(instance),
      m_symbols(*instance.get_type_factory().get_symbols()),
      m_translation_debug(cfg_is_on("debug_regions_routing_translation") ? &debug : nullptr),
      m_cache(instance.get_type_factory().get_block_types(), m_symbols, device, m_translation_debug),
      m_routing(std::move(routing)),
      m_debug(debug),
      m_debug_translation(m_translation_debug != nullptr)
{
}

ASM2_REGIONS_ROUTING_ASSEMBLE2::~ASM2_REGIONS_ROUTING_ASSEMBLE2() = default;

void ASM2_REGIONS_ROUTING_ASSEMBLE2::assemble(const ASM2_IPARTITIONS& partitions, const ASM2_IREGIONS& regions,
                                              ASM2_IREGIONS_ANALYZER* analyzer)
{
    // The order matters: claims need the analyzer for owner queries, and both the static step and
    // the partitions need the roster. Static bits come before all partitions so that claim_bit
    // finds them already taken.
    m_routing->set_analyzer(analyzer);
    m_routing->build_roster(*regions.get_region(0));
    m_routing->reset_counts();
    assemble_static_bits(partitions, regions);
    for (int n = partitions.get_nregions() - 1; n >= 0; --n) {
        // Resets also drop the counts of the static step, which that step has already reported
        // itself.
        m_routing->reset_counts();
        process_partition(partitions, regions, n);
        const std::string& name = partitions.get_partition_name(n);
        m_debug << "Regions CRF assemble sets " << m_routing->counted(IASMMDB::CRAM) << " CRAM bits for " << name
                << " - " << m_routing->overlaps() << " overlaps" << "\n";
        m_debug << "Regions CRF assemble sets " << m_routing->counted(IASMMDB::HIPI) << " HIPI bits for " << name
                << "\n";
    }
}

// An empty hook: a run without a static step goes straight on to its partitions.
void ASM2_REGIONS_ROUTING_ASSEMBLE2::assemble_static_bits(const ASM2_IPARTITIONS&, const ASM2_IREGIONS&) {}

void ASM2_REGIONS_ROUTING_ASSEMBLE2::no_block_index(const char* name)
{
    m_debug << "Not able to retrieve a valid block index for UID " << name << "\n";
}

// Finds the sector of a block and makes it current in m_routing. On success it returns the
// location and sets type; null tells the caller to skip the block. An unknown place is logged,
// whereas a sector that is not CORE or defines no CRAM is skipped silently.
const ASMMDB_ITYPE_SECTOR_ID* ASM2_REGIONS_ROUTING_ASSEMBLE2::select_block(const ASM2_IREGIONS& regions, int region,
                                                                          ASMMDB_SYMBOL uid, const char* name,
                                                                          const ASMMDB_ITYPE_SECTOR*& type)
{
    ASM2_IREGION& r = *regions.get_region(region);
    const ASMMDB_ITYPE_DEVICE& type_device = r.get_type_device();
    // A name the database does not know has no place and no block index.
    const ASMMDB_ITYPE_SECTOR_ID* location = uid.is_null() ? nullptr : type_device.get_sector_id(uid);
    if (location == nullptr) {
        no_block_index(name);
        return nullptr;
    }
    if (location->get_type() != IASMMDB::CORE) return nullptr;
    type = type_device.get_type_sector(location->get_type(), location->get_x0(), location->get_x1(), ASMMDB_SYMBOL());
    if (type == nullptr || !type->get_nspace(IASMMDB::CRAM).is_defined()) return nullptr;
    // The region may have no sector at this place, in which case the listener is null. The callers
    // run check_listener once they have a mask or bits to apply, so a block with nothing to set
    // does not stop the run.
    m_routing->select(r.get_sector(location->get_type(), location->get_x0(), location->get_x1()), *location);
    return location;
}

void ASM2_REGIONS_ROUTING_ASSEMBLE2::process_partition(const ASM2_IPARTITIONS& partitions,
                                                       const ASM2_IREGIONS& regions, int region)
{
    ASM2_REGIONS_ROUTING& routing = *m_routing;
    for (const DBCM_REGIONS::ROUTING_BLOCK& block : partitions.get_routing_blocks(region)) {
        const char* name = block.instance.cname();
        const ASMMDB_SYMBOL uid = m_symbols.get_symbol_of(block.instance.id());
        if (m_debug_translation) m_debug << "PR CRF assemble - process block " << name << "\n";
        const ASMMDB_ITYPE_SECTOR* type = nullptr;
        const ASMMDB_ITYPE_SECTOR_ID* location = select_block(regions, region, uid, name, type);
        if (location == nullptr) continue;
        const ASMMDB_TYPE_PBLOCKS& pblocks = type->get_pblocks();
        // One uid can stand for several physical blocks, and each gets the same path applied.
        for (const std::int32_t u : pblocks.get_indices(uid)) {
            if (u < 0) {
                no_block_index(name);
                continue;
            }
            ASMMDB_ABITS_MASK* mask = m_cache.get_mask(*type, pblocks.get_pblock(static_cast<std::uint32_t>(u)), block.path);
            if (mask == nullptr) continue;
            routing.check_listener();
            ASM2_IREGION_SECTOR& listener = *routing.listener();
            // The mask keeps its own position, and each get_next moves it on. This loop must end
            // before the next get_mask, which may load the same mask for another block.
            for (ASMMDB_TYPE_DPOS c = mask->get_next(); c != ASMMDB_ABITS_MASK::kEnd; c = mask->get_next()) {
                const std::uint32_t nspace = c.get_nspace();
                if (nspace == IASMMDB::CRAM) {
                    // A refused bit is neither set nor counted.
                    if (!routing.claim_bit(c, *location, u)) continue;
                    listener.set_bit(c, true);
                } else if (nspace == IASMMDB::HIPI) {
                    listener.set_bit(c, true);
                }
                routing.count(nspace);
            }
            // Tested after the whole mask rather than at the first overlap, so the debug output
            // lists each overlap of this block before the run stops.
            if (routing.overlaps() != 0 && !routing.allows_overlaps())
                MODULE_INTERNAL_ERROR("Illegal routing bit overlaps. Refer to Assembler debug dump for more information");
        }
    }
}

namespace {

class ASM2_PR_ROUTING_ASSEMBLE2 final : public ASM2_REGIONS_ROUTING_ASSEMBLE2 {
public:
    ASM2_PR_ROUTING_ASSEMBLE2(const DBCM_DEVICE& device, const ASM2_IREGIONS_BCM_BITS& bcm_bits,
                              ASMM_IINSTANCE& instance, std::ostream& debug)
        : ASM2_REGIONS_ROUTING_ASSEMBLE2(device, instance, debug, std::make_unique<ASM2_REGIONS_ROUTING>(debug)),
          m_bcm_bits(bcm_bits)
    {
    }

    // The STATIC bits of the PR routing blocks go to the static region.
    void assemble_static_bits(const ASM2_IPARTITIONS& partitions, const ASM2_IREGIONS& regions) override
    {
        const VSYM stat = asm2_dbcm_syms().STATIC;
        // Without STATIC bits there is nothing to reserve, so the partitions need not be PR
        // partitions either.
        if (!m_bcm_bits.has_symbol_bits(stat)) return;
        const auto* pr = dynamic_cast<const ASM2_IPR_PARTITIONS*>(&partitions);
        if (pr == nullptr) MODULE_INTERNAL_ERROR("Regions routing assembler needs PR partitions");
        ASM2_REGIONS_ROUTING& routing = *m_routing;
        // Region 0 is left out: the bits come from the routing blocks of the other regions.
        for (int i = 1; i < partitions.get_nregions(); ++i) {
            for (const std::uint32_t id : pr->get_routing_block_uids(i, m_symbols)) {
                const ASMMDB_SYMBOL uid(id);
                const char* name = m_symbols.get_name(uid);
                const ASMMDB_ITYPE_SECTOR* type = nullptr;
                // The block belongs to partition i, but the static region's sector is selected, so
                // the bits set below land there and not in region i.
                if (select_block(regions, ASM2_PR_STATIC_REGION, uid, name, type) == nullptr) continue;
                const ASMMDB_TYPE_PBLOCKS& pblocks = type->get_pblocks();
                for (const std::int32_t u : pblocks.get_indices(uid)) {
                    if (u < 0) {
                        no_block_index(name);
                        continue;
                    }
                    const ASMMDB_TYPE_PBLOCK& pblock = pblocks.get_pblock(static_cast<std::uint32_t>(u));
                    // The bits are listed per block type, and get_position below turns each into a
                    // place in the sector for this particular block.
                    const ASM2_BIT_LIST& bits = m_bcm_bits.get_symbol_bits(pblock.get_type().get_id(), stat);
                    if (bits.empty()) continue;
                    routing.check_listener();
                    for (const std::uint32_t bit : bits) {
                        const ASMMDB_TYPE_DPOS c = type->get_position(id, bit);
                        // Bits outside CRAM are counted but neither marked nor set, since the
                        // roster covers CRAM alone.
                        if (c.get_nspace() != IASMMDB::CRAM) {
                            routing.count(c.get_nspace());
                            continue;
                        }
                        // Marking reserves the bit in the roster, and setting it in the listener
                        // makes the static region its owner. claim_bit relies on both: the mark
                        // makes a later claim a repeated one, and the owner makes it refused.
                        routing.mark(c);
                        routing.listener()->set_bit(c, true);
                        routing.count(IASMMDB::CRAM);
                    }
                }
            }
        }
        m_debug << "Regions CRF assemble sets " << routing.counted(IASMMDB::CRAM) << " static-only CRAM bits\n";
    }

private:
    const ASM2_IREGIONS_BCM_BITS& m_bcm_bits;  // borrowed
};

}  // namespace

ASM2_IREGIONS_CRF_ASSEMBLE* asm2_pr_routing_assemble2_new(const DBCM_DEVICE& device,
                                                          const ASM2_IREGIONS_BCM_BITS& bcm_bits,
                                                          ASMM_IINSTANCE& instance, std::ostream& debug)
{
    // Tested before construction because the base constructor turns this pointer into a reference.
    if (instance.get_type_factory().get_symbols() == nullptr) MODULE_INTERNAL_ERROR("symbols != NULL");
    return new ASM2_PR_ROUTING_ASSEMBLE2(device, bcm_bits, instance, debug);
}

ASM2_IREGIONS_CRF_ASSEMBLE* asm2_asd_routing_assemble2_new(const DBCM_DEVICE& device, ASMM_IINSTANCE& instance,
                                                           std::ostream& debug)
{
    if (instance.get_type_factory().get_symbols() == nullptr) MODULE_INTERNAL_ERROR("symbols != NULL");
    // The base class is used as it is, so there is no static step, and the routing rule passed in
    // lets regions overlap.
    return new ASM2_REGIONS_ROUTING_ASSEMBLE2(device, instance, debug,
                                              std::make_unique<ASM2_OVERLAPPING_REGIONS_ROUTING>(debug));
}
