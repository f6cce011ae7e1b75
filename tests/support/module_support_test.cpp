/*
 * Exercises the module's termination and error paths: the tag registered at load, the
 * internal-error macros, the terminate handler that module_dll_entry installs, and the fatal
 * exits. The switches and callbacks involved are process-wide, so tests that change them in this
 * process hold a PolicyGuard to put them back. Paths that end the process run as death tests, in a
 * child whose exit code and error output are compared.
 */
#include "support/module_support.h"

#include "heapwatch/heapwatch.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace {
// PolicyGuard does not reset this count, so a further test that installs counting_terminator has
// to compare against the value it started from.
std::atomic<int> s_terminator_calls{0};
void counting_terminator() { ++s_terminator_calls; }
// Adding one shows both that the callback ran and that its own result came back: a record with
// code 41 must give 42.
std::int32_t seh_callback(HOST_EXCEPTION_POINTERS* p) { return p->ExceptionRecord->ExceptionCode + 1; }

// Restores the defaults on leaving a test, however it leaves. The terminate handler is not among
// them, so a test that has one installed must set the old one back itself.
struct PolicyGuard {
    ~PolicyGuard()
    {
        main_set_eh_enabled(false);
        main_reset_terminate_called();
        main_terminator_callback.store(nullptr);
        main_seh_callback.store(nullptr);
    }
};
}  // namespace

TEST(ModuleSupport, TagIsRegisteredAtLoad)
{
    EXPECT_STREQ(module_tag(), "BITMODEL");
    auto tags = mem_registered_tags();
    EXPECT_NE(std::find(tags.begin(), tags.end(), "BITMODEL"), tags.end());
}

TEST(ModuleSupport, InternalErrorCarriesTextModuleFileAndLine)
{
    msg_clear_recorded();
    // The assertion must stay exactly two lines below this one, because its line number is
    // compared with this sum.
    int line = __LINE__ + 2;
    try {
        MODULE_ASSERT(1 + 1 == 3);
        FAIL();
    } catch (const INTERNAL_ERROR_STOP& e) {
        EXPECT_EQ(e.record.text, "1 + 1 == 3");
        EXPECT_EQ(e.record.module, "BITMODEL");
        EXPECT_EQ(e.record.file, __FILE__);
        EXPECT_EQ(e.record.line, line);
    }
    EXPECT_INTERNAL_ERROR(MODULE_INTERNAL_ERROR_F("Unknown Device %s", "dev9"), "Unknown Device dev9");
    // Unlike the two macros above, this one only records its text, and control reaches the next
    // line.
    MODULE_REPORT_INTERNAL_ERROR("reported, carrying on");
    EXPECT_EQ(MSG_INTERNAL_ERROR::reports().back().text, "reported, carrying on");
}

TEST(ModuleSupport, PolicyOffInstallsNothing)
{
    PolicyGuard guard;
    main_set_eh_enabled(false);
    std::terminate_handler before = std::get_terminate();
    module_dll_entry(nullptr, MODULE_THREAD_ATTACH, nullptr);
    EXPECT_EQ(std::get_terminate(), before);
    // Even with nothing installed, the previous handler reads as the one that was in force at the
    // call.
    EXPECT_EQ(module_previous_terminate_handler(), before);
}

TEST(ModuleSupport, PolicyOnInstallsTheTerminateHandlerKeepingThePrevious)
{
    PolicyGuard guard;
    main_set_eh_enabled(true);
    std::terminate_handler before = std::get_terminate();
    module_dll_entry(nullptr, MODULE_THREAD_ATTACH, nullptr);
    EXPECT_EQ(std::get_terminate(), &module_terminate_handler);
    EXPECT_EQ(module_previous_terminate_handler(), before);
    // Without this the module's handler would stay installed for the tests that follow.
    std::set_terminate(before);
}

TEST(ModuleSupport, TerminatorCallbackIsCalledAndNothingIsWritten)
{
    PolicyGuard guard;
    main_terminator_callback.store(&counting_terminator);
    testing::internal::CaptureStderr();
    // With a callback stored the handler returns here; without one it ends the process, as the
    // first death test expects.
    module_terminate_handler();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s_terminator_calls.load(), 1);
}

TEST(ModuleSupport, StructuredExceptionAfterTerminationRequestedPassesOnSilently)
{
    PolicyGuard guard;
    main_terminate_called(true);
    testing::internal::CaptureStderr();
    HOST_EXCEPTION_RECORD rec{5};
    HOST_EXCEPTION_POINTERS ptrs{&rec};
    module_se_translator(5, &ptrs);  // returns without translating
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ModuleSupport, SehCallbackAnswersForTheFatalPath)
{
    PolicyGuard guard;
    main_seh_callback.store(&seh_callback);
    HOST_EXCEPTION_RECORD rec{41};
    HOST_EXCEPTION_POINTERS ptrs{&rec};
    EXPECT_EQ(module_fatal_se(&ptrs), 42);
}

TEST(ModuleSupportDeathTest, TerminationPrintsTheFixedTextAndExitsWith2)
{
    // The anchors at both ends of the pattern make the message the whole of the error output, with
    // nothing before or after it.
    EXPECT_EXIT(module_terminate_handler(), ::testing::ExitedWithCode(2),
                "^Fatal error: Program termination requested\\. The Fenwyx Solis software will now exit\\.\n$");
}

TEST(ModuleSupportDeathTest, StdTerminateTakesTheFixedPathWhenThePolicyIsOn)
{
    EXPECT_EXIT(
        {
            main_set_eh_enabled(true);
            module_dll_entry(nullptr, MODULE_THREAD_ATTACH, nullptr);
            std::terminate();
        },
        ::testing::ExitedWithCode(2), "Program termination requested");
}

TEST(ModuleSupportDeathTest, SecondTerminationIsRecursive)
{
    // Setting the flag first makes this single call look like a second termination, which has its
    // own message.
    EXPECT_EXIT(
        {
            main_terminate_called(true);
            module_terminate_handler();
        },
        ::testing::ExitedWithCode(2), "\\*\\*\\* Internal Error: Recursive termination requested\\.");
}

TEST(ModuleSupportDeathTest, StructuredExceptionPrintsItsCode)
{
    // With no exception pointers there is no code to read, and the message shows -1 in its place.
    EXPECT_EXIT(module_fatal_se(nullptr), ::testing::ExitedWithCode(2),
                "^Fatal error: SE -1 thrown\\. The Fenwyx Solis software will now exit\\.\n$");
}

// The unary plus turns the captureless lambda into a plain function pointer for the store.
TEST(ModuleSupportDeathTest, ExceptionInsideTheEntryEndsInOrder)
{
    // The terminator callback throws inside the fatal path: the catch-all
    // writes the last-resort text.
    EXPECT_EXIT(
        {
            main_terminator_callback.store(+[] { throw 1; });
            module_terminate_handler();
        },
        ::testing::ExitedWithCode(2), "\\*\\*\\* Fatal Error: Failed to complete termination procedures");
}
