// Test main: internal errors throw INTERNAL_ERROR_STOP instead of ending
// the process, so tests check their exact text.
#include "common/test_support.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    install_throwing_stop();
    return RUN_ALL_TESTS();
}
