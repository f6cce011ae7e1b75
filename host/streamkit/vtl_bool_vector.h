#pragma once
// The host's bit-vector value type: bits packed in 32-bit words, bit i is
// bit (i mod 32) of word i / 32. Copies are deep.
#include <cstdint>
#include <stdexcept>
#include <vector>

class VTL_BOOL_VECTOR {
public:
    VTL_BOOL_VECTOR() = default;
    explicit VTL_BOOL_VECTOR(std::uint32_t size, bool fill = false) { resize(size, fill); }

    std::uint32_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Capacity in words.
    std::uint32_t capacity() const { return static_cast<std::uint32_t>(m_words.capacity()); }
    const std::vector<std::uint32_t>& words() const { return m_words; }

    bool get(std::uint32_t i) const
    {
        check(i);
        return (m_words[i >> 5] >> (i & 31)) & 1u;
    }
    bool operator[](std::uint32_t i) const { return get(i); }
    void set(std::uint32_t i, bool value)
    {
        check(i);
        std::uint32_t mask = 1u << (i & 31);
        if (value)
            m_words[i >> 5] |= mask;
        else
            m_words[i >> 5] &= ~mask;
    }

    // Keeps the bits below the old size; new bits take `fill`.
    void resize(std::uint32_t size, bool fill = false)
    {
        std::uint32_t old = m_size;
        m_words.resize((static_cast<std::size_t>(size) + 31) / 32, 0u);
        m_size = size;
        // Bits past the size are kept 0 so that equal vectors have equal words.
        if (size % 32 != 0) m_words.back() &= (1u << (size % 32)) - 1u;
        if (fill)
            for (std::uint32_t i = old; i < size; ++i) set(i, true);
    }
    void clear()
    {
        m_words.clear();
        m_size = 0;
    }

    bool operator==(const VTL_BOOL_VECTOR& o) const { return m_size == o.m_size && m_words == o.m_words; }
    bool operator!=(const VTL_BOOL_VECTOR& o) const { return !(*this == o); }

private:
    void check(std::uint32_t i) const
    {
        if (i >= m_size) throw std::out_of_range("Out-of-range in VTL_BOOL_VECTOR");
    }

    std::vector<std::uint32_t> m_words;
    std::uint32_t m_size = 0;
};
