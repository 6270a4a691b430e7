/*
 * Keeps the process-wide list of module classes and the state a runtime hands each module it
 * creates. Classes register by name and the first one wins; a runtime copies the list as it
 * starts. attach() stores the runtime weakly, so an emitter sends only while that runtime exists,
 * and only names from its supported list.
 */
#include "platform/Runtime/NativeModule.h"

#include <algorithm>
#include <cstdio>

#include "platform/Runtime/RuntimeEventEmitter.h"
#include "platform/Runtime/RuntimeHandle.h"

namespace platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<ModuleClass> classes;
};

Registry& registry() {
    // Built on first use and never deleted, so it works from any static initialiser and stays
    // valid through static destruction.
    static auto* r = new Registry;  // filled by static initialisers in any order
    return *r;
}

}  // namespace

void ModuleRegistry::registerModuleClass(ModuleClass moduleClass) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Names compare exactly: with two classes named "Clock", the first stays and the later one is
    // logged and dropped.
    auto taken = std::any_of(r.classes.begin(), r.classes.end(), [&](const auto& c) { return c.name == moduleClass.name; });
    if (taken) {
        std::fprintf(stderr, "Runtime: a module named %s is registered already; the second one is ignored\n",
                     moduleClass.name.c_str());
        return;
    }
    r.classes.push_back(std::move(moduleClass));
}

std::vector<ModuleClass> ModuleRegistry::moduleClasses() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A copy, so callers walk it without holding the lock while others register.
    return r.classes;
}

void NativeModule::attach(const std::shared_ptr<RuntimeHandle>& runtime, std::string name,
                          std::shared_ptr<DispatchQueue> queue) {
    std::lock_guard lock(mutex_);
    runtime_ = runtime;
    name_ = std::move(name);
    methodQueue_ = std::move(queue);
}

std::string NativeModule::moduleName() const {
    std::lock_guard lock(mutex_);
    return name_;
}

std::shared_ptr<DispatchQueue> NativeModule::methodQueue() const {
    std::lock_guard lock(mutex_);
    return methodQueue_;
}

std::shared_ptr<RuntimeHandle> NativeModule::runtime() const {
    std::lock_guard lock(mutex_);
    return runtime_.lock();
}

void RuntimeEventEmitter::setSupportedEvents(std::vector<std::string> events) {
    std::lock_guard lock(eventsMutex_);
    events_ = std::move(events);
}

void RuntimeEventEmitter::sendEvent(const std::string& name, std::optional<Value> body) {
    send(name, std::move(body), false);
}

void RuntimeEventEmitter::sendLatestEvent(const std::string& name, std::optional<Value> body) {
    send(name, std::move(body), true);
}

void RuntimeEventEmitter::send(const std::string& name, std::optional<Value> body, bool latestOnly) {
    bool supported;
    {
        std::lock_guard lock(eventsMutex_);
        // Checked under its own lock against the copy that setSupportedEvents stored.
        supported = std::find(events_.begin(), events_.end(), name) != events_.end();
    }
    auto rt = runtime();
    if (!rt) return;  // not set up by a runtime (yet), or the runtime is gone
    if (!supported) {
        std::fprintf(stderr, "Runtime: %s sent \"%s\", which is not one of its supported events; dropped\n",
                     moduleName().c_str(), name.c_str());
        return;
    }
    // Latest-only events may drop older undelivered bodies of the same name; plain events are each
    // delivered.
    if (latestOnly)
        rt->dispatchLatestEvent(name, std::move(body));
    else
        rt->dispatchEvent(name, std::move(body));
}

}  // namespace platform
