// Delayed execution on the platform clock. One thread hands each delayed block to its queue when
// the clock reaches its deadline; the clock tells it when it moved, and knows nothing more of it.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "Internal.h"
#include "platform/Dispatch/Clock.h"
#include "platform/Dispatch/Dispatch.h"

namespace platform {
namespace {

// Pending delayed blocks sit in a map keyed by (deadline, sequence number), so the earliest
// deadline is always at begin(). mutex_ guards the map, the counter and started_, and the
// condition variable shares that lock with the timer thread's waits.
class Timers {
public:
    struct Entry {
        std::shared_ptr<DispatchQueue> queue;
        DispatchOnceBlock block;
        DispatchWorkItemFlags flags;
    };

    static Timers& instance() {
        static auto* t = new Timers;  // never destroyed: its thread runs until the process ends
        return *t;
    }

    // Takes the lock, starts the thread on the first add, then notifies it, because the new entry
    // may be earlier than the deadline the thread is sleeping toward.
    void add(std::int64_t deadline, Entry entry) {
        std::lock_guard lock(mutex_);
        ensureThread();
        // seq_ breaks ties between equal deadlines in order of adding: (100, 0) fires before (100,
        // 1).
        entries_.emplace(std::make_pair(deadline, seq_++), std::move(entry));
        cv_.notify_all();
    }

    std::int64_t nextDeadline() {
        std::lock_guard lock(mutex_);
        // -1 stands for no pending entry.
        return entries_.empty() ? -1 : entries_.begin()->first.first;
    }

    bool fireDue() {
        std::lock_guard lock(mutex_);
        return fireDueLocked();
    }

private:
    // The listener captures nothing, because a ClockListener is a plain function pointer, so it
    // reaches this object through instance().
    Timers() {
        detail::addClockListener([] { instance().wake(); });
    }

    void wake() {
        std::lock_guard lock(mutex_);
        cv_.notify_all();
    }

    // Submitting happens under the lock, so that a waiter never sees a due entry neither pending
    // nor in flight.
    bool fireDueLocked() {
        bool any = false;
        auto now = currentClock().uptimeNanoseconds();
        // Fires every entry whose deadline is at or before one reading of the clock. extract
        // removes each entry before it is submitted, so no entry is submitted twice.
        while (!entries_.empty() && entries_.begin()->first.first <= now) {
            auto node = entries_.extract(entries_.begin());
            node.mapped().queue->async(std::move(node.mapped().block), node.mapped().flags);
            any = true;
        }
        return any;
    }

    // Runs with mutex_ held by add, which keeps two threads from both starting a loop.
    void ensureThread() {
        if (started_) return;
        started_ = true;
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            fireDueLocked();
            const Clock& clock = currentClock();
            // Under a manual clock, real time does not move the deadline any closer, so the thread
            // sleeps untimed until add or a clock listener wakes it. Any wake-up simply goes round
            // the loop again.
            if (entries_.empty() || clock.isManual()) {
                cv_.wait(lock);
            } else {
                auto wait = entries_.begin()->first.first - clock.uptimeNanoseconds();
                // The deadline may pass between firing and reading the clock again, giving a
                // negative wait that is clamped to 0.
                cv_.wait_for(lock, std::chrono::nanoseconds(std::max<std::int64_t>(wait, 0)));
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::pair<std::int64_t, std::uint64_t>, Entry> entries_;
    std::uint64_t seq_ = 0;
    bool started_ = false;
};

std::int64_t secondsToNanoseconds(double seconds) {
    // Zero, negatives and NaN all fail seconds > 0 and give 0. Beyond 9.2e9 seconds the product
    // would pass int64 max (about 9.22e18), and half of max leaves room for adding the current
    // uptime. For example, 1.5 gives 1500000000.
    if (!(seconds > 0)) return 0;
    if (seconds > 9.2e9) return std::numeric_limits<std::int64_t>::max() / 2;  // effectively never
    return static_cast<std::int64_t>(std::llround(seconds * 1e9));
}

}  // namespace

DispatchTime DispatchTime::now() { return {currentClock().uptimeNanoseconds()}; }

DispatchTime DispatchTime::afterSeconds(double seconds) { return {now().uptimeNanoseconds + secondsToNanoseconds(seconds)}; }

void DispatchQueue::asyncAfter(DispatchTime deadline, DispatchOnceBlock block, DispatchWorkItemFlags flags) {
    Timers::instance().add(deadline.uptimeNanoseconds, {shared_from_this(), std::move(block), flags});
}

void DispatchQueue::asyncAfter(DispatchTime deadline, const std::shared_ptr<DispatchWorkItem>& item) {
    asyncAfter(deadline, [item] { item->perform(); });
}

void DispatchQueue::asyncAfter(DispatchWallTime deadline, const std::shared_ptr<DispatchWorkItem>& item) {
    const Clock& clock = currentClock();
    // The wall deadline is turned into an uptime deadline once, at the call. A wall time already
    // past gives a delta of 0 or less and so fires at the next check.
    double delta = deadline.secondsSince1970 - clock.wallSeconds();
    asyncAfter(DispatchTime{clock.uptimeNanoseconds() + secondsToNanoseconds(delta)}, item);
}

std::int64_t activity::nextDeadline() { return Timers::instance().nextDeadline(); }

bool activity::fireDue() { return Timers::instance().fireDue(); }

// Firing due timers submits new work, so the loop repeats until nothing fires and nothing is in
// flight after the wait.
void activity::waitUntilIdle() {
    for (;;) {
        detail::waitUntilNothingInFlight();
        if (!fireDue() && detail::nothingInFlight()) return;
    }
}

}  // namespace platform
