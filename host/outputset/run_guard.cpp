// A host program's stop on SIGINT, SIGTERM and SIGHUP: the run's stop
// cleanups, a line, and the end of the process; never in the middle of a
// commit.
//
// The signal handler only records the signal in one atomic word and, when
// no commit runs, wakes the stopping thread through a pipe; the work (which
// takes locks and allocates) runs on that thread. The word holds the
// signal that stops the run (bits 0-7), a signal that waits for the
// running commit (bits 8-15) and the number of commits running (16 up), so
// that a signal and the end of a commit cannot miss each other.
//
// A stop may come at any moment, also once main has returned and the
// process's static objects are being destroyed: what it reads (the file
// layer's registries, the stop cleanups) is never destroyed, and what it
// reaches through them (an open run folder) leaves them as it ends.
#include "noticeboard/noticeboard.h"
#include "outputset/outputset.h"
#include "outputset/outputset_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr unsigned k_stop_mask = 0xffu;
constexpr unsigned k_waiting_shift = 8;
constexpr unsigned k_waiting_mask = 0xffu << k_waiting_shift;
constexpr unsigned k_commit_one = 1u << 16;

std::atomic<unsigned> g_word{0};
// A commit of the run has put its outputs in place: a later stop says so.
std::atomic<bool> g_placed{false};
// A wake of the stopping thread for a signal that waits for a commit.
constexpr int k_watch = 0x80;
// How long a stop waits for a commit under way: one stuck longer (a file
// system that stopped answering) is left as a killed run leaves it.
constexpr int k_commit_wait_ms = 10000;
int g_wake[2] = {-1, -1};
char g_program[64] = "";

const char* signal_name(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

void on_signal(int sig)
{
    const int saved = errno;
    unsigned word = g_word.load();
    unsigned next = 0;
    do {
        if ((word & k_stop_mask) != 0) break;  // a stop has begun
        next = word >= k_commit_one ? (word & ~k_waiting_mask) | (static_cast<unsigned>(sig) << k_waiting_shift)
                                    : word | static_cast<unsigned>(sig);
    } while (!g_word.compare_exchange_weak(word, next));
    if ((word & k_stop_mask) == 0 && word < k_commit_one) {
        const char c = static_cast<char>(sig);
        (void)!::write(g_wake[1], &c, 1);
    } else if ((word & k_stop_mask) == 0 && (word & k_waiting_mask) == 0) {
        // The first signal to wait for a commit: the stopping thread
        // watches that the commit ends.
        const char c = static_cast<char>(sig | k_watch);
        (void)!::write(g_wake[1], &c, 1);
    }
    errno = saved;
}

// Ends the process after the stop cleanups, with the line that says so.
[[noreturn]] void stop(int sig)
{
    // The run's other threads stand still at their next report, file or
    // folder made, or program failure; nothing they write lands anywhere.
    MSG_INTERNAL_ERROR::begin_process_stop();
    fio_detail::stop_temporaries(true);
    MSG_INTERNAL_ERROR::run_stop_cleanups();
    // The report's lines so far, unless another thread is writing them.
    if (::ftrylockfile(stdout) == 0) {
        std::fflush(stdout);
        ::funlockfile(stdout);
    }
    const char* const after = g_placed.load() ? " once its outputs were put in place" : "; nothing was put in place";
    const std::string line = std::string(g_program) + ": stopped by " + signal_name(sig) + after + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(128 + sig);
}

// A signal waited for a commit that has not ended in time: the stop
// takes over (the commit's end then stops nothing), and the process ends
// at once, as a killed run does, leaving what the next run into its
// folders finishes or takes back (no temporary file of the commit is
// removed: its journal names them).
void stop_without_commit()
{
    unsigned word = g_word.load();
    unsigned sig = 0;
    do {
        if ((word & k_stop_mask) != 0 || word < k_commit_one) return;  // the commit ended, and stopped the run
        sig = (word & k_waiting_mask) >> k_waiting_shift;
    } while (!g_word.compare_exchange_weak(word, word | sig));
    const std::string line = std::string(g_program) + ": stopped by " + signal_name(static_cast<int>(sig)) +
                             " during its commit, which did not end within " + std::to_string(k_commit_wait_ms / 1000) +
                             " seconds: the next run into its folders finishes it or takes it back\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(128 + static_cast<int>(sig));
}

void stopping_thread()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
        char c = 0;
        while (::read(g_wake[0], &c, 1) < 0 && errno == EINTR) {
        }
        const int sig = static_cast<unsigned char>(c);
        if ((sig & k_watch) == 0) stop(sig);
        // The commit ends the run once it ends; or, stuck, it is given up.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_commit_wait_ms);
        while (std::chrono::steady_clock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            struct pollfd wake {g_wake[0], POLLIN, 0};
            if (::poll(&wake, 1, static_cast<int>(std::max<long long>(1, left.count()))) > 0) {
                char more = 0;
                (void)!::read(g_wake[0], &more, 1);
            }
        }
        stop_without_commit();
    }
}

// A program that exits while a stop runs waits for it: the stop's line and
// status are the run's.
void wait_for_a_stop()
{
    if ((g_word.load() & k_stop_mask) != 0)
        for (;;) ::pause();
}

}  // namespace

void fio_guard_run(const char* program)
{
    static bool guarded = false;
    if (guarded) return;
    guarded = true;
    std::snprintf(g_program, sizeof g_program, "%s", program);
    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(g_wake, O_CLOEXEC) != 0) return;
    fio_detail::register_stop_cleanup();
    std::atexit(&wait_for_a_stop);
    std::thread(&stopping_thread).detach();
    struct sigaction action {};
    action.sa_handler = &on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

FIO_COMMIT_SECTION::FIO_COMMIT_SECTION()
{
    unsigned word = g_word.load();
    do {
        // A stop has begun: its thread ends the process.
        if ((word & k_stop_mask) != 0)
            for (;;) ::pause();
    } while (!g_word.compare_exchange_weak(word, word + k_commit_one));
}

FIO_COMMIT_SECTION::~FIO_COMMIT_SECTION()
{
    if (m_placed) g_placed.store(true);
    unsigned word = g_word.load();
    unsigned next = 0;
    do {
        next = word - k_commit_one;
        // The last commit has ended: a signal that waited stops the run now.
        if (next < k_commit_one && (next & k_waiting_mask) != 0)
            next = (next & ~k_waiting_mask) | ((next & k_waiting_mask) >> k_waiting_shift);
    } while (!g_word.compare_exchange_weak(word, next));
    if ((word & k_stop_mask) == 0 && (next & k_stop_mask) != 0) stop(static_cast<int>(next & k_stop_mask));
}
