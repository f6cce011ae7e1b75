#include "noticeboard/noticeboard.h"

#include "knobfile/knobfile.h"
#include "common/test_support.h"

#include "common/test_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

extern "C" bool host_probe_suppressed(int id);
extern "C" void host_probe_report(const char* text);

namespace {
std::string filled(const char* literal, ...)
{
    MSG_I m(nullptr);
    va_list args;
    va_start(args, literal);
    m.vfill_args(literal, args);
    va_end(args);
    return m.get_text();
}
// Whether the thread `tid` of this process stands still in pause(), as a
// thread that waits for the end of the process does.
bool waits_for_the_end(long tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    in >> number;
#ifdef SYS_pause
    return number == SYS_pause;
#else
    return number == SYS_rt_sigsuspend;
#endif
}

// In a child process whose standard output and error go to `out`: another
// thread begins a stop of the process, as a signal's stop does, and posts
// a line of its own; then the run's thread does `work`. The stopping
// thread ends the process once the run's thread stands still (status 0,
// after the line "stopped"); a run's thread that goes on ends it with 1.
int stop_while(const std::function<void()>& work, const std::string& out)
{
    // Nothing of this process's buffers goes to the child's output.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        const long run = ::syscall(SYS_gettid);
        std::atomic<bool> begun{false};
        std::thread([&] {
            MSG_INTERNAL_ERROR::begin_process_stop();
            MSG_I own(nullptr);
            own.fill_args("the stop's own line/ESTOP");
            own.set_id(7);
            own.post();
            begun = true;
            while (!waits_for_the_end(run)) std::this_thread::yield();
            std::fflush(stdout);
            (void)!::write(STDOUT_FILENO, "stopped\n", 8);
            ::_exit(0);
        }).detach();
        while (!begun) std::this_thread::yield();
        work();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Noticeboard, PlaceholdersFillInAnyOrder)
{
    EXPECT_EQ(filled("%2!s! then %1!d!/IASM2_X", 7, "two"), "two then 7");
    EXPECT_EQ(filled("%1!s! and %1!s!/IASM2_X", "same"), "same and same");
    EXPECT_EQ(filled("hex %1!x!, long %2!ld!/IASM2_X", 255, 1LL << 40), "hex ff, long 1099511627776");
}

TEST(Noticeboard, LiteralPercentAfterAPlaceholderStaysLiteral)
{
    EXPECT_EQ(filled("%1!d!% device bits are critical for ASD region %2!d!/IASM2_ASM2_ASD_REGION_SENSITIVITY_PERCENT",
                     12, 3),
              "12% device bits are critical for ASD region 3");
    EXPECT_EQ(filled("100%% sure, 50% maybe/IASM2_X"), "100% sure, 50% maybe");
}

TEST(Noticeboard, LiteralSplitsAtTheLastSlash)
{
    MSG_I m(nullptr);
    m.fill_args("Advanced SEU Detection data size is %1!d! bytes/IASM2_ASM2_ASD_DATA_SIZE", 64);
    EXPECT_EQ(m.get_text(), "Advanced SEU Detection data size is 64 bytes");
    EXPECT_EQ(m.get_id_name(), "IASM2_ASM2_ASD_DATA_SIZE");
}

TEST(Noticeboard, PostRecordsMessagesWithSubMessagesAndReport)
{
    msg_clear_recorded();
    MSG_REPORT report("assembler");
    auto* m = new MSG_E(&report);
    m->fill_args("Base and current differ/EASM2_X");
    m->set_id(18940);
    auto* sub = new MSG_E(nullptr);
    sub->fill_args("The bit at %1!s!, original value: %2!d!, current value: %3!d!/EASM2_Y", "CRAM(1,2)", 0, 1);
    m->add_msg(sub);
    EXPECT_TRUE(m->post());
    delete m;  // deletes the sub-message too

    auto recorded = msg_recorded_messages();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].type, MSG_POST_ERROR);
    EXPECT_EQ(recorded[0].id, 18940);
    EXPECT_EQ(recorded[0].report, "assembler");
    ASSERT_EQ(recorded[0].subs.size(), 1u);
    EXPECT_EQ(recorded[0].subs[0].text, "The bit at CRAM(1,2), original value: 0, current value: 1");
}

