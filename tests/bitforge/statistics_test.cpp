/*
 * Checks the statistics report of an assembly run: its text, when it is written, where it goes and
 * what happens when it cannot be written. A run calls begin() with its name, add() for each row of
 * counts and dump() at the end, which closes the collection whether or not a file is wanted. The
 * time in the report comes from the profiler bin of the same name, which must be closed before the
 * dump. Knobs, messages and profiler bins are shared by the process, so the fixture clears them
 * and moves into a fresh directory.
 */
#include "common/test_dir.h"
#include "bitforge/asm2_statistics.h"

#include "basekit/basekit.h"
#include "common/test_support.h"
#include "common/write_faults.h"
#include "knobfile/knobfile.h"
#include "outputset/outputset.h"
#include "pathworks/pathworks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The name column is 20 characters wide and each count column 15, right-aligned, as in the rows
// the cases append.
const char* const kHeader = "                NAME         BLOCKS     ATTRIBUTES           BITS\n";

// Runs each case in a fresh working directory of its own.
class Asm2Statistics : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The working directory belongs to the whole process, so it is kept here and restored in
        // TearDown for the tests that follow.
        m_previous = fs::current_path();
        m_dir = test_dir::here();
        fs::current_path(m_dir);
        // Read back after the change, so that it is the absolute path as the process sees it; the
        // report's path in messages is compared with it as text.
        m_dir = fs::current_path();
        cfg_clear_all();
        msg_clear_recorded();
        GEN_PROFILE_BINS::clear();
    }
    void TearDown() override
    {
        fs::current_path(m_previous);
    }
    static std::string read(const fs::path& path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path log_path() const { return m_dir / "asm2_statistics.log"; }

    fs::path m_previous;
    fs::path m_dir;
};

// Formats rows straight into a string, with no collection object, knob or file involved, so the
// time can be chosen freely.
std::string report(const std::vector<ASM2_ISTATISTICS::COUNTS>& rows, double seconds)
{
    std::ostringstream os;
    asm2_write_statistics_report(os, rows, seconds);
    return os.str();
}

}  // namespace

TEST_F(Asm2Statistics, ReportMatchesTheGoldenText)
{
    // The unit lines divide the time by the TOTAL row: 0.5 s is 5e8 ns, over 120 blocks
    // 4.16667e+06 ns, and divided by 28 that is 148810 cycles. For bits, 5e8 / 30500 gives 16393.4
    // ns and 585.48 cycles. Values show six significant digits, the stream's default.
    const std::string golden = std::string(kHeader) +
                               "                 bcm            100           2000          30000\n"
                               "                 crf             20              0            500\n"
                               "               TOTAL            120           2000          30500\n"
                               "\n"
                               "TIME (sec)     = 0.5\n"
                               "Assuming 28ns/cycle (3.47Ghz)\n"
                               "        ns/BLOCK = 4.16667e+06\n"
                               "    cycles/BLOCK = 148810\n"
                               "    ns/ATTRIBUTE = 250000\n"
                               "cycles/ATTRIBUTE = 8928.57\n"
                               "          ns/BIT = 16393.4\n"
                               "      cycles/BIT = 585.48\n";
    EXPECT_EQ(report({{"bcm", 100, 2000, 30000}, {"crf", 20, 0, 500}}, 0.5), golden);
}

TEST_F(Asm2Statistics, TimeSectionAndPerUnitLinesOnlyWhereTheyApply)
{
    // No time: no empty line, no time section.
    EXPECT_EQ(report({{"bcm", 3, 0, 0}}, 0.0),
              std::string(kHeader) + "                 bcm              3              0              0\n"
                                     "               TOTAL              3              0              0\n");
    // Zero attribute and bit totals: only the block lines.
    EXPECT_EQ(report({{"bcm", 3, 0, 0}}, 1.5),
              std::string(kHeader) + "                 bcm              3              0              0\n"
                                     "               TOTAL              3              0              0\n"
                                     "\n"
                                     "TIME (sec)     = 1.5\n"
                                     "Assuming 28ns/cycle (3.47Ghz)\n"
                                     "        ns/BLOCK = 5e+08\n"
                                     "    cycles/BLOCK = 1.78571e+07\n");
}

