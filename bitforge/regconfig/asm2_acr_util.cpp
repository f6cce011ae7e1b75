/*
 * Trims by narrowing a view from both ends, copying just what remains; all-blank text becomes
 * empty.
 */
#include "bitforge/regconfig/asm2_acr_util.h"

#include <cctype>

std::string asm2_acr_trim(std::string_view text)
{
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}
