/*
 * Key-value observing for platform objects: observers register per key path with options and a
 * context, and didChangeValueForKey tells each live matching observer. Registrations hold
 * observers weakly, so an observer that dies without removing itself is swept out on a later
 * change. Removal clears a registration's active flag, so a delivery that was already collected is
 * skipped. An object that does not override observeValueForKeyPath only counts the call;
 * valueForKey gives null unless overridden.
 */
#include "platform/Foundation/NSObject.h"

#include <algorithm>

namespace platform {

void NSObject::addObserver(const std::shared_ptr<NSObject>& observer, const std::string& keyPath, unsigned options,
                           void* context) {
    if (!observer) return;
    auto registration = std::make_shared<Registration>();
    registration->observer = observer;
    // The raw address is kept because removal matches on it, which works even after the weak
    // reference has expired.
    registration->identity = observer.get();
    registration->keyPath = keyPath;
    registration->options = options;
    registration->context = context;
    {
        std::lock_guard lock(observersMutex_);
        registrations_.push_back(registration);
    }
    // Registered first, so that a change racing with the initial report is not lost.
    if (options & NSKeyValueObservingOptionInitial) {
        KeyValueChange change;
        change.newValue = valueForKey(keyPath);
        change.isInitial = true;
        // The initial report runs outside the lock. It passes this object only when a shared_ptr
        // owns it; otherwise the object argument is null.
        observer->observeValueForKeyPath(keyPath, weak_from_this().lock(), change, context);
    }
}

void NSObject::removeObserver(const NSObject* observer, const std::string& keyPath, void* context) {
    std::lock_guard lock(observersMutex_);
    std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
        bool match = r->identity == observer && r->keyPath == keyPath && r->context == context;
        if (match) r->active = false;
        return match;
    });
}

// Unlike the overload above, this removes every registration of this observer for the key path,
// whatever its context.
void NSObject::removeObserver(const NSObject* observer, const std::string& keyPath) {
    std::lock_guard lock(observersMutex_);
    std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
        bool match = r->identity == observer && r->keyPath == keyPath;
        if (match) r->active = false;
        return match;
    });
}

std::size_t NSObject::observationCountForTesting(const std::string& keyPath) const {
    std::lock_guard lock(observersMutex_);
    return static_cast<std::size_t>(std::count_if(registrations_.begin(), registrations_.end(), [&](const auto& r) {
        return r->keyPath == keyPath && !r->observer.expired();
    }));
}

void NSObject::observeValueForKeyPath(const std::string&, const std::shared_ptr<NSObject>&, const KeyValueChange&,
                                      void*) {
    unhandled_.fetch_add(1);
}

Value NSObject::valueForKey(const std::string&) const { return Value::null(); }

void NSObject::didChangeValueForKey(const std::string& keyPath) {
    struct Delivery {
        std::shared_ptr<Registration> registration;
        std::shared_ptr<NSObject> observer;  // kept alive while it is being called
    };
    std::vector<Delivery> deliveries;
    {
        std::lock_guard lock(observersMutex_);
        // Registrations of dead observers are dropped here, on the next change of any key path.
        std::erase_if(registrations_, [](const std::shared_ptr<Registration>& r) { return r->observer.expired(); });
        for (const auto& r : registrations_)
            if (r->keyPath == keyPath)
                if (auto observer = r->observer.lock()) deliveries.push_back({r, std::move(observer)});
    }
    if (deliveries.empty()) return;

    // Observers run outside the lock: they may read this object, add or remove observers, or
    // announce further changes.
    auto self = weak_from_this().lock();
    std::optional<Value> current;
    for (const auto& d : deliveries) {
        if (!d.registration->active) continue;  // removed by an earlier observer of this change
        KeyValueChange change;
        if (d.registration->options & NSKeyValueObservingOptionNew) {
            // The value is read at most once per change, and only if some delivery asked for the
            // new value; all those deliveries then share it.
            if (!current) current = valueForKey(keyPath);
            change.newValue = current;
        }
        d.observer->observeValueForKeyPath(keyPath, self, change, d.registration->context);
    }
}

}  // namespace platform
