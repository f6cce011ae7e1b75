#pragma once
// The bounded byte writer of a decompressor thread's stream: every write is
// checked against the buffer's limit before anything lands.
#include "framewright/fbgen_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class FBGEN_STREAM_BUFFER {
public:
    // A zero-filled buffer of `limit` bytes.
    explicit FBGEN_STREAM_BUFFER(std::size_t limit) : m_data(limit, 0) {}

    // Copies `size` bytes (null: zero bytes). A write past the limit is the
    // internal error "Memory Corruption: data_to_compress_size (L) < offset
    // (end)" and writes nothing.
    void put(const void* bytes, std::size_t size);
    void put_word(DWORD value);  // 32-bit little endian
    void zeros(std::size_t size) { put(nullptr, size); }
    // Zero bytes up to the next multiple of 8 counted from `from`.
    void pad8(std::size_t from);
    // A room of `size` bytes for a writer that fills it in place.
    BYTE* reserve(std::size_t size);

    std::size_t used() const { return m_used; }
    std::size_t limit() const { return m_data.size(); }
    BYTE* data() { return m_data.data(); }
    const BYTE* data() const { return m_data.data(); }

private:
    void check(std::size_t size) const;

    std::vector<BYTE> m_data;
    std::size_t m_used = 0;
};
