#pragma once
// Shared helpers of the fuzz targets. Every target's entry point runs its
// reader through fuzz::run: the throwing internal-error stop is installed,
// the recorded messages of the previous input are dropped, and an internal
// error on bad input counts as an expected rejection. User messages are
// only recorded, so they need nothing here. Anything else that escapes (an
// exception of another kind, a sanitizer report, a hang) is a finding.
#include "common/internal_error_stop.h"
#include "noticeboard/noticeboard.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

// The input as text (bytes unchanged, NULs included).
inline std::string text(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Writes the input to the file `name` in this process's scratch directory
// and returns its path (readers that take a path read it from there).
std::string write_input(const std::string& name, const std::uint8_t* data, std::size_t size);

// The bytes of a file (empty when it cannot be read), and a file replaced
// by `text` (the fixture files that targets write beside their samples).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// This process's scratch directory (made on first use).
const std::string& scratch_dir();

template <typename WORK>
void run(WORK work)
{
    static const bool installed = (install_throwing_stop(), true);
    (void)installed;
    msg_clear_recorded();
    MSG_INTERNAL_ERROR::clear_reports();
    try {
        work();
    } catch (const INTERNAL_ERROR_STOP&) {
        // Rejected as the reader should: an internal error naming the fault.
    }
}

}  // namespace fuzz
