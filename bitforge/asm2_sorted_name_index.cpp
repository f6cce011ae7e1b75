/*
 * Sorts views of the names paired with their input positions, then copies the names out and
 * records the permutation both ways; the lookup bisects those copies, so its positions also index
 * input_by_sorted.
 */
#include "bitforge/asm2_sorted_name_index.h"

#include <algorithm>

ASM2_SORTED_NAME_INDEX asm2_make_sorted_name_index(const std::vector<std::string>& names)
{
    // std::string compares as unsigned bytes (char_traits<char>), a prefix
    // first.
    std::vector<std::pair<std::string_view, std::int32_t>> pairs;
    pairs.reserve(names.size());
    // The views borrow the caller's strings, so the sort moves no text; the copies are made only
    // in the loop below.
    for (std::size_t i = 0; i < names.size(); ++i) pairs.emplace_back(names[i], static_cast<std::int32_t>(i));
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    ASM2_SORTED_NAME_INDEX index;
    index.names.reserve(names.size());
    index.input_by_sorted.assign(names.size(), -1);
    index.sorted_by_input.assign(names.size(), -1);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        index.names.emplace_back(pairs[i].first);
        index.input_by_sorted[i] = pairs[i].second;
        // The inverse permutation: for c, a, b input_by_sorted is 1, 2, 0 and sorted_by_input is
        // 2, 0, 1.
        index.sorted_by_input[static_cast<std::size_t>(pairs[i].second)] = static_cast<std::int32_t>(i);
    }
    return index;
}

std::pair<std::size_t, std::size_t> asm2_sorted_name_range(const ASM2_SORTED_NAME_INDEX& index, std::string_view name)
{
    const auto less = [](std::string_view a, std::string_view b) { return a < b; };
    // Needs the same order as the sort; an absent name gives an empty range where it would go, so
    // b in a, c gives {1, 1}.
    auto range = std::equal_range(index.names.begin(), index.names.end(), name, less);
    return {static_cast<std::size_t>(range.first - index.names.begin()),
            static_cast<std::size_t>(range.second - index.names.begin())};
}
