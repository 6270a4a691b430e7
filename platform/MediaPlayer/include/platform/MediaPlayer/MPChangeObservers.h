#pragma once
// Callbacks that hear of a change, each registration identified by a token. They run on the
// changing thread, outside every lock of the notifier, so that an observer may read it back.
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/ThreadSafety.h"

namespace platform {

template <class... Args>
class MPChangeObservers {
public:
    using Observer = std::function<void(Args...)>;

    std::shared_ptr<NSObject> add(Observer observer) {
        auto token = std::make_shared<NSObject>();
        platform::MutexLock lock(mutex_);
        observers_.emplace_back(token, std::make_shared<Observer>(std::move(observer)));
        return token;
    }

    // A notification that started before the removal may still reach the observer, so observers
    // hold what they act on weakly.
    void remove(const std::shared_ptr<NSObject>& token) {
        platform::MutexLock lock(mutex_);
        std::erase_if(observers_, [&](const auto& entry) { return entry.first == token; });
    }

    void notify(Args... args) const {
        std::vector<std::shared_ptr<Observer>> observers;
        {
            platform::MutexLock lock(mutex_);
            for (const auto& entry : observers_) observers.push_back(entry.second);
        }
        for (const auto& observer : observers) (*observer)(args...);
    }

private:
    mutable platform::Mutex mutex_;
    std::vector<std::pair<std::shared_ptr<NSObject>, std::shared_ptr<Observer>>> observers_ GUARDED_BY(mutex_);
};

}  // namespace platform
