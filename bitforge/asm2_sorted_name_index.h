#pragma once
// The sorted name index: a list of names sorted for lookups by bisection,
// with the way back to each name's position in the input list. The
// routing-graph translators and the region code build their name caches
// on it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ASM2_SORTED_NAME_INDEX {
    // The input names in ascending byte-wise order (a shorter name before a
    // longer one that starts with it); equal names in either order.
    std::vector<std::string> names;
    // The input index of each sorted position.
    std::vector<std::int32_t> input_by_sorted;
    // The sorted position of each input index.
    std::vector<std::int32_t> sorted_by_input;
};

// Sorts the names; both index lists are filled with -1 first and then set,
// so none stays -1. An empty input gives three empty lists.
ASM2_SORTED_NAME_INDEX asm2_make_sorted_name_index(const std::vector<std::string>& names);

// The sorted positions [first, second) of the names equal to `name`, found
// by bisection.
std::pair<std::size_t, std::size_t> asm2_sorted_name_range(const ASM2_SORTED_NAME_INDEX& index, std::string_view name);
