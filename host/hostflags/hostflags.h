#pragma once
// The host's process-wide fatal-error policy.
#include "hostsim_api.h"

#include <atomic>
#include <cstdint>

// Stand-in for the run time's exception information of a structured
// exception (on Linux: a fatal signal taken on the fixed-text path).
struct HOST_EXCEPTION_RECORD {
    std::int32_t ExceptionCode = 0;
};
struct HOST_EXCEPTION_POINTERS {
    HOST_EXCEPTION_RECORD* ExceptionRecord = nullptr;
};

using MAIN_SEH_CALLBACK = std::int32_t (*)(HOST_EXCEPTION_POINTERS*);
using MAIN_TERMINATOR_CALLBACK = void (*)();

// Whether the policy is on. Off unless the host turns it on.
HOST_API bool main_eh_enabled();
HOST_API void main_set_eh_enabled(bool on);

// Whether termination has been requested; called with true it also marks
// termination as requested. Answers the state before the call.
HOST_API bool main_terminate_called(bool set);
// Host-side reset of the guard (host programs and tests only).
HOST_API void main_reset_terminate_called();

HOST_API extern std::atomic<MAIN_SEH_CALLBACK> main_seh_callback;
HOST_API extern std::atomic<MAIN_TERMINATOR_CALLBACK> main_terminator_callback;
