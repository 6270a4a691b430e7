#pragma once
// The application-delegate base: at launch it creates the runtime, asks its two hooks for the
// bundle's location and for the root view, and shows the root view in a new key window.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/Value.h"
#include "platform/Runtime/RuntimeHandle.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIView.h"
#include "platform/UIKit/UIWindow.h"

namespace platform {

class RuntimeAppDelegate : public NSObject, public UIApplicationDelegate, public RuntimeHandleDelegate {
public:
    const std::string& rootComponentName() const { return rootComponentName_; }
    void setRootComponentName(std::string name) { rootComponentName_ = std::move(name); }
    const Dictionary& initialProperties() const { return initialProperties_; }
    void setInitialProperties(Dictionary properties) { initialProperties_ = std::move(properties); }

    std::shared_ptr<UIWindow> window() const { return window_; }
    std::shared_ptr<RuntimeHandle> runtime() const { return runtime_; }

    // Creates the runtime (with this object as its delegate), asks createRootView for the root
    // view of the root component and puts it into a plain view controller in a new full-screen
    // window that it makes key and visible. Answers true.
    bool didFinishLaunchingWithOptions(const std::shared_ptr<UIApplication>& application,
                                       const std::optional<Dictionary>& launchOptions) override;
    // Stops the runtime.
    void willTerminate(const std::shared_ptr<UIApplication>& application) override;

    // The bundle-location hook; the base knows no bundle.
    std::optional<URL> bundleURLForRuntime(const std::shared_ptr<RuntimeHandle>& runtime) override;
    // The root-view hook; the base makes the view that runs the named root component.
    virtual std::shared_ptr<UIView> createRootView(const std::shared_ptr<RuntimeHandle>& runtime,
                                                   const std::string& moduleName, const Dictionary& initialProperties);

    // Test controls, process-wide. The observer runs when the base's launch begins; a forced
    // result replaces the base's answer.
    static void setLaunchObserverForTesting(std::function<void()> observer);
    static void setLaunchResultForTesting(std::optional<bool> result);

private:
    std::string rootComponentName_;
    Dictionary initialProperties_;
    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<RuntimeHandle> runtime_;
};

}  // namespace platform
