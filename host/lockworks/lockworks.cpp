#include "lockworks/lockworks.h"

#include <mutex>
#include <shared_mutex>

struct THR_MUTEX {
    std::mutex m;
};
struct THR_RW_LOCK {
    std::shared_mutex m;
};

THR_MUTEX* thr_mutex_create() { return new THR_MUTEX; }
void thr_mutex_destroy(THR_MUTEX* mutex) { delete mutex; }
void thr_mutex_lock(THR_MUTEX* mutex) { mutex->m.lock(); }
void thr_mutex_unlock(THR_MUTEX* mutex) { mutex->m.unlock(); }

THR_RW_LOCK* thr_rw_lock_create() { return new THR_RW_LOCK; }
void thr_rw_lock_destroy(THR_RW_LOCK* lock) { delete lock; }
void thr_rw_lock_read(THR_RW_LOCK* lock) { lock->m.lock_shared(); }
void thr_rw_unlock_read(THR_RW_LOCK* lock) { lock->m.unlock_shared(); }
void thr_rw_lock_write(THR_RW_LOCK* lock) { lock->m.lock(); }
void thr_rw_unlock_write(THR_RW_LOCK* lock) { lock->m.unlock(); }
