#pragma once
// The region routing pass of every family but "brenic": the routing of a
// partition (the routing multiplexer settings the fitter assigned to it)
// never passes through the bit listener, so the pass adds it to the region
// masks. Every routing block's DBCM path becomes a mask of configuration
// bits (the ABITS mask cache below); its CRAM bits are claimed through a
// roster per CORE sector and set in the region's sector, its HIPI bits are
// set without a claim, bits of other namespaces are only counted.
//
// Ownership of a CRAM routing bit: partitions run from the highest index
// down to the static region, and the first claim owns the bit. In a PR run
// the STATIC bits of PR routing blocks are claimed for the static region
// first; a later claim of a bit that only the static region holds, or that
// the claiming region already holds, is refused quietly; any other repeated
// claim is an overlap, the bit is set, and the run stops after the block
// ("Illegal routing bit overlaps. ..."). An ASD run never stops; it keeps a
// roster and counts overlaps only while regions debug output is enabled.
//
// The ABITS mask cache: per block type, the intent's RTL prefixes matched
// by name with the type database's ASMMDB prefixes once, so that any DBCM
// path of a routing block of that type becomes a mask of the block's CRAM
// bit positions.
#include "bitforge/asm2_sorted_name_index.h"
#include "typevault/asmmdb_types.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class ASM2_IPARTITIONS;
class ASM2_IREGION_SECTOR;
class ASM2_IREGIONS;
class ASM2_IREGIONS_ANALYZER;
class ASM2_IREGIONS_BCM_BITS;
class ASMM_IINSTANCE;
class ASMMDB_ABITS_MASK;
class ASMMDB_ABITS_MASK_BUILDER;
class ASMMDB_ITYPE_BLOCKS;
class ASMMDB_ITYPE_SECTOR;
class ASMMDB_ITYPE_SECTOR_ID;
class ASMMDB_SYMBOLS;
class ASMMDB_TYPE_PBLOCK;
class DBCM_DEVICE;
class DBCM_FLATTENER;

// Merges two sorted name lists. `permutation` gets one value per DBCM name
// (by input index): the input index of the equal ASMMDB name, or -m for
// entry m of `missing_dbcm`, whose entry 0 is the empty string. ASMMDB
// names without an equal DBCM name before the last DBCM name go to
// `missing_asmmdb` when given. True when at least one DBCM name matched;
// on false the permutation is emptied.
bool asm2_match_sorted_names(const ASM2_SORTED_NAME_INDEX& dbcm, const ASM2_SORTED_NAME_INDEX& asmmdb,
                             std::vector<std::int32_t>& permutation, std::vector<std::string>& missing_dbcm,
                             std::vector<std::string>* missing_asmmdb);

class ABITS_MASK_CACHE {
public:
    struct ENTRY {
        std::unique_ptr<ASMMDB_ABITS_MASK_BUILDER> builder;
        std::unique_ptr<ASMMDB_ABITS_MASK> mask;
        std::unique_ptr<std::vector<std::int32_t>> permutation;  // null until a match succeeded
        std::vector<std::string> missing_dbcm;
        ENTRY();
        ~ENTRY();
        ENTRY(ENTRY&&) noexcept;
    };

    // `translation_debug` is the regions debug stream when
    // "debug_regions_routing_translation" is on, else null.
    ABITS_MASK_CACHE(const ASMMDB_ITYPE_BLOCKS& blocks, const ASMMDB_SYMBOLS& symbols, const DBCM_DEVICE& device,
                     std::ostream* translation_debug);
    ~ABITS_MASK_CACHE();
    ABITS_MASK_CACHE(const ABITS_MASK_CACHE&) = delete;
    ABITS_MASK_CACHE& operator=(const ABITS_MASK_CACHE&) = delete;

    // Builds the entry of a block type (called on its first lookup).
    ENTRY& create(std::uint32_t block_type);

    // The block type's mask bound to the physical block and filled with the
    // abits of the DBCM path; null when the block type has no permutation.
    ASMMDB_ABITS_MASK* get_mask(const ASMMDB_ITYPE_SECTOR& sector_type, const ASMMDB_TYPE_PBLOCK& pblock,
                                const std::vector<std::uint16_t>& path);

    const ENTRY* find(std::uint32_t block_type) const;

    static constexpr std::int32_t kNoMatch = std::numeric_limits<std::int32_t>::max();

private:
    const ASMMDB_ITYPE_BLOCKS& m_blocks;
    const ASMMDB_SYMBOLS& m_symbols;
    const DBCM_DEVICE& m_device;
    std::unique_ptr<DBCM_FLATTENER> m_flattener;
    std::map<std::uint32_t, ENTRY> m_entries;
    std::ostream* m_debug;
};

// ---------------------------------------------------------------- routing rosters

