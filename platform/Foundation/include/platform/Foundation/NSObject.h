#pragma once
// The root of the platform's objects, with key-value observation.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Value.h"

namespace platform {

// Option bits, with the platform's values.
enum KeyValueObservingOptions : unsigned {
    NSKeyValueObservingOptionNew = 0x01,
    NSKeyValueObservingOptionOld = 0x02,
    NSKeyValueObservingOptionInitial = 0x04,
    NSKeyValueObservingOptionPrior = 0x08,
};

struct KeyValueChange {
    std::optional<Value> newValue;  // present when the observer asked for New (or Initial)
    bool isInitial = false;         // the report made at registration for the Initial option
};

class NSObject : public std::enable_shared_from_this<NSObject> {
public:
    NSObject() = default;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;
    virtual ~NSObject() = default;

    // Observation of keyPath on this object. The observer is held weakly. With the Initial option
    // the observer hears the current value at once, on the calling thread.
    void addObserver(const std::shared_ptr<NSObject>& observer, const std::string& keyPath, unsigned options,
                     void* context);
    // Removes the registrations of observer for keyPath (with this context, or any context).
    // Removing what is not registered does nothing. A change already being delivered on another
    // thread may still reach the observer once.
    void removeObserver(const NSObject* observer, const std::string& keyPath, void* context);
    void removeObserver(const NSObject* observer, const std::string& keyPath);
    // Registrations for keyPath whose observer is alive.
    std::size_t observationCountForTesting(const std::string& keyPath) const;

    // Called on the observer, on the thread that announced the change. Subclasses claim their own
    // contexts and pass every other change to this base handler, which only counts it.
    virtual void observeValueForKeyPath(const std::string& keyPath, const std::shared_ptr<NSObject>& object,
                                        const KeyValueChange& change, void* context);
    std::size_t unhandledObservationCountForTesting() const { return unhandled_.load(); }

    // The value of a key, as observers see it; observable subclasses override.
    virtual Value valueForKey(const std::string& key) const;

protected:
    // Announces that the value of keyPath changed; observers are called on the calling thread,
    // outside any lock of this object.
    void didChangeValueForKey(const std::string& keyPath);

private:
    struct Registration {
        std::weak_ptr<NSObject> observer;
        const NSObject* identity;
        std::string keyPath;
        unsigned options;
        void* context;
        // Cleared on removal, so that a change being delivered from a copied list skips it.
        std::atomic<bool> active{true};
    };
    mutable std::mutex observersMutex_;
    std::vector<std::shared_ptr<Registration>> registrations_;
    std::atomic<std::size_t> unhandled_{0};
};

}  // namespace platform
