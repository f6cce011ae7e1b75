// DURL patterns: which pattern a query matches, the tokens its placeholders
// capture, the first of equal matches winning, the no-match action, and
// the illegal patterns.
#include "bitforge/scripting/asm2_pattern_set.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Records which action ran and with what match.
struct RECORDING_ACTION final : ASM2_IACTION {
    // The log is held by reference and is shared by the actions of a test, so it must outlive
    // them; its order is the order in which they ran.
    RECORDING_ACTION(int id_, std::vector<int>& log_) : id(id_), log(log_) {}
    void execute(ASM2_IMATCH& match) override
    {
        log.push_back(id);
        score = match.score;
        strings = match.strings;
        integers = match.integers;
    }
    int id;
    std::vector<int>& log;
    // Neither outcome produces -2: a match scores the query's length and a miss scores -1, so a
    // checked score proves that execute wrote it.
    std::int32_t score = -2;
    std::vector<std::string> strings;
    std::vector<std::int32_t> integers;
};

struct ONE_PATTERN_CASE {
    const char* pattern;
    const char* query;
    bool matches;
    std::vector<std::string> strings;
    std::vector<std::int32_t> integers;
};

TEST(PatternSet, OnePatternAgainstQueries)
{
    const std::vector<ONE_PATTERN_CASE> cases = {
        // The query ends before the placeholder runs.
        {"/devices/~S", "/devices/", false, {}, {}},
        {"/devices/~S", "/devices/d", true, {"d"}, {-1}},
        {"/devices/~S/blocks", "/devices//blocks", true, {""}, {-1}},
        {"/sof/~I", "/sof/12x", false, {}, {}},
        {"/sof/~I", "/sof/007", true, {""}, {7}},
        {"/sof/~I", "/sof/-1", false, {}, {}},
        {"/sof/~I/~S/bits", "/sof//ab/bits", false, {}, {}},
        {"/devices/~S/~S/addrs/~A", "/devices/d/b/addrs/x/y", true, {"d", "b", "x/y"}, {-1, -1, -1}},
        {"/devices/~S/~S/~I/~I/~S/~I", "/devices/d/core/1/2/cram/30", true,
         {"d", "core", "", "", "cram", ""}, {-1, -1, 1, 2, -1, 30}},
        // Case-sensitive literals.
        {"/parts", "/PARTS", false, {}, {}},
        {"/parts", "/parts", true, {}, {}},
        // Text left on either side.
        {"/parts", "/parts/", false, {}, {}},
        {"/parts/", "/parts", false, {}, {}},
        {"", "", true, {}, {}},
        {"", "/", false, {}, {}},
        {"/x", "", false, {}, {}},
        // The signed 32-bit range: atoi's value inside it, no match past it.
        {"/sof/~I", "/sof/2147483647", true, {""}, {2147483647}},
        {"/sof/~I", "/sof/0000000000002147483647", true, {""}, {2147483647}},
        {"/sof/~I", "/sof/2147483648", false, {}, {}},
        {"/sof/~I", "/sof/99999999999999999999999", false, {}, {}},
        {"/sof/~I/x", "/sof/4294967303/x", false, {}, {}},
    };
    for (const ONE_PATTERN_CASE& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " <- " + c.query);
        std::vector<int> log;
        // Both actions write to one log, so a single comparison shows which of them ran and that
        // the other did not.
        RECORDING_ACTION action(1, log), none(0, log);
        std::unique_ptr<ASM2_IPATTERN_SET> set(asm2_create_ipattern_set());
        set->add_pattern(c.pattern, &action);
        set->set_no_match_action(&none);
        EXPECT_EQ(set->dispatch(c.query), c.matches);
        // One dispatch must run exactly one action. ASSERT leaves the test here, because the
        // checks below would read an action that never ran.
        ASSERT_EQ(log, std::vector<int>{c.matches ? 1 : 0});
        if (!c.matches) {
            // The no-match action gets no partial captures, even where a placeholder could read
            // something first, as with the 12 in "/sof/12x".
            EXPECT_EQ(none.score, -1);
            EXPECT_TRUE(none.strings.empty() && none.integers.empty());
            continue;
        }
        // A match covers the whole query, so its score is the query's length: "/sof/007" scores 8,
        // leading zeros included.
        EXPECT_EQ(action.score, static_cast<std::int32_t>(std::string(c.query).size()));
        EXPECT_EQ(action.strings, c.strings);
        EXPECT_EQ(action.integers, c.integers);
    }
}

