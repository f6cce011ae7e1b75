// The regions debug output: where the knobs send it, the dump file opened
// once per process, the failed open and the hint. The holder is process-
// wide, so every case relies on running in a process of its own.
#include "bitforge/asm2_debug_stream.h"
#include "bitforge/regions/asm2_regions_analyzer.h"
#include "common/scratch_files.h"
#include "knobfile/knobfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(RegionsDebug, KnobsChooseTheStream)
{
    struct CASE {
        const char* knobs;  // "name=1" pairs set on
        bool enabled;
        bool file;
    } cases[] = {
        {"", false, false},
        {"debug_msg", true, false},
        {"asm2_debug_msg", true, false},
        {"debug_msg asm_debug_regions", true, false},
        {"asm2_debug_msg asm_debug_regions", true, false},
    };
    const std::string out = scratch::scratch_dir() + "/top.sof";
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.knobs);
        cfg_clear_all();
        std::string knobs = c.knobs;
        for (std::size_t at = 0; at < knobs.size();) {
            std::size_t end = knobs.find(' ', at);
            if (end == std::string::npos) end = knobs.size();
            cfg_set_value(knobs.substr(at, end - at).c_str(), "on");
            at = end + 1;
        }
        asm2_regions_debug_setup(out);
        EXPECT_EQ(asm2_regions_debug_enabled(), c.enabled);
        EXPECT_EQ(&asm2_regions_debug_stream(), static_cast<std::ostream*>(&asm2_debug_stream_level0()));
        EXPECT_EQ(asm2_regions_debug_hint(), "");
        EXPECT_FALSE(std::filesystem::exists(scratch::scratch_dir() + "/top.asm_debug_regions.log"));
    }
    cfg_clear_all();
}

// The dump file is kept for the rest of the process once it is open, so a
// folder it cannot be opened in is tried first, in the same case.
TEST(RegionsDebug, DumpFileIsOpenedOnceAndKept)
{
    cfg_clear_all();
    cfg_set_value("asm_debug_regions", "on");
    const std::string dir = scratch::scratch_dir();

    // An unwritable folder leaves the line stream.
    asm2_regions_debug_setup(dir + "/no_such_folder/top.sof");
    const std::string missing = FIO_PATH(dir + "/no_such_folder/top.asm_debug_regions.log").fullpath();
    EXPECT_TRUE(scratch::has_debug_line("Unable to redirect regions assembler debug information to " + missing +
                                        ". Fail to open the file."));
    EXPECT_TRUE(asm2_regions_debug_enabled());
    EXPECT_EQ(&asm2_regions_debug_stream(), static_cast<std::ostream*>(&asm2_debug_stream_level0()));
    EXPECT_EQ(asm2_regions_debug_hint(), "");

    // A writable one opens the file.
    asm2_regions_debug_setup(dir + "/top.sof");
    const std::string log = dir + "/top.asm_debug_regions.log";
    EXPECT_TRUE(asm2_regions_debug_enabled());
    EXPECT_EQ(asm2_regions_debug_hint(), "Refer to \"top.asm_debug_regions.log\" file for more detailed information.");
    EXPECT_TRUE(scratch::has_debug_line("Dumping regions assembler debug information to " + log));
    asm2_regions_debug_stream() << "first\n";

    // Later set-ups keep the file, whatever the knobs say.
    cfg_clear_all();
    asm2_regions_debug_setup(dir + "/other.sof");
    EXPECT_TRUE(asm2_regions_debug_enabled());
    asm2_regions_debug_stream() << "second\n";
    asm2_regions_debug_stream().flush();
    EXPECT_FALSE(std::filesystem::exists(dir + "/other.asm_debug_regions.log"));
    EXPECT_EQ(read_text(log), "first\nsecond\n");
}
