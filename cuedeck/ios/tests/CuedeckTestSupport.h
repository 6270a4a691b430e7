/*
 * Gives each module test a fresh runtime whose bundle listens to every supported event name and
 * hands each event to a host function that stores it in Events. The bundle is written into a
 * per-process temporary folder. The fixture constructor installs that host hook, writes the
 * bundle, creates the runtime on the main thread and settles before taking the module and its
 * player. The destructor stops and clears the player, invalidates the runtime, then removes the
 * hooks and the folder, settling between steps. call() wraps a module method with resolve and
 * reject blocks that record into an Answer, so a test reads the outcome straight after the call.
 */
#pragma once
// A runtime with the module, running a small bundle that records every event the module sends,
// over the simulated media backend and the manual clock. Tests call the module's methods directly
// from the test thread, which stands in for the runtime's serial method queue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "cuedeck/Cuedeck.h"
#include "cuedeck/EventType.h"
#include "platform/AVFoundation/SimulatedBackend.h"
#include "platform/Runtime/JSHost.h"
#include "platform/Runtime/RuntimeHandle.h"
#include "platform/Testing/Testing.h"

namespace cuedeck::testing {

using platform::Dictionary;
using platform::List;
using platform::Value;

// How one promise was answered.
struct Answer {
    bool resolved = false;
    bool rejected = false;
    // Counts resolve and reject calls together, so a test can check that a promise was answered
    // exactly once.
    int answers = 0;
    std::optional<Value> value;  // resolved with no value at all: nullopt
    // Set only by the reject block, together with message; a resolved answer leaves both empty.
    std::string code;
    std::string message;
};

struct RecordedEvent {
    std::string name;
    std::optional<Value> body;  // sent without a body: nullopt
};

// Thread-safe log of the events the bundle records, guarded by one mutex. holdNext_ and held_ form
// a one-shot handshake between the test thread and the JavaScript thread, and both are signalled
// through changed_.
class Events {
public:
    // On the JavaScript thread. After holdNext(), the next event keeps that thread busy until
    // release(): a bundle slower than what it listens to.
    void add(RecordedEvent event) {
        std::unique_lock lock(mutex_);
        events_.push_back(std::move(event));
        // Without a pending hold, add returns as soon as the event is stored.
        if (!holdNext_) return;
        // The hold is one-shot: clearing it here means only this event blocks, and later events
        // pass straight through.
        holdNext_ = false;
        held_ = true;
        // Wakes waitUntilHeld; the wait below then gives up the mutex so release() can take it.
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
    }
    // Arms the hold for the next add only; it does not block by itself.
    void holdNext() {
        std::lock_guard lock(mutex_);
        holdNext_ = true;
    }
    // Blocks the test until an add that follows holdNext() has stored its event and parked.
    void waitUntilHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    // Lets the parked add return; with nothing held it only leaves held_ false.
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Returns a copy, so named() and names() iterate without holding the lock while more events
    // arrive.
    std::vector<RecordedEvent> all() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events of one name, in the order they arrived.
    std::vector<RecordedEvent> named(const std::string& name) const {
        std::vector<RecordedEvent> out;
        for (auto& e : all())
            if (e.name == name) out.push_back(e);
        return out;
    }
    // Names only, in arrival order, so a whole sequence can be compared in one expectation.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : all()) out.push_back(e.name);
        return out;
    }
    // Empties the log but leaves any armed or active hold as it is.
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holdNext_ = false;
    bool held_ = false;
    std::vector<RecordedEvent> events_;
};

// Points the runtime at the fixed bundle file; the runtime handle argument is not used.
class RuntimeDelegate : public platform::RuntimeHandleDelegate {
public:
    explicit RuntimeDelegate(platform::URL url) : url_(std::move(url)) {}
    std::optional<platform::URL> bundleURLForRuntime(const std::shared_ptr<platform::RuntimeHandle>&) override { return url_; }

private:
    platform::URL url_;
};

