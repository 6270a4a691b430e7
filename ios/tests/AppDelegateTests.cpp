/*
 * Tests the host's app delegate by launching it against a temporary package holding copies of the
 * host's splash storyboard and analytics config, plus a small script bundle that logs the props it
 * runs with and each url event. The fixture points the main bundle path at that package before
 * each test. On teardown it settles pending work, clears the launch observer and launch-result
 * hooks, resets the bundle path and deletes the package. The parameterised suites check what the
 * base sees when its launch begins and what the delegate answers; the other tests check the bundle
 * URL, the window and splash, and how incoming links are answered.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "AppDelegate.h"
#include "platform/Foundation/Bundle.h"
#include "platform/Runtime/LinkHandler.h"
#include "platform/Runtime/RootView.h"
#include "platform/SDKs/AdService.h"
#include "platform/SDKs/Analytics.h"
#include "platform/SDKs/SplashCover.h"
#include "platform/Testing/Testing.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// A package with the host's resources and a bundle that logs what reaches it.
class HostTest : public ::testing::Test {
protected:
    // The process id keeps test processes that run at once from sharing one package directory.
    HostTest() : package_(fs::temp_directory_path() / ("host-test-" + std::to_string(::getpid()))) {
        fs::create_directories(package_);
        for (const char* name : {"BootSplash.storyboard", "AnalyticsConfig.plist"})
            fs::copy_file(fs::path(WAVELANTERN_PACKAGE_DIR) / name, package_ / name);
        // The script prints "ran with" and its props as JSON, and "url " plus each url event;
        // later tests search stdout for exactly these lines.
        std::ofstream(package_ / "main.jsbundle") << R"(
            registerComponent('wavelantern', ({initialProps}) => console.log('ran with', JSON.stringify(initialProps)));
            nativeEvents.addListener('url', ({url}) => console.log('url', url));
        )";
        // Set before any launch, so lookups in the main bundle resolve into the temporary package.
        NSBundle::setMainBundlePath(package_.string());
    }
    ~HostTest() override {
        // Pending work settles first, so nothing the test queued runs after the hooks and package
        // it may use are gone.
        platform::testing::settle();
        RuntimeAppDelegate::setLaunchObserverForTesting({});
        RuntimeAppDelegate::setLaunchResultForTesting(std::nullopt);
        NSBundle::setMainBundlePath("");
        fs::remove_all(package_);
    }

    // Starts the application as UIApplicationMain does, on the test's main thread.
    std::shared_ptr<AppDelegate> launch() {
        // Starts with no principal class and this delegate. The settle then lets the launch's
        // queued main-thread work finish. The cast yields null if the delegate is not an
        // AppDelegate, which callers assert against.
        auto app = UIApplicationStart(std::nullopt, NSStringFromClass<AppDelegate>());
        platform::testing::settle();
        return std::dynamic_pointer_cast<AppDelegate>(app->delegate());
    }
    fs::path package() const { return package_; }

    platform::testing::Environment env;

private:
    fs::path package_;
};

// Fields start at values a real launch cannot leave (-1 counts), so an observer that never ran
// fails the checks.
struct LaunchSnapshot {
    int adRequests = -1;
    bool muted = false;
    bool applicationManagesAudio = false;
    int configureCalls = -1;
    bool analyticsConfigured = false;
    std::string rootComponentName;
    std::optional<Dictionary> initialProperties;
};

class LaunchOrder : public HostTest, public ::testing::WithParamInterface<bool> {};

}  // namespace

// Both ads flags are set and analytics is configured exactly once (by the host only when nobody
// did before) by the time the base's launch begins.
TEST_P(LaunchOrder, ServicesAreConfiguredBeforeTheBaseLaunches) {
    // True configures analytics before launch; the expected count is 1 either way, so the host
    // must skip its own configure in that case.
    const bool analyticsConfiguredBefore = GetParam();
    if (analyticsConfiguredBefore) AnalyticsApp::configure();
    LaunchSnapshot seen;
    RuntimeAppDelegate::setLaunchObserverForTesting([&] {
        // The count is read before the calls below, so this observer's own sharedInstance requests
        // are not counted.
        seen.adRequests = AdService::sharedInstanceRequestCountForTesting();
        seen.muted = AdService::sharedInstance()->applicationMuted();
        seen.applicationManagesAudio = AdService::sharedInstance()->audioVideoManager()->audioSessionIsApplicationManaged();
        seen.configureCalls = AnalyticsApp::configureCallCountForTesting();
        seen.analyticsConfigured = AnalyticsApp::defaultApp() != nullptr;
        auto base = std::dynamic_pointer_cast<RuntimeAppDelegate>(UIApplication::sharedApplication()->delegate());
        seen.rootComponentName = base->rootComponentName();
        seen.initialProperties = base->initialProperties();
    });
    auto delegate = launch();
    ASSERT_NE(delegate, nullptr);

    EXPECT_EQ(seen.adRequests, 2);
    EXPECT_TRUE(seen.muted);
    EXPECT_TRUE(seen.applicationManagesAudio);
    EXPECT_EQ(seen.configureCalls, 1);
    EXPECT_TRUE(seen.analyticsConfigured);
    EXPECT_EQ(seen.rootComponentName, "wavelantern");
    // An empty dictionary matches the "ran with {}" line the root view test expects.
    EXPECT_EQ(seen.initialProperties, Dictionary{});
    // Still one after launch completes: nothing configures again later.
    EXPECT_EQ(AnalyticsApp::configureCallCountForTesting(), 1);
}

INSTANTIATE_TEST_SUITE_P(AnalyticsAlreadyConfigured, LaunchOrder, ::testing::Bool());

// One launch per process: a second module instance would leave the first one alive, held only by its
// own engine listeners, which leak checking rightly reports.
class LaunchAnswer : public HostTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LaunchAnswer, IsWhatTheBaseAnswersForTheSameArguments) {
    const bool baseAnswer = GetParam();
    // Forces the base's result; answer starts as its opposite, so a call that never ran fails.
    RuntimeAppDelegate::setLaunchResultForTesting(baseAnswer);
    auto app = std::make_shared<UIApplication>();
    auto delegate = std::make_shared<AppDelegate>();
    const Dictionary options{{"UIApplicationLaunchOptionsURLKey", "wavelantern://start"}};
    bool answer = !baseAnswer;
    platform::testing::onMain([&] { answer = delegate->didFinishLaunchingWithOptions(app, options); });
    platform::testing::settle();
    EXPECT_EQ(answer, baseAnswer);
    EXPECT_EQ(delegate->runtime()->launchOptions(), options);
    // Dropping the runtime's engine listeners here keeps leak checking from reporting this
    // delegate, as the note above the suite explains.
    delegate->runtime()->invalidate();
}

INSTANTIATE_TEST_SUITE_P(BaseAnswers, LaunchAnswer, ::testing::Bool());

TEST_F(HostTest, TheBundleIsMainJsbundleInThePackageOrNothing) {
    auto delegate = std::make_shared<AppDelegate>();
    // A null runtime is accepted; the result depends only on the package contents.
    auto url = delegate->bundleURLForRuntime(nullptr);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, URL::fileURLWithPath((package() / "main.jsbundle").string()));

    fs::remove(package() / "main.jsbundle");
    // With main.jsbundle removed, no URL is answered rather than a path to a missing file.
    EXPECT_FALSE(delegate->bundleURLForRuntime(nullptr));
}

TEST_F(HostTest, TheRootViewIsTheBasesWithTheSplashOverIt) {
    ::testing::internal::CaptureStdout();
    auto delegate = launch();
    std::string out = ::testing::internal::GetCapturedStdout();

    auto window = delegate->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_FALSE(window->isHidden());
    auto rootView = std::dynamic_pointer_cast<RuntimeRootView>(window->rootViewController()->view());
    ASSERT_NE(rootView, nullptr);
    EXPECT_EQ(rootView->componentName(), "wavelantern");
    EXPECT_TRUE(rootView->componentDidRun());
    EXPECT_NE(out.find("ran with {}"), std::string::npos) << out;

    auto splash = SplashCover::splashView();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->name(), "BootSplashView");
    EXPECT_EQ(splash->superview(), rootView);
    // Being the last subview puts the splash above the base's content.
    EXPECT_EQ(rootView->subviews().back(), splash);
}

TEST_F(HostTest, IncomingLinksAreAnsweredWithTheLinkHandlersBoolean) {
    auto delegate = launch();
    auto app = UIApplication::sharedApplication();
    auto activity = [](const char* type) {
        auto a = NSUserActivity::create(type);
        // The URL ends in the activity type, so the browsing-web line checked below names that
        // type.
        a->setWebpageURL(URL::URLWithString(std::string("https://wavelantern.example/") + type));
        return a;
    };
    std::vector<bool> answers;
    ::testing::internal::CaptureStdout();
    platform::testing::onMain([&] {
        answers.push_back(app->deliverOpenURL(*URL::URLWithString("wavelantern://episode/1"), {{"source", "mail"}}));
        answers.push_back(app->deliverUserActivity(activity(NSUserActivityTypeBrowsingWeb)));
        answers.push_back(app->deliverUserActivity(activity("com.wavelantern.handoff")));
    });
    platform::testing::settle();
    std::string out = ::testing::internal::GetCapturedStdout();

    // The URL and the web-browsing activity reach the link handler and are answered true; the
    // handoff type is answered false and never logged.
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
    EXPECT_NE(out.find("url wavelantern://episode/1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("url https://wavelantern.example/NSUserActivityTypeBrowsingWeb\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("handoff"), std::string::npos) << out;
}
