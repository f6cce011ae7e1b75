#pragma once
// Small helpers of the bit model: bounds-checked container access with the
// standard out-of-range exception, and the cold reports of the bit arrays'
// bound failures (kept out of line so the hot paths stay small).
#include "support/module_support.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

// Throws std::out_of_range with the container text ("invalid vector
// subscript", ...).
[[noreturn, gnu::cold]] void asmm_throw_out_of_range(const char* text);

// Index i of a container with size() and operator[], bounds-checked.
template <class C>
inline auto& asmm_at(C& container, std::size_t i, const char* text = "invalid vector subscript")
{
    if (i >= container.size()) asmm_throw_out_of_range(text);
    return container[i];
}

// The internal error of a failed bound test: the printf-style format with
// the index and the bound, reported at the caller's file and line.
[[noreturn, gnu::cold]] void asmm_bound_error(const char* format, std::uint32_t x, std::uint32_t width, const char* file,
                                   int line);

#define ASMM_CHECK_BOUND(format, x, width)                                            \
    do {                                                                              \
        if (__builtin_expect(!((x) < (width)), 0))                                     \
            ::asmm_bound_error((format), (x), (width), __FILE__, __LINE__);           \
    } while (0)

// Bytes needed for a number of bits.
constexpr std::size_t asmm_bytes_for_bits(std::uint64_t bits) { return static_cast<std::size_t>((bits + 7) / 8); }
