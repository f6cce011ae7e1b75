// Swaps two names in one folder, again and again, as a user who may write
// into that folder can while another user's run goes on: each swap is one
// renameat2(RENAME_EXCHANGE), so both names always exist (a folder and a
// link, say) and at any moment either may be either.
//
//   swap_names <first> <second> [<seconds>]
//
// Swaps until killed, or for <seconds> at most (default 60), so that a test
// that loses track of it leaves nothing running for long; <seconds> 0 swaps
// them once. Exits 0 when the time is up (or the one swap is done), 1 when
// a swap fails (the names are then as the last swap left them).
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: swap_names <first> <second> [<seconds>]\n");
        return 2;
    }
    const double seconds = argc == 4 ? std::atof(argv[3]) : 60.0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (unsigned long n = 0;; ++n) {
        // The clock is read every few thousand swaps: the swaps stay dense.
        if (seconds == 0 ? n == 1 : n % 4096 == 0 && std::chrono::steady_clock::now() >= end) return 0;
        if (::syscall(SYS_renameat2, AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
            std::fprintf(stderr, "swap_names: %s and %s cannot be swapped (%s)\n", argv[1], argv[2],
                         std::strerror(errno));
            return 1;
        }
    }
}
