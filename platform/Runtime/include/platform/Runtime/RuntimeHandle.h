#pragma once
// The running JavaScript runtime: it asks its delegate for the bundle, creates the registered
// native modules, and runs the bundle on its JavaScript thread.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/URL.h"
#include "platform/Foundation/Value.h"
#include "platform/Runtime/NativeModule.h"

namespace platform {

class JSEngine;
class RuntimeHandle;
struct ModuleEntry;
struct WaitingEvents;

// Posted on the main thread once the bundle has run, or once it could not be loaded (missing,
// unreadable, or throwing while it loads); the object is the runtime handle.
inline constexpr char RuntimeJavaScriptDidLoadNotification[] = "RuntimeJavaScriptDidLoadNotification";
inline constexpr char RuntimeJavaScriptDidFailToLoadNotification[] = "RuntimeJavaScriptDidFailToLoadNotification";

class RuntimeHandleDelegate {
public:
    virtual ~RuntimeHandleDelegate() = default;
    // Where the bundle is; nothing when there is none.
    virtual std::optional<URL> bundleURLForRuntime(const std::shared_ptr<RuntimeHandle>& runtime) = 0;
};

class RuntimeHandle : public NSObject {
public:
    enum class LoadState { loading, loaded, failed };

    // Asks the delegate for the bundle URL, creates the modules that need the main queue there,
    // then starts the JavaScript thread, which creates the other modules and runs the bundle.
    // Meant for the main queue; called elsewhere it waits while the main thread creates them.
    static std::shared_ptr<RuntimeHandle> create(const std::shared_ptr<RuntimeHandleDelegate>& delegate,
                                                 std::optional<Dictionary> launchOptions = std::nullopt);
    ~RuntimeHandle() override;

    const std::optional<URL>& bundleURL() const { return bundleURL_; }
    const std::optional<Dictionary>& launchOptions() const { return launchOptions_; }
    LoadState loadState() const { return loadState_.load(); }

    // The module registered under name, once created (main-queue modules at once, the others on
    // the JavaScript thread before the bundle runs).
    std::shared_ptr<NativeModule> moduleForName(const std::string& name) const;
    template <class T>
    std::shared_ptr<T> module() const {
        return std::dynamic_pointer_cast<T>(moduleForName(T::moduleName()));
    }

    // Calls the bundle's listeners for name; callable from any thread.
    void dispatchEvent(const std::string& name, std::optional<Value> body);
    // The same for an event whose latest values are all that matter: a bundle that keeps up hears
    // every one, in order; once kLatestEventBacklog of this name wait for the JavaScript thread,
    // each newer one takes the place of the oldest, so a source faster than the bundle costs a
    // bounded wait, not an ever longer queue.
    void dispatchLatestEvent(const std::string& name, std::optional<Value> body);
    static constexpr std::size_t kLatestEventBacklog = 16;
    // Runs the root component registered under componentName once the bundle has run; nothing
    // happens when it failed. done(true) runs on the JavaScript thread when the component ran.
    void runApplication(const std::string& componentName, long rootTag, const Dictionary& initialProperties,
                        std::function<void(bool ran)> done = {});

    // Stops the JavaScript thread; later calls, events and promise answers are dropped.
    void invalidate();

    RuntimeHandle();

private:
    void start(const std::shared_ptr<RuntimeHandleDelegate>& delegate);
    std::shared_ptr<ModuleEntry> createModule(const ModuleClass& moduleClass);
    void loadBundle();
    void postLoadNotification(bool loaded);

    std::optional<URL> bundleURL_;
    std::optional<Dictionary> launchOptions_;
    std::atomic<LoadState> loadState_{LoadState::loading};
    std::shared_ptr<JSEngine> engine_;
    const std::shared_ptr<WaitingEvents> waitingEvents_;
    mutable std::mutex modulesMutex_;
    std::vector<std::shared_ptr<ModuleEntry>> modules_;
    std::shared_ptr<NSObject> linkObserver_;
};

}  // namespace platform
