#pragma once
// The throwing internal-error stop of tests and fuzz targets: an internal
// error throws INTERNAL_ERROR_STOP carrying the report instead of ending
// the process.
#include "noticeboard/noticeboard.h"

#include <stdexcept>

// Thrown by the throwing internal-error stop; carries the report.
struct INTERNAL_ERROR_STOP : std::runtime_error {
    explicit INTERNAL_ERROR_STOP(const MSG_INTERNAL_ERROR_RECORD& r)
        : std::runtime_error(r.text), record(r)
    {
    }
    MSG_INTERNAL_ERROR_RECORD record;
};

[[noreturn]] inline void throwing_stop(const MSG_INTERNAL_ERROR_RECORD& r) { throw INTERNAL_ERROR_STOP(r); }

inline void install_throwing_stop() { MSG_INTERNAL_ERROR::set_stop_handler(&throwing_stop); }
