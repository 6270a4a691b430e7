#pragma once
// A private D-Bus session bus for tests of the desktop's media controls, and real bus clients run
// against it. The bus is a `dbus-daemon --session` of the test's own; the user's bus is never
// touched. Waits are for the programs' own output or exit, each bounded so that a broken program
// fails the test instead of hanging it. Header-only, like ChildProgram.
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Testing/ChildProgram.h"

namespace platform::testing {

class PrivateSessionBus {
public:
    PrivateSessionBus() : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1"}) {
        // The address is a line of its own among the daemon's warnings.
        const auto& out = daemon_.output();
        if (!daemon_.waitForOutput("unix:")) throw std::runtime_error("dbus-daemon gave no address: " + out);
        const auto start = out.find("unix:");
        if (!daemon_.waitForOutput("\n", std::chrono::seconds(60), start))
            throw std::runtime_error("dbus-daemon gave no address: " + out);
        address_ = out.substr(start, out.find('\n', start) - start);
    }

    const std::string& address() const { return address_; }
    // The environment entry that points clients at this bus.
    std::string environment() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

    // The bus goes away, as when the desktop session ends.
    void stop() {
        if (!stopped_) daemon_.terminate();
        stopped_ = true;
    }

    // A client program on this bus, run to its end.
    ProgramRun run(const std::vector<std::string>& argv) const { return ChildProgram(argv, {environment()}).finish(); }

private:
    ChildProgram daemon_;
    std::string address_;
    bool stopped_ = false;
};

}  // namespace platform::testing
