#include "bitforge/regions/asm2_regions_crf_assemble2.h"

#include "bitforge/asm2_debug_stream.h"
#include "fitbundle/dbcm.h"
#include "support/module_support.h"
#include "typevault/asmmdb.h"
#include "typevault/asmmdb_abits_mask.h"

#include <algorithm>

bool asm2_match_sorted_names(const ASM2_SORTED_NAME_INDEX& dbcm, const ASM2_SORTED_NAME_INDEX& asmmdb,
                             std::vector<std::int32_t>& permutation, std::vector<std::string>& missing_dbcm,
                             std::vector<std::string>* missing_asmmdb)
{
    const std::size_t n = dbcm.names.size();
    permutation.assign(n, ABITS_MASK_CACHE::kNoMatch);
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

const ABITS_MASK_CACHE::ENTRY* ABITS_MASK_CACHE::find(std::uint32_t block_type) const
{
    auto it = m_entries.find(block_type);
    return it == m_entries.end() ? nullptr : &it->second;
}

ABITS_MASK_CACHE::ENTRY& ABITS_MASK_CACHE::create(std::uint32_t block_type)
{
    ENTRY& entry = m_entries[block_type];
    const char* name = m_symbols.get_name(ASMMDB_SYMBOL(block_type));
    if (m_debug) *m_debug << "PR CRF assemble ============ ABITS_MASK_CACHE::create " << name << " ==============\n";

    const ASMMDB_ITYPE_BLOCK* block = m_blocks.find(ASMMDB_SYMBOL(block_type));
    if (block == nullptr) return entry;  // no abits: a lookup reports the missing mask
    std::unique_ptr<ASMMDB_ABITS_MASK_BUILDER> builder(
        block->get_abits().create_mask_builder(IASMMDB::CRAM, m_symbols));
    const std::vector<std::string>& asmmdb_prefixes = builder->get_prefixes();

    std::vector<std::string> dbcm_prefixes;
    if (const DBCM_INTENT* intent = m_device.get_intent(DBCM_SYMBOL(name)))
        dbcm_prefixes = m_flattener->flatten(*intent).get_rtl_prefixes(true);
    std::sort(dbcm_prefixes.begin(), dbcm_prefixes.end());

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
        mask.bind(sector_type, pblock);
        mask.clear();
        for (std::uint16_t k : path) {
            if (k >= permutation.size())
                MODULE_INTERNAL_ERROR_F("PR CRF assemble - invalid dbcm path index %d, block %s", int(k), name);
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
