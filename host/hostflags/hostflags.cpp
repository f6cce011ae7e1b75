/*
 * Holds the process-wide switches and callbacks of the fatal-error policy as atomics, which need
 * no lock.
 */
#include "hostflags/hostflags.h"

namespace {
std::atomic<bool> s_eh_enabled{false};
std::atomic<bool> s_terminate_called{false};
}  // namespace

std::atomic<MAIN_SEH_CALLBACK> main_seh_callback{nullptr};
std::atomic<MAIN_TERMINATOR_CALLBACK> main_terminator_callback{nullptr};

bool main_eh_enabled() { return s_eh_enabled.load(); }
void main_set_eh_enabled(bool on) { s_eh_enabled.store(on); }

bool main_terminate_called(bool set)
{
    // An exchange, so that of several threads asking at once just one sees false.
    if (set) return s_terminate_called.exchange(true);
    return s_terminate_called.load();
}

void main_reset_terminate_called() { s_terminate_called.store(false); }
