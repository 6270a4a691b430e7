/*
 * Tests that a ConfinementChecker flags accesses made from anywhere but its owner. The owner is a
 * given queue, the main thread, or whatever sequence the first check ran on. The fixture swaps in
 * a failure handler that counts failures, and failuresOf reports how many a single access added.
 * The death test keeps the default handler and expects it to end the process with a message naming
 * the access site.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Dispatch/ConfinementChecker.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/Testing/Testing.h"

using namespace platform;
using platform::testing::onMain;
using platform::testing::settle;

namespace {

// Atomic, because the handler runs on whichever queue thread made the check.
std::atomic<int> failures{0};

class ConfinementCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ConfinementChecker::enabled) GTEST_SKIP() << "confinement checks are compiled out in this tree";
        failures = 0;
        // The handler is swapped only after the skip check, and TearDown restores the saved one
        // under the same condition.
        previous_ = ConfinementChecker::setFailureHandlerForTesting([](const ConfinementChecker::Site&) { ++failures; });
    }
    void TearDown() override {
        if (ConfinementChecker::enabled) ConfinementChecker::setFailureHandlerForTesting(previous_);
    }

    // How many of the checks made by `access` failed.
    template <class F>
    int failuresOf(F access) {
        // The settle before keeps checks left over from earlier steps out of the count. The settle
        // after lets checks posted by async finish before counting.
        settle();
        const int before = failures;
        access();
        settle();
        return failures - before;
    }

    platform::testing::Environment env;
    ConfinementChecker::FailureHandler previous_ = nullptr;
};

TEST_F(ConfinementCheckerTest, AQueuesStateIsCheckedOnItsBlocksOnly) {
    auto owner = DispatchQueue::create("owner");
    auto other = DispatchQueue::create("other");
    ConfinementChecker checker(owner);

    EXPECT_EQ(failuresOf([&] { owner->async([&] { checker.check(); }); }), 0);
    EXPECT_EQ(failuresOf([&] { owner->sync([&] { checker.check(); }); }), 0);
    // A block of the owner that waits in a sync on another queue is still on the owner.
    EXPECT_EQ(failuresOf([&] { owner->async([&] { other->sync([&] { checker.check(); }); }); }), 0);

    // The test thread, outside every block, is not the owner queue.
    EXPECT_EQ(failuresOf([&] { checker.check(); }), 1);
    EXPECT_EQ(failuresOf([&] { other->async([&] { checker.check(); }); }), 1);
    EXPECT_EQ(failuresOf([&] { DispatchQueue::main()->async([&] { checker.check(); }); }), 1);
}

TEST_F(ConfinementCheckerTest, MainThreadStateIsCheckedOnTheMainThreadOnly) {
    auto checker = ConfinementChecker::mainThread();
    // onMain and async on the main queue both run on the main thread, so both pass.
    EXPECT_EQ(failuresOf([&] { onMain([&] { checker.check(); }); }), 0);
    EXPECT_EQ(failuresOf([&] { DispatchQueue::main()->async([&] { checker.check(); }); }), 0);
    EXPECT_EQ(failuresOf([&] { DispatchQueue::global()->async([&] { checker.check(); }); }), 1);
    EXPECT_EQ(failuresOf([&] { checker.check(); }), 1);
}

TEST_F(ConfinementCheckerTest, AnUnnamedOwnerIsWhatTheFirstCheckRunsOn) {
    auto first = DispatchQueue::create("first");
    auto other = DispatchQueue::create("other");
    ConfinementChecker onQueue;
    // This first check binds the checker to "first", which the next check on that queue then
    // matches.
    EXPECT_EQ(failuresOf([&] { first->async([&] { onQueue.check(); }); }), 0);
    EXPECT_EQ(failuresOf([&] { first->async([&] { onQueue.check(); }); }), 0);
    EXPECT_EQ(failuresOf([&] { other->async([&] { onQueue.check(); }); }), 1);
    EXPECT_EQ(failuresOf([&] { onQueue.check(); }), 1);

    // Outside every queue's block the owner is the thread.
    ConfinementChecker onThread;
    // Made outside any block, this check binds the checker to the test thread itself.
    EXPECT_EQ(failuresOf([&] { onThread.check(); }), 0);
    EXPECT_EQ(failuresOf([&] { onThread.check(); }), 0);
    // A fresh thread is a different sequence from the test thread.
    EXPECT_EQ(failuresOf([&] { std::thread([&] { onThread.check(); }).join(); }), 1);
    EXPECT_EQ(failuresOf([&] { first->async([&] { onThread.check(); }); }), 1);
}

TEST(ConfinementCheckerDeathTest, AFailureNamesTheAccessAndEndsTheProcess) {
    if (!ConfinementChecker::enabled) GTEST_SKIP() << "confinement checks are compiled out in this tree";
    // Queue workers are running, so the death test re-runs the binary rather than forking a
    // multithreaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto owner = DispatchQueue::create("owner");
            ConfinementChecker checker(owner);
            checker.check();
        },
        "ConfinementCheckerTests.cpp:[0-9]+: .*confined to one queue or thread touched from another");
}

}  // namespace