TEST_F(Asm2Statistics, KnobOffWritesNothingYetEndsTheCollection)
{
    // The fixture has cleared the knobs, so asm2_print_statistics has its default here, which is
    // off.
    ASM2_ISTATISTICS* statistics = asm2_get_istatistics();
    statistics->begin("assemble_to_bits");
    statistics->add({"bcm", 1, 2, 3});
    statistics->dump();
    EXPECT_FALSE(fs::exists(log_path()));
    for (const auto& r : msg_recorded_debug()) EXPECT_NE(r.tag, "ASM2") << r.text;

    // The interface has no access to the rows or the done state, so the case goes to the concrete
    // class behind it.
    auto* object = static_cast<ASM2_STATISTICS*>(statistics);
    EXPECT_TRUE(object->is_done());
    statistics->add({"crf", 4, 5, 6});  // ignored after the dump
    ASSERT_EQ(object->get_rows().size(), 1u);
    EXPECT_EQ(object->get_rows()[0].name, "bcm");

    // A new begin drops the rows and collects again.
    statistics->begin("assemble_to_bits");
    EXPECT_TRUE(object->get_rows().empty());
    statistics->add({"rpi", 1, 1, 1});
    EXPECT_EQ(object->get_rows().size(), 1u);
}

TEST_F(Asm2Statistics, KnobOnWritesTheFileAndTellsTheLevel4Stream)
{
    cfg_set_value("asm2_print_statistics", "on");
    ASM2_ISTATISTICS* statistics = asm2_get_istatistics();
    statistics->begin("assemble_to_bits");
    statistics->dump();  // no rows, no profiler time
    // With no bin of that name the elapsed time is zero, so the report ends after the TOTAL row.
    EXPECT_EQ(read(log_path()), std::string(kHeader) +
                                    "               TOTAL              0              0              0\n");
    bool told = false;
    for (const auto& r : msg_recorded_debug())
        if (r.tag == "ASM2" && r.level == 4 && r.text == "Dumping statistics to " + log_path().string()) told = true;
    EXPECT_TRUE(told);

    // A second run replaces the file, with the time of its profiler bin.
    statistics->begin("assemble_to_bits");
    // The bin carries the tag and run name that the report looks for. It stays open for at least 2
    // ms, so the time is above zero and the time section appears.
    GEN_PROFILE_BINS::open_with_tag("ASM2", "assemble_to_bits", 2147483391u, nullptr);
    ::usleep(2000);
    GEN_PROFILE_BINS::close("assemble_to_bits");
    statistics->add({"bcm", 10, 20, 30});
    statistics->dump();
    const std::string text = read(log_path());
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with these lines. The measured time differs from run to run, so only the labels after them
    // are checked.
    EXPECT_EQ(text.rfind(std::string(kHeader) + "                 bcm             10             20             30\n", 0),
              0u);
    EXPECT_NE(text.find("\nTIME (sec)     = "), std::string::npos);
    EXPECT_NE(text.find("      cycles/BIT = "), std::string::npos);
}

TEST_F(Asm2Statistics, OnlyTheRunsBinUnderTheModuleTagCounts)
{
    ASM2_STATISTICS statistics;
    EXPECT_EQ(statistics.get_elapsed_seconds(), 0.0);  // no run name yet
    statistics.begin("assemble_to_bits");
    // One bin has the right name under another tag, the next the right tag under another name.
    // Neither may count, so the time stays zero.
    GEN_PROFILE_BINS::open_with_tag("FBGEN", "assemble_to_bits", 1u, nullptr);
    GEN_PROFILE_BINS::close("assemble_to_bits");
    GEN_PROFILE_BINS::open_with_tag("ASM2", "assemble_bcm_bits", 1u, nullptr);
    GEN_PROFILE_BINS::close("assemble_bcm_bits");
    EXPECT_EQ(statistics.get_elapsed_seconds(), 0.0);
}

TEST_F(Asm2Statistics, ErrorsOfTheReport)
{
    ASM2_STATISTICS statistics;
    statistics.begin("assemble_to_bits");
    std::ostringstream os;
    // Only begin() has been called. Printing is allowed once dump() has closed the collection, and
    // the error text names that condition.
    EXPECT_INTERNAL_ERROR(os << statistics, "statistics.m_done");

}

