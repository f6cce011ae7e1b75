// CRC-32 by folding 64-byte blocks with carry-less multiplication (256-byte
// blocks in 512-bit registers where the processor has them), then a
// Barrett reduction to 32 bits ("Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction", Gopal et al., with the
// bit-reflected constants of the gzip polynomial).
#include "deflatewrap/crc32_fold.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace deflatewrap_detail {

bool crc32_fold_available()
{
    static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return available;
}

namespace {

#define FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

FOLD_TARGET inline __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// x times the constants of k (low and high halves), plus the next block.
FOLD_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

}  // namespace

namespace {

// Folds the 16-byte blocks left into x (k: the constants of a 128-bit
// fold), then reduces x to the 32-bit CRC.
FOLD_TARGET std::uint32_t finish(__m128i x1, __m128i k, const unsigned char* buf, std::size_t len)
{
    alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
    for (; len >= 16; buf += 16, len -= 16) x1 = fold(x1, k, load(buf));

    // 128 bits to 64.
    __m128i x2r = _mm_clmulepi64_si128(x1, k, 0x10);
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2r = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x00), x2r);

    // Barrett reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2r = _mm_and_si128(x1, mask);
    x2r = _mm_clmulepi64_si128(x2r, k, 0x10);
    x2r = _mm_and_si128(x2r, mask);
    x2r = _mm_clmulepi64_si128(x2r, k, 0x00);
    x1 = _mm_xor_si128(x1, x2r);
    return ~static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

alignas(16) const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};  // a 512-bit fold
alignas(16) const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};  // a 128-bit fold

// With 512-bit registers: four of them folded 256 bytes at a time
// (constants of a 2048-bit fold), then into one, then its four 128-bit
// lanes into one.
#define WIDE_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

WIDE_TARGET inline __m512i fold512(__m512i x, __m512i k, __m512i next)
{
    const __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
    const __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);
}

WIDE_TARGET std::uint32_t crc32_fold_wide(const unsigned char* buf, std::size_t len, std::uint32_t crc)
{
    const __m512i k2048 = _mm512_set_epi64(0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a, 0x01322d1430,
                                           0x011542778a, 0x01322d1430, 0x011542778a);
    const auto a = static_cast<long long>(k1k2[0]);
    const auto b = static_cast<long long>(k1k2[1]);
    const __m512i k512 = _mm512_set_epi64(b, a, b, a, b, a, b, a);
    __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(buf), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(~crc))));
    __m512i x1 = _mm512_loadu_si512(buf + 64);
    __m512i x2 = _mm512_loadu_si512(buf + 128);
    __m512i x3 = _mm512_loadu_si512(buf + 192);
    buf += 256;
    len -= 256;
    for (; len >= 256; buf += 256, len -= 256) {
        x0 = fold512(x0, k2048, _mm512_loadu_si512(buf));
        x1 = fold512(x1, k2048, _mm512_loadu_si512(buf + 64));
        x2 = fold512(x2, k2048, _mm512_loadu_si512(buf + 128));
        x3 = fold512(x3, k2048, _mm512_loadu_si512(buf + 192));
    }
    x1 = fold512(x0, k512, x1);
    x2 = fold512(x1, k512, x2);
    x3 = fold512(x2, k512, x3);
    for (; len >= 64; buf += 64, len -= 64) x3 = fold512(x3, k512, _mm512_loadu_si512(buf));
    alignas(64) unsigned char lanes[64];
    _mm512_store_si512(lanes, x3);
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    __m128i x = load(lanes);
    x = fold(x, k, load(lanes + 16));
    x = fold(x, k, load(lanes + 32));
    x = fold(x, k, load(lanes + 48));
    return finish(x, k, buf, len);
}

bool wide_available()
{
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
    return available;
}

// Below this many bytes the 128-bit folding serves (and so is used, and
// tested, on every processor that has it).
constexpr std::size_t kWideBytes = 1024;

}  // namespace

FOLD_TARGET std::uint32_t crc32_fold(const unsigned char* buf, std::size_t len, std::uint32_t crc)
{
    if (len >= kWideBytes && wide_available()) return crc32_fold_wide(buf, len, crc);
    // The internal form of the CRC (zlib's value inverted).
    __m128i x1 = _mm_xor_si128(load(buf), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i x2 = load(buf + 16);
    __m128i x3 = load(buf + 32);
    __m128i x4 = load(buf + 48);
    buf += 64;
    len -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    for (; len >= 64; buf += 64, len -= 64) {
        x1 = fold(x1, k, load(buf));
        x2 = fold(x2, k, load(buf + 16));
        x3 = fold(x3, k, load(buf + 32));
        x4 = fold(x4, k, load(buf + 48));
    }
    // Four lanes into one, then the 16-byte blocks left.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    return finish(x1, k, buf, len);
}

}  // namespace deflatewrap_detail

#else

namespace deflatewrap_detail {

bool crc32_fold_available() { return false; }

std::uint32_t crc32_fold(const unsigned char*, std::size_t, std::uint32_t crc) { return crc; }

}  // namespace deflatewrap_detail

#endif
