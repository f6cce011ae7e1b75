/*
 * Rounds 1.5 n up, then tries each following number by trial division until one is prime.
 */
#include "streamkit/vtl_hash.h"

namespace {
bool is_prime(std::uint64_t v)
{
    if (v < 2) return false;
    for (std::uint64_t d = 2; d * d <= v; ++d)
        if (v % d == 0) return false;
    return true;
}
}  // namespace

std::uint32_t vtl_hash_50_percent_increase_size(std::uint32_t n)
{
    // n = 5 starts at 8 and ends at 11.
    std::uint64_t v = (static_cast<std::uint64_t>(n) * 3 + 1) / 2;  // ceil(1.5 n)
    while (!is_prime(v)) ++v;
    return static_cast<std::uint32_t>(v > 0xFFFFFFFBu ? 0xFFFFFFFBu : v);
}
