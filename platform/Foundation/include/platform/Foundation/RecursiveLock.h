#pragma once
// A lock that the thread holding it may take again. Lockable with lowercase names, so that
// std::lock_guard, std::unique_lock and std::scoped_lock work with it; platform::MutexLock is the
// holder that clang's analysis follows (ThreadSafety.h), so fields may be GUARDED_BY one.
#include <mutex>
#include <type_traits>
#include <utility>

#include "platform/Foundation/ThreadSafety.h"

namespace platform {

class CAPABILITY("mutex") RecursiveLock {
public:
    RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool tryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    // Runs f while holding the lock and returns its result; the lock is released if f throws.
    template <class F>
    std::invoke_result_t<F&> withLock(F&& f) {
        MutexLock guard(*this);
        return f();
    }

private:
    std::recursive_mutex mutex_;
};

}  // namespace platform
