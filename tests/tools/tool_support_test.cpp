// The host programs' exit helpers (tools/tool_support.h) with a report that
// cannot be written to standard output: each case runs in a child process
// whose standard output is /dev/full (or /dev/null) and whose standard
// error is kept, as a program's would be.
#include "common/test_dir.h"
#include "tools/tool_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

const TOOL_INFO k_tool = {"demo", "demo [--help]"};
const std::string k_full = "demo: the report could not be written to standard output (No space left on device)";

struct ENDED {
    int status = -1;  // the exit status, -1 when the child did not exit
    std::string err;  // what it wrote to standard error
};

// Runs `body` in a child process with standard output on `out`; the child
// exits with what `body` answers.
ENDED run_child(const char* out, const std::function<int()>& body)
{
    const std::string err_path = test_dir::path("err.txt");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out_fd = ::open(out, O_WRONLY);
        const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(99);
        const int status = body();
        std::fflush(nullptr);
        ::_exit(status);
    }
    ENDED ended;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ended.status = WEXITSTATUS(status);
    std::ifstream in(err_path);
    ended.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return ended;
}

// More than stdio's buffer holds, so a write fails while it is printed.
const std::string k_long(3 * BUFSIZ, 'x');

}  // namespace

TEST(ToolReport, WrittenReportEndsAsTheRunSays)
{
    const ENDED ended = run_child("/dev/null", [] {
        std::cout << "a line\n" << k_long << "\n";
        std::printf("another\n");
        return tool_finish(k_tool, 0, TOOL_OUTPUTS_PLACED);
    });
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.err, "");
}

TEST(ToolReport, FailedBeforeTheCommitPutsNothingInPlace)
{
    const ENDED ended = run_child("/dev/full", [] {
        std::printf("a line\n");
        std::cout << "another\n";
        if (tool_report_written(k_tool)) return 0;
        return tool_finish(k_tool, 1, TOOL_NOTHING_PLACED);
    });
    EXPECT_EQ(ended.status, 1);
    // Named once.
    EXPECT_EQ(ended.err, k_full + "; nothing was put in place\n");
}

TEST(ToolReport, FailedAfterTheCommitSaysTheOutputsAreInPlace)
{
    const ENDED ended = run_child("/dev/full", [] {
        std::cout << "Kept a file\n";
        return tool_finish(k_tool, 0, TOOL_OUTPUTS_PLACED);
    });
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, k_full + "; the outputs are in place\n");
}

TEST(ToolReport, ReasonOfAWriteOfStdCoutLongBeforeTheCheck)
{
    // std::cout fails part way through the long line and writes nothing
    // after it: the check finds nothing left to flush, yet knows why.
    const ENDED ended = run_child("/dev/full", [] {
        std::cout << k_long << "\n";
        std::cout << "more\n";
        return tool_finish(k_tool, 0);
    });
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, k_full + "\n");
}

TEST(ToolReport, ReasonOfAStdioWriteLongBeforeTheCheck)
{
    const ENDED ended = run_child("/dev/full", [] {
        std::printf("%s\n", k_long.c_str());
        return tool_finish(k_tool, 0);
    });
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, k_full + "\n");
}

TEST(ToolReport, ExitAfterAFailedReportIsNoCleanEnd)
{
    // tool_exit would end a clean run at once with status 0.
    const ENDED ended = run_child("/dev/full", [] {
        std::cout << "a line\n";
        return tool_exit(k_tool, 0, TOOL_OUTPUTS_PLACED);
    });
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, k_full + "; the outputs are in place\n");
}

TEST(ToolReport, FailedRunAndFailedReportNameBoth)
{
    const ENDED ended = run_child("/dev/full", [] {
        std::cout << "a line\n";
        return tool_finish(k_tool, tool_fail(k_tool, "the input cannot be read"));
    });
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, k_full + "\ndemo: the input cannot be read\n");
}

TEST(ToolReport, UsageOnAFullDisk)
{
    EXPECT_EQ(run_child("/dev/null", [] { return tool_help(k_tool); }).status, 0);
    const ENDED ended = run_child("/dev/full", [] { return tool_help(k_tool); });
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, k_full + "\n");
}
