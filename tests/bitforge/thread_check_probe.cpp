// Built only under ThreadSanitizer: two parallel tasks of asm2_run_parallel
// add to one counter without any synchronisation. The thread check must
// report that race in this file, with the suppressions scripts/check uses;
// if a suppression or a happens-before mark ever hid races between the
// loop's tasks, this test fails.
#include "bitforge/asm2_bcm_assemble.h"

#include <cstdio>

int main()
{
    long counter = 0;
    asm2_run_parallel(64, 4, [&counter](std::size_t i) {
        for (int k = 0; k < 1000; ++k) counter += static_cast<long>(i);
    });
    std::printf("counter %ld\n", counter);
    return 0;
}
