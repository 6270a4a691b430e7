#pragma once
// The JavaScript host: one JavaScriptCore context on one thread of its own. Everything that
// touches the context runs on that thread; work handed to it counts as platform activity, so that
// settle() waits for it.
//
// The bundle sees a small API: nativeModules, nativeEvents.addListener, registerComponent,
// console.log/info/warn/error and setTimeout/clearTimeout on the platform clock.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/Foundation/Value.h"
#include "platform/Runtime/NativeModule.h"

namespace platform {

class JSEngine;

// Thrown by a host function to throw a JavaScript Error with this message.
struct JSException : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class JSHost {
public:
    // A function that the host puts at a dotted path of globalThis ("simulator.now"). Runs on the
    // JavaScript thread; std::nullopt returns undefined.
    using Function = std::function<std::optional<Value>(const List& arguments)>;
    // A function that returns a promise; it runs on the JavaScript thread and may hand the blocks
    // to any thread.
    using PromiseFunction = std::function<void(const List& arguments, PromiseResolveBlock, PromiseRejectBlock)>;

    // JavaScript thread only.
    void defineFunction(const std::string& path, Function function);
    void definePromiseFunction(const std::string& path, PromiseFunction function);
    // Runs a script file in the global scope; an exception is reported as an uncaught error.
    // Answers whether it ran to its end.
    bool evaluateFile(const std::string& path);

    explicit JSHost(JSEngine& engine) : engine_(engine) {}

private:
    JSEngine& engine_;
};

// Process-wide hooks for the bundle runner and tests; each runs on the JavaScript thread.
struct JSHostHooks {
    std::function<void(JSHost&)> beforeBundle;  // after the API is in place, before the bundle
    std::function<void(JSHost&)> afterBundle;   // after the bundle ran (whether it threw or not)
    // Every uncaught error and unhandled promise rejection, after it went to standard error.
    std::function<void(const std::string& description)> uncaughtError;
};
void setJSHostHooks(JSHostHooks hooks);

}  // namespace platform
