#pragma once
// PR security data: a set of sectors of a PR region, each with a store of
// identification vectors (flat CRAM bit numbers of a CORE sector), and the
// PR POF hash that seals the set. The set serializes to bytes that a mask
// file carries and parses them back.
//
// prsec_create_sectors() makes an empty set (caller deletes), or null when
// the security data is unavailable on this host. It is available from the
// library's load on; prsec_set_available is the test hook that turns it off
// and on again.
//
// Format (ours): one regionseal_pb::SECURITY_DATA (regionseal.proto) in
// protobuf binary form; parse() checks the whole of it before it keeps
// anything.
#include "hostsim_api.h"
#include "sectionfile/pof_sectors.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One- and two-bit vectors of flat CRAM bits. An entry is a u64 whose low
// 32 bits are a CRAM bit; an i-bit vector takes i consecutive entries of
// the list of size i.
class HOST_API PRSEC_VECTOR_STORE {
public:
    enum TYPE : std::uint32_t { CRAM_VECTORS = 1 };
    static constexpr int kNumSizes = 3;  // sizes 1 and 2

    TYPE get_type() const { return CRAM_VECTORS; }
    // s: vectors of sizes 1 to s - 1 are held.
    int get_num_sizes() const { return kNumSizes; }
    // The entries of vectors of `size` bits; an empty list outside 1 .. s - 1.
    const std::vector<std::uint64_t>& get_entries(int size) const;
    // Adds a vector of `count` CRAM bits (1 or 2); false for another count.
    bool add_vector(const std::uint32_t* bits, int count);

private:
    friend class PRSEC_SECTORS;
    std::array<std::vector<std::uint64_t>, kNumSizes> m_entries;
};

class HOST_API PRSEC_SECTOR {
public:
    PRSEC_SECTOR(std::int32_t x0, std::int32_t x1);
    ~PRSEC_SECTOR();
    PRSEC_SECTOR(const PRSEC_SECTOR&) = delete;
    PRSEC_SECTOR& operator=(const PRSEC_SECTOR&) = delete;

    // A CORE sector identifier (druvel "N/A").
    const POF_ITYPE_SECTOR_ID& get_id() const;
    // The sector's vector store, made on the first request.
    PRSEC_VECTOR_STORE* get_vector_store();
    // The store when it exists, null otherwise.
    const PRSEC_VECTOR_STORE* find_vector_store() const { return m_store.get(); }

private:
    friend class PRSEC_SECTORS;
    class ID;
    std::unique_ptr<ID> m_id;
    std::unique_ptr<PRSEC_VECTOR_STORE> m_store;
};

class HOST_API PRSEC_SECTORS {
public:
    PRSEC_SECTORS();
    ~PRSEC_SECTORS();
    PRSEC_SECTORS(const PRSEC_SECTORS&) = delete;
    PRSEC_SECTORS& operator=(const PRSEC_SECTORS&) = delete;

    // The sector of (kind, x0, x1), made on its first request; null for a
    // kind other than CORE and coordinates outside 0 .. 65535.
    PRSEC_SECTOR* get_sector(POF_SECTOR_TYPE kind, std::int32_t x0, std::int32_t x1);
    // The sectors held, in (x0, x1) order.
    int get_nsectors() const { return static_cast<int>(m_sectors.size()); }
    PRSEC_SECTOR* get_sector_at(int index) const;

    void set_prpof_hash(const std::string& hash) { m_prpof_hash = hash; }
    const std::string& get_prpof_hash() const { return m_prpof_hash; }

    // The set's bytes; false when they cannot be made.
    bool serialize(std::string& out) const;
    // Replaces the set's sectors and hash with those of `data`; false on
    // malformed data, leaving the set as it was.
    bool parse(const std::string& data);

private:
    std::vector<std::unique_ptr<PRSEC_SECTOR>> m_sectors;  // (x0, x1) order
    std::string m_prpof_hash;
};

HOST_API PRSEC_SECTORS* prsec_create_sectors();
HOST_API bool prsec_is_available();
// Test hook: makes the security data unavailable (false) or available.
HOST_API void prsec_set_available(bool available);
