/*
 * Hands out locks as pointers to incomplete types, so code that includes it does not depend on the
 * standard mutex headers.
 */
#pragma once
// Mutexes, scoped locks and a read-write lock.
#include "hostsim_api.h"

struct THR_MUTEX;

HOST_API THR_MUTEX* thr_mutex_create();
HOST_API void thr_mutex_destroy(THR_MUTEX* mutex);
HOST_API void thr_mutex_lock(THR_MUTEX* mutex);
HOST_API void thr_mutex_unlock(THR_MUTEX* mutex);

// Holds the mutex from construction to the end of the scope. It does not own the mutex, which must
// outlive it; a copy would unlock a second time.
class THR_SCOPED_LOCK {
public:
    explicit THR_SCOPED_LOCK(THR_MUTEX* mutex) : m_mutex(mutex) { thr_mutex_lock(m_mutex); }
    ~THR_SCOPED_LOCK() { thr_mutex_unlock(m_mutex); }
    THR_SCOPED_LOCK(const THR_SCOPED_LOCK&) = delete;
    THR_SCOPED_LOCK& operator=(const THR_SCOPED_LOCK&) = delete;

private:
    THR_MUTEX* m_mutex;
};

struct THR_RW_LOCK;
HOST_API THR_RW_LOCK* thr_rw_lock_create();
HOST_API void thr_rw_lock_destroy(THR_RW_LOCK* lock);
HOST_API void thr_rw_lock_read(THR_RW_LOCK* lock);
HOST_API void thr_rw_unlock_read(THR_RW_LOCK* lock);
HOST_API void thr_rw_lock_write(THR_RW_LOCK* lock);
HOST_API void thr_rw_unlock_write(THR_RW_LOCK* lock);
