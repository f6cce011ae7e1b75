/*
 * Wraps the standard mutex and shared mutex in heap objects that callers hold by pointer, and
 * records mutex creation and destruction as host events.
 */
#include "lockworks/lockworks.h"

#include "hostevents/hostevents.h"

#include <atomic>
#include <cstdint>
#include <string>

#include <mutex>
#include <shared_mutex>

struct THR_MUTEX {
    std::mutex m;
    std::uint64_t serial = 0;  // numbered only while host events are recorded
};
struct THR_RW_LOCK {
    std::shared_mutex m;
};

namespace {
std::atomic<std::uint64_t> s_mutex_serial{0};
}  // namespace

THR_MUTEX* thr_mutex_create()
{
    auto* mutex = new THR_MUTEX;
    if (host_events_enabled()) {
        // The increment comes first, so numbering starts at 1 and 0 can mean that no creation was
        // recorded.
        mutex->serial = ++s_mutex_serial;
        host_event_record("mutex create " + std::to_string(mutex->serial));
    }
    return mutex;
}

void thr_mutex_destroy(THR_MUTEX* mutex)
{
    // Tests the serial rather than whether recording is on now, so a mutex created unrecorded gets
    // no destroy event.
    if (mutex && mutex->serial != 0) host_event_record("mutex destroy " + std::to_string(mutex->serial));
    delete mutex;
}
void thr_mutex_lock(THR_MUTEX* mutex) { mutex->m.lock(); }
void thr_mutex_unlock(THR_MUTEX* mutex) { mutex->m.unlock(); }

THR_RW_LOCK* thr_rw_lock_create() { return new THR_RW_LOCK; }
void thr_rw_lock_destroy(THR_RW_LOCK* lock) { delete lock; }
void thr_rw_lock_read(THR_RW_LOCK* lock) { lock->m.lock_shared(); }
void thr_rw_unlock_read(THR_RW_LOCK* lock) { lock->m.unlock_shared(); }
void thr_rw_lock_write(THR_RW_LOCK* lock) { lock->m.lock(); }
void thr_rw_unlock_write(THR_RW_LOCK* lock) { lock->m.unlock(); }