TEST(Noticeboard, SuppressionIsProcessWideAndNullMessagesPostNothing)
{
    msg_clear_recorded();
    MSG_INDEX* index = MSG_INDEX::get_default_index();
    index->suppress(19766);
    EXPECT_TRUE(host_probe_suppressed(19766));
    EXPECT_FALSE(host_probe_suppressed(19767));

    std::unique_ptr<MSG_POST> null_msg(new MSG_I_NULL);
    EXPECT_TRUE(null_msg->post());
    EXPECT_TRUE(msg_recorded_messages().empty());
    index->unsuppress(19766);
    EXPECT_FALSE(host_probe_suppressed(19766));
}

TEST(Noticeboard, RegistrarRegistersForItsLife)
{
    const int ids[] = {18936, 18938};
    const MSG_POST_TYPE types[] = {MSG_POST_INFO, MSG_POST_WARNING};
    {
        MSG_ID_REGISTRAR registrar(ids, types, 2);
        MSG_POST_TYPE type;
        ASSERT_TRUE(msg_is_registered(18938, &type));
        EXPECT_EQ(type, MSG_POST_WARNING);
    }
    EXPECT_FALSE(msg_is_registered(18938));
}

TEST(Noticeboard, DebugChannelRecordsTagAndLevelAndPrintsUpToTheKnobLevel)
{
    msg_clear_recorded();
    cfg_set_value("host_debug_print_level", "0");
    EXPECT_TRUE(msg_local_vdebug("ASM2", 0, "warning %d", 1));
    EXPECT_FALSE(msg_local_vdebug("FBGEN", 2, "detail %s", "x"));
    auto lines = msg_recorded_debug();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].tag, "FBGEN");
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_EQ(lines[1].text, "detail x");
}

TEST(Noticeboard, InternalErrorReportRecordsTextModuleFileLineAndReturns)
{
    msg_clear_recorded();
    // A text is data, never a format.
    MSG_INTERNAL_ERROR::report("width %d < %s", "BITMODEL", "asmm_factory.cpp", 123);
    host_probe_report("from another library");
    auto reports = MSG_INTERNAL_ERROR::reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].text, "width %d < %s");
    EXPECT_EQ(reports[0].module, "BITMODEL");
    EXPECT_EQ(reports[0].file, "asmm_factory.cpp");
    EXPECT_EQ(reports[0].line, 123);
    EXPECT_EQ(reports[1].module, "PROBE");
}

TEST(Noticeboard, StopRunsTheInstalledHandlerWithTheLastReport)
{
    MSG_INTERNAL_ERROR::report("m_symbols != NULL", "ASM2", "f.cpp", 9);
    try {
        MSG_INTERNAL_ERROR::stop();
        FAIL() << "stop returned";
    } catch (const INTERNAL_ERROR_STOP& e) {
        EXPECT_EQ(e.record.text, "m_symbols != NULL");
        EXPECT_EQ(e.record.line, 9);
    }
}

TEST(NoticeboardDeathTest, DefaultStopEndsTheProcessWithCode2)
{
    EXPECT_EXIT(
        {
            MSG_INTERNAL_ERROR::set_stop_handler(nullptr);
            MSG_INTERNAL_ERROR::report("Invalid family wyvor", "ASM2", "asm2_device2.cpp", 40);
            MSG_INTERNAL_ERROR::stop();
        },
        ::testing::ExitedWithCode(2), "Internal Error: Sub-system: ASM2, File: asm2_device2.cpp, Line: 40\nInvalid family wyvor");
}

// Once a stop has begun, whatever a run's thread would print through the
// noticeboard waits for the end of the process, so the stop's line is the
// last: a message (one a stop causes, such as a temporary file it removed
// and the run fails to read back), a debug line, an internal error's
// report. The stopping thread itself prints as usual.
TEST(Noticeboard, AfterAStopHasBegunARunsThreadPrintsNothing)
{
    const struct {
        const char* what;
        std::function<void()> work;
    } cases[] = {
        {"a posted error",
         [] {
             MSG_E m(nullptr);
             m.fill_args("Failed to open input file %1!s!/EASM2_X", "\".pr.sof.~1-10.tmp\"");
             m.set_id(23732);
             m.post();
         }},
        {"a debug line",
         [] {
             cfg_set_value("host_debug_print_level", "0");
             msg_local_vdebug("ASM2", 0, "read back");
         }},
        {"an internal error's report", [] { MSG_INTERNAL_ERROR::report("m_sof != NULL", "ASM2", "f.cpp", 9); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = test_dir::path("out.txt");
        EXPECT_EQ(stop_while(c.work, out), 0);
        std::ifstream in(out, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                  "Info (7): the stop's own line\nstopped\n");
    }
}
