#pragma once
// Helpers shared by the register-configuration readers and step: the
// level-2 debug printer and the strict text-to-number conversion.
#include "bitforge/asm2_util.h"
#include "support/module_support.h"
#include "noticeboard/noticeboard.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

// Formats printf-style and prints the line on the debug channel at level 2.
template <typename... Args>
void asm2_acr_debug(const char* format, const Args&... args)
{
    asm2_print_formatted(format, args...);
}

// The text without leading and trailing white space (isspace).
std::string asm2_acr_trim(std::string_view text);

// Reads the whole text as a number in `base` (10 or 16; a base-16 text may
// start with "0x" or "0X"; a decimal text of a signed type may start with
// '-'). False for an empty text, any other character, or a value that does
// not fit T; `out` is then unchanged.
template <typename T>
bool asm2_acr_to_number(std::string_view text, int base, T& out)
{
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty()) return false;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    out = value;
    return true;
}
