/*
 * Groups addressable bits by name prefix once, then turns a choice of groups into sorted positions
 * within one physical block. Masks read the builder's groups by reference and hold only their own
 * choice and walk. A mask must be bound, given its abits and finished, in that order, before it
 * yields positions.
 */
#include "typevault/asmmdb_abits_mask.h"

#include "typevault/asmmdb.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

ASMMDB_ABITS_MASK_BUILDER::ASMMDB_ABITS_MASK_BUILDER(const ASMMDB_ITYPE_ABITS& abits, std::uint32_t nspace,
                                                     const ASMMDB_SYMBOLS& symbols)
{
    std::unordered_map<std::string_view, std::size_t> index;
    for (std::uint32_t u = 0; u < abits.get_count(); ++u) {
        const ASMMDB_ITYPE_ABIT& abit = abits.get_abit(u);
        if (abit.get_nspace() != nspace) continue;
        const std::string_view name = symbols.get_name(abit.get_name());
        // The last slash splits the name, so "a/b/c" falls under "a/b", and "/c" under an empty
        // prefix.
        const std::size_t slash = name.rfind('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view prefix = name.substr(0, slash);
        auto it = index.find(prefix);
        if (it == index.end()) {
            // Symbol texts live as long as the process.
            it = index.emplace(prefix, m_prefixes.size()).first;
            // The index entry took the size before this push, so both vectors must grow together.
            m_prefixes.emplace_back(prefix);
            m_members.emplace_back();
        }
        m_members[it->second].push_back(u);
    }
}

void ASMMDB_ABITS_MASK::bind(const ASMMDB_ITYPE_SECTOR& sector_type, const ASMMDB_TYPE_PBLOCK& pblock)
{
    (void)sector_type;  // the block's positions are those of its sector type
    // Only the address is kept, so the block must outlive its use here.
    m_pblock = &pblock;
    clear();
}

void ASMMDB_ABITS_MASK::clear()
{
    m_chosen.clear();
    m_walk.clear();
    m_next = 0;
}

bool ASMMDB_ABITS_MASK::set_abit(std::uint32_t k)
{
    if (!m_pblock || k >= m_members.size()) return false;
    // Choosing k twice appends its bits twice; finish() removes the repeats.
    m_chosen.insert(m_chosen.end(), m_members[k].begin(), m_members[k].end());
    return true;
}

void ASMMDB_ABITS_MASK::finish()
{
    // The choice itself stays, so finish() can run again after further set_abit() calls.
    m_walk.clear();
    m_next = 0;
    if (!m_pblock) return;
    for (std::uint32_t u : m_chosen) {
        const ASMMDB_TYPE_DPOS p = m_pblock->get_position(u);
        if (p != ASMMDB_TYPE_DPOS::invalid()) m_walk.push_back(p);
    }
    std::sort(m_walk.begin(), m_walk.end());
    // unique() drops only adjacent repeats, hence the sort first: 9, 4, 9 becomes 4, 9.
    m_walk.erase(std::unique(m_walk.begin(), m_walk.end()), m_walk.end());
}

// The cursor stops at the end, so further calls keep returning kEnd.
ASMMDB_TYPE_DPOS ASMMDB_ABITS_MASK::get_next() { return m_next < m_walk.size() ? m_walk[m_next++] : kEnd; }

ASMMDB_ABITS_MASK_BUILDER* ASMMDB_ITYPE_ABITS::create_mask_builder(std::uint32_t nspace,
                                                                  const ASMMDB_SYMBOLS& symbols) const
{
    // The caller owns the result.
    return new ASMMDB_ABITS_MASK_BUILDER(*this, nspace, symbols);
}
