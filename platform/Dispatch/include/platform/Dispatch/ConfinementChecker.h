#pragma once
// State that belongs to one dispatch queue or one thread needs no lock. A ConfinementChecker beside
// it records that owner, and every access asserts that the caller runs on it: an access from
// elsewhere fails there and then, naming the file and line, instead of becoming a race that a
// review must find.
//
// The checks run where the tests run: the sanitizer trees, and any tree built without NDEBUG. The
// optimised tree (the application, the benchmarks) compiles them out: the checker is empty and
// check() does nothing, so shipped code never stops on one and measured code is the shipped code.
// Define PLATFORM_CONFINEMENT_CHECKS to 0 or 1 to choose otherwise.
//
// "Runs on" a queue means inside one of its blocks, a sync call's included, at any depth (a block
// of the queue that waits in a sync on another queue is still on it); on a thread, that thread.
#include <atomic>
#include <memory>

#include "platform/Dispatch/Dispatch.h"

#if !defined(PLATFORM_CONFINEMENT_CHECKS)
#if defined(NDEBUG)
#define PLATFORM_CONFINEMENT_CHECKS 0
#else
#define PLATFORM_CONFINEMENT_CHECKS 1
#endif
#endif

namespace platform {

class ConfinementChecker {
public:
    static constexpr bool enabled = PLATFORM_CONFINEMENT_CHECKS != 0;

    // Confined to whatever the first check() runs on: a queue, or the thread when it runs no
    // queue's block. For an owner that has no name of its own to give (a queue behind an interface).
    ConfinementChecker() {}  // user-provided, so that a const checker needs no initializer
    // Confined to an owner that answers isCurrent() (a DispatchQueue, a GLibThread). The owner
    // outlives the checker: it is the same object's queue or thread.
    template <class Owner>
    explicit ConfinementChecker(const Owner& owner);
    template <class Owner>
    explicit ConfinementChecker(const std::shared_ptr<Owner>& owner) : ConfinementChecker(*owner) {}
    // Confined to the main thread (see isMainThread()) and the main queue's blocks, sync ones included.
    static ConfinementChecker mainThread() {
        // The main queue's sync blocks run on their caller's thread, one at a time with the main thread's.
        return ConfinementChecker([](const void*) { return isMainThread() || DispatchQueue::main()->isCurrent(); }, nullptr);
    }

    ConfinementChecker(const ConfinementChecker&) = delete;
    ConfinementChecker& operator=(const ConfinementChecker&) = delete;

    // The place of an access, filled in by the compiler at the caller.
    struct Site {
        const char* file;
        unsigned line;
        const char* function;
    };

    // Fails, naming the access, unless the caller runs on the owner.
    void check([[maybe_unused]] const char* file = __builtin_FILE(), [[maybe_unused]] unsigned line = __builtin_LINE(),
               [[maybe_unused]] const char* function = __builtin_FUNCTION()) const {
#if PLATFORM_CONFINEMENT_CHECKS
        checkEnabled({file, line, function});
#endif
    }

    // What a failure does: print where and abort. Tests put a handler of their own here to see a
    // failure without ending; the previous one is answered.
    using FailureHandler = void (*)(const Site& where);
    static FailureHandler setFailureHandlerForTesting(FailureHandler handler);

private:
    using IsCurrent = bool (*)(const void* owner);
#if PLATFORM_CONFINEMENT_CHECKS
    ConfinementChecker(IsCurrent isCurrent, const void* owner) : isCurrent_(isCurrent), owner_(owner) {}
    void checkEnabled(const Site& where) const;

    IsCurrent isCurrent_ = nullptr;  // null: bound on first use, to bound_
    const void* owner_ = nullptr;
    mutable std::atomic<const void*> bound_{nullptr};
#else
    ConfinementChecker(IsCurrent, const void*) {}
#endif
};

template <class Owner>
ConfinementChecker::ConfinementChecker([[maybe_unused]] const Owner& owner)
    : ConfinementChecker([](const void* o) { return static_cast<const Owner*>(o)->isCurrent(); }, &owner) {}

}  // namespace platform