TEST(PatternSet, FirstOfEqualMatchesWinsAndEveryPatternIsTried)
{
    std::vector<int> log;
    RECORDING_ACTION block_type(1, log), uid(2, log), again(3, log), info(4, log);
    std::unique_ptr<ASM2_IPATTERN_SET> set(asm2_create_ipattern_set());
    // The ids differ from the order of adding, so the log can tell "added first" from "lowest id".
    set->add_pattern("/devices/~S/info", &info);
    set->add_pattern("/devices/~S/~S", &block_type);
    set->add_pattern("/devices/~S/~S", &uid);
    set->add_pattern("/devices/~S/info", &again);

    EXPECT_TRUE(set->dispatch("/devices/d/info"));
    EXPECT_TRUE(set->dispatch("/devices/d/lab"));
    // "/devices/d/info" fits all four patterns with equal scores and goes to info, added first.
    // "/devices/d/lab" fits only the two ~S/~S patterns, and block_type precedes uid.
    EXPECT_EQ(log, (std::vector<int>{4, 1}));
    EXPECT_EQ(block_type.strings, (std::vector<std::string>{"d", "lab"}));
    // A later dispatch overwrites the tokens.
    EXPECT_TRUE(set->dispatch("/devices/e/m"));
    EXPECT_EQ(block_type.strings, (std::vector<std::string>{"e", "m"}));
}

TEST(PatternSet, EmptySetRunsTheNoMatchActionWhenThereIsOne)
{
    std::unique_ptr<ASM2_IPATTERN_SET> set(asm2_create_ipattern_set());
    // Without a no-match action, a miss only returns false.
    EXPECT_FALSE(set->dispatch("/devices"));
    EXPECT_FALSE(set->dispatch(""));

    std::vector<int> log;
    RECORDING_ACTION first(1, log), second(2, log);
    set->set_no_match_action(&first);
    // The second call replaces the first action instead of adding to it, so only id 2 is logged.
    set->set_no_match_action(&second);
    EXPECT_FALSE(set->dispatch("/devices"));
    EXPECT_EQ(log, std::vector<int>{2});
    EXPECT_EQ(second.score, -1);
    EXPECT_TRUE(second.strings.empty());
    EXPECT_TRUE(second.integers.empty());
}

TEST(PatternSet, IllegalPatternsStopWhenMatchingReachesThem)
{
    std::vector<int> log;
    RECORDING_ACTION action(1, log);
    // A placeholder without a letter, an unknown letter and a lower-case letter: keys are
    // case-sensitive, so ~i is not ~I.
    for (const char* pattern : {"/x/~", "/x/~Q", "/x/~i"}) {
        SCOPED_TRACE(pattern);
        std::unique_ptr<ASM2_IPATTERN_SET> set(asm2_create_ipattern_set());
        set->add_pattern(pattern, &action);
        // Not reached: a literal differs first, or the query ends first.
        EXPECT_FALSE(set->dispatch("/y/1"));
        // The literal "/x/" uses up the query, so the placeholder is never looked up; one more
        // character, as in "/x/1", reaches it.
        EXPECT_FALSE(set->dispatch("/x/"));
        EXPECT_INTERNAL_ERROR(set->dispatch("/x/1"), std::string("Illegal Pattern: ") + pattern);
    }
    EXPECT_TRUE(log.empty());
}

TEST(PatternSet, TheProcessWideMapHoldsTheThreeTokenizers)
{
    ASM2_PATTERN pattern("~I~S~A", nullptr, asm2_tokenizer_map());
    asm2_tokenizer_map().match("12ab/c/d", pattern);
    EXPECT_EQ(pattern.get_match().score, 8);
    EXPECT_EQ(pattern.get_match().strings, (std::vector<std::string>{"", "ab", "/c/d"}));
    EXPECT_EQ(pattern.get_match().integers, (std::vector<std::int32_t>{12, -1, -1}));

    // A second tokenizer of a letter replaces the first.
    struct ALWAYS_SEVEN final : ASM2_ITOKENIZER {
        char get_key() const override { return 'I'; }
        bool tokenize(const char*& cursor, ASM2_IMATCH& match) const override
        {
            // A tokenizer moves the cursor past what it consumed and adds one entry to both lists,
            // which keeps them parallel.
            ++cursor;
            match.strings.emplace_back();
            match.integers.push_back(7);
            return true;
        }
    } seven;
    // A local map keeps the replacement out of the process-wide one, which other tests use.
    ASM2_TOKENIZER_MAP map;
    ASM2_TOKENIZER_INTEGER integer;
    map.add(integer);
    map.add(seven);
    ASM2_PATTERN other("/~I", nullptr, map);
    // "x" is no integer, so a match with 7 can only come from the replacing tokenizer.
    map.match("/x", other);
    EXPECT_EQ(other.get_match().integers, std::vector<std::int32_t>{7});
}

}  // namespace
