#pragma once
// A map from symbol ids (VSYM::id, or any nonzero 32-bit id) to small
// values: one array of slots with open addressing, so filling it allocates
// a few times and freeing it once, where a node-based map allocates per
// entry. Ids are spread by groups of 16 consecutive ids, which stay side by
// side: names interned one after another (a sector's instances) are then
// read in order rather than a cache line each.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <class V>
class VSYM_ID_MAP {
public:
    // Room for `count` entries without growing.
    void reserve(std::size_t count)
    {
        std::size_t slots = kMinSlots;
        while (slots < 2 * count) slots <<= 1;
        if (slots > m_slots.size()) rehash(slots);
    }

    // Adds (id, value) unless `id` is there already (its value stays);
    // false then. Id 0 is never held.
    bool emplace(std::uint32_t id, const V& value)
    {
        if (id == 0) return false;
        if (2 * (m_size + 1) > m_slots.size()) rehash(m_slots.empty() ? kMinSlots : 2 * m_slots.size());
        for (std::size_t i = index(id);; i = (i + 1) & m_mask) {
            SLOT& s = m_slots[i];
            if (s.id == id) return false;
            if (s.id == 0) {
                s.id = id;
                s.value = value;
                ++m_size;
                return true;
            }
        }
    }

    // The value of `id`; null when it has none.
    const V* find(std::uint32_t id) const
    {
        if (id == 0 || m_slots.empty()) return nullptr;
        for (std::size_t i = index(id);; i = (i + 1) & m_mask) {
            const SLOT& s = m_slots[i];
            if (s.id == id) return &s.value;
            if (s.id == 0) return nullptr;
        }
    }
    bool contains(std::uint32_t id) const { return find(id) != nullptr; }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // Calls f(id, value) for every entry, in no particular order.
    template <class F>
    void for_each(F&& f) const
    {
        for (const SLOT& s : m_slots)
            if (s.id != 0) f(s.id, s.value);
    }

private:
    static constexpr std::size_t kMinSlots = 32;

    struct SLOT {
        std::uint32_t id = 0;
        V value{};
    };

    // Fibonacci hashing of the id's group of 16, the id's place in the
    // group kept.
    std::size_t index(std::uint32_t id) const
    {
        return static_cast<std::size_t>(((std::uint64_t{id} >> 4) * 0x9E3779B97F4A7C15ull) >> m_shift << 4 |
                                        (id & 15u)) &
               m_mask;
    }

    void rehash(std::size_t slots)
    {
        std::vector<SLOT> old(slots);
        old.swap(m_slots);
        m_mask = slots - 1;
        int bits = 0;
        while ((std::size_t{1} << bits) < slots) ++bits;
        m_shift = 64 - (bits - 4);
        m_size = 0;
        for (const SLOT& s : old)
            if (s.id != 0) emplace(s.id, s.value);
    }

    std::vector<SLOT> m_slots;
    std::size_t m_mask = 0;
    int m_shift = 64;
    std::size_t m_size = 0;
};
