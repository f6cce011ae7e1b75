/*
 * Answers a sector's questions about its type from a small table filled in the constructor, so
 * that a sector can be tested without building a database. Namespace queries look in that table
 * and fall back to one shared absent entry. Positions are computed on each call, with the CRAM
 * address width as the stride. Routing, reverse and name lookups give fixed empty answers.
 * Namespace queries return references into the object, so it must outlive their users.
 */
#pragma once
// A sector type of fixed shape for the sector tests: OPTION and
// SHADOW_OPTION of 20 bits, IOCSR of 16 bits, CRAM of 5 address positions
// by 3 data bits. A pair (a0, a1) maps to CRAM (x0 = a0, x1 = a1).
#include "typevault/asmmdb.h"

#include <map>

class FAKE_SECTOR_TYPE final : public ASMMDB_ITYPE_SECTOR {
public:
    static constexpr std::uint32_t kCramAdd = 5;
    static constexpr std::uint32_t kCramData = 3;

    FAKE_SECTOR_TYPE()
    {
        m_nspaces[IASMMDB::OPTION] = ASMMDB_TYPE_NSPACE::make_1d(IASMMDB::OPTION, 20);
        m_nspaces[IASMMDB::SHADOW_OPTION] = ASMMDB_TYPE_NSPACE::make_1d(IASMMDB::SHADOW_OPTION, 20);
        m_nspaces[IASMMDB::IOCSR] = ASMMDB_TYPE_NSPACE::make_1d(IASMMDB::IOCSR, 16);
        // The data width comes first here, whereas make_2d of a position takes the address
        // coordinate first.
        m_nspaces[IASMMDB::CRAM] = ASMMDB_TYPE_NSPACE::make_2d(IASMMDB::CRAM, kCramData, kCramAdd);
    }

    ASMMDB_SYMBOL get_name() const override { return {}; }
    std::int32_t get_kind() const override { return IASMMDB::CORE; }
    const ASMMDB_TYPE_NSPACE& get_nspace(std::uint32_t nspace) const override
    {
        auto it = m_nspaces.find(nspace);
        return it != m_nspaces.end() ? it->second : m_absent;
    }
    const std::map<std::uint32_t, ASMMDB_TYPE_NSPACE>& get_nspaces() const override { return m_nspaces; }
    ASMMDB_TYPE_DPOS get_position(std::uint32_t a0, std::uint32_t a1) const override
    {
        // The pair (2, 1) folds to flat position 2 + 1 * 5 = 7.
        return ASMMDB_TYPE_DPOS::make_2d(IASMMDB::CRAM, a0, a1, kCramAdd);
    }
    ASMMDB_TYPE_DPOS get_position_1d(std::uint32_t nspace, std::uint32_t offset) const override
    {
        return ASMMDB_TYPE_DPOS::make(nspace, offset);
    }
    ASMMDB_TYPE_DPOS get_position_2d(std::uint32_t nspace, std::uint32_t bdata, std::uint32_t badd) const override
    {
        // The arguments swap places: badd becomes x0 and bdata x1, so data 2 at address 4 is flat
        // 4 + 2 * 5 = 14.
        return ASMMDB_TYPE_DPOS::make_2d(nspace, badd, bdata, kCramAdd);
    }
    ASMMDB_TYPE_DPOS get_routing_position(std::uint32_t, std::uint32_t, std::uint32_t) const override
    {
        return ASMMDB_TYPE_DPOS::invalid();
    }
    bool get_bdata_badd(ASMMDB_TYPE_DPOS, std::uint32_t&, std::uint32_t&) const override { return false; }
    const ASMMDB_TYPE_PBLOCKS& get_pblocks() const override { return m_pblocks; }
    ASMMDB_SYMBOL get_bit_at(ASMMDB_TYPE_DPOS) const override { return {}; }

    ASMMDB_TYPE_PBLOCKS m_pblocks;

private:
    std::map<std::uint32_t, ASMMDB_TYPE_NSPACE> m_nspaces;
    ASMMDB_TYPE_NSPACE m_absent = ASMMDB_TYPE_NSPACE::absent(18);
};
