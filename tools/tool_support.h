#pragma once
// The command line and exit status shared by the host programs of tools/:
//   - "-h" or "--help" prints the usage on standard output: exit status 0;
//   - an unknown option or a malformed command line prints what is wrong
//     and the usage on standard error: exit status 2;
//   - input that cannot be read: a message, exit status 1;
//   - a run that posted an error message ends with exit status 1 even when
//     it reached its end, and its last line says so;
//   - a report (or usage) that cannot be written to standard output (a
//     full disk, /dev/full, a reader that has gone) is a failed write:
//     exit status 1, and a line on standard error says so with the
//     system's reason ("<program>: the report could not be written to
//     standard output (No space left on device)"). A program whose
//     outputs are put in place only when its run succeeded checks its
//     report before that (tool_report_written), so a report that failed
//     puts nothing in place.
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

struct TOOL_INFO {
    const char* name;   // "asm2_run"
    const char* usage;  // the text after "usage: "
};

// Where a run's outputs stand when its report fails, for the line that
// says so: a program without such outputs, a run that put nothing in
// place, a run whose outputs are in place.
enum TOOL_OUTPUTS { TOOL_NO_OUTPUTS, TOOL_NOTHING_PLACED, TOOL_OUTPUTS_PLACED };

namespace tool_detail {

struct REPORT_STATE {
    bool failed = false;  // a write to standard output failed
    int error = 0;        // its system error, 0 when it is not known
    int first_error = 0;  // the error of the first write of std::cout that failed
    bool named = false;   // the line on standard error is out
};

inline REPORT_STATE& report_state()
{
    static REPORT_STATE state;
    return state;
}

// std::cout's buffer in the tools: what std::cout is given goes to stdio's
// stdout at once, as with std::cout synced with stdio (the default), and
// the system's error of the first write that fails is kept. After a failed
// write std::cout writes nothing more, so a later flush could not tell why.
class STDOUT_BUFFER : public std::streambuf {
public:
    STDOUT_BUFFER() : m_previous(std::cout.rdbuf(this)) {}
    ~STDOUT_BUFFER() override { std::cout.rdbuf(m_previous); }
    STDOUT_BUFFER(const STDOUT_BUFFER&) = delete;
    STDOUT_BUFFER& operator=(const STDOUT_BUFFER&) = delete;

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        const int saved = errno;
        errno = 0;
        const std::size_t put = std::fwrite(text, 1, static_cast<std::size_t>(count), stdout);
        if (put < static_cast<std::size_t>(count)) return failed(static_cast<std::streamsize>(put));
        errno = saved;
        return count;
    }
    int sync() override
    {
        const int saved = errno;
        errno = 0;
        if (std::fflush(stdout) != 0) return static_cast<int>(failed(-1));
        errno = saved;
        return 0;
    }

private:
    std::streamsize failed(std::streamsize result)
    {
        if (report_state().first_error == 0) report_state().first_error = errno;
        return result;
    }
    std::streambuf* m_previous;
};

// Made before main (after the standard streams), undone after it.
inline STDOUT_BUFFER stdout_buffer;

}  // namespace tool_detail

// Flushes the report to standard output: std::cout (which writes through
// stdio) and stdio's stdout. True when everything printed so far reached
// it; false once a write to it failed (now or before), with the system's
// error in `error` (0 when it cannot be told).
inline bool tool_flush_report(int* error = nullptr)
{
    tool_detail::REPORT_STATE& state = tool_detail::report_state();
    if (!state.failed) {
        // errno is read only right after a call that failed.
        int failure = 0;
        errno = 0;
        std::cout.flush();
        if (!std::cout) failure = errno;
        errno = 0;
        if (std::fflush(stdout) != 0 && failure == 0) failure = errno;
        if (!std::cout || std::ferror(stdout)) {
            state.failed = true;
            state.error = failure != 0 ? failure : state.first_error;
        }
        if (state.failed && state.error == 0) {
            // A write of stdio that failed part way left nothing to flush,
            // and stdio keeps no error: one more character after the cut
            // report tells why (a full disk fails it again).
            errno = 0;
            if (std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) state.error = errno;
        }
    }
    if (error != nullptr) *error = state.error;
    return !state.failed;
}

// Names a report that could not be written on standard error, once:
// "<program>: the report could not be written to standard output
// (<reason>)", with "; nothing was put in place" or "; the outputs are in
// place" after it as `outputs` says. Nothing when the report was written.
inline void tool_name_report_failure(const TOOL_INFO& tool, TOOL_OUTPUTS outputs = TOOL_NO_OUTPUTS)
{
    int error = 0;
    tool_detail::REPORT_STATE& state = tool_detail::report_state();
    if (tool_flush_report(&error) || state.named) return;
    state.named = true;
    const std::string reason = error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string();
    const char* tail = outputs == TOOL_NOTHING_PLACED   ? "; nothing was put in place"
                       : outputs == TOOL_OUTPUTS_PLACED ? "; the outputs are in place"
                                                        : "";
    std::fprintf(stderr, "%s: the report could not be written to standard output%s%s\n", tool.name, reason.c_str(),
                 tail);
    std::fflush(stderr);
}

