/*
 * Keeps a sorted set of sectors, each with an optional store of bit vectors, and converts it to
 * and from a protobuf message. Callers obtain a list from prsec_create_sectors, find or add a
 * sector by its coordinates, and fill the store that the sector creates on demand. Ascending (x0,
 * x1) order is the shared rule: get_sector searches and inserts by it, serialize writes in it, and
 * parse refuses data that breaks it.
 */
#include "regionseal/regionseal.h"

#include "regionseal/regionseal.pb.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

std::atomic<bool> g_available{true};

constexpr std::int32_t kMaxCoordinate = 0xFFFF;

// Gives get_entries something to return by reference for a size out of range; being static, it
// outlives each caller.
const std::vector<std::uint64_t>& no_entries()
{
    static const std::vector<std::uint64_t> none;
    return none;
}

// Compares x0 first and x1 on a tie, so (1, 9) comes before (2, 0); parse checks the same order.
bool sector_less(const PRSEC_SECTOR& s, std::pair<std::int32_t, std::int32_t> key)
{
    return std::make_pair(s.get_id().get_x0(), s.get_id().get_x1()) < key;
}

}  // namespace

const std::vector<std::uint64_t>& PRSEC_VECTOR_STORE::get_entries(int size) const
{
    return size >= 1 && size < kNumSizes ? m_entries[static_cast<std::size_t>(size)] : no_entries();
}

bool PRSEC_VECTOR_STORE::add_vector(const std::uint32_t* bits, int count)
{
    if (!bits || count < 1 || count >= kNumSizes) return false;
    // Each word becomes an entry of its own, so two vectors of size 2 lie as four consecutive
    // entries. This is why parse demands an even two-bit count.
    for (int i = 0; i < count; ++i) m_entries[static_cast<std::size_t>(count)].push_back(bits[i]);
    return true;
}

class PRSEC_SECTOR::ID : public POF_ITYPE_SECTOR_ID {
public:
    ID(std::int32_t x0, std::int32_t x1) : m_x0(x0), m_x1(x1) {}
    SECTOR_TYPE get_sector_type() const override { return POF_SECTOR::CORE; }
    std::int32_t get_x0() const override { return m_x0; }
    std::int32_t get_x1() const override { return m_x1; }
    const std::string& get_druvel_type() const override
    {
        // Static because the function returns a reference, which must not point to a local that is
        // gone.
        static const std::string none = "N/A";
        return none;
    }

private:
    std::int32_t m_x0, m_x1;
};

PRSEC_SECTOR::PRSEC_SECTOR(std::int32_t x0, std::int32_t x1) : m_id(std::make_unique<ID>(x0, x1)) {}
PRSEC_SECTOR::~PRSEC_SECTOR() = default;

const POF_ITYPE_SECTOR_ID& PRSEC_SECTOR::get_id() const { return *m_id; }

PRSEC_VECTOR_STORE* PRSEC_SECTOR::get_vector_store()
{
    // Asking for the store creates it, and serialize then writes it even when empty; code that
    // only looks should use find_vector_store.
    if (!m_store) m_store = std::make_unique<PRSEC_VECTOR_STORE>();
    return m_store.get();
}

PRSEC_SECTORS::PRSEC_SECTORS() = default;
PRSEC_SECTORS::~PRSEC_SECTORS() = default;

PRSEC_SECTOR* PRSEC_SECTORS::get_sector(POF_SECTOR_TYPE kind, std::int32_t x0, std::int32_t x1)
{
    if (kind != POF_SECTOR::CORE || x0 < 0 || x1 < 0 || x0 > kMaxCoordinate || x1 > kMaxCoordinate) return nullptr;
    const auto key = std::make_pair(x0, x1);
    auto it = std::lower_bound(m_sectors.begin(), m_sectors.end(), key,
                               [](const std::unique_ptr<PRSEC_SECTOR>& s, const auto& k) { return sector_less(*s, k); });
    // The search yields the first sector not below the key, so equality still has to be tested. If
    // it fails, that same position is where the insertion below keeps the order. Existing sector
    // pointers survive the insertion, but indexes for get_sector_at may shift.
    if (it != m_sectors.end() && (*it)->get_id().get_x0() == x0 && (*it)->get_id().get_x1() == x1) return it->get();
    return m_sectors.insert(it, std::make_unique<PRSEC_SECTOR>(x0, x1))->get();
}