// The CRAM bits already claimed, by flat bit number: bit b is bit b mod 8
// of byte b / 8. Empty (no bytes) until sized.
class ASM2_ROUTING_ROSTER {
public:
    std::uint32_t size() const { return static_cast<std::uint32_t>(m_bytes.size()); }
    bool empty() const { return m_bytes.empty(); }
    // `bytes` zero bytes.
    void assign(std::uint32_t bytes) { m_bytes.assign(bytes, 0); }
    // Whether bit b's byte lies inside the roster (callers stop with
    // "byte_address < m_size" when it does not).
    bool fits(std::uint64_t b) const { return b / 8 < m_bytes.size(); }
    // Bit b, which must fit.
    bool holds(std::uint64_t b) const { return (m_bytes[b / 8] >> (b % 8)) & 1u; }
    void set(std::uint64_t b) { m_bytes[b / 8] = static_cast<std::uint8_t>(m_bytes[b / 8] | (1u << (b % 8))); }

private:
    std::vector<std::uint8_t> m_bytes;
};

// ---------------------------------------------------------------- region routing

// A routing pass over the partitions and their regions (both forms). The
// analyzer (borrowed) is asked which regions hold a repeated bit; without
// one a repeated claim stops with "m_regions_analyzer".
class ASM2_IREGIONS_CRF_ASSEMBLE {
public:
    virtual ~ASM2_IREGIONS_CRF_ASSEMBLE() = default;
    virtual void assemble(const ASM2_IPARTITIONS& partitions, const ASM2_IREGIONS& regions,
                          ASM2_IREGIONS_ANALYZER* analyzer) = 0;
};

class ASM2_REGIONS_ROUTING;

// The pass of the routing blocks. PR runs take PR partitions.
class ASM2_REGIONS_ROUTING_ASSEMBLE2 : public ASM2_IREGIONS_CRF_ASSEMBLE {
public:
    // Takes the routing object; the instance, the fitter device and the
    // stream are borrowed. Reads "debug_regions_routing_translation" once.
    ASM2_REGIONS_ROUTING_ASSEMBLE2(const DBCM_DEVICE& device, ASMM_IINSTANCE& instance, std::ostream& debug,
                                   std::unique_ptr<ASM2_REGIONS_ROUTING> routing);
    ~ASM2_REGIONS_ROUTING_ASSEMBLE2() override;
    ASM2_REGIONS_ROUTING_ASSEMBLE2(const ASM2_REGIONS_ROUTING_ASSEMBLE2&) = delete;
    ASM2_REGIONS_ROUTING_ASSEMBLE2& operator=(const ASM2_REGIONS_ROUTING_ASSEMBLE2&) = delete;

    void assemble(const ASM2_IPARTITIONS& partitions, const ASM2_IREGIONS& regions,
                  ASM2_IREGIONS_ANALYZER* analyzer) override;
    // Claims the bits that must stay static before any partition (PR).
    virtual void assemble_static_bits(const ASM2_IPARTITIONS& partitions, const ASM2_IREGIONS& regions);

    // The cache of the pass's masks.
    ABITS_MASK_CACHE& mask_cache() { return m_cache; }

protected:
    // Locates a block uid with the region's type device; when it lies in a
    // CORE sector whose type defines CRAM, makes the region's sector there
    // the listener and its roster cell current and returns the location
    // (and the type sector in `type`); null when the block is skipped. A
    // name the database cannot locate writes the block-index line.
    const ASMMDB_ITYPE_SECTOR_ID* select_block(const ASM2_IREGIONS& regions, int region, ASMMDB_SYMBOL uid,
                                               const char* name, const ASMMDB_ITYPE_SECTOR*& type);
    // "Not able to retrieve a valid block index for UID <name>".
    void no_block_index(const char* name);

    ASMM_IINSTANCE& m_instance;
    const ASMMDB_SYMBOLS& m_symbols;
    std::ostream* m_translation_debug;
    ABITS_MASK_CACHE m_cache;
    std::unique_ptr<ASM2_REGIONS_ROUTING> m_routing;
    std::ostream& m_debug;
    bool m_debug_translation;

private:
    void process_partition(const ASM2_IPARTITIONS& partitions, const ASM2_IREGIONS& regions, int region);
};

// New passes over the fitter device, the instance and the regions debug
// stream (all borrowed); the PR pass also borrows the region BCM bits.
// Owned by the caller.
ASM2_IREGIONS_CRF_ASSEMBLE* asm2_pr_routing_assemble2_new(const DBCM_DEVICE& device,
                                                          const ASM2_IREGIONS_BCM_BITS& bcm_bits,
                                                          ASMM_IINSTANCE& instance, std::ostream& debug);
ASM2_IREGIONS_CRF_ASSEMBLE* asm2_asd_routing_assemble2_new(const DBCM_DEVICE& device, ASMM_IINSTANCE& instance,
                                                           std::ostream& debug);
