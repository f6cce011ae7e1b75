// A stand-in for rename() and fsync(), preloaded into a program under test
// (LD_PRELOAD), that stops the program at a chosen call, as a user or the
// system would: a kill, Ctrl-C, a closed terminal.
//
//   FWX_STOP_AT=<call>:<n>  at the n-th call (from 1) of "rename" or
//                           "fsync", before the call is made, send the
//                           process FWX_STOP_SIGNAL;
//   FWX_STOP_SIGNAL=KILL|INT|TERM|HUP|STOP   (KILL when not set; STOP
//                           holds the process until it is sent SIGCONT);
//   FWX_STOP_WAIT=1         after the signal the calling thread waits (for
//                           ten seconds at most), so the stop runs while
//                           the program stands still at that call;
//   FWX_STOP_LOG=<file>     appends a line "<call> <n> <path> [<to>]" per
//                           call to the file.
// The calls go on to the system's own.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

int counts[2];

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

void note(int which, const char* call, const char* path, const char* to)
{
    const int n = __atomic_add_fetch(&counts[which], 1, __ATOMIC_SEQ_CST);
    const char* log = getenv("FWX_STOP_LOG");
    if (log != nullptr) {
        FILE* f = fopen(log, "a");
        if (f != nullptr) {
            fprintf(f, "%s %d %s%s%s\n", call, n, path, to != nullptr ? " " : "", to != nullptr ? to : "");
            fclose(f);
        }
    }
    const char* at = getenv("FWX_STOP_AT");
    char want[64];
    snprintf(want, sizeof want, "%s:%d", call, n);
    if (at == nullptr || strcmp(at, want) != 0) return;
    kill(getpid(), stop_signal());
    const char* wait = getenv("FWX_STOP_WAIT");
    if (wait != nullptr && strcmp(wait, "1") == 0)
        for (int i = 0; i < 100; ++i) usleep(100000);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to)
{
    static int (*real)(const char*, const char*) = nullptr;
    if (real == nullptr) real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    note(0, "rename", from, to);
    return real(from, to);
}

extern "C" __attribute__((visibility("default"))) int fsync(int fd)
{
    static int (*real)(int) = nullptr;
    if (real == nullptr) real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    note(1, "fsync", path, nullptr);
    return real(fd);
}
