#pragma once
// Scratch files of tests, plain or gzip-compressed, in the test case's own
// temporary directory (common/test_dir.h).
#include "common/test_dir.h"
#include "noticeboard/noticeboard.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace scratch {

inline std::string scratch_dir() { return test_dir::here().string(); }

inline std::string write_file(const std::string& name, const std::string& text)
{
    std::string path = scratch_dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

inline std::string write_gzip(const std::string& name, const std::string& text)
{
    std::string path = scratch_dir() + "/" + name;
    gzFile f = gzopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    gzclose(f);
    return path;
}

// The texts of the recorded debug lines of a module.
inline std::vector<std::string> debug_lines(const std::string& tag = "ASM2")
{
    std::vector<std::string> lines;
    for (const MSG_DEBUG_RECORD& r : msg_recorded_debug())
        if (r.tag == tag) lines.push_back(r.text);
    return lines;
}

inline bool has_debug_line(const std::string& text, const std::string& tag = "ASM2")
{
    auto lines = debug_lines(tag);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

}  // namespace scratch
