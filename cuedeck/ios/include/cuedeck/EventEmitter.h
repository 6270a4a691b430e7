#pragma once
// The one channel through which every part of the module sends events: the module registers itself
// here when it is constructed, and every listener and handler sends through whichever module
// registered last.
#include <memory>
#include <optional>

#include "cuedeck/EventType.h"
#include "platform/Foundation/ThreadSafety.h"
#include "platform/Foundation/Value.h"
#include "platform/Runtime/RuntimeEventEmitter.h"

namespace cuedeck {

class EventEmitter {
public:
    // Created on first use; lives until the process ends.
    static EventEmitter& shared();

    // Held strongly, so the module registered last lives until the process ends.
    void setEventEmitter(std::shared_ptr<platform::RuntimeEventEmitter> module);
    std::shared_ptr<platform::RuntimeEventEmitter> eventEmitter() const;

    // Sends through the registered module, on the caller's thread. No body means no body at all
    // (not an empty dictionary); absent optionals inside a body are written as Value::null() by the
    // sender so that their keys stay present. Dropped when no module has registered yet.
    void emit(EventType event, std::optional<platform::Value> body = std::nullopt) const;
    // The same for an event whose latest bodies are all the bundle needs (a stream's current
    // title): a bundle that keeps up hears each one; once a backlog builds, the oldest waiting one
    // gives way, so a stream that changes faster than the bundle reads costs a bounded wait instead
    // of a growing queue.
    void emitLatest(EventType event, std::optional<platform::Value> body) const;

    EventEmitter(const EventEmitter&) = delete;
    EventEmitter& operator=(const EventEmitter&) = delete;

private:
    EventEmitter() = default;

    // Written on the main thread by each module construction, read by emits from every thread.
    platform::Guarded<std::shared_ptr<platform::RuntimeEventEmitter>> eventEmitter_;
};

}  // namespace cuedeck
