#pragma once
// General host helpers: the device-database location, the profiler, the
// front-end question and text-to-number conversions.
#include "hostsim_api.h"

#include <cstdint>
#include <string>
#include <vector>

// The device database's root directory (no trailing '/'). Set by the host
// program; empty until then.
HOST_API std::string gen_get_device_db_fullpath();
HOST_API void gen_set_device_db_fullpath(const std::string& path);

// Whether the host is the graphical front end (false unless set).
HOST_API bool gen_get_is_vt();
HOST_API void gen_set_is_vt(bool is_vt);

// Text to number in a base (as strtoul/strtol; 0 for no digits). The
// 32-bit forms keep the low 32 bits of the value read.
HOST_API std::uint32_t gen_local_strtouint(const char* text, char** end, int base);
HOST_API std::int32_t gen_local_strtoint(const char* text, char** end, int base);
HOST_API std::uint64_t gen_local_strtoQWORD(const char* text, char** end, int base);
HOST_API int gen_atoi(const char* text);
HOST_API int gen_strcmp(const char* a, const char* b);

// A profiler bin as recorded: bins nest per thread in the order they open.
struct GEN_PROFILE_RECORD {
    std::string tag;
    std::string name;
    std::string parent;  // the enclosing bin's name on that thread, "" at the top
    int depth = 0;
    std::uint32_t level_mask = 0;
    double seconds = 0.0;  // elapsed; 0 while open
    bool closed = false;
};

class HOST_API GEN_PROFILE_BINS {
public:
    // Opens a bin on the calling thread; `parent` names an explicit parent
    // (null: the innermost open bin of the thread).
    static void open_with_tag(const char* tag, const char* name, std::uint32_t level_mask, const char* parent);
    // Closes the innermost open bin of that name on the calling thread.
    static void close(const char* name);

    // Records a closed bin whose time was measured by the caller (work
    // timed piecewise, such as one step of every block of a parallel task):
    // one record however many pieces it sums.
    static void add_elapsed(const char* tag, const char* name, std::uint32_t level_mask, const char* parent,
                            double seconds);

    static std::vector<GEN_PROFILE_RECORD> records();
    // Total elapsed seconds of the closed bins with that name.
    static double elapsed_seconds(const char* name);
    static void clear();
};

// A bin open for the life of the object.
class HOST_API GEN_PROFILER {
public:
    GEN_PROFILER(const char* tag, const char* name, std::uint32_t level_mask, const char* text1,
                 const char* text2);
    ~GEN_PROFILER();
    GEN_PROFILER(const GEN_PROFILER&) = delete;
    GEN_PROFILER& operator=(const GEN_PROFILER&) = delete;

private:
    std::string m_name;
};
