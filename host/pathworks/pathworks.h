#pragma once
// File paths and the file system.
#include "hostsim_api.h"

#include <cstdio>
#include <string>

// A file path. Relative paths are taken against the working directory when
// made full; full paths are absolute and lexically normalised.
class HOST_API FIO_PATH {
public:
    FIO_PATH() = default;
    FIO_PATH(const std::string& path);  // NOLINT: implicit from text, as hosts pass texts
    FIO_PATH(const char* path);         // NOLINT
    FIO_PATH(const std::string& directory, const std::string& name);

    const std::string& text() const { return m_path; }
    bool empty() const { return m_path.empty(); }

    // The absolute, normalised path; for an empty path the working directory.
    std::string fullpath() const;
    // The absolute directory of the path, ending in '/'.
    std::string full_directory() const;
    // The last component ("c.txt" of "a/b/c.txt").
    std::string filename() const;
    // The extension of the last component without the dot, "" when none.
    std::string get_extension() const;
    // The path without the extension of its last component.
    FIO_PATH no_extension() const;
    // The path with the extension of its last component replaced by `ext`
    // (added when there is none).
    FIO_PATH extension(const std::string& ext) const;
    // The same with a two-word extension "first.second".
    FIO_PATH extension(const std::string& first, const std::string& second) const;

    // Paths are equal when their full paths are.
    bool operator==(const FIO_PATH& other) const;
    bool operator!=(const FIO_PATH& other) const { return !(*this == other); }

private:
    std::string m_path;
};

// The full (absolute, normalised) form of a path; stands for the
// universal-naming form that hosts on other systems use.
HOST_API std::string fio_get_unc_full_path(const std::string& path);

class HOST_API FIO_FILE_SYSTEM {
public:
    // True only for an existing regular file (a directory is not a file).
    static bool exists(const FIO_PATH& path);
    static bool is_directory(const FIO_PATH& path);
    // Creates the directory and its parents; true also when it exists.
    static bool mkdir(const FIO_PATH& path);
    static std::FILE* fopen(const FIO_PATH& path, const char* mode);
};