PRSEC_SECTOR* PRSEC_SECTORS::get_sector_at(int index) const
{
    return index >= 0 && index < get_nsectors() ? m_sectors[static_cast<std::size_t>(index)].get() : nullptr;
}

bool PRSEC_SECTORS::serialize(std::string& out) const
{
    regionseal_pb::SECURITY_DATA data;
    data.set_prpof_hash(m_prpof_hash);
    for (const auto& s : m_sectors) {
        regionseal_pb::SECTOR* sector = data.add_sector();
        // Coordinates were limited to 0 through 0xFFFF when the sector was added, so the cast to
        // unsigned loses nothing.
        sector->set_x0(static_cast<std::uint32_t>(s->get_id().get_x0()));
        sector->set_x1(static_cast<std::uint32_t>(s->get_id().get_x1()));
        if (const PRSEC_VECTOR_STORE* store = s->find_vector_store()) {
            regionseal_pb::VECTOR_STORE* st = sector->mutable_store();
            st->set_type(store->get_type());
            for (std::uint64_t e : store->get_entries(1)) st->add_one_bit(e);
            for (std::uint64_t e : store->get_entries(2)) st->add_two_bit(e);
        }
    }
    out.clear();
    return data.SerializeToString(&out);
}

// Works in two passes and replaces the members last, so a refused message leaves the present
// sectors and hash untouched.
bool PRSEC_SECTORS::parse(const std::string& data)
{
    regionseal_pb::SECURITY_DATA in;
    if (!in.ParseFromString(data)) return false;
    // Check everything first: sectors in strictly ascending (x0, x1) order
    // within the coordinate range, known store types, whole two-bit vectors.
    std::pair<std::int64_t, std::int64_t> previous{-1, -1};
    for (const regionseal_pb::SECTOR& s : in.sector()) {
        if (!s.has_x0() || !s.has_x1() || s.x0() > kMaxCoordinate || s.x1() > kMaxCoordinate) return false;
        std::pair<std::int64_t, std::int64_t> key{s.x0(), s.x1()};
        // Starting from (-1, -1) lets (0, 0) pass as the first sector, and testing with <= also
        // refuses duplicates.
        if (key <= previous) return false;
        previous = key;
        if (s.has_store()) {
            if (s.store().type() != PRSEC_VECTOR_STORE::CRAM_VECTORS) return false;
            if (s.store().two_bit_size() % 2 != 0) return false;
        }
    }
    std::vector<std::unique_ptr<PRSEC_SECTOR>> sectors;
    sectors.reserve(static_cast<std::size_t>(in.sector_size()));
    for (const regionseal_pb::SECTOR& s : in.sector()) {
        auto sector = std::make_unique<PRSEC_SECTOR>(static_cast<std::int32_t>(s.x0()), static_cast<std::int32_t>(s.x1()));
        if (s.has_store()) {
            PRSEC_VECTOR_STORE* store = sector->get_vector_store();
            store->m_entries[1].assign(s.store().one_bit().begin(), s.store().one_bit().end());
            store->m_entries[2].assign(s.store().two_bit().begin(), s.store().two_bit().end());
        }
        sectors.push_back(std::move(sector));
    }
    // The old sectors are destroyed here, so pointers obtained from get_sector before a successful
    // parse are no longer valid.
    m_sectors = std::move(sectors);
    m_prpof_hash = in.prpof_hash();
    return true;
}

// The caller owns the returned list. Availability is read at creation, so a list that already
// exists keeps working after the flag is turned off.
PRSEC_SECTORS* prsec_create_sectors() { return prsec_is_available() ? new PRSEC_SECTORS() : nullptr; }

bool prsec_is_available() { return g_available.load(); }

void prsec_set_available(bool available) { g_available.store(available); }
