#pragma once
// Which lock guards what, written where the compiler can check it. clang's thread-safety analysis
// (-Wthread-safety, on in every tree that clang builds) fails the build when a GUARDED_BY field is
// read or written without its lock held, or when a REQUIRES function is called without it. The
// macros are empty for other compilers, which build the same code unchecked.
//
//     mutable platform::Mutex mutex_;
//     std::optional<URL> url_ GUARDED_BY(mutex_);
//     void applyLocked() REQUIRES(mutex_);
//     ...
//     platform::MutexLock lock(mutex_);   // not std::lock_guard: the analysis cannot see that one
//
// A field that is read and written alone is a Guarded<T> instead: get, set, and update for a look
// and a write that must not be split by another thread's write.
#include <mutex>
#include <type_traits>
#include <utility>

#if defined(__clang__)
#define PLATFORM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PLATFORM_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks (a capability, in the analysis' words).
#define CAPABILITY(name) PLATFORM_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY PLATFORM_THREAD_ANNOTATION(scoped_lockable)
// A field read and written only with the lock held.
#define GUARDED_BY(lock) PLATFORM_THREAD_ANNOTATION(guarded_by(lock))
// A pointer field whose target is read and written only with the lock held.
#define PT_GUARDED_BY(lock) PLATFORM_THREAD_ANNOTATION(pt_guarded_by(lock))
// A function that its callers call with the locks held.
#define REQUIRES(...) PLATFORM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the locks and returns with them held.
#define ACQUIRE(...) PLATFORM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that lets the locks go.
#define RELEASE(...) PLATFORM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that takes the lock when it returns `result`.
#define TRY_ACQUIRE(...) PLATFORM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function that takes the locks itself: its callers must not hold them.
#define EXCLUDES(...) PLATFORM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that returns the lock named.
#define RETURN_CAPABILITY(lock) PLATFORM_THREAD_ANNOTATION(lock_returned(lock))
// A function whose body the analysis cannot follow; say why where it is used.
#define NO_THREAD_SAFETY_ANALYSIS PLATFORM_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform {

// A plain (not recursive) lock that the analysis knows. Lockable with lowercase names too, for the
// rare caller that needs std::unique_lock (the analysis does not follow those).
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    std::mutex mutex_;
};

// Holds a lock (a Mutex or a RecursiveLock) from its construction to the end of its scope.
template <class Lock>
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Lock& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~MutexLock() RELEASE() { lock_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Lock& lock_;
};

// One value shared by threads, with a lock of its own. Each call takes the lock once; a caller
// that looks at the value and writes depending on what it saw does both in one update, never in a
// get followed by a set (another thread's write could land between them and be lost).
template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T get() const {
        MutexLock lock(mutex_);
        return value_;
    }

    void set(T value) {
        MutexLock lock(mutex_);
        value_ = std::move(value);
    }

    // Writes value and returns the one it replaced.
    T exchange(T value) {
        MutexLock lock(mutex_);
        return std::exchange(value_, std::move(value));
    }

    // Runs f on the value under the lock and returns what f returns. f must not call out to code
    // that may come back to this value (the lock is not recursive).
    template <class F>
    std::invoke_result_t<F&, T&> update(F&& f) {
        MutexLock lock(mutex_);
        return f(value_);
    }

private:
    mutable Mutex mutex_;
    T value_ GUARDED_BY(mutex_);
};

}  // namespace platform
