#pragma once
// Native modules: objects that the bundle reaches as globalThis.nativeModules.<name>, with exported
// methods, constants and (for event emitters) named events. Module classes register themselves
// before main with a static ModuleRegistration<T>; every runtime creates one instance of each.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dispatch/Dispatch.h"
#include "platform/Blocks/Block.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/Value.h"

namespace platform {

class RuntimeHandle;

// The two callbacks of a promise-returning method. Whichever is called first answers the JS
// promise; every later call of either is ignored. Callable from any thread.
// resolve(std::nullopt) resolves with undefined, resolve(Value::null()) with null. Values reach JS
// as JSON-like data (dictionaries keep their order and their null-valued keys); dates become Date
// objects, data a Uint8Array, URLs their text, and platform objects (images, errors) null.
using PromiseResolveBlock = Block<void(std::optional<Value> result)>;
// The JS side sees an Error whose message is `message` (the error's description when `message` is
// empty and an error is given) and whose `code` property is `code`.
using PromiseRejectBlock =
    Block<void(const std::string& code, const std::string& message, const std::shared_ptr<NSError>& error)>;

// How a method presents itself to the runtime.
struct MethodInfo {
    // The name the bundle calls; empty: the first part of the declaration's selector.
    std::string jsName;
    // The selector with each parameter's declared type and name, for example
    //   "skip:(nonnull NSNumber *)trackIndex initialTime:(double)initialTime
    //    resolver:(PromiseResolveBlock)resolve rejecter:(PromiseRejectBlock)reject".
    // Parameters of type PromiseResolveBlock and PromiseRejectBlock make the method return a
    // promise; the others are what the bundle passes, checked against their declared types.
    std::string declaration;
    // Synchronous methods run on the JavaScript thread and return their value directly.
    bool isSync = false;
};

// The bundle's arguments, converted: JS numbers arrive as doubles, null and undefined as null,
// arrays as lists, plain objects as dictionaries (keys in the object's order).
using AsyncMethodBody = std::function<void(const List& arguments, PromiseResolveBlock resolve, PromiseRejectBlock reject)>;
using SyncMethodBody = std::function<std::optional<Value>(const List& arguments)>;

struct ExportedMethod {
    MethodInfo info;
    AsyncMethodBody body;      // asynchronous methods: runs on the module's method queue
    SyncMethodBody syncBody;   // synchronous methods: runs on the JavaScript thread
};

class NativeModule : public NSObject {
public:
    // A module class T also answers two class-level questions, read by ModuleRegistration<T>:
    //   static std::string moduleName();        the name under which the bundle finds it
    //   static bool requiresMainQueueSetup();   optional (false when absent): true makes the
    //                                           runtime create it on the main queue
    virtual std::vector<ExportedMethod> methodsToExport() { return {}; }
    // Asked once, where the module is created (the main queue for main-queue set-up).
    virtual Dictionary constantsToExport() { return {}; }
    // A queue of the module's own for its methods; nullptr lets the runtime make a serial one.
    virtual std::shared_ptr<DispatchQueue> preferredMethodQueue() { return nullptr; }

    // Set by the runtime when it creates the module, before the bundle runs.
    std::string moduleName() const;
    std::shared_ptr<DispatchQueue> methodQueue() const;
    std::shared_ptr<RuntimeHandle> runtime() const;

private:
    friend class RuntimeHandle;
    void attach(const std::shared_ptr<RuntimeHandle>& runtime, std::string name, std::shared_ptr<DispatchQueue> queue);

    mutable std::mutex mutex_;
    std::weak_ptr<RuntimeHandle> runtime_;
    std::string name_;
    std::shared_ptr<DispatchQueue> methodQueue_;
};

// ---------------------------------------------------------------------------------------------
// The module registry.

struct ModuleClass {
    std::string name;
    std::function<std::shared_ptr<NativeModule>()> create;
    bool requiresMainQueueSetup = false;
};

class ModuleRegistry {
public:
    // A second class under a name already taken is refused with a report on standard error.
    static void registerModuleClass(ModuleClass moduleClass);
    // In registration order.
    static std::vector<ModuleClass> moduleClasses();
};

// `static const platform::ModuleRegistration<MyModule> registration;` in the module's source file
// registers it before main. The class is created with T::create() when it has one.
template <class T>
struct ModuleRegistration {
    ModuleRegistration() {
        bool mainQueue = false;
        if constexpr (requires { T::requiresMainQueueSetup(); }) mainQueue = T::requiresMainQueueSetup();
        ModuleRegistry::registerModuleClass(ModuleClass{T::moduleName(),
                                                        []() -> std::shared_ptr<NativeModule> {
                                                            if constexpr (requires { T::create(); }) {
                                                                return T::create();
                                                            } else {
                                                                return std::make_shared<T>();
                                                            }
                                                        },
                                                        mainQueue});
    }
};

}  // namespace platform
