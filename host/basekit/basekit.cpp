/*
 * Keeps the host's settings and profiler records in one mutex-guarded STATE, and wraps the C
 * number and string functions so that null reads as an empty text. Opening a bin appends a record
 * and pushes its index on a list of the calling thread; closing finds it there by name and fills
 * in the time. A bin must thus be closed on the thread that opened it.
 */
#include "basekit/basekit.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
struct STATE {
    std::mutex mutex;
    std::string db_root;
    bool is_vt = false;
    std::vector<GEN_PROFILE_RECORD> records;
    // Parallel to records: each record has its start time at the same index, so the two grow and
    // are cleared together.
    std::vector<std::chrono::steady_clock::time_point> starts;
};
STATE& state()
{
    static STATE s;
    return s;
}
// Indices into the records of the bins open on this thread, innermost last.
thread_local std::vector<std::size_t> t_open;
}  // namespace

std::string gen_get_device_db_fullpath()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().db_root;
}

void gen_set_device_db_fullpath(const std::string& path)
{
    // "/db//" becomes "/db", while a lone "/" stays.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::lock_guard<std::mutex> lock(state().mutex);
    state().db_root = p;
}

bool gen_get_is_vt()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().is_vt;
}

void gen_set_is_vt(bool is_vt)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().is_vt = is_vt;
}

std::uint32_t gen_local_strtouint(const char* text, char** end, int base)
{
    // Read as 64 bits and then cut: "4294967297" gives 1. For null text, end points into the empty
    // literal.
    return static_cast<std::uint32_t>(std::strtoull(text ? text : "", end, base));
}

std::int32_t gen_local_strtoint(const char* text, char** end, int base)
{
    // Cutting to 32 bits may change the sign: "4294967295" gives -1.
    return static_cast<std::int32_t>(std::strtoll(text ? text : "", end, base));
}

std::uint64_t gen_local_strtoQWORD(const char* text, char** end, int base)
{
    return std::strtoull(text ? text : "", end, base);
}

int gen_atoi(const char* text) { return std::atoi(text ? text : ""); }

int gen_strcmp(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : ""); }

void GEN_PROFILE_BINS::open_with_tag(const char* tag, const char* name, std::uint32_t level_mask,
                                     const char* parent)
{
    GEN_PROFILE_RECORD r;
    r.tag = tag ? tag : "";
    r.name = name ? name : "";
    r.level_mask = level_mask;
    // Taken before the push, so an outermost bin has depth 0. An explicit parent changes the name
    // alone, not the depth.
    r.depth = static_cast<int>(t_open.size());
    std::lock_guard<std::mutex> lock(state().mutex);
    if (parent)
        r.parent = parent;
    else if (!t_open.empty())
        r.parent = state().records[t_open.back()].name;
    state().records.push_back(r);
    state().starts.push_back(std::chrono::steady_clock::now());
    t_open.push_back(state().records.size() - 1);
}

void GEN_PROFILE_BINS::add_elapsed(const char* tag, const char* name, std::uint32_t level_mask, const char* parent,
                                   double seconds)
{
    GEN_PROFILE_RECORD r;
    r.tag = tag ? tag : "";
    r.name = name ? name : "";
    r.level_mask = level_mask;
    r.parent = parent ? parent : "";
    r.depth = static_cast<int>(t_open.size());
    r.seconds = seconds;
    r.closed = true;
    std::lock_guard<std::mutex> lock(state().mutex);
    state().records.push_back(r);
    // Not used for timing; it keeps starts in step with records.
    state().starts.push_back(std::chrono::steady_clock::now());
}

void GEN_PROFILE_BINS::close(const char* name)
{
    std::string n = name ? name : "";
    // Read before the lock, so that waiting for the mutex is not counted in the bin's time.
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(state().mutex);
    // Searches from the innermost bin outwards: with A, B, A open, closing A ends the second A.
    // Bins opened inside the closed one stay open, and an unknown name does nothing.
    for (auto it = t_open.rbegin(); it != t_open.rend(); ++it) {
        if (*it >= state().records.size()) continue;  // records were cleared meanwhile
        GEN_PROFILE_RECORD& r = state().records[*it];
        if (r.name != n) continue;
        r.seconds = std::chrono::duration<double>(now - state().starts[*it]).count();
        r.closed = true;
        // A reverse iterator's base is one element further on, so it is advanced first to erase
        // the matched entry itself.
        t_open.erase(std::next(it).base());
        return;
    }
}

std::vector<GEN_PROFILE_RECORD> GEN_PROFILE_BINS::records()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().records;
}

double GEN_PROFILE_BINS::elapsed_seconds(const char* name)
{
    std::string n = name ? name : "";
    double total = 0.0;
    std::lock_guard<std::mutex> lock(state().mutex);
    // Nested bins of one name both count: 2 s around an inner 1 s gives 3 s.
    for (const auto& r : state().records)
        if (r.closed && r.name == n) total += r.seconds;
    return total;
}

void GEN_PROFILE_BINS::clear()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().records.clear();
    state().starts.clear();
    // Empties the calling thread's list only; the lists of other threads keep their indices.
    t_open.clear();
}

GEN_PROFILER::GEN_PROFILER(const char* tag, const char* name, std::uint32_t level_mask, const char*,
                           const char*)
    : m_name(name ? name : "")
{
    // The two text arguments are not used. The name is kept as a copy because the destructor
    // closes the bin by it, and must run on this same thread.
    GEN_PROFILE_BINS::open_with_tag(tag, name, level_mask, nullptr);
}

GEN_PROFILER::~GEN_PROFILER() { GEN_PROFILE_BINS::close(m_name.c_str()); }
