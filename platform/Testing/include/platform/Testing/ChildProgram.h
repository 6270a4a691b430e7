#pragma once
// Programs run by tests: started with extra environment entries, their standard output and error
// read through one pipe. Every wait is for the program's own output or exit, each bounded so that
// a broken program fails the test instead of hanging it. Header-only, like LocalHTTPServer.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace platform::testing {

// A finished program: its exit status (-1 when it had to be killed) and what it wrote to its
// standard output and error.
struct ProgramRun {
    int status = -1;
    std::string output;
};

// A program started with extra environment entries ("NAME=value"), its standard output and error
// read through one pipe.
class ChildProgram {
public:
    ChildProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {}) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> env = environment;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool overridden = false;
            for (const auto& mine : environment)
                if (mine.substr(0, mine.find('=') + 1) == entry.substr(0, entry.find('=') + 1)) overridden = true;
            if (!overridden) env.push_back(entry);
        }
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        int failed = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (failed != 0) {
            ::close(out_);
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    ~ChildProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

    // Reads until the output holds `text` or the program closes its output; false after `bound`.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds bound = std::chrono::seconds(60),
                       std::size_t from = 0) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (output_.find(text, from) == std::string::npos) {
            if (!readSome(deadline)) return output_.find(text, from) != std::string::npos;
        }
        return true;
    }

    // Reads everything until the program ends; kills it after `bound`.
    ProgramRun finish(std::chrono::milliseconds bound = std::chrono::seconds(60)) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (readSome(deadline)) {
        }
        const bool late = std::chrono::steady_clock::now() >= deadline;
        if (late) ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return {!late && WIFEXITED(status) ? WEXITSTATUS(status) : -1, output_};
    }

    // Ends the program with a signal and answers its exit status (-1 when a signal ended it).
    // The rest of its output is read: once it has ended, all it wrote is in the pipe. (A process it
    // started may hold the pipe open longer, so the end of the output is not waited for.)
    int terminate(int signal = SIGTERM) {
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        while (readSome(std::chrono::steady_clock::now(), true)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // False at the end of the output or at the deadline; `onlyReady` reads only what is there.
    bool readSome(std::chrono::steady_clock::time_point deadline, bool onlyReady = false) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !onlyReady) return false;
        pollfd fd{out_, POLLIN, 0};
        if (::poll(&fd, 1, onlyReady ? 0 : static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        auto n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

}  // namespace platform::testing
