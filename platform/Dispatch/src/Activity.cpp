// Work in flight anywhere on the platform.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Internal.h"
#include "platform/Dispatch/Dispatch.h"

namespace platform {
namespace {

struct Activity {
    std::atomic<long> inFlight{0};
    std::mutex mutex;
    std::condition_variable idle;
};

Activity& act() {
    static auto* a = new Activity;  // never destroyed: detached workers outlive static teardown
    return *a;
}

}  // namespace

void activity::begin() { act().inFlight.fetch_add(1, std::memory_order_acq_rel); }

void activity::end() {
    auto& a = act();
    if (a.inFlight.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard lock(a.mutex);  // pairs with the waiter's predicate check
        a.idle.notify_all();
    }
}

void detail::waitUntilNothingInFlight() {
    auto& a = act();
    std::unique_lock lock(a.mutex);
    a.idle.wait(lock, [&] { return a.inFlight.load(std::memory_order_acquire) == 0; });
}

bool detail::nothingInFlight() { return act().inFlight.load(std::memory_order_acquire) == 0; }

}  // namespace platform
