/*
 * Gives each process its own folder under the system's temporary directory and moves whole files
 * in and out as unchanged bytes, since the streams are opened in binary mode.
 */
#include "common/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fuzz {

const std::string& scratch_dir()
{
    // Never destroyed, so the removal at exit can still read it.
    static const std::string* dir = [] {
        // The process id keeps parallel runs apart: process 4242 gets fw-fuzz-4242.
        std::filesystem::path p =
            std::filesystem::temp_directory_path() / ("fw-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        auto* text = new std::string(p.string());
        // Removed again when the process ends normally.
        std::atexit([] {
            // With an error code the removal doesn't throw; an exception leaving an exit handler
            // would terminate the process.
            std::error_code ignored;
            std::filesystem::remove_all(scratch_dir(), ignored);
        });
        return text;
    }();
    return *dir;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of this statement, so the text is flushed before the
    // caller reopens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string write_input(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    std::string path = scratch_dir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace fuzz
