#pragma once
// Memory accounting by module tag, and string formatting helpers.
#include "hostsim_api.h"

#include <cstdarg>
#include <string>
#include <vector>

// Registers a module tag with the memory accounting for the object's life.
class HOST_API MEM_INITIALIZER {
public:
    explicit MEM_INITIALIZER(const char* tag);
    ~MEM_INITIALIZER();
    MEM_INITIALIZER(const MEM_INITIALIZER&) = delete;
    MEM_INITIALIZER& operator=(const MEM_INITIALIZER&) = delete;
    const std::string& tag() const { return m_tag; }

private:
    std::string m_tag;
};

// The tags registered now, in registration order (a tag registered twice
// is listed twice).
HOST_API std::vector<std::string> mem_registered_tags();

namespace MEM_DETAIL {
// printf-style formatting into a text; the result replaces `out`.
HOST_API void stl_raw_sprintf(std::string& out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
}  // namespace MEM_DETAIL

HOST_API void stl_vsprintf(std::string& out, const char* format, va_list args);

// ASCII case conversion of a whole text.
HOST_API std::string stl_tolower(std::string text);
HOST_API std::string stl_toupper(std::string text);
