#pragma once
// The ABITS mask cache of the region routing pass: per block type, the
// intent's RTL prefixes matched by name with the type database's ASMMDB
// prefixes once, so that any DBCM path of a routing block of that type
// becomes a mask of the block's CRAM bit positions.
#include "bitforge/asm2_sorted_name_index.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class ASMMDB_ABITS_MASK;
class ASMMDB_ABITS_MASK_BUILDER;
class ASMMDB_ITYPE_BLOCKS;
class ASMMDB_ITYPE_SECTOR;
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
