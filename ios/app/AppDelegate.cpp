/*
 * Sets up launch, incoming links and the root view for the application. Launch names the root
 * component, gives it empty initial properties, mutes the ad service and leaves the audio session
 * to the application, configures analytics if no default app exists yet, and only then hands over
 * to the runtime's base delegate. Links and user activities go straight to LinkHandler. The
 * runtime loads main.jsbundle from the main bundle, and every root view the base creates gets the
 * BootSplash cover over it.
 */
#include "AppDelegate.h"

#include "platform/Foundation/Bundle.h"
#include "platform/Runtime/LinkHandler.h"
#include "platform/SDKs/AdService.h"
#include "platform/SDKs/Analytics.h"
#include "platform/SDKs/SplashCover.h"

using namespace platform;

namespace {
constexpr char kRootComponentName[] = "wavelantern";
constexpr char kBundleResourceName[] = "main";
constexpr char kBundleResourceExtension[] = "jsbundle";
constexpr char kSplashStoryboardName[] = "BootSplash";
}  // namespace

bool AppDelegate::didFinishLaunchingWithOptions(const std::shared_ptr<UIApplication>& application,
                                                const std::optional<Dictionary>& launchOptions) {
    setRootComponentName(kRootComponentName);
    setInitialProperties(Dictionary{});
    AdService::sharedInstance()->setApplicationMuted(true);
    AdService::sharedInstance()->audioVideoManager()->setAudioSessionIsApplicationManaged(true);
    // Configuring only when no default app exists keeps a repeated launch call from configuring
    // analytics twice.
    if (!AnalyticsApp::defaultApp()) AnalyticsApp::configure();
    // The base runs last, so the root name, initial properties and services are already set when
    // it starts the bundle.
    return RuntimeAppDelegate::didFinishLaunchingWithOptions(application, launchOptions);
}

bool AppDelegate::openURL(const std::shared_ptr<UIApplication>& application, const URL& url,
                          const Dictionary& options) {
    return LinkHandler::openURL(application, url, options);
}

bool AppDelegate::continueUserActivity(const std::shared_ptr<UIApplication>& application,
                                       const std::shared_ptr<NSUserActivity>& userActivity,
                                       const UIUserActivityRestorationHandler& restorationHandler) {
    return LinkHandler::continueUserActivity(application, userActivity, restorationHandler);
}

std::optional<URL> AppDelegate::bundleURLForRuntime(const std::shared_ptr<RuntimeHandle>&) {
    return NSBundle::mainBundle()->URLForResource(kBundleResourceName, kBundleResourceExtension);
}

std::shared_ptr<UIView> AppDelegate::createRootView(const std::shared_ptr<RuntimeHandle>& runtime,
                                                    const std::string& moduleName,
                                                    const Dictionary& initialProperties) {
    auto rootView = RuntimeAppDelegate::createRootView(runtime, moduleName, initialProperties);
    // The cover is shown before the view is returned.
    SplashCover::showWithStoryboard(kSplashStoryboardName, rootView);
    return rootView;
}
