/*
 * Tests several small support libraries, each on its own: a packed bit vector, the thread budget,
 * the assignment store, the mutex wrapper and the event recorder. Except for the vectors and
 * mutexes, which are local objects, they work on state shared by the whole process. Tests that
 * change the budget, the manager's availability or the recording therefore put it back before they
 * end.
 */
#include "assignbook/assignbook.h"
#include "common/test_dir.h"
#include "pathworks/pathworks.h"
#include "coreshare/coreshare.h"
#include "heapwatch/heapwatch.h"
#include "hostevents/hostevents.h"
#include "internpool/internpool.h"
#include "lockworks/lockworks.h"
#include "noticeboard/noticeboard.h"
#include "streamkit/vtl_bool_vector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

TEST(Streamkit, BoolVectorPacksBitsInWords)
{
    // Bit i lives in word i / 32 at position i % 32. So 40 bits take two words, and bit 33 is
    // position 1 of word 1, which makes that word 2.
    VTL_BOOL_VECTOR v(40);
    v.set(0, true);
    v.set(33, true);
    ASSERT_EQ(v.words().size(), 2u);
    EXPECT_EQ(v.words()[0], 1u);
    EXPECT_EQ(v.words()[1], 2u);
    VTL_BOOL_VECTOR copy = v;
    copy.set(0, false);
    EXPECT_TRUE(v.get(0));  // deep copy

    v.resize(70, true);  // keeps old bits, fills new ones
    EXPECT_TRUE(v.get(33));
    EXPECT_FALSE(v.get(34));
    EXPECT_TRUE(v.get(40));
    EXPECT_TRUE(v.get(69));
    // The fill above set bits 40 to 63, which share word 1 with bit 33. The word reads 2 again
    // only if the shrink clears them.
    v.resize(34);
    EXPECT_EQ(v.words()[1], 2u);  // bits past the size are dropped

    try {
        v.get(34);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Out-of-range in VTL_BOOL_VECTOR");
    }
}

TEST(Streamkit, BoolVectorKeepsWordsPastItsSizeClear)
{
    // Shrinking and growing again within the capacity, copying a short
    // vector over a long one and moving: no stale bit comes back and equal
    // vectors compare equal.
    VTL_BOOL_VECTOR v(100, true);
    const std::uint32_t capacity = v.capacity();
    // The unchanged capacity shows that the storage is reused, so bits 3 to 99, all true before,
    // must have been cleared rather than merely hidden by the smaller size.
    v.resize(3);
    v.resize(100);
    EXPECT_EQ(v.capacity(), capacity);
    EXPECT_TRUE(v.get(2));
    for (std::uint32_t i = 3; i < 100; ++i) ASSERT_FALSE(v.get(i)) << i;

    VTL_BOOL_VECTOR shorter(5, true);
    VTL_BOOL_VECTOR longer(90, true);
    longer = shorter;
    EXPECT_EQ(longer, shorter);
    // Growing back to 90 would uncover any bits the assignment had left behind from the longer
    // vector.
    longer.resize(90);
    VTL_BOOL_VECTOR expected(5, true);
    expected.resize(90);
    EXPECT_EQ(longer, expected);
    for (std::uint32_t i = 5; i < 90; ++i) ASSERT_FALSE(longer.get(i)) << i;

    VTL_BOOL_VECTOR moved(std::move(longer));
    EXPECT_EQ(moved.size(), 90u);
    EXPECT_TRUE(longer.empty());  // NOLINT(bugprone-use-after-move): a moved-from vector is empty
    longer = std::move(moved);
    EXPECT_EQ(longer.size(), 90u);
    longer.clear();
    EXPECT_TRUE(longer.empty());
    EXPECT_EQ(longer, VTL_BOOL_VECTOR());
    EXPECT_EQ(sizeof(VTL_BOOL_VECTOR), 16u);
}

TEST(Coreshare, BudgetAndClaims)
{
    PUT_PROCESSOR_MANAGER::set_budget(6);
    // The largest int stands for "as many as allowed" and is cut to the budget of 6; a request for
    // 2 is below it and stays 2.
    EXPECT_EQ(PUT_PROCESSOR_MANAGER::get_max_threads(0x7fffffff), 6);
    EXPECT_EQ(PUT_PROCESSOR_MANAGER::get_max_threads(2), 2);
    {
        PUT_SCOPED_PARALLEL_CLAIM claim(4, 0, 0);
        EXPECT_EQ(PUT_PROCESSOR_MANAGER::claimed_threads(), 4);
    }
    EXPECT_EQ(PUT_PROCESSOR_MANAGER::claimed_threads(), 0);
    PUT_PROCESSOR_MANAGER::reset_budget();
    // Without a set budget the answer may differ between machines, so only the lower bound is
    // checked.
    EXPECT_GE(PUT_PROCESSOR_MANAGER::get_max_threads(0x7fffffff), 1);
}

