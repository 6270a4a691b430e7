#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// The packaged application, as `make run` starts it: it shows that the bundle ran, and Ctrl-C or
// a termination request ends it cleanly.
class ApplicationProcess : public ::testing::TestWithParam<int> {};

TEST_P(ApplicationProcess, RunsTheBundleAndEndsCleanlyOnASignal) {
    // Never the user's own session bus (DesktopControlsProcessTests test the bus).
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::string executable = std::string(WAVELANTERN_PACKAGE_DIR) + "/wavelantern";
        ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);

    // Reads the application's output until the root component reports; the deadline only bounds
    // a broken application, the wait itself is for the output.
    const std::string ready = "wavelantern: root component running";
    std::string out;
    char buffer[4096];
    pollfd fd{pipeFds[0], POLLIN, 0};
    while (out.find(ready) == std::string::npos && ::poll(&fd, 1, 60'000) > 0) {
        auto n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_NE(out.find(ready), std::string::npos) << out;

    ::kill(pid, GetParam());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pipeFds[0]);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ApplicationProcess, ::testing::Values(SIGINT, SIGTERM));