class ModuleTest : public ::testing::Test {
protected:
    ModuleTest() {
        // The process id keeps separate test processes apart; tests in one process reuse the same
        // folder, and the destructor removes it after each test.
        dir_ = std::filesystem::temp_directory_path() / ("cuedeck-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        auto bundle = dir_ / "main.jsbundle";
        std::string names;
        // Builds the body of a JavaScript array literal with each name quoted and followed by a
        // comma; names a and b give "a","b", and the trailing comma is valid JavaScript.
        for (auto& n : ::cuedeck::supportedEvents()) names += "\"" + n + "\",";
        std::ofstream(bundle) << "for (const name of [" << names << "])\n"
                              << "  nativeEvents.addListener(name, (...body) => record(name, ...body));\n";
        // Captures the member's address rather than this, so the hook needs only the Events object
        // to outlive the runtime.
        auto* events = &events_;
        platform::setJSHostHooks({[events](platform::JSHost& host) {
                                      host.defineFunction("record", [events](const List& args) -> std::optional<Value> {
                                          // The first argument is the event name; a missing or
                                          // non-text name is recorded as an empty string.
                                          RecordedEvent e{args.empty() ? "" : args[0].asString().value_or(""), std::nullopt};
                                          // Only the first payload argument is kept; an event sent
                                          // with no body keeps nullopt.
                                          if (args.size() > 1) e.body = args[1];
                                          events->add(std::move(e));
                                          return std::nullopt;
                                      });
                                  },
                                  {},
                                  {}});
        delegate_ = std::make_shared<RuntimeDelegate>(platform::URL::fileURLWithPath(bundle.string()));
        // The runtime is created on the main thread, and settle runs what that queued before the
        // module is looked up.
        platform::testing::onMain([&] { runtime_ = platform::RuntimeHandle::create(delegate_); });
        platform::testing::settle();
        module = runtime_->module<Cuedeck>();
        // player is null whenever the module is missing, so tests and the destructor must check
        // it.
        player = module ? module->player() : nullptr;
    }
    ~ModuleTest() override {
        // The module outlives the test (the process keeps it); nothing may play on once the
        // manual clock is gone.
        if (player) {
            player->stop();
            player->clear();
        }
        // Settling before invalidate lets work queued by stop and clear run against a live
        // runtime; the second settle drains the teardown before the hooks are removed.
        platform::testing::settle();
        if (runtime_) runtime_->invalidate();
        platform::testing::settle();
        platform::setJSHostHooks({});
        std::filesystem::remove_all(dir_);
    }

    // Calls a method with recording blocks; every method answers before it returns.
    template <class Call>
    Answer call(Call&& method) {
        // Held by shared pointer so the blocks stay valid if the module keeps them; the returned
        // copy is a snapshot taken when the method returns, so a later answer would not show in
        // it.
        auto answer = std::make_shared<Answer>();
        method(
            [answer](std::optional<Value> value) {
                answer->answers++;
                answer->resolved = true;
                answer->value = std::move(value);
            },
            [answer](const std::string& code, const std::string& message, const std::shared_ptr<platform::NSError>&) {
                answer->answers++;
                answer->rejected = true;
                answer->code = code;
                answer->message = message;
            });
        return *answer;
    }

    // With no data, setupPlayer receives an empty dictionary.
    Answer setup(const Dictionary& data = {}) {
        return call([&](auto res, auto rej) { module->setupPlayer(data, res, rej); });
    }

    static Dictionary track(const std::string& url, const std::string& title = "T") {
        return Dictionary{{"url", url}, {"title", title}};
    }
    static List tracks(int n, const std::string& prefix = "https://a.test/") {
        List out;
        for (int i = 0; i < n; ++i) out.push_back(Value(track(prefix + std::to_string(i) + ".mp3", "T" + std::to_string(i))));
        return out;
    }
    // The default index -1 is passed to the module's add as is.
    Answer add(const List& objects, std::int64_t index = -1) {
        return call([&](auto res, auto rej) { module->add(objects, index, res, rej); });
    }
    std::vector<std::string> queueTitles() {
        std::vector<std::string> out;
        auto answer = call([&](auto res, auto rej) { module->getQueue(res, rej); });
        // Dereferences without checks, so getQueue must resolve with a list of dictionaries that
        // each have a title key; a title that is not text reads as an empty string.
        for (auto& entry : *answer.value->asList()) out.push_back(entry.asDictionary()->find("title")->asString().value_or(""));
        return out;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    platform::testing::Environment env;
    Events events_;
    std::shared_ptr<platform::SimulatedBackend> backend = platform::SimulatedBackend::shared();
    std::shared_ptr<Cuedeck> module;
    std::shared_ptr<sonquill::QueuedAudioPlayer> player;

private:
    std::filesystem::path dir_;
    std::shared_ptr<RuntimeDelegate> delegate_;
    std::shared_ptr<platform::RuntimeHandle> runtime_;
};

// Lets gtest print an Answer in failure messages as its outcome, adding code and message for a
// rejection.
inline void PrintTo(const Answer& a, std::ostream* os) {
    *os << (a.resolved ? "resolved" : a.rejected ? "rejected " + a.code + ": " + a.message : "unanswered");
}

}  // namespace cuedeck::testing
