#include "cuedeck/EventEmitter.h"

namespace cuedeck {

EventEmitter& EventEmitter::shared() {
    // Never destroyed: listeners on engine queues may still emit while the process exits.
    static EventEmitter* const instance = new EventEmitter();
    return *instance;
}

void EventEmitter::setEventEmitter(std::shared_ptr<platform::RuntimeEventEmitter> module) {
    eventEmitter_.set(std::move(module));
}

std::shared_ptr<platform::RuntimeEventEmitter> EventEmitter::eventEmitter() const { return eventEmitter_.get(); }

void EventEmitter::emit(EventType event, std::optional<platform::Value> body) const {
    auto module = eventEmitter();
    // Only reachable before the first module registers; nobody could be listening yet.
    if (!module) return;
    module->sendEvent(std::string(rawValue(event)), std::move(body));
}

void EventEmitter::emitLatest(EventType event, std::optional<platform::Value> body) const {
    auto module = eventEmitter();
    if (!module) return;
    module->sendLatestEvent(std::string(rawValue(event)), std::move(body));
}

}  // namespace cuedeck
