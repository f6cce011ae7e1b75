// Test main: internal errors throw INTERNAL_ERROR_STOP instead of ending
// the process, so tests check their exact text. When a case ends, its
// temporary directory is removed and the knobs it set are cleared (a
// process starts without knobs), so the cases of a binary pass together,
// in any order, as they pass one per process.
#include "common/test_dir.h"
#include "common/test_support.h"
#include "knobfile/knobfile.h"

#include <gtest/gtest.h>

namespace {

struct CASE_CLEANER : ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        test_dir::end_case();
        cfg_clear_all();
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { test_dir::end_process(); }
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    ::testing::UnitTest::GetInstance()->listeners().Append(new CASE_CLEANER);
    install_throwing_stop();
    return RUN_ALL_TESTS();
}
