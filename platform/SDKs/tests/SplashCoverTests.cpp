/*
 * Tests SplashCover against a temporary package and a 390 by 844 root view. A storyboard's initial
 * view covers the root with its attributes and the root's bounds until hide, and the runtime's
 * load-failure notification takes it away. A missing storyboard, or one without initialView, only
 * writes its name to standard error.
 */
#include <gtest/gtest.h>

#include "PackageFixture.h"
#include "platform/Foundation/NotificationCenter.h"
#include "platform/Runtime/RuntimeHandle.h"
#include "platform/SDKs/SplashCover.h"
#include "platform/Testing/Testing.h"

using namespace platform;

class SplashCoverTest : public ::testing::Test {
protected:
    platform::testing::Environment env;
    sdks_test::TemporaryPackage package;
    std::shared_ptr<UIView> root = UIView::create(CGRectMake(0, 0, 390, 844));

    void show(const std::string& name) {
        // Runs showWithStoryboard on the main thread, where its confinement check requires it to
        // be.
        platform::testing::onMain([&] { SplashCover::showWithStoryboard(name, root); });
    }
};

TEST_F(SplashCoverTest, LaysTheStoryboardsInitialViewOverTheRootViewUntilHidden) {
    package.write("Launch.storyboard", "# the launch screen\ninitialView = LaunchView\nbackgroundColor = #0B1320\n");
    root->addSubview(UIView::create());  // content the splash must cover
    show("Launch");

    ASSERT_TRUE(SplashCover::isVisible());
    auto splash = SplashCover::splashView();
    ASSERT_NE(splash, nullptr);
    // The splash must be the last subview, above the content added before it.
    EXPECT_EQ(root->subviews().back(), splash);
    EXPECT_EQ(splash->name(), "LaunchView");
    EXPECT_EQ(splash->attributes().at("backgroundColor"), "#0B1320");
    EXPECT_EQ(splash->frame(), root->bounds());

    platform::testing::onMain([] { SplashCover::hide(); });
    EXPECT_FALSE(SplashCover::isVisible());
    EXPECT_EQ(splash->superview(), nullptr);
    // Only the content that was there before remains after hide.
    EXPECT_EQ(root->subviews().size(), 1u);
}

TEST_F(SplashCoverTest, ABundleThatFailsToLoadTakesTheSplashAway) {
    package.write("Launch.storyboard", "initialView = LaunchView\n");
    show("Launch");
    ASSERT_TRUE(SplashCover::isVisible());
    platform::testing::onMain([] {
        NSNotificationCenter::defaultCenter()->post(RuntimeJavaScriptDidFailToLoadNotification);
    });
    EXPECT_FALSE(SplashCover::isVisible());
    EXPECT_TRUE(root->subviews().empty());
}

TEST_F(SplashCoverTest, ShowsNothingForAMissingOrEmptyStoryboard) {
    package.write("Blank.storyboard", "backgroundColor = #000000\n");
    for (const char* name : {"Nowhere", "Blank"}) {
        ::testing::internal::CaptureStderr();
        show(name);
        // Both failure reports contain the storyboard name, so finding it covers either message.
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(name), std::string::npos);
        EXPECT_FALSE(SplashCover::isVisible());
        EXPECT_TRUE(root->subviews().empty());
    }
}
