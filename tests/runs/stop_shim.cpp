// A stand-in for the calls through which a program changes its files,
// preloaded into a program under test (LD_PRELOAD), that stops the program
// at a chosen call, as a user or the system would (a kill, Ctrl-C, a
// closed terminal), or makes writes fail as on a full disk.
//
//   FWX_STOP_AT=<call>:<n>  at the n-th call (from 1) of that kind, before
//                           the call is made, send the process
//                           FWX_STOP_SIGNAL; <call> is "rename" (rename and
//                           renameat), "fsync", "link" (link and linkat),
//                           "unlink" (unlink, unlinkat, remove and rmdir
//                           count as one kind), "write" (write and
//                           writev), "flock" (of a lock file, or a
//                           folder), "open" (open and openat), "stat"
//                           (fstatat) or "any" (every call the shim sees,
//                           in one count);
//   FWX_STOP_SIGNAL=KILL|INT|TERM|HUP|STOP   (KILL when not set; STOP
//                           holds the process until it is sent SIGCONT);
//   FWX_STOP_WAIT=1         after the signal the calling thread waits (for
//                           three seconds at most: a stop gives a commit
//                           ten), so the stop runs while the program stands
//                           still at that call;
//   FWX_STOP_AT_EXIT=<when>  sends FWX_STOP_SIGNAL from a function run at
//                           the process's exit (atexit), registered when
//                           the shim is loaded ("load": it runs after the
//                           program's own exit steps, its static objects
//                           destroyed) or at the n-th call of a kind
//                           ("<call>:<n>", counted as for FWX_STOP_AT: it
//                           runs before the static objects made before
//                           that call are destroyed); with FWX_STOP_WAIT=1
//                           the exit then stands still there, so the stop
//                           runs while the process is exiting;
//   FWX_HANG_AT=<call>:<n>  the n-th call of that kind (counted as for
//                           FWX_STOP_AT, which may name another) never
//                           returns, as a call into a file system that no
//                           longer answers: the calling thread waits until
//                           the process ends (signals are still handled);
//   FWX_STOP_LOG=<file>     appends a line "<call> <n> <any> <path> [<to>]"
//                           per call to the file (<n> the call's number of
//                           its kind, <any> its number among all calls);
//   FWX_WRITE_PATHS=<text>  the writes seen (counted, logged, stopped at)
//                           are those to a file whose path holds <text>;
//                           without it no write is seen;
//   FWX_OPEN_PATHS=<text>   the same for the opens: those of a path that
//                           holds <text> (as given to the call), none
//                           without it;
//   FWX_STAT_PATHS=<text>   the same for fstatat: those of a path that
//                           holds <text> (its folder's path and the name
//                           given), none without it;
//   FWX_FULL=<text>         a write to a file whose path holds <text> fails
//                           with ENOSPC, as on a full disk; <text> ending in
//                           "$" must end the path ("/.fw_run.journal$": the
//                           journal's appends fail, its first writes, to a
//                           longer name, do not);
//   FWX_FAIL=<call>:<n>     the n-th call of that kind, and every later one
//                           of that kind, fails with EIO (not made);
//   FWX_NO_LOCKS=1          flock fails with ENOLCK, as on a file system
//                           that takes no locks (not counted).
// The calls go on to the system's own.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

enum KIND { RENAME, FSYNC, LINK, UNLINK, WRITE, FLOCK, OPEN, STAT, KINDS };
const char* const k_names[KINDS] = {"rename", "fsync", "link", "unlink", "write", "flock", "open", "stat"};
int counts[KINDS];
int any_count;

int stop_signal()
{
    const char* name = getenv("FWX_STOP_SIGNAL");
    if (name == nullptr || strcmp(name, "KILL") == 0) return SIGKILL;
    if (strcmp(name, "INT") == 0) return SIGINT;
    if (strcmp(name, "TERM") == 0) return SIGTERM;
    if (strcmp(name, "HUP") == 0) return SIGHUP;
    if (strcmp(name, "STOP") == 0) return SIGSTOP;
    return SIGKILL;
}

// Sends the process the stop signal; with FWX_STOP_WAIT=1 the calling
// thread then waits (three seconds at most).
void send_stop()
{
    kill(getpid(), stop_signal());
    const char* wait = getenv("FWX_STOP_WAIT");
    if (wait != nullptr && strcmp(wait, "1") == 0)
        for (int i = 0; i < 30; ++i) usleep(100000);
}

// FWX_STOP_AT_EXIT: the stop sent at the process's exit, registered once.
void stop_at_exit() { send_stop(); }
void register_stop_at_exit()
{
    static bool registered = false;
    if (!__atomic_exchange_n(&registered, true, __ATOMIC_SEQ_CST)) atexit(&stop_at_exit);
}
__attribute__((constructor)) void on_load()
{
    const char* when = getenv("FWX_STOP_AT_EXIT");
    if (when != nullptr && strcmp(when, "load") == 0) register_stop_at_exit();
}

