/*
 * Reports state confined to one queue or thread being touched from elsewhere: by default it prints
 * the site and aborts, tests may swap the handler, and each check asks a given predicate or binds
 * to the first queue or thread that checks.
 */
#include "platform/Dispatch/ConfinementChecker.h"

#include <cstdio>
#include <cstdlib>

#include "Internal.h"

namespace platform {
namespace {

void failLoudly(const ConfinementChecker::Site& where) {
    std::fprintf(stderr, "%s:%u: %s: state confined to one queue or thread touched from another\n", where.file, where.line,
                 where.function);
    std::abort();
}

std::atomic<ConfinementChecker::FailureHandler> failureHandler{&failLoudly};

}  // namespace

ConfinementChecker::FailureHandler ConfinementChecker::setFailureHandlerForTesting(FailureHandler handler) {
    // A null handler restores the default; the previous one is returned so a test can put it back.
    return failureHandler.exchange(handler ? handler : &failLoudly);
}

#if PLATFORM_CONFINEMENT_CHECKS
void ConfinementChecker::checkEnabled(const Site& where) const {
    bool onOwner;
    if (isCurrent_) {
        onOwner = isCurrent_(owner_);
    } else {
        // The first check binds to the innermost running queue, or this thread's own marker when
        // off any queue; later checks pass wherever that sequence is on the caller's stack.
        const void* expected = nullptr;
        const void* here = detail::currentSequence();
        onOwner = bound_.compare_exchange_strong(expected, here, std::memory_order_relaxed) ||
                  detail::runsSequence(expected);
    }
    if (!onOwner) failureHandler.load()(where);
}
#endif

}  // namespace platform
