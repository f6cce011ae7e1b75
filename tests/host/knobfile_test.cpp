#include "common/test_dir.h"
#include "knobfile/knobfile.h"

#include <gtest/gtest.h>

#include <fstream>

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
    cfg_set_value("ASM_MAX_THREADS", "0x10");  // names compare without case
    EXPECT_EQ(cfg_get_int_value("asm_max_threads", 0), 16);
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
    EXPECT_EQ(error, none + ": cannot open knob file");
}
