#pragma once
// Test controls shared by every test: a manual clock, a test "main thread" that serves the main
// queue, and deterministic waiting. Tests wait with settle() and move time with advance(); they
// never sleep.
#include <memory>
#include <thread>

#include "platform/Dispatch/Clock.h"
#include "platform/Dispatch/Dispatch.h"

namespace platform::testing {

// Installs a manual clock (unless asked for real time, as tests of the real backends run) and
// runs the main queue on a thread of its own for its lifetime.
class Environment {
public:
    enum class Time { manual, real };
    explicit Environment(Time time = Time::manual);
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // With a manual clock only.
    ManualClock& clock() { return *clock_; }

private:
    std::shared_ptr<ManualClock> clock_;
    std::thread main_;
};

// Returns when every queue (the main queue included) is idle and nothing is due at the current time.
void settle();
// Moves the manual clock forward (an Environment's with a manual clock only), firing what falls due in time order and settling after each
// step, then settles at the new time.
void advance(double seconds);
// Runs a block on the main queue and waits for it.
void onMain(const DispatchBlock& block);

}  // namespace platform::testing
