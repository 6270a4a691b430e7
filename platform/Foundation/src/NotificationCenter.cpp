/*
 * A name-keyed notification center: observers register a handler for a notification name,
 * optionally limited to one sender. post calls the matching handlers synchronously on the posting
 * thread. Observers and senders are held weakly and matched by identity. post sweeps out
 * registrations whose observer or filtered sender has died, collects matches under the lock and
 * runs the handlers after releasing it. Removal clears the active flag of each matched
 * registration, so a handler already collected by a post in progress is skipped.
 */
#include "platform/Foundation/NotificationCenter.h"

#include <algorithm>
#include <utility>

namespace platform {

std::shared_ptr<NSNotificationCenter> NSNotificationCenter::defaultCenter() {
    // Created on first use, with thread-safe initialisation, and shared by every caller.
    static const std::shared_ptr<NSNotificationCenter> center = create();
    return center;
}

std::shared_ptr<NSNotificationCenter> NSNotificationCenter::create() {
    return std::shared_ptr<NSNotificationCenter>(new NSNotificationCenter());
}

void NSNotificationCenter::addObserver(const std::shared_ptr<NSObject>& observer,
                                       std::function<void(const NSNotification&)> handler, std::string name,
                                       const std::shared_ptr<NSObject>& object) {
    // A null observer or an empty handler registers nothing, without any report.
    if (!observer || !handler) return;
    auto registration = std::make_shared<Registration>();
    registration->observer = observer;
    registration->identity = observer.get();
    registration->handler = std::move(handler);
    registration->name = std::move(name);
    registration->object = object;
    registration->objectIdentity = object.get();
    std::lock_guard lock(mutex_);
    registrations_.push_back(std::move(registration));
}

void NSNotificationCenter::removeObserver(const NSObject* observer, std::optional<std::string> name,
                                          const NSObject* object) {
    std::lock_guard lock(mutex_);
    std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
        // An absent name or a null object widens the match: removeObserver(o, nullopt, nullptr)
        // drops every registration of o.
        bool match = r->identity == observer && (!name || r->name == *name) &&
                     (!object || r->objectIdentity == object);
        if (match) r->active = false;
        return match;
    });
}

void NSNotificationCenter::post(const NSNotification& notification) {
    struct Delivery {
        std::shared_ptr<Registration> registration;
        std::shared_ptr<NSObject> observer;  // kept alive while its handler runs
    };
    std::vector<Delivery> deliveries;
    {
        std::lock_guard lock(mutex_);
        // A sender that is gone can never post again; an address reused by a new object must not
        // match its filter, hence the weak reference rather than the pointer alone.
        std::erase_if(registrations_, [](const std::shared_ptr<Registration>& r) {
            return r->observer.expired() || (r->objectIdentity && r->object.expired());
        });
        for (const auto& r : registrations_) {
            if (r->name != notification.name) continue;
            // A registration without a sender filter accepts any sender, including none; one with
            // a filter needs the posted object to be that very sender.
            if (r->objectIdentity && r->object.lock() != notification.object) continue;
            if (auto observer = r->observer.lock()) deliveries.push_back({r, std::move(observer)});
        }
    }
    // Handlers run in registration order with the lock released, so a handler can post or change
    // registrations without deadlocking.
    for (const auto& d : deliveries)
        if (d.registration->active) d.registration->handler(notification);  // skipped once removed mid-post
}

void NSNotificationCenter::post(std::string name, std::shared_ptr<NSObject> object,
                                std::optional<Dictionary> userInfo) {
    post(NSNotification{std::move(name), std::move(object), std::move(userInfo)});
}

std::size_t NSNotificationCenter::observerCountForTesting() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(registrations_.begin(), registrations_.end(),
                                                  [](const auto& r) { return !r->observer.expired(); }));
}

}  // namespace platform