// Whether the report reached standard output whole: checked before a run
// puts its outputs in place. When it did not, the line above is out
// (with "; nothing was put in place") and the run must end with exit
// status 1, its outputs left where they wait.
inline bool tool_report_written(const TOOL_INFO& tool)
{
    if (tool_flush_report()) return true;
    tool_name_report_failure(tool, TOOL_NOTHING_PLACED);
    return false;
}

inline bool tool_is_help(const std::string& arg) { return arg == "-h" || arg == "--help"; }

inline int tool_help(const TOOL_INFO& tool)
{
    std::printf("usage: %s\n", tool.usage);
    if (tool_flush_report()) return 0;
    tool_name_report_failure(tool);
    return 1;
}

// The usage error of an empty path given as `what` ("option --ini", "the
// output directory"): it names no file (`kind`, or no folder), and taken
// as one it would lead to the working folder or the file system's root,
// where the user did not say.
inline std::string tool_empty_path(const std::string& what, const char* kind = "file")
{
    return what + " is given an empty path, which names no " + kind;
}

// The usage error of an option given last, without its value.
inline std::string tool_missing_value(const std::string& option) { return "option " + option + " needs a value"; }

inline int tool_usage_error(const TOOL_INFO& tool, const std::string& text)
{
    MSG_INTERNAL_ERROR::wait_if_stopping();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\nusage: %s\n", tool.name, text.c_str(), tool.usage);
    return 2;
}

// A failed run: the text on standard error (after the line of a report
// that could not be written), exit status 1.
inline int tool_fail(const TOOL_INFO& tool, const std::string& text)
{
    // A run being stopped ends with the stop's line alone.
    MSG_INTERNAL_ERROR::wait_if_stopping();
    tool_name_report_failure(tool);
    std::fprintf(stderr, "%s: %s\n", tool.name, text.c_str());
    return 1;
}

// The exit status of a run that ended with `status`: a failure when its
// report could not be written to standard output (a line says so, with
// where the outputs stand) or when the run posted error messages, with a
// last line that says how many.
inline int tool_finish(const TOOL_INFO& tool, int status, TOOL_OUTPUTS outputs = TOOL_NO_OUTPUTS)
{
    MSG_INTERNAL_ERROR::wait_if_stopping();
    const int errors = msg_posted_error_count();
    const bool reported = tool_flush_report();
    if (!reported) tool_name_report_failure(tool, outputs);
    if (errors != 0)
        std::fprintf(stderr, "%s: failed: the run posted %d error message%s\n", tool.name, errors,
                     errors == 1 ? "" : "s");
    if (errors == 0 && reported) return status;
    return status != 0 ? status : 1;
}

// Ends a tool's process after a clean run (status 0) whose outputs are all
// written and closed: the standard streams are flushed and the process
// ends at once, without freeing what the libraries hold for the life of
// the process (the symbol pool, the loaded database, design and devices)
// piece by piece; the system takes it back whole. A report that cannot be
// flushed to standard output then is a failure (the line says so, with
// where the outputs stand as `outputs` says): status 1, for main to
// return. Any other status, and a build with sanitizers (whose leak check
// runs at the normal end), return the status for main to return.
inline int tool_exit(const TOOL_INFO& tool, int status, TOOL_OUTPUTS outputs = TOOL_NO_OUTPUTS)
{
    if (status == 0 && !tool_flush_report()) {
        tool_name_report_failure(tool, outputs);
        return 1;
    }
#ifndef FW_SANITIZED
    if (status == 0) {
        std::cerr.flush();
        std::fflush(nullptr);
        // The folders it holds keep no lock file of the process behind.
        fio_end_holds();
        std::_Exit(0);
    }
#endif
    return status;
}

// Why `root` is no device database a program can read, said with what is
// missing: "no device database at <root> (no such folder)" (or "(not a
// folder)", or the system's reason it cannot be looked at), or the
// refusal of its part catalogue ("<root>/partcatalog.txtpb: no such file",
// fio_unreadable_input) and that a device database holds it there; "" for
// a folder holding a readable catalogue.
inline std::string tool_database_refusal(const std::string& root)
{
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0)
        return "no device database at " + root + " (" +
               (errno == ENOENT ? std::string("no such folder") : std::string(std::strerror(errno))) + ")";
    if (!S_ISDIR(st.st_mode)) return "no device database at " + root + " (not a folder)";
    const std::string catalogue = root + "/partcatalog.txtpb";
    if (const std::string why = fio_unreadable_input(catalogue); !why.empty())
        return why + ": a device database folder holds its part catalogue there";
    return "";
}
