#pragma once
// The command line and exit status shared by the host programs of tools/:
//   - "-h" or "--help" prints the usage on standard output: exit status 0;
//   - an unknown option or a malformed command line prints what is wrong
//     and the usage on standard error: exit status 2;
//   - input that cannot be read: a message, exit status 1;
//   - a run that posted an error message ends with exit status 1 even when
//     it reached its end, and its last line says so.
#include "noticeboard/noticeboard.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

struct TOOL_INFO {
    const char* name;   // "asm2_run"
    const char* usage;  // the text after "usage: "
};

inline bool tool_is_help(const std::string& arg) { return arg == "-h" || arg == "--help"; }

inline int tool_help(const TOOL_INFO& tool)
{
    std::printf("usage: %s\n", tool.usage);
    return 0;
}

inline int tool_usage_error(const TOOL_INFO& tool, const std::string& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\nusage: %s\n", tool.name, text.c_str(), tool.usage);
    return 2;
}

inline int tool_fail(const TOOL_INFO& tool, const std::string& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", tool.name, text.c_str());
    return 1;
}

// The exit status of a run that ended with `status`: a failure when the run
// posted error messages, with a last line that says how many.
inline int tool_finish(const TOOL_INFO& tool, int status)
{
    const int errors = msg_posted_error_count();
    if (errors == 0) return status;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: failed: the run posted %d error message%s\n", tool.name, errors,
                 errors == 1 ? "" : "s");
    return status != 0 ? status : 1;
}

// Ends a tool's process after a clean run (status 0) whose outputs are all
// written and closed: the standard streams are flushed and the process
// ends at once, without freeing what the libraries hold for the life of
// the process (the symbol pool, the loaded database, design and devices)
// piece by piece; the system takes it back whole. Any other status, and a
// build with sanitizers (whose leak check runs at the normal end), return
// the status for main to return.
inline int tool_exit(int status)
{
#ifndef FW_SANITIZED
    if (status == 0) {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        std::_Exit(0);
    }
#endif
    return status;
}
