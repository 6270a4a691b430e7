/*
 * Checks a recursive lock: its holder may take it again, other threads fail tryLock until every
 * acquisition is released, and withLock returns its callable's result and releases the lock when
 * the callable throws.
 */
#include "platform/Foundation/RecursiveLock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace platform {
namespace {

// Probes from a fresh thread, since tryLock on the holding thread would just succeed recursively;
// the probe releases what it took.
bool tryFromAnotherThread(RecursiveLock& lock) {
    bool taken = false;
    std::thread([&] {
        taken = lock.tryLock();
        if (taken) lock.unlock();
    }).join();
    return taken;
}

TEST(RecursiveLock, TheHolderMayRelockOthersWaitUntilFullyReleased) {
    RecursiveLock lock;
    {
        std::lock_guard outer(lock);
        std::unique_lock inner(lock);
        EXPECT_TRUE(lock.tryLock());
        lock.unlock();
        inner.unlock();
        EXPECT_FALSE(tryFromAnotherThread(lock));  // still held once
    }
    EXPECT_TRUE(tryFromAnotherThread(lock));
}

TEST(RecursiveLock, WithLockReturnsTheResultAndReleasesOnThrow) {
    RecursiveLock lock;
    EXPECT_EQ(lock.withLock([&] { return lock.withLock([] { return 42; }); }), 42);
    EXPECT_THROW(lock.withLock([] { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_TRUE(tryFromAnotherThread(lock));
}

}  // namespace
}  // namespace platform
