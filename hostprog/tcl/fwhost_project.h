#pragma once
// The stand-in host's project files (fwhost_project.proto): the reader and
// the project it gives. A malformed file is refused as "<file>:<line>:
// <text>" and gives no project.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

struct FWHOST_PROJECT {
    std::string file;  // the project file as given
    std::string name;
    std::optional<std::string> active_revision;
    std::string part;
    int part_line = 1;        // where the file gives the part
    std::string design;       // the design file's path, resolved
    std::string assignments;  // the assignments file's path, resolved; empty for none
    std::string sof;          // the SOF's plain file name
    // Where the SOF goes: "out/<sof>".
    std::string sof_path() const { return "out/" + sof; }
};

// Project files are small; a larger file is refused unread.
inline constexpr std::size_t kFwhostProjectMaxBytes = 64 * 1024;

// Parses the text of the project file `file` (its folder places the
// design and the assignments). Null with `error` on a malformed project.
std::unique_ptr<FWHOST_PROJECT> fwhost_parse_project(const std::string& text, const std::string& file,
                                                     std::string& error);
// Reads and parses the project file at `path`.
std::unique_ptr<FWHOST_PROJECT> fwhost_load_project(const std::string& path, std::string& error);
