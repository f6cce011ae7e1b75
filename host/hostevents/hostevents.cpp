/*
 * Collects event texts in one process-wide list under a mutex, with an atomic switch that decides
 * whether new ones are added.
 */
#include "hostevents/hostevents.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> s_enabled{false};

struct EVENTS {
    std::mutex mutex;
    std::vector<std::string> list;
};

EVENTS& events()
{
    static EVENTS e;
    return e;
}

}  // namespace

void host_events_enable(bool on) { s_enabled.store(on, std::memory_order_release); }

bool host_events_enabled() { return s_enabled.load(std::memory_order_acquire); }

std::vector<std::string> host_events()
{
    EVENTS& e = events();
    std::lock_guard<std::mutex> lock(e.mutex);
    return e.list;
}

void host_events_clear()
{
    EVENTS& e = events();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.list.clear();
}

void host_event_record(std::string event)
{
    // Tested before the lock, so recording costs one atomic read while it is off.
    if (!host_events_enabled()) return;
    EVENTS& e = events();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.list.push_back(std::move(event));
}
