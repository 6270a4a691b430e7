/*
 * Launches the app: creates the runtime with this delegate, puts the root view for
 * rootComponentName_ in a view controller and a new window, and stops the runtime on termination.
 * Two test hooks, kept under one mutex, let a test observe the launch and override its result.
 */
#include "platform/Runtime/RuntimeAppDelegate.h"

#include <mutex>

#include "platform/Runtime/RootView.h"
#include "platform/UIKit/UIViewController.h"

namespace platform {
namespace {

struct LaunchTestControls {
    std::mutex mutex;
    std::function<void()> observer;
    std::optional<bool> result;
};

LaunchTestControls& launchControls() {
    // Never deleted, so the controls stay valid through static destruction.
    static auto* c = new LaunchTestControls;
    return *c;
}

}  // namespace

void RuntimeAppDelegate::setLaunchObserverForTesting(std::function<void()> observer) {
    std::lock_guard lock(launchControls().mutex);
    launchControls().observer = std::move(observer);
}

void RuntimeAppDelegate::setLaunchResultForTesting(std::optional<bool> result) {
    std::lock_guard lock(launchControls().mutex);
    launchControls().result = result;
}

bool RuntimeAppDelegate::didFinishLaunchingWithOptions(const std::shared_ptr<UIApplication>&,
                                                       const std::optional<Dictionary>& launchOptions) {
    std::function<void()> observer;
    std::optional<bool> forcedResult;
    {
        std::lock_guard lock(launchControls().mutex);
        observer = launchControls().observer;
        forcedResult = launchControls().result;
    }
    // Called after the lock is released, so the observer may call the testing setters itself
    // without blocking on the non-recursive mutex.
    if (observer) observer();

    // Null when this object is not a RuntimeHandleDelegate; the runtime then has no bundle URL and
    // its load fails.
    auto self = std::dynamic_pointer_cast<RuntimeHandleDelegate>(shared_from_this());
    runtime_ = RuntimeHandle::create(self, launchOptions);
    auto rootView = createRootView(runtime_, rootComponentName_, initialProperties_);

    auto controller = UIViewController::create();
    controller->setView(rootView);
    window_ = UIWindow::create(UIScreen::mainScreen()->bounds());
    window_->setRootViewController(controller);
    window_->makeKeyAndVisible();
    // True unless a test forced a result.
    return forcedResult.value_or(true);
}

void RuntimeAppDelegate::willTerminate(const std::shared_ptr<UIApplication>&) {
    if (runtime_) runtime_->invalidate();
}

// With no URL the runtime's loadBundle fails, logging "no bundle URL" and the package path.
std::optional<URL> RuntimeAppDelegate::bundleURLForRuntime(const std::shared_ptr<RuntimeHandle>&) { return std::nullopt; }

std::shared_ptr<UIView> RuntimeAppDelegate::createRootView(const std::shared_ptr<RuntimeHandle>& runtime,
                                                           const std::string& moduleName,
                                                           const Dictionary& initialProperties) {
    return RuntimeRootView::create(runtime, moduleName, initialProperties);
}

}  // namespace platform
