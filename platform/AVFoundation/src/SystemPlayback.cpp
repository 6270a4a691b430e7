// The process-wide record of what the system media player last reported, and who hears of it.
#include "platform/AVFoundation/SystemPlayback.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/Foundation/ThreadSafety.h"

namespace platform {
namespace {

// Holds the latest report and the registered observers under one mutex. Each observer is stored
// with the token handed to its registrant, and its callback sits behind a shared_ptr so that
// report() can copy it out and call it after the lock is released.
struct Reports {
    Mutex mutex;
    SystemPlayback::Report last GUARDED_BY(mutex);
    std::vector<std::pair<std::shared_ptr<NSObject>, std::shared_ptr<std::function<void(const SystemPlayback::Report&)>>>>
        observers GUARDED_BY(mutex);
};

// Never destroyed: players may report while the process exits.
Reports& reports() {
    static auto* instance = new Reports;
    return *instance;
}

}  // namespace

void SystemPlayback::report(SystemPlaybackState state) {
    auto& r = reports();
    Report report;
    std::vector<std::shared_ptr<std::function<void(const Report&)>>> observers;
    {
        MutexLock lock(r.mutex);
        // Each report takes the number of the one before it plus one, so observers and callers of
        // current() can tell two reports of the same state apart and see which came later.
        r.last = {state, r.last.number + 1};
        report = r.last;
        // Only the callbacks are copied under the lock. They then run with the mutex released, so
        // an observer may call current(), addObserver or removeObserver without deadlocking. An
        // observer removed after this copy still hears this one report.
        for (const auto& entry : r.observers) observers.push_back(entry.second);
    }
    // Observers run on the reporting thread, in the order they were added, each with the same copy
    // of the report.
    for (const auto& observer : observers) (*observer)(report);
}

SystemPlayback::Report SystemPlayback::current() {
    auto& r = reports();
    MutexLock lock(r.mutex);
    return r.last;
}

std::shared_ptr<NSObject> SystemPlayback::addObserver(std::function<void(const Report&)> observer) {
    // The token's only job is to be a unique pointer: removeObserver matches on it, and nothing
    // else is read from it.
    auto token = std::make_shared<NSObject>();
    auto& r = reports();
    MutexLock lock(r.mutex);
    r.observers.emplace_back(token, std::make_shared<std::function<void(const Report&)>>(std::move(observer)));
    return token;
}

void SystemPlayback::removeObserver(const std::shared_ptr<NSObject>& token) {
    auto& r = reports();
    MutexLock lock(r.mutex);
    // Entries are matched by token pointer identity. A token that was never returned, or was
    // already removed, erases nothing.
    std::erase_if(r.observers, [&](const auto& entry) { return entry.first == token; });
}

}  // namespace platform
