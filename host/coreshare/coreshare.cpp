/*
 * Keeps two independent process-wide counters, the thread budget and the sum of live claims.
 * Claims are only added up: they do not lower what the budget query answers.
 */
#include "coreshare/coreshare.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {
// Negative budgets are valid settings, so "not set" needs a value far outside normal use.
constexpr int kUnset = -0x7fffffff;
std::atomic<int> s_budget{kUnset};
std::atomic<int> s_claimed{0};
}  // namespace

int PUT_PROCESSOR_MANAGER::get_max_threads(int requested)
{
    int budget = s_budget.load();
    // The hardware count may be reported as 0 when unknown; it is then taken as 1.
    if (budget == kUnset) budget = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::min(budget, requested);
}

void PUT_PROCESSOR_MANAGER::set_budget(int threads) { s_budget.store(threads); }
void PUT_PROCESSOR_MANAGER::reset_budget() { s_budget.store(kUnset); }
int PUT_PROCESSOR_MANAGER::claimed_threads() { return s_claimed.load(); }

// A negative request is stored as 0, and the destructor subtracts that stored number, so the total
// returns to its earlier value.
PUT_SCOPED_PARALLEL_CLAIM::PUT_SCOPED_PARALLEL_CLAIM(int threads, int, int) : m_threads(std::max(0, threads))
{
    s_claimed.fetch_add(m_threads);
}

PUT_SCOPED_PARALLEL_CLAIM::~PUT_SCOPED_PARALLEL_CLAIM() { s_claimed.fetch_sub(m_threads); }
