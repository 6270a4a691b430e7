#pragma once
// The base of modules that send named events to the bundle, which listens with
// globalThis.nativeEvents.addListener(name, fn).
#include <optional>
#include <string>
#include <vector>

#include "platform/Runtime/NativeModule.h"

namespace platform {

class RuntimeEventEmitter : public NativeModule {
public:
    // The only names this module may send; asked once, where the module is created.
    virtual std::vector<std::string> supportedEvents() = 0;

    // Sends one event; callable from any thread. Without a body the listeners are called with no
    // argument; a dictionary body keeps its null-valued keys. An unsupported name is reported on
    // standard error and dropped, and so is an event sent before the runtime set the module up.
    void sendEvent(const std::string& name, std::optional<Value> body = std::nullopt);
    // Sends an event whose latest values are all the bundle needs: every one reaches a bundle that
    // keeps up; once a backlog of them waits for the JavaScript thread, the oldest waiting one gives
    // way to this one (RuntimeHandle::dispatchLatestEvent).
    void sendLatestEvent(const std::string& name, std::optional<Value> body = std::nullopt);

private:
    friend class RuntimeHandle;
    void send(const std::string& name, std::optional<Value> body, bool latestOnly);
    void setSupportedEvents(std::vector<std::string> events);

    std::mutex eventsMutex_;
    std::vector<std::string> events_;
};

}  // namespace platform
