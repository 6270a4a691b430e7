#pragma once
// The platform clock: the one source of time. A monotonic clock for delays and timers, and a wall
// clock (seconds since 1970) for dates. Production uses the system clocks; tests install a manual
// clock that moves only when they advance it.
#include <atomic>
#include <cstdint>
#include <memory>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time in nanoseconds, from an arbitrary origin.
    virtual std::int64_t uptimeNanoseconds() const = 0;
    // Wall-clock time, seconds since 1970.
    virtual double wallSeconds() const = 0;
    // True for a clock that moves only when told to.
    virtual bool isManual() const { return false; }
};

class ManualClock final : public Clock {
public:
    explicit ManualClock(double wallStart = 1'800'000'000.0) : wallStart_(wallStart) {}
    std::int64_t uptimeNanoseconds() const override;
    double wallSeconds() const override;
    bool isManual() const override { return true; }
    // Moves both clocks to a later uptime; earlier times are ignored.
    void setUptimeNanoseconds(std::int64_t ns);

private:
    double wallStart_;
    std::atomic<std::int64_t> uptime_{0};
};

// The installed clock (the system clock unless a test installed another).
const Clock& currentClock();
std::shared_ptr<Clock> currentClockPtr();
// Installs a clock for the whole process; nullptr brings the system clock back.
void installClock(std::shared_ptr<Clock> clock);

// Seconds since 1970 on the installed clock.
inline double wallNow() { return currentClock().wallSeconds(); }

}  // namespace platform
