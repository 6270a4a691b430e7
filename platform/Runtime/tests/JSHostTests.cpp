/*
 * Tests how the runtime host handles bundles that fail to load, starts registered root components,
 * runs timers from the platform clock, and reports uncaught JavaScript errors. Each test starts a
 * runtime through the RuntimeTest fixture and often installs JS host hooks whose third entry
 * collects uncaught-error descriptions. It captures standard error around the work and calls
 * settle so queued work finishes before asserting. Values the bundle passes to
 * nativeModules.Probe.report are read back through Probe::reports(). The broken-bundle cases are
 * parameterised: each one supplies a URL factory and a substring expected on standard error.
 */
#include <atomic>

#include "RuntimeFixture.h"
#include "platform/Foundation/NotificationCenter.h"
#include "platform/Runtime/RootView.h"

using namespace platform;
using runtime_test::Probe;
using runtime_test::RuntimeTest;

namespace {

// One failing-load case: name becomes the test-name suffix, url builds the bundle URL from the
// running fixture, and report must appear somewhere in the captured standard error.
struct BrokenBundle {
    const char* name;
    // Takes the fixture so a case can write a bundle file through it; returning nullopt covers the
    // case with no URL at all.
    std::function<std::optional<URL>(RuntimeTest&)> url;
    const char* report;  // expected on standard error
};
// Lets gtest print a case by its name, since the std::function member has no printable form.
void PrintTo(const BrokenBundle& b, std::ostream* os) { *os << b.name; }

// Deriving from both bases lets each case lambda, which only receives RuntimeTest&, cast back to
// this type to reach urlOf.
class BrokenBundleTest : public RuntimeTest, public ::testing::WithParamInterface<BrokenBundle> {
public:
    std::optional<URL> urlOf(const std::string& source) { return URL::fileURLWithPath(writeBundle(source)); }
};

}  // namespace

