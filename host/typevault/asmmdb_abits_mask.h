#pragma once
// Masks of a block type's addressable bits by prefix (the abits mask
// builder). An addressable bit named "<prefix>/<bit>" belongs to the prefix
// before its last "/"; bits without "/" belong to none. The builder of a
// namespace lists the distinct prefixes of the block type's addressable
// bits of that namespace, in order of first appearance in the addressable-
// bit table; abit k is every addressable bit of the namespace under prefix
// k.
//
// A mask is bound to a type sector and a physical block, cleared, given
// abits by index, finished, and then walked: the positions of the chosen
// bits in that physical block in ascending order, then kEnd (the value -1).
#include "hostsim_api.h"
#include "typevault/asmmdb_types.h"

#include <cstdint>
#include <string>
#include <vector>

class ASMMDB_ITYPE_ABITS;
class ASMMDB_ITYPE_SECTOR;
class ASMMDB_SYMBOLS;
class ASMMDB_TYPE_PBLOCK;

class HOST_API ASMMDB_ABITS_MASK {
public:
    // The end of a walk: the value -1.
    static constexpr ASMMDB_TYPE_DPOS kEnd = ASMMDB_TYPE_DPOS(~std::uint64_t{0});

    explicit ASMMDB_ABITS_MASK(const std::vector<std::vector<std::uint32_t>>& members) : m_members(members) {}

    void bind(const ASMMDB_ITYPE_SECTOR& sector_type, const ASMMDB_TYPE_PBLOCK& pblock);
    // Drops the chosen abits and the walk.
    void clear();
    // Chooses abit k; false (nothing chosen) for k outside the prefixes or
    // an unbound mask.
    bool set_abit(std::uint32_t k);
    // Makes the walk: the chosen bits' positions in the bound block,
    // ascending, each once; bits without a position there are left out.
    void finish();
    // The next position of the walk, kEnd after the last.
    ASMMDB_TYPE_DPOS get_next();

private:
    const std::vector<std::vector<std::uint32_t>>& m_members;
    const ASMMDB_TYPE_PBLOCK* m_pblock = nullptr;
    std::vector<std::uint32_t> m_chosen;  // addressable-bit indices
    std::vector<ASMMDB_TYPE_DPOS> m_walk;
    std::size_t m_next = 0;
};

class HOST_API ASMMDB_ABITS_MASK_BUILDER {
public:
    ASMMDB_ABITS_MASK_BUILDER(const ASMMDB_ITYPE_ABITS& abits, std::uint32_t nspace, const ASMMDB_SYMBOLS& symbols);

    // The ASMMDB prefixes, abit k = prefix k.
    const std::vector<std::string>& get_prefixes() const { return m_prefixes; }
    // Per prefix the addressable-bit indices under it, in table order.
    const std::vector<std::vector<std::uint32_t>>& get_members() const { return m_members; }
    // A new mask over this builder's abits (caller deletes; it must not
    // outlive the builder).
    ASMMDB_ABITS_MASK* create_mask() const { return new ASMMDB_ABITS_MASK(m_members); }

private:
    std::vector<std::string> m_prefixes;
    std::vector<std::vector<std::uint32_t>> m_members;
};
