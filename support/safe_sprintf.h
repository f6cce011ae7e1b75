#pragma once
// printf-style formatting that never fails: when the arguments do not fit
// the format, the result is a dump of the format and of every argument.
#include <fmt/format.h>
#include <fmt/printf.h>

#include <string>

template <typename... Args>
std::string safe_sprintf(const char* format, const Args&... args)
{
    try {
        return fmt::sprintf(format, args...);
    } catch (...) {
    }
    std::string out;
    try {
        out = fmt::format("ERROR: args not compatible with format string\nformat: {}\n", format);
    } catch (...) {
        out = "ERROR: args not compatible with format string\n";
    }
    constexpr int count = static_cast<int>(sizeof...(Args));
    for (int i = 0; i < count; ++i) {
        try {
            out += fmt::format("arg[{}]: ", i);
            // "{%d}\n" made printf-style gives the brace format of argument i.
            out += fmt::format(fmt::runtime(fmt::sprintf("{%d}\n", i)), args...);
        } catch (...) {
            out += "(unprintable)\n";
        }
    }
    return out;
}
