/*
 * Implements the test Environment and its time controls. The constructor installs a manual clock,
 * records it in a file-level pointer that advance() reads, and starts the main run loop on its own
 * thread. The destructor settles, stops and joins that thread before uninstalling the clock.
 */
#include "platform/Testing/Testing.h"

#include <cmath>
#include <stdexcept>

namespace platform::testing {
namespace {
// Set only while a manual-clock Environment exists; advance() throws when it is null.
ManualClock* installedManual = nullptr;
}

Environment::Environment(Time time) {
    if (time == Time::manual) {
        clock_ = std::make_shared<ManualClock>();
        installClock(clock_);
        installedManual = clock_.get();
    }
    main_ = std::thread([] { RunLoop::runMain(); });
}

Environment::~Environment() {
    settle();
    RunLoop::stopMain();
    main_.join();
    if (!clock_) return;
    installedManual = nullptr;
    installClock(nullptr);
}

void settle() { activity::waitUntilIdle(); }

void advance(double seconds) {
    if (!installedManual) throw std::logic_error("advance() needs a testing Environment");
    auto& clock = *installedManual;
    // Rounded to whole nanoseconds: advance(1.5) moves the target 1500000000 ns past now.
    const auto target = clock.uptimeNanoseconds() + static_cast<std::int64_t>(std::llround(seconds * 1e9));
    settle();
    for (;;) {
        auto next = activity::nextDeadline();
        // A negative deadline means nothing is scheduled; stopping at the first deadline past the
        // target fires work in time order.
        if (next < 0 || next > target) break;
        clock.setUptimeNanoseconds(next);
        settle();
    }
    clock.setUptimeNanoseconds(target);
    settle();
}

void onMain(const DispatchBlock& block) { DispatchQueue::main()->sync(block); }

}  // namespace platform::testing
