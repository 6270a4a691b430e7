#pragma once
// The application object, its delegate protocol and the entry point that runs them.
//
// UIApplicationMain creates the application object and, by class name, its delegate; launches the
// delegate on the main thread; and runs the main run loop on the calling thread until SIGINT,
// SIGTERM or SIGHUP asks the process to end, which it then does with status 0.
#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/URL.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIUserActivity.h"

namespace platform {

class UIApplication;
class UIWindow;

// ---------------------------------------------------------------------------------------------
// Classes by name, as the platform's object runtime knows them.

using ClassFactory = std::function<std::shared_ptr<NSObject>()>;

// Makes a class known under name; a later registration under the same name replaces it.
void registerClass(const std::string& name, ClassFactory factory);
// The factory of the class known under name, or an empty function.
ClassFactory NSClassFromString(const std::string& name);

namespace detail {
std::string demangledClassName(const std::type_info& type);
}

// The name of class T (without namespaces), which from then on is known under that name.
template <class T>
std::string NSStringFromClass() {
    static_assert(std::is_base_of_v<NSObject, T>, "only objects have classes that the runtime knows");
    std::string name = detail::demangledClassName(typeid(T));
    registerClass(name, []() -> std::shared_ptr<NSObject> {
        if constexpr (requires { T::create(); }) {
            return T::create();
        } else {
            return std::make_shared<T>();
        }
    });
    return name;
}

// Scope of an autorelease pool. Ownership here is by reference counting alone, so there is
// nothing to drain; the scope keeps the entry point's shape.
struct AutoreleasePool {
    AutoreleasePool() {}
    ~AutoreleasePool() {}
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;
};

// ---------------------------------------------------------------------------------------------
// The application delegate protocol. Every call arrives on the main thread.

class UIApplicationDelegate {
public:
    virtual ~UIApplicationDelegate() = default;

    // launchOptions is null for a plain launch.
    virtual bool didFinishLaunchingWithOptions(const std::shared_ptr<UIApplication>& application,
                                               const std::optional<Dictionary>& launchOptions) {
        (void)application;
        (void)launchOptions;
        return true;
    }
    // A URL that the phone asks the application to open.
    virtual bool openURL(const std::shared_ptr<UIApplication>& application, const URL& url, const Dictionary& options) {
        (void)application;
        (void)url;
        (void)options;
        return false;
    }
    // An activity that the phone asks the application to continue.
    virtual bool continueUserActivity(const std::shared_ptr<UIApplication>& application,
                                      const std::shared_ptr<NSUserActivity>& userActivity,
                                      const UIUserActivityRestorationHandler& restorationHandler) {
        (void)application;
        (void)userActivity;
        (void)restorationHandler;
        return false;
    }
    // The process is about to end.
    virtual void willTerminate(const std::shared_ptr<UIApplication>& application) { (void)application; }
};

// ---------------------------------------------------------------------------------------------
// The application object.

class UIApplication : public NSObject {
public:
    // The process's application object; null until UIApplicationMain (or UIApplicationStart) made it.
    static std::shared_ptr<UIApplication> sharedApplication();

    std::shared_ptr<UIApplicationDelegate> delegate() const;

    // Remote-control events (the lock screen's and headphones' commands) reach the application
    // only between these calls. Callable from any thread.
    void beginReceivingRemoteControlEvents() { receivingRemoteControlEvents_.store(true); }
    void endReceivingRemoteControlEvents() { receivingRemoteControlEvents_.store(false); }
    bool isReceivingRemoteControlEvents() const { return receivingRemoteControlEvents_.load(); }

    std::shared_ptr<UIWindow> keyWindow() const;

    // What the phone does, for tests and the bundle runner. Call on the main thread: each asks
    // the delegate and answers with its Boolean (false without a delegate).
    bool deliverOpenURL(const URL& url, const Dictionary& options = {});
    bool deliverUserActivity(const std::shared_ptr<NSUserActivity>& userActivity,
                             UIUserActivityRestorationHandler restorationHandler = {});

    UIApplication() = default;

private:
    friend class UIWindow;
    friend std::shared_ptr<UIApplication> UIApplicationStart(const std::optional<std::string>&,
                                                             const std::optional<std::string>&,
                                                             std::optional<Dictionary>);
    friend int UIApplicationMain(int, char*[], const std::optional<std::string>&, const std::optional<std::string>&);
    void setKeyWindow(const std::shared_ptr<UIWindow>& window);
    void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate);

    std::atomic<bool> receivingRemoteControlEvents_{false};
    mutable std::mutex mutex_;
    std::shared_ptr<UIApplicationDelegate> delegate_;  // kept for the life of the process
    std::weak_ptr<UIWindow> keyWindow_;
};

// Creates the application object (of the named principal class, UIApplication when none) and the
// delegate of the named class, and launches the delegate on the main queue. Everything that
// UIApplicationMain does before it runs the main run loop; tests that serve the main queue on a
// thread of their own call it directly. Throws std::invalid_argument for an unknown class name.
std::shared_ptr<UIApplication> UIApplicationStart(const std::optional<std::string>& principalClassName,
                                                  const std::optional<std::string>& delegateClassName,
                                                  std::optional<Dictionary> launchOptions = std::nullopt);

// A program argument as the link that opened the application: URL text as it is, anything else a
// path in the file system, made absolute. Nothing for an empty argument.
std::optional<URL> linkFromArgument(const std::string& argument);

// Starts the application and runs the main run loop on the calling thread, which becomes the main
// thread. Returns 0 once SIGINT, SIGTERM or SIGHUP has ended the run loop and the delegate has heard
// willTerminate; it does not return otherwise.
int UIApplicationMain(int argc, char* argv[], const std::optional<std::string>& principalClassName,
                      const std::optional<std::string>& delegateClassName);

}  // namespace platform
