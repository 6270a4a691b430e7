#pragma once
// Notifications: named broadcasts with an optional sender and user info, delivered synchronously
// on the posting thread.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/Value.h"

namespace platform {

struct NSNotification {
    std::string name;
    std::shared_ptr<NSObject> object;  // the sender, possibly null
    std::optional<Dictionary> userInfo;
};

class NSNotificationCenter : public NSObject {
public:
    // The process's center.
    static std::shared_ptr<NSNotificationCenter> defaultCenter();
    // A private center, for code that must not share the process's.
    static std::shared_ptr<NSNotificationCenter> create();

    // handler hears notifications called name; from object only (matched by identity) when object
    // is set, from any sender when it is null. Observer and object are held weakly: once either
    // is gone the registration is dropped.
    void addObserver(const std::shared_ptr<NSObject>& observer, std::function<void(const NSNotification&)> handler,
                     std::string name, const std::shared_ptr<NSObject>& object);
    // Removes observer's registrations for name (every name when none is given) and object (any
    // object when null). A post already running on another thread may still reach it once.
    void removeObserver(const NSObject* observer, std::optional<std::string> name = {},
                        const NSObject* object = nullptr);

    // Calls every matching registration in registration order, on this thread and outside the
    // center's lock, so handlers may add or remove observers and post again.
    void post(const NSNotification& notification);
    void post(std::string name, std::shared_ptr<NSObject> object = nullptr,
              std::optional<Dictionary> userInfo = std::nullopt);

    // Registrations whose observer is alive.
    std::size_t observerCountForTesting() const;

protected:
    NSNotificationCenter() = default;

private:
    struct Registration {
        std::weak_ptr<NSObject> observer;
        const NSObject* identity;
        std::function<void(const NSNotification&)> handler;
        std::string name;
        std::weak_ptr<NSObject> object;
        const NSObject* objectIdentity;  // null: any sender
        std::atomic<bool> active{true};
    };
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace platform
