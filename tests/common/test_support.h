#pragma once
// Shared helpers of the tests.
#include "noticeboard/noticeboard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

// Thrown by the tests' internal-error stop; carries the report.
struct INTERNAL_ERROR_STOP : std::runtime_error {
    explicit INTERNAL_ERROR_STOP(const MSG_INTERNAL_ERROR_RECORD& r)
        : std::runtime_error(r.text), record(r)
    {
    }
    MSG_INTERNAL_ERROR_RECORD record;
};

[[noreturn]] inline void throwing_stop(const MSG_INTERNAL_ERROR_RECORD& r) { throw INTERNAL_ERROR_STOP(r); }

inline void install_throwing_stop() { MSG_INTERNAL_ERROR::set_stop_handler(&throwing_stop); }

// Runs a statement that must stop with an internal error of exactly `text`.
#define EXPECT_INTERNAL_ERROR(statement, expected_text)                                         \
    do {                                                                               \
        try {                                                                          \
            statement;                                                                 \
            ADD_FAILURE() << "expected internal error: " << (expected_text);                   \
        } catch (const INTERNAL_ERROR_STOP& stop_) {                                   \
            EXPECT_EQ(stop_.record.text, std::string(expected_text));             \
        }                                                                              \
    } while (0)