// Whether the call of `kind` numbered `n` fails (FWX_FAIL).
bool fails(KIND kind, int n)
{
    const char* wanted = getenv("FWX_FAIL");
    if (wanted == nullptr) return false;
    const size_t length = strlen(k_names[kind]);
    return strncmp(wanted, k_names[kind], length) == 0 && wanted[length] == ':' && n >= atoi(wanted + length + 1);
}

// Notes a call; true when it is to fail (errno is then set).
bool note(KIND kind, const char* path, const char* to)
{
    const int n = __atomic_add_fetch(&counts[kind], 1, __ATOMIC_SEQ_CST);
    const int any = __atomic_add_fetch(&any_count, 1, __ATOMIC_SEQ_CST);
    const char* log = getenv("FWX_STOP_LOG");
    if (log != nullptr) {
        FILE* f = fopen(log, "a");
        if (f != nullptr) {
            fprintf(f, "%s %d %d %s%s%s\n", k_names[kind], n, any, path, to != nullptr ? " " : "",
                    to != nullptr ? to : "");
            fclose(f);
        }
    }
    const char* at = getenv("FWX_STOP_AT");
    char want[64];
    char want_any[64];
    snprintf(want, sizeof want, "%s:%d", k_names[kind], n);
    snprintf(want_any, sizeof want_any, "any:%d", any);
    if (at != nullptr && (strcmp(at, want) == 0 || strcmp(at, want_any) == 0)) send_stop();
    const char* at_exit = getenv("FWX_STOP_AT_EXIT");
    if (at_exit != nullptr && (strcmp(at_exit, want) == 0 || strcmp(at_exit, want_any) == 0)) register_stop_at_exit();
    const char* hang = getenv("FWX_HANG_AT");
    if (hang != nullptr && (strcmp(hang, want) == 0 || strcmp(hang, want_any) == 0))
        for (;;) pause();
    if (!fails(kind, n)) return false;
    errno = EIO;
    return true;
}

// The path of an open file, "" when it cannot be told.
void fd_path(int fd, char* path, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, size - 1);
    path[n > 0 ? n : 0] = '\0';
}

// A path relative to a folder descriptor, as full as can be told.
void at_path(int dirfd, const char* name, char* path, size_t size)
{
    if (name[0] == '/' || dirfd == AT_FDCWD) {
        snprintf(path, size, "%s", name);
        return;
    }
    char folder[4096];
    fd_path(dirfd, folder, sizeof folder);
    snprintf(path, size, "%s/%s", folder, name);
}

// Whether `path` holds `text`, or ends with it when `text` ends in "$".
bool path_holds(const char* path, const char* text)
{
    const size_t length = strlen(text);
    if (length == 0 || text[length - 1] != '$') return strstr(path, text) != nullptr;
    const size_t size = strlen(path);
    return size >= length - 1 && strncmp(path + size - (length - 1), text, length - 1) == 0;
}

// Notes a write to `fd` when it is seen; true when it is to fail (FWX_FAIL),
// and `full` when it fails as on a full disk.
bool write_seen(int fd, bool& full)
{
    const char* seen = getenv("FWX_WRITE_PATHS");
    const char* full_paths = getenv("FWX_FULL");
    full = false;
    if (seen == nullptr && full_paths == nullptr) return false;
    char path[4096];
    fd_path(fd, path, sizeof path);
    full = full_paths != nullptr && path_holds(path, full_paths);
    if (seen == nullptr || strstr(path, seen) == nullptr) return false;
    return note(WRITE, path, nullptr);
}

// Notes an open of `path` when it is seen (FWX_OPEN_PATHS); true when it
// is to fail (FWX_FAIL).
bool open_seen(const char* path)
{
    const char* seen = getenv("FWX_OPEN_PATHS");
    if (seen == nullptr || path == nullptr || strstr(path, seen) == nullptr) return false;
    return note(OPEN, path, nullptr);
}

// The mode argument of an open that creates.
#define OPEN_MODE(flags)                                                                  \
    mode_t mode = 0;                                                                      \
    if (((flags) & O_CREAT) != 0 || ((flags) & O_TMPFILE) == O_TMPFILE) {                 \
        va_list arguments;                                                                \
        va_start(arguments, flags);                                                       \
        mode = static_cast<mode_t>(va_arg(arguments, int));                               \
        va_end(arguments);                                                                \
    }

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

#define SHIM extern "C" __attribute__((visibility("default")))

SHIM int rename(const char* from, const char* to)
{
    static auto call = real<int (*)(const char*, const char*)>("rename");
    if (note(RENAME, from, to)) return -1;
    return call(from, to);
}

