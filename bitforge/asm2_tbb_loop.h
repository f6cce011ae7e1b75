#pragma once
// The oneTBB parallel loop of asm2_run_parallel, in a translation unit of
// its own: under ThreadSanitizer it is built without the checker, like
// Debian's libtbb itself, so oneTBB's template code and its library agree
// (neither is seen), and the loop marks the orderings it guarantees.
#include <cstddef>
#include <functional>

// Runs `task(i)` for every index of [0, count) in a oneTBB arena of
// `threads` threads under a task-group context of its own. An exception
// of a task cancels the rest and reaches the caller.
void asm2_tbb_for_each(std::size_t count, int threads, const std::function<void(std::size_t)>& task);
