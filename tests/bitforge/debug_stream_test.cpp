/*
 * Checks how a debug stream turns written characters into recorded debug messages of the module
 * "ASM2". Text gathers in the stream until a line end posts it as one message at the stream's
 * level, and the helpers read those messages back from a shared record. That record outlives a
 * test, so each test clears it before writing. The last test shares one stream among several
 * threads and counts the lines that arrive.
 */
#include "bitforge/asm2_debug_stream.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The debug lines of the module "ASM2" recorded so far.
std::vector<MSG_DEBUG_RECORD> asm2_lines()
{
    std::vector<MSG_DEBUG_RECORD> out;
    for (auto& r : msg_recorded_debug())
        if (r.tag == "ASM2") out.push_back(r);
    return out;
}

std::vector<std::string> texts()
{
    std::vector<std::string> out;
    for (auto& r : asm2_lines()) out.push_back(r.text);
    return out;
}

}  // namespace

TEST(Asm2DebugStream, EachLineEndEmitsOneMessageAndAnUnfinishedLineIsDropped)
{
    msg_clear_recorded();
    {
        // The inner scope destroys the stream before the last check, so text still waiting for a
        // line end has had its last chance to be posted.
        IASM2::VDEBUG_STREAM stream(3);
        stream.put('a').put('\n').put('b');
        const auto lines = asm2_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "a");
        EXPECT_EQ(lines[0].level, 3);
    }
    // Destroying the stream dropped "b".
    EXPECT_EQ(texts(), std::vector<std::string>{"a"});
}

TEST(Asm2DebugStream, LineEndsFlushesAndPercentSigns)
{
    struct CASE {
        const char* name;
        void (*write)(std::ostream&);
        std::vector<std::string> expected;
    };
    // One entry is expected for each line end: "one\ntwo\nthree" gives two and leaves "three"
    // behind. std::endl writes a line end and flushes, so the extra flush after it must not post
    // "x = 5" again.
    const CASE cases[] = {
        {"lone line end", [](std::ostream& os) { os << "\n"; }, {""}},
        {"flush emits nothing", [](std::ostream& os) { os << "part" << std::flush; }, {}},
        {"endl emits the line once", [](std::ostream& os) { os << "x = " << 5 << std::endl << std::flush; },
         {"x = 5"}},
        {"percent stays as written", [](std::ostream& os) { os << "100% of %s and %d\n"; }, {"100% of %s and %d"}},
        {"several lines in one insertion", [](std::ostream& os) { os << "one\ntwo\nthree"; }, {"one", "two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        msg_clear_recorded();
        // A new stream for each case keeps unfinished text such as "part" out of the next case's
        // first line.
        IASM2::VDEBUG_STREAM stream(2);
        c.write(stream);
        EXPECT_EQ(texts(), c.expected);
    }
}

TEST(Asm2DebugStream, TheThreeLoadTimeStreamsPostAtTheirLevels)
{
    msg_clear_recorded();
    asm2_debug_stream_level0() << "zero\n";
    asm2_debug_stream_level2() << "two\n";
    asm2_debug_stream_level4().write_line("four");
    const auto lines = asm2_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "zero");
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_EQ(lines[1].text, "two");
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_EQ(lines[2].text, "four");
    EXPECT_EQ(lines[2].level, 4);
}

// A line handed over in one call stays whole however many threads write.
TEST(Asm2DebugStream, LinesOfConcurrentWritersStayWhole)
{
    msg_clear_recorded();
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    {
        IASM2::VDEBUG_STREAM stream(4);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&stream, t] {
                for (int i = 0; i < kLines; ++i) {
                    const std::string line = "writer " + std::to_string(t) + " line " + std::to_string(i);
                    // Even lines bring their own line end through write and odd ones go through
                    // write_line, so both routes compete for the same stream.
                    if (i % 2 == 0) {
                        const std::string with_end = line + "\n";
                        stream.write(with_end.data(), static_cast<std::streamsize>(with_end.size()));
                    } else {
                        stream.write_line(line);
                    }
                }
            });
        }
        for (auto& th : threads) th.join();
    }
    std::map<std::string, int> seen;
    for (const auto& text : texts()) ++seen[text];
    // 4 threads with 300 lines each give 1200 different texts; a torn or mixed line would change
    // the number of keys, and a doubled one fails the count of 1 below.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            EXPECT_EQ(seen["writer " + std::to_string(t) + " line " + std::to_string(i)], 1);
}