SHIM int renameat(int from_folder, const char* from, int to_folder, const char* to)
{
    static auto call = real<int (*)(int, const char*, int, const char*)>("renameat");
    char from_path[8192];
    char to_path[8192];
    at_path(from_folder, from, from_path, sizeof from_path);
    at_path(to_folder, to, to_path, sizeof to_path);
    if (note(RENAME, from_path, to_path)) return -1;
    return call(from_folder, from, to_folder, to);
}

SHIM int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags)
{
    static auto call = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    char from_path[8192];
    char to_path[8192];
    at_path(from_folder, from, from_path, sizeof from_path);
    at_path(to_folder, to, to_path, sizeof to_path);
    if (note(LINK, from_path, to_path)) return -1;
    return call(from_folder, from, to_folder, to, flags);
}

SHIM int fsync(int fd)
{
    static auto call = real<int (*)(int)>("fsync");
    char path[4096];
    fd_path(fd, path, sizeof path);
    if (note(FSYNC, path, nullptr)) return -1;
    return call(fd);
}

SHIM int link(const char* from, const char* to)
{
    static auto call = real<int (*)(const char*, const char*)>("link");
    if (note(LINK, from, to)) return -1;
    return call(from, to);
}

SHIM int unlink(const char* path)
{
    static auto call = real<int (*)(const char*)>("unlink");
    if (note(UNLINK, path, nullptr)) return -1;
    return call(path);
}

SHIM int unlinkat(int dirfd, const char* name, int flags)
{
    static auto call = real<int (*)(int, const char*, int)>("unlinkat");
    char path[8192];
    at_path(dirfd, name, path, sizeof path);
    if (note(UNLINK, path, nullptr)) return -1;
    return call(dirfd, name, flags);
}

SHIM int rmdir(const char* path)
{
    static auto call = real<int (*)(const char*)>("rmdir");
    if (note(UNLINK, path, nullptr)) return -1;
    return call(path);
}

SHIM int remove(const char* path)
{
    static auto call = real<int (*)(const char*)>("remove");
    if (note(UNLINK, path, nullptr)) return -1;
    return call(path);
}

SHIM ssize_t write(int fd, const void* buffer, size_t size)
{
    static auto call = real<ssize_t (*)(int, const void*, size_t)>("write");
    bool full = false;
    if (write_seen(fd, full)) return -1;
    if (full && size > 0) {
        errno = ENOSPC;
        return -1;
    }
    return call(fd, buffer, size);
}

SHIM ssize_t writev(int fd, const struct iovec* pieces, int count)
{
    static auto call = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    bool full = false;
    if (write_seen(fd, full)) return -1;
    if (full) {
        errno = ENOSPC;
        return -1;
    }
    return call(fd, pieces, count);
}

SHIM int flock(int fd, int operation)
{
    static auto call = real<int (*)(int, int)>("flock");
    const char* none = getenv("FWX_NO_LOCKS");
    if (none != nullptr && strcmp(none, "1") == 0) {
        errno = ENOLCK;
        return -1;
    }
    char path[4096];
    fd_path(fd, path, sizeof path);
    if (note(FLOCK, path, nullptr)) return -1;
    return call(fd, operation);
}

SHIM int open(const char* path, int flags, ...)
{
    static auto call = real<int (*)(const char*, int, ...)>("open");
    OPEN_MODE(flags)
    if (open_seen(path)) return -1;
    return call(path, flags, mode);
}

SHIM int open64(const char* path, int flags, ...)
{
    static auto call = real<int (*)(const char*, int, ...)>("open64");
    OPEN_MODE(flags)
    if (open_seen(path)) return -1;
    return call(path, flags, mode);
}

SHIM int openat(int dirfd, const char* name, int flags, ...)
{
    static auto call = real<int (*)(int, const char*, int, ...)>("openat");
    OPEN_MODE(flags)
    if (open_seen(name)) return -1;
    return call(dirfd, name, flags, mode);
}

SHIM int openat64(int dirfd, const char* name, int flags, ...)
{
    static auto call = real<int (*)(int, const char*, int, ...)>("openat64");
    OPEN_MODE(flags)
    if (open_seen(name)) return -1;
    return call(dirfd, name, flags, mode);
}

SHIM int fstatat(int dirfd, const char* name, struct stat* st, int flags)
{
    static auto call = real<int (*)(int, const char*, struct stat*, int)>("fstatat");
    const char* seen = getenv("FWX_STAT_PATHS");
    if (seen != nullptr) {
        char path[8192];
        at_path(dirfd, name, path, sizeof path);
        if (strstr(path, seen) != nullptr && note(STAT, path, nullptr)) return -1;
    }
    return call(dirfd, name, st, flags);
}
