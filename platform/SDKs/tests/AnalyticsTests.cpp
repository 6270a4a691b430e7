/*
 * Tests AnalyticsApp::configure against a temporary package: a plist with APP_ID gives a default
 * app holding every key/string entry, while a second configure is reported on standard error and
 * keeps the same app. A missing file, or a file without APP_ID, is reported and leaves no app.
 */
#include <gtest/gtest.h>

#include "PackageFixture.h"
#include "platform/SDKs/Analytics.h"

using namespace platform;

TEST(AnalyticsApp, ConfiguresOnceFromTheFileInThePackage) {
    sdks_test::TemporaryPackage package;
    package.write("AnalyticsConfig.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>APP_ID</key> <string>1:wavelantern:ios</string>
  <key>PROJECT_ID</key><string>wavelantern-dev</string>
</dict></plist>)");
    EXPECT_EQ(AnalyticsApp::defaultApp(), nullptr);
    AnalyticsApp::configure();
    auto app = AnalyticsApp::defaultApp();
    ASSERT_NE(app, nullptr);
    // The whitespace between </key> and <string> in the APP_ID entry checks that the pattern
    // allows it.
    EXPECT_EQ(app->options(), (Dictionary{{"APP_ID", "1:wavelantern:ios"}, {"PROJECT_ID", "wavelantern-dev"}}));

    ::testing::internal::CaptureStderr();
    AnalyticsApp::configure();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("configure() was called before"), std::string::npos);
    EXPECT_EQ(AnalyticsApp::defaultApp(), app);
    // Both calls count, the refused one included.
    EXPECT_EQ(AnalyticsApp::configureCallCountForTesting(), 2);
}

TEST(AnalyticsApp, StaysUnconfiguredWithoutAUsableFile) {
    struct Case {
        const char* file;  // nullptr: no file at all
        const char* report;
    };
    // Each case's report is a fragment of the expected standard-error message.
    const Case cases[] = {{nullptr, "has no AnalyticsConfig.plist"},
                          {"<plist><dict><key>PROJECT_ID</key><string>x</string></dict></plist>", "has no APP_ID"}};
    for (const auto& c : cases) {
        sdks_test::TemporaryPackage package;
        if (c.file) package.write("AnalyticsConfig.plist", c.file);
        ::testing::internal::CaptureStderr();
        AnalyticsApp::configure();
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.report), std::string::npos) << c.report;
        EXPECT_EQ(AnalyticsApp::defaultApp(), nullptr);
    }
}
