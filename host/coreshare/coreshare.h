#pragma once
// The processor budget: how many threads a parallel phase may use, and
// scoped claims on it.
#include "hostsim_api.h"

class HOST_API PUT_PROCESSOR_MANAGER {
public:
    // The budget, at most `requested`. The budget is the machine's hardware
    // threads unless the host set it.
    static int get_max_threads(int requested);
    // Host side: sets the budget (values below 0 allowed: no parallel work).
    static void set_budget(int threads);
    static void reset_budget();
    // Threads held by the claims alive now.
    static int claimed_threads();
};

// Holds a claim on `threads` threads of the budget for its life.
class HOST_API PUT_SCOPED_PARALLEL_CLAIM {
public:
    PUT_SCOPED_PARALLEL_CLAIM(int threads, int deferred_start, int max_thread_policy);
    ~PUT_SCOPED_PARALLEL_CLAIM();
    PUT_SCOPED_PARALLEL_CLAIM(const PUT_SCOPED_PARALLEL_CLAIM&) = delete;
    PUT_SCOPED_PARALLEL_CLAIM& operator=(const PUT_SCOPED_PARALLEL_CLAIM&) = delete;

private:
    int m_threads;
};
