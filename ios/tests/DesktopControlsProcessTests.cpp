// The packaged application and the desktop's media controls: it publishes while a session bus is
// there, and runs on without one, saying once that the controls are off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Testing/SessionBus.h"

using platform::testing::ChildProgram;
using platform::testing::PrivateSessionBus;
using ::testing::HasSubstr;

namespace {

const std::string kApplication = std::string(WAVELANTERN_PACKAGE_DIR) + "/wavelantern";
const std::string kReady = "wavelantern: root component running";
const std::string kOff = "wavelantern: desktop media controls are off: ";

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(DesktopControlsProcess, PublishesWhileTheBusIsThereAndRunsOnWhenItGoesAway) {
    PrivateSessionBus bus;
    ChildProgram app({kApplication}, {bus.environment()});
    ASSERT_TRUE(app.waitForOutput(kReady)) << app.output();

    auto identity = bus.run({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.wavelantern", "--object-path",
                             "/org/mpris/MediaPlayer2", "--method", "org.freedesktop.DBus.Properties.Get",
                             "org.mpris.MediaPlayer2", "Identity"});
    EXPECT_EQ(identity.status, 0) << identity.output;
    EXPECT_EQ(identity.output, "(<'Wavelantern'>,)\n");
    EXPECT_EQ(occurrences(app.output(), kOff), 0u) << app.output();

    bus.stop();
    EXPECT_TRUE(app.waitForOutput(kOff + "the session bus went away")) << app.output();
    EXPECT_EQ(app.terminate(SIGTERM), 0) << app.output();
    EXPECT_EQ(occurrences(app.output(), kOff), 1u) << app.output();
}

TEST(DesktopControlsProcess, WithoutABusTheApplicationRunsAndSaysOnceThatTheControlsAreOff) {
    ChildProgram app({kApplication}, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
    ASSERT_TRUE(app.waitForOutput(kReady)) << app.output();
    EXPECT_THAT(app.output(), HasSubstr(kOff + "no session bus"));
    EXPECT_EQ(app.terminate(SIGINT), 0) << app.output();
    EXPECT_EQ(occurrences(app.output(), kOff), 1u) << app.output();
}

}  // namespace
