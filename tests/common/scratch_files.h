#pragma once
// Scratch files of tests: one directory per
// test case (cases run in parallel processes), plain or gzip-compressed.
#include "noticeboard/noticeboard.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace scratch {

inline std::string scratch_dir()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    std::filesystem::path dir = std::filesystem::current_path() / "scratch" / name;
    std::filesystem::create_directories(dir);
    return dir.string();
}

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
