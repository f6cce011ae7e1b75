// Built only under ThreadSanitizer: two parallel tasks of asm2_run_parallel
// add to one counter without any synchronisation. The thread check must
// report that race in this file, with the suppressions scripts/check uses;
// if a suppression or a happens-before mark ever hid races between the
// loop's tasks, this test fails.
//
// The race must be there in every run, but oneTBB may run all 64 tasks on
// one thread (it always does when the process may use only one CPU: it
// then starts no worker). So the first task waits until a task on another
// thread has come in; only then do both add to the counter (the other
// tasks add without waiting). The meeting uses relaxed atomics only, which
// give the thread check no happens-before edge, so the two adds stay
// unordered (an acquire/release pair would order them). The first task
// waits for no particular task, only for some other thread, so a task
// queued behind it on its own thread cannot hold it up; and it gives up
// after a generous time: if the loop really keeps to one thread, there is
// no race to see, and the test rightly fails.
#include "bitforge/asm2_bcm_assemble.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

int main()
{
    long counter = 0;
    std::atomic<std::thread::id> first_thread{std::thread::id()};  // the first task's thread
    std::atomic<bool> met{false};  // a task on another thread has come in
    asm2_run_parallel(64, 4, [&](std::size_t i) {
        const std::thread::id me = std::this_thread::get_id();
        std::thread::id first;  // none yet; if the exchange fails, the first task's thread
        if (first_thread.compare_exchange_strong(first, me, std::memory_order_relaxed)) {
            // The first task: wait (yielding the CPU to the other threads)
            // until another thread is in, or give up.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!met.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < give_up)
                std::this_thread::yield();
        } else if (first != me) {
            met.store(true, std::memory_order_relaxed);
        }
        for (int k = 0; k < 1000; ++k) counter += static_cast<long>(i);
    });
    std::printf("counter %ld\n", counter);
    if (!met.load(std::memory_order_relaxed))
        std::fprintf(stderr, "thread_check_probe: no second thread came in; the loop ran on one thread\n");
    return 0;
}
