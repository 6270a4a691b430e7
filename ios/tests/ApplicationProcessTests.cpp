#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "platform/Testing/ChildProgram.h"

// The packaged application, as `make run` starts it: it shows that the bundle ran, and Ctrl-C, a
// termination request or a closed terminal ends it cleanly.
class ApplicationProcess : public ::testing::TestWithParam<int> {};

TEST_P(ApplicationProcess, RunsTheBundleAndEndsCleanlyOnASignal) {
    // Never the user's own session bus (DesktopControlsProcessTests test the bus).
    platform::testing::ChildProgram app({std::string(WAVELANTERN_PACKAGE_DIR) + "/wavelantern"},
                                        {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
    // The wait is for the output; its bound only fails a broken application.
    EXPECT_TRUE(app.waitForOutput("wavelantern: root component running")) << app.output();
    EXPECT_EQ(app.terminate(GetParam()), 0) << "exit status (-1: ended by a signal)\n" << app.output();
}

INSTANTIATE_TEST_SUITE_P(Signals, ApplicationProcess, ::testing::Values(SIGINT, SIGTERM, SIGHUP));
