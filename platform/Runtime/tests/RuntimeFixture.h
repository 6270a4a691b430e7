/*
 * Test support for runtime tests: each RuntimeTest makes its own temporary directory, writes
 * bundle text there and starts a RuntimeHandle on the main thread whose FileDelegate hands back
 * that file's URL. Probe collects the value passed to each report call in one process-wide,
 * mutex-guarded list that the fixture empties on construction, so Probe::reports() holds only the
 * current test's values. PrintTo renders platform::Value readably in gtest failure messages.
 */
#pragma once
// A runtime running a bundle text from a temporary file, with a probe module through which the
// bundle reports values back: nativeModules.Probe.report(value).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

#include "platform/Runtime/JSHost.h"
#include "platform/Runtime/RuntimeHandle.h"
#include "platform/Testing/Testing.h"

namespace platform {
// Readable values in failure messages.
inline void PrintTo(const Value& value, std::ostream* os) {
    switch (value.kind()) {
        case Value::Kind::Null: *os << "null"; return;
        case Value::Kind::Bool: *os << (*value.asBool() ? "true" : "false"); return;
        case Value::Kind::String: *os << '"' << *value.stringPtr() << '"'; return;
        case Value::Kind::List: {
            *os << '[';
            const char* sep = "";
            // std::exchange yields the old separator and stores ", ", so the first item gets none:
            // a list of 1 and "x" prints as [1, "x"]. Nested lists and dictionaries recurse
            // through PrintTo.
            for (const auto& item : *value.asList()) *os << std::exchange(sep, ", "), PrintTo(item, os);
            *os << ']';
            return;
        }
        case Value::Kind::Dictionary: {
            *os << '{';
            const char* sep = "";
            for (const auto& [key, item] : *value.asDictionary()) *os << std::exchange(sep, ", ") << key << ": ", PrintTo(item, os);
            *os << '}';
            return;
        }
        default:
            // Kinds without a case of their own land here: a number prints as itself, anything
            // else as <value>.
            if (auto n = value.asNumber()) *os << *n; else *os << "<value>";
    }
}
}  // namespace platform

namespace runtime_test {

class Probe : public platform::NativeModule {
public:
    static std::string moduleName() { return "Probe"; }
    std::vector<platform::ExportedMethod> methodsToExport() override {
        // report stores arguments[0] as it comes; the promise blocks are never used, so the
        // bundle's call has no result.
        return {{{"", "report:(id)value", false},
                 [](const platform::List& arguments, platform::PromiseResolveBlock, platform::PromiseRejectBlock) {
                     std::lock_guard lock(mutex());
                     store().push_back(arguments[0]);
                 },
                 {}}};
    }
    // Returns a copy made under the lock, so a caller can read it while the bundle keeps
    // reporting.
    static std::vector<platform::Value> reports() {
        std::lock_guard lock(mutex());
        return store();
    }
    static void clear() {
        std::lock_guard lock(mutex());
        store().clear();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    // Function-local static, built on first use and shared by every Probe and the fixture; read or
    // change it only while holding mutex().
    static std::vector<platform::Value>& store() {
        static std::vector<platform::Value> s;
        return s;
    }
};

class FileDelegate : public platform::RuntimeHandleDelegate {
public:
    explicit FileDelegate(std::optional<platform::URL> url) : url_(std::move(url)) {}
    std::optional<platform::URL> bundleURLForRuntime(const std::shared_ptr<platform::RuntimeHandle>&) override {
        return url_;
    }

private:
    std::optional<platform::URL> url_;
};

class RuntimeTest : public ::testing::Test {
protected:
    RuntimeTest() {
        // Process id plus a per-process counter keep directories apart across concurrent test
        // programs and successive tests, e.g. runtime-test-4120-0 then runtime-test-4120-1.
        dir_ = std::filesystem::temp_directory_path() /
               ("runtime-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(dir_);
        Probe::clear();
    }
    ~RuntimeTest() override {
        // runtime is null when a test never started one.
        if (runtime) runtime->invalidate();
        platform::testing::settle();
        runtime.reset();
        platform::setJSHostHooks({});
        std::filesystem::remove_all(dir_);
    }

    std::string writeBundle(const std::string& source, const std::string& name = "main.jsbundle") {
        auto path = dir_ / name;
        // The temporary ofstream is flushed and closed at the end of this statement, so the file
        // is complete before its path is returned.
        std::ofstream(path) << source;
        return path.string();
    }
    // Starts a runtime on the main thread with the bundle text and waits until it has run.
    void start(const std::string& source) { startWithURL(platform::URL::fileURLWithPath(writeBundle(source))); }
    void startWithURL(std::optional<platform::URL> url) {
        // Kept in a member so the delegate stays alive as long as the fixture.
        delegate = std::make_shared<FileDelegate>(std::move(url));
        platform::testing::onMain([&] { runtime = platform::RuntimeHandle::create(delegate); });
        platform::testing::settle();
    }

    // Declared before delegate and runtime, so it is destroyed after them and after the destructor
    // body has torn the runtime down.
    platform::testing::Environment env;
    std::shared_ptr<FileDelegate> delegate;
    std::shared_ptr<platform::RuntimeHandle> runtime;

private:
    static int& counter() {
        static int c = 0;
        return c;
    }
    std::filesystem::path dir_;
};

}  // namespace runtime_test
