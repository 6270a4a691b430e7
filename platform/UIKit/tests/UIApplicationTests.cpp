/*
 * Runs UIApplicationMain in a death-test child whose delegate signals its own process during
 * launch, then checks that stderr shows launch and termination and the exit code is zero, for each
 * of three signals. Other tests check that class names resolve to factories without their
 * namespace, that UIApplicationStart refuses an unknown delegate name, and that remote-control
 * reception follows begin and end calls.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/Dispatch/Dispatch.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIWindow.h"

using namespace platform;

namespace probe {

// Ends the process with a signal from inside its own launch, as an operator's Ctrl-C would.
class SignalDelegate : public NSObject, public UIApplicationDelegate {
public:
    // UIApplicationMain builds the delegate from its class name, so the signal can only reach it
    // through this static, set before launch.
    static inline int signalToRaise = SIGINT;
    bool didFinishLaunchingWithOptions(const std::shared_ptr<UIApplication>& application,
                                       const std::optional<Dictionary>& launchOptions) override {
        // EXPECT_EXIT matches stderr, so this line reports whether launch ran on the main thread,
        // got the shared application and received no options.
        std::fprintf(stderr, "launched main=%d app=%d options=%d\n", isMainThread() ? 1 : 0,
                     application == UIApplication::sharedApplication() ? 1 : 0, launchOptions ? 1 : 0);
        ::kill(::getpid(), signalToRaise);
        return true;
    }
    // Printed only if the signal leads to termination through the delegate; the expected output
    // needs it right after the launch line.
    void willTerminate(const std::shared_ptr<UIApplication>&) override { std::fprintf(stderr, "will terminate\n"); }
};

}  // namespace probe

// The child's exit code is whatever UIApplicationMain returns, and the test requires it to be
// zero.
[[noreturn]] void runApplicationEndedBy(int signal) {
    probe::SignalDelegate::signalToRaise = signal;
    // argv needs writable char arrays and ends with a null pointer, with argc counting only the
    // name.
    char name[] = "app";
    char* argv[] = {name, nullptr};
    std::exit(UIApplicationMain(1, argv, std::nullopt, NSStringFromClass<probe::SignalDelegate>()));
}

class TerminationSignal : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignal, EndsTheRunLoopAndExitsWithZero) {
    // Under the threadsafe style the child re-executes the test binary instead of continuing from
    // a fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runApplicationEndedBy(GetParam()), ::testing::ExitedWithCode(0),
                "launched main=1 app=1 options=0\nwill terminate");
}

// Each signal runs as its own test instance.
INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST(ClassRegistry, ClassNamesCarryNoNamespaceAndCreateTheClass) {
    // The probe namespace is dropped from the name.
    EXPECT_EQ(NSStringFromClass<probe::SignalDelegate>(), "SignalDelegate");
    auto factory = NSClassFromString("SignalDelegate");
    ASSERT_TRUE(factory);
    EXPECT_NE(std::dynamic_pointer_cast<probe::SignalDelegate>(factory()), nullptr);
    // An unknown name yields an empty factory, which tests false.
    EXPECT_FALSE(NSClassFromString("NoSuchClass"));
}

TEST(UIApplicationStart, RefusesAnUnknownDelegateClass) {
    // The refusal comes as an exception, not a null result.
    EXPECT_THROW(UIApplicationStart(std::nullopt, std::string("NoSuchDelegate")), std::invalid_argument);
}

TEST(UIApplicationTest, RemoteControlEventReceptionFollowsBeginAndEnd) {
    UIApplication app;
    // Reception starts off.
    EXPECT_FALSE(app.isReceivingRemoteControlEvents());
    app.beginReceivingRemoteControlEvents();
    EXPECT_TRUE(app.isReceivingRemoteControlEvents());
    app.endReceivingRemoteControlEvents();
    EXPECT_FALSE(app.isReceivingRemoteControlEvents());
}