TEST_P(BrokenBundleTest, IsReportedAndAnnouncedAndNoComponentRuns) {
    // The main thread adds 1 and any other thread adds 100, so exactly 1 means one notification on
    // the main thread; one off-main post would give 100 and two main posts would give 2.
    std::atomic<int> failures{0};
    auto observer = std::make_shared<NSObject>();
    NSNotificationCenter::defaultCenter()->addObserver(
        observer, [&](const NSNotification&) { failures += isMainThread() ? 1 : 100; },
        RuntimeJavaScriptDidFailToLoadNotification, nullptr);
    std::vector<std::string> uncaught;
    setJSHostHooks({{}, {}, [&](const std::string& d) { uncaught.push_back(d); }});

    ::testing::internal::CaptureStderr();
    // The URL may be nullopt (the NoURL case), which must still end in the failed state.
    startWithURL(GetParam().url(*this));
    std::shared_ptr<RuntimeRootView> view;
    // The view is created after the failed load; the assertions below require that its component
    // never runs.
    platform::testing::onMain([&] { view = RuntimeRootView::create(runtime, "wavelantern", {}); });
    // Settling before reading standard error lets reports made on other threads land in the
    // capture.
    platform::testing::settle();
    std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(runtime->loadState(), RuntimeHandle::LoadState::failed);
    EXPECT_EQ(failures, 1);  // once, on the main thread
    EXPECT_NE(err.find("the JavaScript bundle did not load"), std::string::npos) << err;
    EXPECT_NE(err.find(GetParam().report), std::string::npos) << err;
    EXPECT_FALSE(view->componentDidRun());
    // Empty reports show that no bundle code reached Probe, including the component that the
    // Throws bundle registered before throwing.
    EXPECT_TRUE(Probe::reports().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Bundles, BrokenBundleTest,
    ::testing::Values(
        BrokenBundle{"Throws",
                     [](RuntimeTest& t) {
                         // The component is registered before the throw, so a partly run bundle
                         // would still have a component the view could start.
                         return static_cast<BrokenBundleTest&>(t).urlOf(
                             "registerComponent('wavelantern', () => nativeModules.Probe.report('ran'));\n"
                             "throw new Error('broken bundle');");
                     },
                     "JavaScript error: Error: broken bundle"},
        BrokenBundle{"Missing", [](RuntimeTest&) { return URL::fileURLWithPath("/nonexistent/main.jsbundle"); },
                     "cannot read /nonexistent/main.jsbundle"},
        // Read leniently it ran as an empty script, and only the missing component was reported.
        BrokenBundle{"NotUTF8",
                     [](RuntimeTest& t) {
                         // The raw \xff byte inside the string literal is not valid UTF-8.
                         return static_cast<BrokenBundleTest&>(t).urlOf(
                             "registerComponent('wavelantern', () => nativeModules.Probe.report('\xff'));");
                     },
                     "main.jsbundle is not UTF-8 text (byte 67)"},
        BrokenBundle{"Directory", [](RuntimeTest&) { return URL::fileURLWithPath("/tmp"); }, "cannot read /tmp"},
        BrokenBundle{"NoURL", [](RuntimeTest&) { return std::nullopt; }, "no bundle URL (package: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The first view checks that the component receives initialProps and a numeric rootTag. The second
// view uses a name nothing registered, which must be reported once through the uncaught hook and
// not run.
TEST_F(RuntimeTest, TheRootViewRunsTheRegisteredComponentWithItsTagAndProperties) {
    start(R"(
        registerComponent('wavelantern', (args) => nativeModules.Probe.report(['ran', args.initialProps, typeof args.rootTag]));
    )");
    std::shared_ptr<RuntimeRootView> view;
    platform::testing::onMain([&] { view = RuntimeRootView::create(runtime, "wavelantern", {{"theme", "dark"}}); });
    platform::testing::settle();
    EXPECT_TRUE(view->componentDidRun());
    EXPECT_EQ(Probe::reports(), std::vector<Value>{Value(List{"ran", Dictionary{{"theme", "dark"}}, "number"})});

    std::vector<std::string> uncaught;
    setJSHostHooks({{}, {}, [&](const std::string& d) { uncaught.push_back(d); }});
    ::testing::internal::CaptureStderr();
    platform::testing::onMain([&] { view = RuntimeRootView::create(runtime, "elsewhere", {}); });
    platform::testing::settle();
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(view->componentDidRun());
    ASSERT_EQ(uncaught.size(), 1u);
    EXPECT_NE(uncaught[0].find("the root component \"elsewhere\" has not been registered"), std::string::npos);
}

TEST_F(RuntimeTest, TimersFollowThePlatformClockInTimeOrder) {
    start(R"(
        const report = nativeModules.Probe.report;
        setTimeout(() => report(100), 100);
        setTimeout((a, b) => report(a + b), 50, 20, 30);
        const cancelled = setTimeout(() => report('cancelled'), 200);
        clearTimeout(cancelled);
        setTimeout(() => report(0), 0);
    )");
    // The zero-delay timer has already fired by the time start returns, while the others wait for
    // the clock.
    EXPECT_EQ(Probe::reports(), std::vector<Value>{Value(0.0)});
    // 60 ms passes only the 50 ms timer, whose extra arguments 20 and 30 reach the callback and
    // sum to 50.
    platform::testing::advance(0.06);
    EXPECT_EQ(Probe::reports(), (std::vector<Value>{Value(0.0), Value(50.0)}));
    // Now well past 200 ms, yet the cleared timer never reports.
    platform::testing::advance(1.0);
    EXPECT_EQ(Probe::reports(), (std::vector<Value>{Value(0.0), Value(50.0), Value(100.0)}));
}

TEST_F(RuntimeTest, UncaughtErrorsAndUnhandledRejectionsAreReported) {
    std::vector<std::string> uncaught;
    // The hook may run on the JavaScript thread while this thread reads the vector, so both sides
    // lock.
    std::mutex mutex;
    setJSHostHooks({{}, {}, [&](const std::string& d) {
                        std::lock_guard lock(mutex);
                        uncaught.push_back(d);
                    }});
    ::testing::internal::CaptureStderr();
    start(R"(
        Promise.reject(new Error('nobody listens'));
        setTimeout(() => { throw new TypeError('in a timer'); }, 0);
        nativeEvents.addListener('url', () => { throw new Error('in a listener'); });
        nativeEvents.addListener('url', (body) => nativeModules.Probe.report(body.url));
        console.log('to stdout', {a: 1});
    )");
    // Both 'url' listeners are called; the first one throws.
    runtime->dispatchEvent("url", Value(Dictionary{{"url", "x://y"}}));
    platform::testing::settle();
    std::string err = ::testing::internal::GetCapturedStderr();
    std::lock_guard lock(mutex);
    // The order is rejection, then timer, then listener; console.log output goes elsewhere and
    // adds nothing here.
    ASSERT_EQ(uncaught.size(), 3u) << err;
    EXPECT_NE(uncaught[0].find("unhandled promise rejection: Error: nobody listens"), std::string::npos);
    EXPECT_NE(uncaught[1].find("TypeError: in a timer"), std::string::npos);
    EXPECT_NE(uncaught[2].find("Error: in a listener"), std::string::npos);
    // The timer's error is also printed on standard error with this prefix.
    EXPECT_NE(err.find("JavaScript error: TypeError: in a timer"), std::string::npos);
    // A throwing listener does not keep the next one from hearing the event.
    EXPECT_EQ(Probe::reports(), std::vector<Value>{Value("x://y")});
}
