#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "Internal.h"
#include "platform/Dispatch/Clock.h"

namespace platform {
namespace {

class SystemClock final : public Clock {
public:
    std::int64_t uptimeNanoseconds() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    double wallSeconds() const override {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
};

struct ClockSlot {
    std::mutex mutex;
    std::shared_ptr<Clock> system = std::make_shared<SystemClock>();
    std::shared_ptr<Clock> current = system;
    // Installed clocks stay alive for the process, so that references handed out stay valid.
    std::vector<std::shared_ptr<Clock>> retained;
    std::atomic<Clock*> fast{system.get()};
};

ClockSlot& slot() {
    static auto* s = new ClockSlot;  // never destroyed: worker threads may read it during exit
    return *s;
}

// Lock-free, so that a clock may be moved from anywhere, whatever the listeners hold.
struct Listeners {
    std::array<std::atomic<detail::ClockListener>, 4> slots{};
    std::atomic<std::size_t> count{0};
};

Listeners& listeners() {
    static Listeners l;  // trivially destructible: safe to read during exit
    return l;
}

void clockMoved() {
    auto& l = listeners();
    auto n = l.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n && i < l.slots.size(); ++i)
        if (auto listener = l.slots[i].load(std::memory_order_acquire)) listener();
}

}  // namespace

std::int64_t ManualClock::uptimeNanoseconds() const { return uptime_.load(); }

double ManualClock::wallSeconds() const { return wallStart_ + static_cast<double>(uptime_.load()) / 1e9; }

void ManualClock::setUptimeNanoseconds(std::int64_t ns) {
    auto cur = uptime_.load();
    while (ns > cur && !uptime_.compare_exchange_weak(cur, ns)) {
    }
    clockMoved();
}

const Clock& currentClock() { return *slot().fast.load(); }

std::shared_ptr<Clock> currentClockPtr() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    return s.current;
}

void installClock(std::shared_ptr<Clock> clock) {
    auto& s = slot();
    {
        std::lock_guard lock(s.mutex);
        s.current = clock ? std::move(clock) : s.system;
        s.retained.push_back(s.current);
        s.fast.store(s.current.get());
    }
    clockMoved();
}

void detail::addClockListener(ClockListener listener) {
    auto& l = listeners();
    auto i = l.count.fetch_add(1, std::memory_order_acq_rel);
    if (i >= l.slots.size()) std::abort();  // a handful of process-wide listeners, never more
    l.slots[i].store(listener, std::memory_order_release);
}

}  // namespace platform
