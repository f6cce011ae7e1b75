#pragma once
// The host's bit-vector value type: bits packed in 32-bit words, bit i is
// bit (i mod 32) of word i / 32. Copies are deep.
//
// Sixteen bytes (the words' pointer, the size in bits and the capacity in
// words): a design holds two of these per attribute value, most of them
// empty, so the type is kept as small as the words' own pointer allows; an
// empty vector allocates nothing.
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>

class VTL_BOOL_VECTOR {
public:
    VTL_BOOL_VECTOR() = default;
    explicit VTL_BOOL_VECTOR(std::uint32_t size, bool fill = false) { resize(size, fill); }
    VTL_BOOL_VECTOR(const VTL_BOOL_VECTOR& o) { copy_from(o); }
    VTL_BOOL_VECTOR(VTL_BOOL_VECTOR&& o) noexcept : m_words(o.m_words), m_size(o.m_size), m_capacity(o.m_capacity)
    {
        o.m_words = nullptr;
        o.m_size = 0;
        o.m_capacity = 0;
    }
    VTL_BOOL_VECTOR& operator=(const VTL_BOOL_VECTOR& o)
    {
        if (this != &o) copy_from(o);
        return *this;
    }
    VTL_BOOL_VECTOR& operator=(VTL_BOOL_VECTOR&& o) noexcept
    {
        if (this != &o) {
            delete[] m_words;
            m_words = o.m_words;
            m_size = o.m_size;
            m_capacity = o.m_capacity;
            o.m_words = nullptr;
            o.m_size = 0;
            o.m_capacity = 0;
        }
        return *this;
    }
    ~VTL_BOOL_VECTOR() { delete[] m_words; }

    std::uint32_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Capacity in words.
    std::uint32_t capacity() const { return m_capacity; }
    // The words that hold the bits: (size + 31) / 32 of them.
    std::span<const std::uint32_t> words() const { return {m_words, word_count(m_size)}; }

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
        const std::uint32_t old = m_size;
        const std::uint32_t old_words = word_count(old);
        const std::uint32_t words = word_count(size);
        if (words > m_capacity) {
            // Grows at least twofold, so a vector resized bit by bit costs
            // linear time.
            std::uint32_t capacity = m_capacity * 2 > words ? m_capacity * 2 : words;
            std::uint32_t* grown = new std::uint32_t[capacity]();
            if (old_words != 0) std::memcpy(grown, m_words, old_words * sizeof(std::uint32_t));
            delete[] m_words;
            m_words = grown;
            m_capacity = capacity;
        } else if (words < old_words) {
            // Words past the size stay 0, so growing again finds them clear.
            std::memset(m_words + words, 0, (old_words - words) * sizeof(std::uint32_t));
        }
        m_size = size;
        // Bits past the size are kept 0 so that equal vectors have equal words.
        if (size % 32 != 0) m_words[words - 1] &= (1u << (size % 32)) - 1u;
        if (fill)
            for (std::uint32_t i = old; i < size; ++i) set(i, true);
    }
    void clear()
    {
        if (m_size != 0) std::memset(m_words, 0, word_count(m_size) * sizeof(std::uint32_t));
        m_size = 0;
    }

    bool operator==(const VTL_BOOL_VECTOR& o) const
    {
        return m_size == o.m_size &&
               (m_size == 0 || std::memcmp(m_words, o.m_words, word_count(m_size) * sizeof(std::uint32_t)) == 0);
    }
    bool operator!=(const VTL_BOOL_VECTOR& o) const { return !(*this == o); }

private:
    static std::uint32_t word_count(std::uint32_t bits) { return static_cast<std::uint32_t>((std::uint64_t(bits) + 31) / 32); }
    void check(std::uint32_t i) const
    {
        if (i >= m_size) throw std::out_of_range("Out-of-range in VTL_BOOL_VECTOR");
    }
    void copy_from(const VTL_BOOL_VECTOR& o)
    {
        const std::uint32_t words = word_count(o.m_size);
        if (words > m_capacity) {
            std::uint32_t* fresh = new std::uint32_t[words];
            delete[] m_words;
            m_words = fresh;
            m_capacity = words;
        }
        if (words != 0) std::memcpy(m_words, o.m_words, words * sizeof(std::uint32_t));
        // Words of this vector past the copied size are kept 0.
        if (m_capacity > words) std::memset(m_words + words, 0, (m_capacity - words) * sizeof(std::uint32_t));
        m_size = o.m_size;
    }

    std::uint32_t* m_words = nullptr;
    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = 0;  // in words
};
