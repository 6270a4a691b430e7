/*
 * Checks that LinkHandler passes incoming links to the bundle as 'url' events, and what it answers
 * for each input. The bundle reports every URL until one ends in "stop", then removes its
 * listener. openURL answers true even after the listener is gone. continueUserActivity answers
 * false for a foreign activity type or for a browsing activity without a web page URL.
 */
#include "RuntimeFixture.h"
#include "platform/Runtime/LinkHandler.h"

using namespace platform;
using runtime_test::Probe;
using runtime_test::RuntimeTest;

TEST_F(RuntimeTest, IncomingLinksReachTheBundleAsUrlEventsWhileItListens) {
    start(R"(
        const subscription = nativeEvents.addListener('url', ({url}) => {
            nativeModules.Probe.report(url);
            if (url.endsWith('stop')) subscription.remove();
        });
    )");
    auto app = std::make_shared<UIApplication>();
    // Builds an activity of the given type and sets its web page URL only when one is given.
    auto activity = [](const char* type, std::optional<std::string> page) {
        auto a = NSUserActivity::create(type);
        if (page) a->setWebpageURL(URL::URLWithString(*page));
        return a;
    };
    std::vector<bool> answers;
    // All calls run on the main thread in one block; the events are delivered during the settle
    // that follows.
    platform::testing::onMain([&] {
        answers.push_back(LinkHandler::openURL(app, *URL::URLWithString("wavelantern://track/7?at=3"), {}));
        answers.push_back(LinkHandler::continueUserActivity(
            app, activity(NSUserActivityTypeBrowsingWeb, "https://example.com/share/1"), {}));
        answers.push_back(LinkHandler::continueUserActivity(app, activity("com.example.handoff", "https://example.com/x"), {}));
        answers.push_back(LinkHandler::continueUserActivity(app, activity(NSUserActivityTypeBrowsingWeb, std::nullopt), {}));
        answers.push_back(LinkHandler::openURL(app, *URL::URLWithString("wavelantern://stop"), {}));
        answers.push_back(LinkHandler::openURL(app, *URL::URLWithString("wavelantern://unheard"), {}));
    });
    platform::testing::settle();
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false, false, true, true}));
    // The last openURL came after the listener removed itself, so its URL was never heard.
    EXPECT_EQ(Probe::reports(), (std::vector<Value>{Value("wavelantern://track/7?at=3"),
                                                    Value("https://example.com/share/1"), Value("wavelantern://stop")}));
}
