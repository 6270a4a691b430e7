#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/Runtime/RuntimeAppDelegate.h"

// The application delegate: names the root component, configures the ads and analytics services,
// then lets the runtime's base start the bundle; shows the splash screen over the root view and
// passes incoming links on to the runtime.
class AppDelegate : public platform::RuntimeAppDelegate {
public:
    bool didFinishLaunchingWithOptions(const std::shared_ptr<platform::UIApplication>& application,
                                       const std::optional<platform::Dictionary>& launchOptions) override;
    bool openURL(const std::shared_ptr<platform::UIApplication>& application, const platform::URL& url,
                 const platform::Dictionary& options) override;
    bool continueUserActivity(const std::shared_ptr<platform::UIApplication>& application,
                              const std::shared_ptr<platform::NSUserActivity>& userActivity,
                              const platform::UIUserActivityRestorationHandler& restorationHandler) override;
    std::optional<platform::URL> bundleURLForRuntime(const std::shared_ptr<platform::RuntimeHandle>& runtime) override;
    std::shared_ptr<platform::UIView> createRootView(const std::shared_ptr<platform::RuntimeHandle>& runtime,
                                                     const std::string& moduleName,
                                                     const platform::Dictionary& initialProperties) override;
};