// What lies at the report's path when it is written (put there after the
// run checked its outputs) is named in a failed write: the run fails, it
// does not stop on an internal error, and is told what was found and to
// move it away; never to write where a link another user made leads.
TEST_F(Asm2Statistics, AFolderOrLinkAtTheReportsPathIsAFailedWriteNamingIt)
{
    cfg_set_value("asm2_print_statistics", "on");
    const std::string log = log_path().string();
    const struct {
        const char* what;
        void (*make)(const fs::path&);
        const char* found;
    } cases[] = {
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }, "a folder"},
        {"a link into no folder", [](const fs::path& at) { fs::create_symlink("gone/report.log", at); },
         "a symbolic link"},
        // (In a folder anyone may write into: a link the run does not follow.)
        {"another user's link",
         [](const fs::path& at) {
             // Giving the link to another user needs privileges. Where lchown fails the link is
             // removed again, and the loop below skips the case.
             fs::permissions(at.parent_path(), fs::perms::all);
             fs::create_symlink("elsewhere.log", at);
             if (::lchown(at.c_str(), 65534, 65534) != 0) fs::remove(at);
         },
         "a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, folder or link; remove_all deletes a link itself and
        // does not follow it.
        fs::remove_all(log_path());
        c.make(log_path());
        // fs::exists follows links and reports a dangling one as absent, so is_symlink is asked as
        // well; without it the link cases would be skipped.
        if (!fs::is_symlink(log_path()) && !fs::exists(log_path())) continue;  // (not root: no other user's link)
        msg_clear_recorded();
        ASM2_STATISTICS statistics;
        statistics.begin("assemble_to_bits");
        statistics.dump();  // returns: no internal error
        EXPECT_TRUE(MSG_INTERNAL_ERROR::reports().empty());
        std::vector<std::string> posted;
        for (const MSG_RECORD& m : msg_recorded_messages())
            if (m.id == 23734) posted.push_back(m.text);
        EXPECT_EQ(posted, std::vector<std::string>{"Failed to write in file \"" + log +
                                                    "\" check for required permissions and enough working space. (" +
                                                    c.found + " is at " + log +
                                                    ", put there after the run began. Move it away, then run again.)"});
        // The count starts again with each msg_clear_recorded(), so every case must post exactly
        // one error.
        EXPECT_EQ(msg_posted_error_count(), 1);
        // Nothing else was made beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
    }
    // Takes back the open permissions that the last case gave the directory.
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

TEST_F(Asm2Statistics, InAnOutputSetTheReportGoesBesideTheMainOutputAndWaitsForIt)
{
    cfg_set_value("asm2_print_statistics", "on");
    const fs::path out = m_dir / "out";
    fs::create_directory(out);
    ASM2_STATISTICS statistics;
    {
        // While this set exists the report belongs to it: the path follows the folder of top.sof,
        // and the dump writes to a pending file that only commit() puts in place. The block ends
        // the set before the last check, where the path falls back to the working directory.
        FIO_OUTPUT_SET outputs{FIO_PATH((out / "top.sof").string())};
        EXPECT_EQ(asm2_statistics_path(), (out / "asm2_statistics.log").string());
        statistics.begin("assemble_to_bits");
        statistics.dump();
        // Neither in the working directory nor yet beside the output.
        EXPECT_FALSE(fs::exists(log_path()));
        EXPECT_FALSE(fs::exists(out / "asm2_statistics.log"));
        const std::string pending = outputs.pending_path(FIO_PATH((out / "asm2_statistics.log").string()));
        EXPECT_EQ(read(pending), std::string(kHeader) + "               TOTAL              0              0              0\n");
        std::string error;
        ASSERT_TRUE(outputs.commit(&error)) << error;
    }
    EXPECT_EQ(read(out / "asm2_statistics.log"),
              std::string(kHeader) + "               TOTAL              0              0              0\n");
    // Without a set: the working directory.
    EXPECT_EQ(asm2_statistics_path(), log_path().string());
}

TEST_F(Asm2Statistics, AReportThatFailsWhileItIsWrittenIsLeftOutAndTheRunGoesOn)
{
    cfg_set_value("asm2_print_statistics", "on");
    // An older report has to survive the failure. The header line alone is 66 bytes, so the limit
    // of 40 below is hit before the first row.
    std::ofstream(log_path()) << "previous report\n";
    ASM2_STATISTICS statistics;
    statistics.begin("assemble_to_bits");
    statistics.add({"bcm", 1, 2, 3});
    {
        // The disk fills up after 40 bytes of the report.
        write_faults::FILE_SIZE_LIMIT limit(40);
        statistics.dump();  // returns: no internal error
    }
    EXPECT_TRUE(MSG_INTERNAL_ERROR::reports().empty());
    EXPECT_EQ(read(log_path()), "previous report\n");
    // The old report is the only entry, so no partly written file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
    bool told = false;
    // This failure is told on the debug channel at level 0.
    for (const auto& r : msg_recorded_debug())
        if (r.tag == "ASM2" && r.level == 0 && r.text == "Unable to write statistics file: " + log_path().string())
            told = true;
    EXPECT_TRUE(told);
}
