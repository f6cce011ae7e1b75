#pragma once
// CRC-32 (the gzip polynomial, as zlib's crc32) by carry-less multiplication
// on processors that have it: the same value as zlib, several times faster
// on large buffers.
#include <cstddef>
#include <cstdint>

namespace deflatewrap_detail {

// Whether the processor can run crc32_fold.
bool crc32_fold_available();

// Continues the zlib CRC `crc` over `size` bytes, `size` a multiple of 16
// and at least 64. Only when crc32_fold_available().
std::uint32_t crc32_fold(const unsigned char* data, std::size_t size, std::uint32_t crc);

}  // namespace deflatewrap_detail
