/*
 * Keeps one process-wide list of module tags, which each MEM_INITIALIZER joins when made and
 * leaves when destroyed, and offers text formatting and ASCII case helpers. A single mutex guards
 * the list, and each change is also reported as a host event.
 */
#include "heapwatch/heapwatch.h"

#include "hostevents/hostevents.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {
std::mutex& tags_mutex()
{
    // Made on first use, so a static MEM_INITIALIZER in another source file can register before
    // this file's own statics would exist.
    static std::mutex m;
    return m;
}
std::vector<std::string>& tags()
{
    static std::vector<std::string> t;
    return t;
}
}  // namespace

MEM_INITIALIZER::MEM_INITIALIZER(const char* tag) : m_tag(tag ? tag : "")
{
    std::lock_guard<std::mutex> lock(tags_mutex());
    tags().push_back(m_tag);
    host_event_record("tag register " + m_tag);
}

MEM_INITIALIZER::~MEM_INITIALIZER()
{
    std::lock_guard<std::mutex> lock(tags_mutex());
    auto& t = tags();
    // Removes one equal entry, so a tag registered twice stays listed once.
    auto it = std::find(t.begin(), t.end(), m_tag);
    if (it != t.end()) t.erase(it);
    host_event_record("tag remove " + m_tag);
}

std::vector<std::string> mem_registered_tags()
{
    std::lock_guard<std::mutex> lock(tags_mutex());
    return tags();
}

void stl_vsprintf(std::string& out, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // Measures first, on a copy, because a va_list can be read just once.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        out.clear();
        return;
    }
    // One extra place for the terminating zero, cut off again below.
    out.assign(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
}

void MEM_DETAIL::stl_raw_sprintf(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    stl_vsprintf(out, format, args);
    va_end(args);
}

std::string stl_tolower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string stl_toupper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}