TEST(Assignbook, ValuesUnderTheReadLock)
{
    ACF_MANAGER* m = ACF_MANAGER::get_acf_manager();
    ASSERT_NE(m, nullptr);
    acf_set_value(101, "regs.xml");
    EXPECT_FALSE(m->is_read_locked());
    read_lock(m, 1);
    EXPECT_TRUE(m->is_read_locked());
    EXPECT_EQ(acf_get_value(101, ""), "regs.xml");
    EXPECT_EQ(acf_get_value(102, "dflt"), "dflt");
    read_unlock(m);
    EXPECT_FALSE(m->is_read_locked());

    // While the manager is unavailable the getter returns null. The flag outlives this test, hence
    // the reset to true.
    acf_set_manager_available(false);
    EXPECT_EQ(ACF_MANAGER::get_acf_manager(), nullptr);
    acf_set_manager_available(true);
}

TEST(Assignbook, FileByNameOrIdRejectsUnknownAssignments)
{
    const std::string ok = test_dir::path("assign_ok.qsf");
    const std::string bad = test_dir::path("assign_bad.qsf");
    { std::ofstream(ok) << "# project\nACR_CONFIGURATION_FILE = regs.xml\n205 = ON\n"; }
    std::string error;
    ASSERT_TRUE(acf_load_file(ok, &error)) << error;
    // Assignment 101 was given by name in the file, and its relative value is resolved against
    // that file's folder, not the working directory.
    EXPECT_EQ(acf_get_value(101, ""), test_dir::path("regs.xml"));  // beside the assignments file
    EXPECT_EQ(acf_get_value(205, ""), "ON");

    // Drops the 205 loaded from the good file; otherwise the last check could not tell whether the
    // rejected file had set it from its valid first line.
    acf_clear_values();
    { std::ofstream(bad) << "205 = ON\nNO_SUCH_ASSIGNMENT = 1\n"; }
    EXPECT_FALSE(acf_load_file(bad, &error));
    EXPECT_EQ(error, bad + ":2: expected 'ASSIGNMENT = value' with a known assignment");
    EXPECT_EQ(acf_get_value(205, "unset"), "unset");
}

// While one thread holds the mutex, another waits at the lock; the counts
// of two threads that add under the lock add up (none is lost).
TEST(Lockworks, MutexExcludesASecondThread)
{
    THR_MUTEX* m = thr_mutex_create();
    std::atomic<bool> entered{false};
    thr_mutex_lock(m);
    std::thread other([&] {
        THR_SCOPED_LOCK lock(m);
        entered = true;
    });
    // Gives the second thread time to reach the lock. If it starts late, the check below still
    // passes, so a slow machine causes no false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered) << "the second thread got the lock while the first held it";
    // Must come before the join: the second thread cannot finish until it gets the mutex.
    thr_mutex_unlock(m);
    other.join();
    EXPECT_TRUE(entered);

    constexpr int kAdds = 200000;
    long count = 0;  // guarded by m
    auto add = [&] {
        for (int i = 0; i < kAdds; ++i) {
            // Even rounds lock through the scoped object and odd ones through the plain calls, so
            // both ways must exclude each other on the same mutex.
            if (i % 2 == 0) {
                THR_SCOPED_LOCK lock(m);
                ++count;
            } else {
                thr_mutex_lock(m);
                ++count;
                thr_mutex_unlock(m);
            }
        }
    };
    std::thread a(add), b(add);
    a.join();
    b.join();
    EXPECT_EQ(count, 2L * kAdds);
    thr_mutex_destroy(m);
}

TEST(Hostevents, RecordsTheLoadTimeCallsOnlyWhileOn)
{
    // The initializer and the registrar live until the lambda returns and are destroyed in reverse
    // order, so the messages are removed before the tag. The mutex lasts for one statement only,
    // which puts its two events side by side.
    auto calls = [](const char* tag) {
        MEM_INITIALIZER initializer(tag);
        const int ids[] = {7001, 7002};
        const MSG_POST_TYPE types[] = {MSG_POST_ERROR, MSG_POST_WARNING};
        MSG_ID_REGISTRAR registrar(ids, types, 2);
        thr_mutex_destroy(thr_mutex_create());
        VSYM::use(VSYM::use_namespace("EVENTS_NS"), tag);
    };
    calls("OFF");
    EXPECT_TRUE(host_events().empty());

    host_events_enable(true);
    THR_MUTEX* numbered = thr_mutex_create();
    calls("ON");
    host_events_enable(false);
    thr_mutex_destroy(numbered);
    // The mutex made while recording was on is numbered; destroyed after
    // recording stopped, it records nothing.
    const std::vector<std::string> expected = {
        "mutex create 1",
        "tag register ON", "message register 7001 0", "message register 7002 2",
        "mutex create 2", "mutex destroy 2",
        "symbol EVENTS_NS ON",
        "message remove 7001", "message remove 7002", "tag remove ON"};
    // The whole sequence is compared, so order counts too. Numbering starts at 1 although
    // calls("OFF") had already made a mutex.
    EXPECT_EQ(host_events(), expected);
    host_events_clear();
    EXPECT_TRUE(host_events().empty());
}
