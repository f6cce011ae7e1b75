#pragma once
// Shared helpers of the tests.
#include "common/internal_error_stop.h"
#include "noticeboard/noticeboard.h"

#include <gtest/gtest.h>

#include <string>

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
