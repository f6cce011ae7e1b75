/*
 * Checks the knob store through its free functions: a getter looks a knob up on the call and falls
 * back to the default given there, and an ini file is taken whole or not at all. The knobs belong
 * to the process, not to one test, so a value set here is seen by other code, even in another
 * shared library.
 */
#include "common/test_dir.h"
#include "knobfile/knobfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

// Declared by hand with C linkage, so the linker matches the bare name only and would not notice a
// changed parameter or return type.
extern "C" int host_probe_int_knob(const char* name);

TEST(Knobfile, DefaultsComeFromTheCallSite)
{
    EXPECT_FALSE(cfg_is_on("asm_unknown_knob"));
    EXPECT_TRUE(cfg_is_on("asm_unknown_knob", true));
    EXPECT_EQ(cfg_get_int_value("asm_unknown_knob", 17), 17);
    EXPECT_EQ(cfg_get_value("asm_unknown_knob", "dflt"), "dflt");
}

TEST(Knobfile, ValuesAreReadOnEveryCall)
{
    cfg_set_value("asm_max_threads", "4");
    EXPECT_EQ(cfg_get_int_value("asm_max_threads", 0), 4);
    // This write replaces the 4 set before, and the 0x prefix is read as hexadecimal, so 0x10
    // gives 16.
    cfg_set_value("ASM_MAX_THREADS", "0x10");  // names compare without case
    EXPECT_EQ(cfg_get_int_value("asm_max_threads", 0), 16);
    // Text that is no number yields the caller's 3, neither 0 nor the earlier 16.
    cfg_set_value("asm_max_threads", "four");
    EXPECT_EQ(cfg_get_int_value("asm_max_threads", 3), 3);
    cfg_clear_value("asm_max_threads");
    EXPECT_EQ(cfg_get_int_value("asm_max_threads", 0), 0);
}

TEST(Knobfile, BooleanSpellings)
{
    struct CASE {
        const char* text;
        bool def;
        bool expected;
    } cases[] = {{"on", false, true}, {"ON", false, true}, {"1", false, true}, {"yes", false, true},
                 {"off", true, false}, {"0", true, false}, {"false", true, false}, {"maybe", true, true},
                 {"", false, false}};
    // In the first seven rows the default is the opposite of the expected answer, so a spelling
    // that went unrecognised would fail. "maybe" is no known spelling and keeps its default.
    for (const auto& c : cases) {
        cfg_set_value("fbgen_flag", c.text);
        EXPECT_EQ(cfg_is_on("fbgen_flag", c.def), c.expected) << c.text;
    }
}

TEST(Knobfile, KnobSetHereIsSeenByAnotherSharedLibrary)
{
    cfg_set_value("asm2_probe_knob", "42");
    EXPECT_EQ(host_probe_int_knob("asm2_probe_knob"), 42);
    cfg_clear_all();
    EXPECT_EQ(host_probe_int_knob("asm2_probe_knob"), -1);
}

TEST(Knobfile, IniFileLoadsAndRejectsMalformedLinesWithFileAndLine)
{
    const std::string ok = test_dir::path("knobs_ok.ini");
    const std::string bad = test_dir::path("knobs_bad.ini");
    const std::string none = test_dir::path("no_such_file.ini");
    {
        std::ofstream f(ok);
        // Both comment signs and the section header are skipped, the section adds nothing to the
        // knob names, and the blanks around '=' are optional.
        f << "# comment\n[assembler]\nasm2_print_statistics = on\n; other\nasm_max_threads=2\n";
    }
    std::string error;
    ASSERT_TRUE(cfg_load_ini_file(ok, &error)) << error;
    EXPECT_TRUE(cfg_is_on("asm2_print_statistics"));
    EXPECT_EQ(cfg_get_int_value("asm_max_threads", 0), 2);

    {
        std::ofstream f(bad);
        f << "fbgen_a = 1\nthis line has no equals\n";
    }
    EXPECT_FALSE(cfg_load_ini_file(bad, &error));
    EXPECT_EQ(error, bad + ":2: expected 'name = value'");
    EXPECT_FALSE(cfg_has_value("fbgen_a"));  // nothing of a rejected file is set

    EXPECT_FALSE(cfg_load_ini_file(none, &error));
    EXPECT_EQ(error, none + ": cannot open knob file (No such file or directory)");
}

TEST(Knobfile, OnlyARegularFileOfBoundedSizeIsRead)
{
    // Each refused without reading it: an endless device, a link to one, a
    // pipe (reading it would wait for a writer) and a sparse file past the
    // bound; nothing of a refused file is set.
    namespace fs = std::filesystem;
    const std::string link = test_dir::path("zero.ini");
    fs::create_symlink("/dev/zero", link);
    const std::string pipe = test_dir::path("pipe.ini");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string large = test_dir::path("large.ini");
    {
        std::ofstream f(large);
        f << "asm2_large_knob = on\n";
    }
    // Growing the file keeps its first line, a valid knob, so a loader that read up to the bound
    // would set it and fail the last check on this file.
    fs::resize_file(large, kCfgIniMaxBytes + 1);
    const std::string not_regular = ": not a regular file; knobs are read from one";
    const std::string too_large = ": the knob file is larger than 1048576 bytes";
    const struct {
        std::string path;
        std::string error;
    } cases[] = {{"/dev/zero", "/dev/zero" + not_regular},
                 {link, link + not_regular},
                 {pipe, pipe + not_regular},
                 {large, large + too_large}};
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(cfg_load_ini_file(c.path, &error)) << c.path;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(cfg_has_value("asm2_large_knob"));

    // A file of exactly the bound is read whole.
    const std::string full = test_dir::path("full.ini");
    {
        std::ofstream f(full);
        const std::string line = "asm2_full_knob = 7\n";
        // The knob line takes 19 bytes and the last newline 1; with a bound of 1048576 that leaves
        // 1048556 '#' characters, one long comment line.
        f << line << std::string(kCfgIniMaxBytes - line.size() - 1, '#') << "\n";
    }
    ASSERT_EQ(fs::file_size(full), kCfgIniMaxBytes);
    std::string error;
    ASSERT_TRUE(cfg_load_ini_file(full, &error)) << error;
    EXPECT_EQ(cfg_get_int_value("asm2_full_knob", 0), 7);
    cfg_clear_value("asm2_full_knob");
}
