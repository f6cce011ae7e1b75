#include "bitforge/asm2_tbb_loop.h"

#include <oneapi/tbb/parallel_for_each.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <numeric>
#include <vector>

#ifdef ASM2_THREAD_CHECK_MARKS
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// Happens-before marks for the thread checker (ThreadSanitizer builds set
// ASM2_THREAD_CHECK_MARKS); nothing otherwise.
void release_mark(void* mark)
{
#ifdef ASM2_THREAD_CHECK_MARKS
    __tsan_release(mark);
#else
    (void)mark;
#endif
}

void acquire_mark(void* mark)
{
#ifdef ASM2_THREAD_CHECK_MARKS
    __tsan_acquire(mark);
#else
    (void)mark;
#endif
}

// Marks a task as finished, also when it throws.
struct TASK_DONE {
    void* mark;
    ~TASK_DONE() { release_mark(mark); }
};

}  // namespace

void asm2_tbb_for_each(std::size_t count, int threads, const std::function<void(std::size_t)>& task)
{
    std::vector<std::size_t> items(count);
    std::iota(items.begin(), items.end(), std::size_t{0});
    // oneTBB hands the items to its workers and waits for them in code the
    // thread checker does not see. The marks state the two orderings the
    // loop guarantees: what the caller did before the loop happens before
    // every task, and every task (finished or thrown) happens before the
    // caller goes on. Tasks are not ordered among themselves, so a race
    // between two tasks is still reported.
    char before_loop = 0;
    char after_tasks = 0;
    release_mark(&before_loop);
    try {
        tbb::task_arena arena(threads);
        tbb::task_group_context context;
        arena.execute([&] {
            tbb::parallel_for_each(
                items.begin(), items.end(),
                [&](std::size_t i) {
                    acquire_mark(&before_loop);
                    TASK_DONE done{&after_tasks};
                    task(i);
                },
                context);
        });
    } catch (...) {
        acquire_mark(&after_tasks);
        throw;
    }
    acquire_mark(&after_tasks);
}
