#pragma once
// The region vector pass of a PR run: the fitter gives every PR region
// identification vectors (for chosen blocks of the region, chosen settings
// of their configuration attributes); each setting, assembled, turns a few
// CRAM bits to 1. The pass turns every setting into those bit positions and
// registers them, one vector per setting, with the region sector that holds
// the block, where the region's security data picks them up.
//
// A setting names its attribute by DBCM index: the position of the
// attribute's name among the sorted attribute names of the block type's
// flattened intent. DBCM_INTENT_ATTRIBUTES_CACHE maps those indexes, and
// the setting's value symbols, to the bit model's attributes and values,
// once per block type.
//
// Progress lines go to the regions debug stream; broken invariants are
// internal errors.
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class ASMM_IDEVICE;
class ASMM_IINSTANCE;
class ASMMDB_ITYPE_ATTRIBUTES;
class ASMMDB_ITYPE_BLOCKS;
class ASMMDB_SYMBOLS;
class ASM2_IPARTITIONS;
class ASM2_IPR_REGIONS;
class DBCM_DEVICE;
class DBCM_FLATTENER;

// The most bits one identification vector holds.
constexpr int MAX_VECTOR_SIZE = 4;

class DBCM_INTENT_ATTRIBUTES_CACHE {
public:
    // The mapping of one block type.
    struct ENTRY {
        const ASMMDB_SYMBOLS* symbols = nullptr;
        const ASMMDB_ITYPE_ATTRIBUTES* attributes = nullptr;
        // Flat name of a fitter attribute -> its DBCM index.
        std::unordered_map<std::string, std::int32_t> positions;
        // The flattened intent's attribute names, sorted ascending: entry k
        // is the name of DBCM index k.
        std::vector<std::string> m_intent_indexes;
        // Per DBCM index, the bit-model attribute of that name; -1 when
        // the bit model has none.
        std::vector<std::int32_t> m_attributes_indexes;
        // Per DBCM index, (value symbol id, value index) of an enumerated
        // bit-model attribute, sorted by symbol id; empty otherwise.
        std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> values;

        // The value index of a value symbol of DBCM index k; -1 when none.
        std::int32_t find_value(std::size_t k, std::uint32_t symbol) const;
    };

    // `debug` is the stream of the debug lines; null when not debugging.
    DBCM_INTENT_ATTRIBUTES_CACHE(const ASMMDB_ITYPE_BLOCKS& blocks, const ASMMDB_SYMBOLS& symbols,
                                 const DBCM_DEVICE& device, std::ostream* debug);
    ~DBCM_INTENT_ATTRIBUTES_CACHE();
    DBCM_INTENT_ATTRIBUTES_CACHE(const DBCM_INTENT_ATTRIBUTES_CACHE&) = delete;
    DBCM_INTENT_ATTRIBUTES_CACHE& operator=(const DBCM_INTENT_ATTRIBUTES_CACHE&) = delete;

    // The entry of a block type (name symbol id), built on first use.
    const ENTRY& get(std::uint32_t block_type);
    // Builds the entry of a block type, replacing an earlier one.
    const ENTRY& create(std::uint32_t block_type);
    // The entry when built; null otherwise.
    const ENTRY* find(std::uint32_t block_type) const;

private:
    void print(const ENTRY& entry) const;

    const ASMMDB_ITYPE_BLOCKS& m_blocks;
    const ASMMDB_SYMBOLS& m_symbols;
    const DBCM_DEVICE& m_device;
    std::unique_ptr<DBCM_FLATTENER> m_flattener;
    std::map<std::uint32_t, std::unique_ptr<ENTRY>> m_entries;
    std::ostream* m_debug;
};

class ASM2_IREGIONS_VECTOR_ASSEMBLE {
public:
    virtual ~ASM2_IREGIONS_VECTOR_ASSEMBLE() = default;
    // Registers the vectors of every PR partition (1 to get_nregions - 1)
    // with region i of the set; `partitions` must be PR partitions.
    virtual void assemble(ASMM_IDEVICE& device, const ASM2_IPARTITIONS& partitions, ASM2_IPR_REGIONS& regions) = 0;
};

// Reads the knob "debug_regions_security_translation" once. The fitter
// device, the instance and the stream are borrowed. Caller deletes.
ASM2_IREGIONS_VECTOR_ASSEMBLE* asm2_regions_vector_assemble_new(const DBCM_DEVICE& device, ASMM_IINSTANCE& instance,
                                                                std::ostream& debug);
