#pragma once
// User data of dynamic blocks as run files and tests write it: hex bytes
// and seeded patterns, as bytes holding bit n in bit n % 8 of byte n / 8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Clears the bits of the last byte past a length of `bits` (which must not
// exceed the bytes' bits).
inline void fw_clear_tail_bits(std::vector<std::uint8_t>& bytes, std::uint32_t bits)
{
    if (bits % 8 != 0 && bits / 8 < bytes.size()) bytes[bits / 8] &= static_cast<std::uint8_t>((1u << (bits % 8)) - 1);
}

// A seeded pattern of `bits` bits from a 32-bit xorshift generator started
// at `seed`; bits past the length in the last byte are 0. The same seed and
// length give the same bytes everywhere.
inline std::vector<std::uint8_t> fw_pattern_bits(std::uint32_t seed, std::uint32_t bits)
{
    std::vector<std::uint8_t> bytes((static_cast<std::uint64_t>(bits) + 7) / 8);
    std::uint32_t state = seed != 0 ? seed : 0x9E3779B9u;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        for (std::size_t k = 0; k < 4 && i + k < bytes.size(); ++k)
            bytes[i + k] = static_cast<std::uint8_t>(state >> (8 * k));
    }
    fw_clear_tail_bits(bytes, bits);
    return bytes;
}

// The seeded pattern's first `period` bits repeated over `bits` bits: bit n
// is bit n % period of the pattern (the whole pattern when `period` is 0 or
// not below `bits`).
inline std::vector<std::uint8_t> fw_periodic_pattern_bits(std::uint32_t seed, std::uint32_t bits,
                                                          std::uint32_t period)
{
    if (period == 0 || period >= bits) return fw_pattern_bits(seed, bits);
    const std::vector<std::uint8_t> first = fw_pattern_bits(seed, period);
    std::vector<std::uint8_t> bytes((static_cast<std::uint64_t>(bits) + 7) / 8);
    for (std::uint32_t n = 0; n < bits; ++n) {
        const std::uint32_t m = n % period;
        if ((first[m / 8] >> (m % 8) & 1) != 0) bytes[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
    }
    return bytes;
}

// Hex bytes in the order written ("a5 0f" or "A50F"; blanks and ':' between
// bytes are skipped); nothing for an odd digit count or another character.
inline std::optional<std::vector<std::uint8_t>> fw_hex_bytes(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if ((c == ' ' || c == ':' || c == '\n' || c == '\t') && high < 0) continue;
        else return std::nullopt;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    return bytes;
}

