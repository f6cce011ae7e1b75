/*
 * Checks an index that sorts a list of names and maps positions both ways between the input and
 * the sorted order. A shared helper verifies the rules that hold for any input, and the tests add
 * exact orders where the order is fully determined. Equal names may come in either order, so for
 * them only the set of input positions is compared. The last test looks names up as half-open
 * ranges of sorted positions.
 */
#include "bitforge/asm2_sorted_name_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The invariants every index keeps: equal lengths, no -1 left, the two
// index lists inverse to each other and the sorted names those of the input.
void expect_consistent(const std::vector<std::string>& input, const ASM2_SORTED_NAME_INDEX& index)
{
    const std::size_t n = input.size();
    // The lengths are asserted first because the loop subscripts the three lists up to n.
    ASSERT_EQ(index.names.size(), n);
    ASSERT_EQ(index.input_by_sorted.size(), n);
    ASSERT_EQ(index.sorted_by_input.size(), n);
    for (std::size_t s = 0; s < n; ++s) {
        const std::int32_t i = index.input_by_sorted[s];
        // The range is checked before the casts below: a leftover -1 would become a huge
        // subscript.
        ASSERT_GE(i, 0);
        ASSERT_LT(static_cast<std::size_t>(i), n);
        // Going one way is enough. Two sorted positions sharing an input index would need one slot
        // to hold two values, so a pass means that each input index occurs exactly once.
        EXPECT_EQ(index.sorted_by_input[static_cast<std::size_t>(i)], static_cast<std::int32_t>(s));
        EXPECT_EQ(index.names[s], input[static_cast<std::size_t>(i)]);
        if (s > 0) {
            // Not a strict order: equal neighbours are allowed, as duplicates stay in the index.
            EXPECT_FALSE(index.names[s] < index.names[s - 1]);
        }
    }
}

TEST(SortedNameIndex, EmptyInputGivesThreeEmptyLists)
{
    const ASM2_SORTED_NAME_INDEX index = asm2_make_sorted_name_index({});
    EXPECT_TRUE(index.names.empty());
    EXPECT_TRUE(index.input_by_sorted.empty());
    EXPECT_TRUE(index.sorted_by_input.empty());
}

TEST(SortedNameIndex, SortsBytewiseWithPrefixesFirst)
{
    // "\xff" is above every ASCII byte (unsigned comparison); "a" before
    // "a/b" before "ab" ('/' < 'b'); upper case before lower case.
    const std::vector<std::string> input = {"ab", "a/b", "\xff", "a", "A", "a/", ""};
    const ASM2_SORTED_NAME_INDEX index = asm2_make_sorted_name_index(input);
    expect_consistent(input, index);
    EXPECT_EQ(index.names, (std::vector<std::string>{"", "A", "a", "a/", "a/b", "ab", "\xff"}));
    // Read as sorted position to input index: "ab" is input 0 and sorts to position 5, so entry 5
    // holds 0.
    EXPECT_EQ(index.input_by_sorted, (std::vector<std::int32_t>{6, 4, 3, 5, 1, 0, 2}));
}

TEST(SortedNameIndex, DuplicatesKeepEveryInputIndexInEitherOrder)
{
    const std::vector<std::string> input = {"x", "d", "x", "a", "x"};
    const ASM2_SORTED_NAME_INDEX index = asm2_make_sorted_name_index(input);
    expect_consistent(input, index);
    // "a" and "d" take positions 0 and 1, so the three "x" fill the rest. Sorting their input
    // indices removes the order among equals, which is left open.
    std::vector<std::int32_t> run(index.input_by_sorted.begin() + 2, index.input_by_sorted.end());
    std::sort(run.begin(), run.end());
    EXPECT_EQ(run, (std::vector<std::int32_t>{0, 2, 4}));
}

TEST(SortedNameIndex, RangeFindsTheRunOfEqualNames)
{
    const ASM2_SORTED_NAME_INDEX index = asm2_make_sorted_name_index({"b", "a", "b", "c", "bb"});
    struct CASE {
        const char* name;
        std::size_t first, last;
    };
    // The sorted names are a, b, b, bb, c. The range of "b" is 1 to 3 and stops before "bb", so a
    // prefix doesn't match. An absent name gives an empty range where it would be inserted: "ba"
    // at 3, "d" at 5, the end.
    for (const CASE& c : {CASE{"a", 0, 1}, CASE{"b", 1, 3}, CASE{"bb", 3, 4}, CASE{"c", 4, 5}, CASE{"", 0, 0},
                          CASE{"ba", 3, 3}, CASE{"d", 5, 5}}) {
        const auto range = asm2_sorted_name_range(index, c.name);
        EXPECT_EQ(range.first, c.first) << c.name;
        EXPECT_EQ(range.second, c.last) << c.name;
    }
}

}  // namespace
