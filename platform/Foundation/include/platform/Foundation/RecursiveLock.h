#pragma once
// A lock that the thread holding it may take again. Lockable with lowercase names, so that
// std::lock_guard, std::unique_lock and std::scoped_lock work with it.
#include <mutex>
#include <type_traits>
#include <utility>

namespace platform {

class RecursiveLock {
public:
    RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }
    bool try_lock() { return tryLock(); }

    // Runs f while holding the lock and returns its result; the lock is released if f throws.
    template <class F>
    std::invoke_result_t<F&> withLock(F&& f) {
        std::lock_guard guard(*this);
        return f();
    }

private:
    std::recursive_mutex mutex_;
};

}  // namespace platform
