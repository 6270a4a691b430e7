// Runs a bundle file through the whole application host (AppDelegate, the runtime and every
// registered module) on the simulated platform and the manual clock. The bundle plays the phone
// through globalThis.simulator; the runner's exit status is the bundle's result.
//
//   bundle_runner [--package DIR] [--desktop-controls] [--real-media] TEST.js
//
// With --real-media the bundle runs on the GStreamer backend in real time instead (the sink from
// WAVELANTERN_AUDIO_SINK): simulator.advance(seconds) then waits that long, the run lasts until
// the bundle calls simulator.finish(), and simulator.media.toneFile(name, {format, seconds, title,
// artist}) and simulator.http.serve(path, file, {ranges, chunked, headers}) make the files and
// loopback servers the bundle plays (formats "mp3", "ogg", "opus", "flac", "wav"; `headers` are
// the fields a request must carry, or it gets 403).
//
// With --desktop-controls the desktop's media controls are published on the session bus of the
// environment (a private one of the test), and simulator.desktop.client runs a D-Bus client on it.
//
// TEST.js is the package's main.jsbundle, unless its first line says
// "// bundle-runner: after-app-bundle": then the package's own bundle runs as the application's
// and TEST.js runs after it in the same context.
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "AppDelegate.h"
#include "platform/AVFoundation/AVAudioSession.h"
#include "platform/AVFoundation/SimulatedBackend.h"
#include "platform/Dispatch/Process.h"
#include "platform/Foundation/Bundle.h"
#include "platform/Foundation/ProcessInfo.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"
#include "platform/DesktopControls/MPRISPublisher.h"
#include "platform/GStreamer/GStreamerBackend.h"
#include "platform/GStreamer/testing/MediaFiles.h"
#include "platform/MediaPlayer/MPRemoteCommandCenter.h"
#include "platform/Runtime/JSHost.h"
#include "platform/SDKs/SplashCover.h"
#include "platform/Testing/LocalHTTPServer.h"
#include "platform/Testing/SessionBus.h"
#include "platform/Testing/Testing.h"
#include "platform/UIKit/UIApplication.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

constexpr char kAfterAppBundleDirective[] = "bundle-runner: after-app-bundle";

// What the bundle asked the runner to do with the clock, in the order asked.
struct ClockRequest {
    std::optional<double> advanceBy;  // nothing: settle only
    PromiseResolveBlock resolve;
};

struct RunState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ClockRequest> requests;
    bool finished = false;
    int exitCode = 0;

    void push(ClockRequest request) {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
        changed.notify_all();
    }
    void finish(int code) {
        std::lock_guard lock(mutex);
        if (!finished) exitCode = code;
        finished = true;
        changed.notify_all();
    }
    void fail() {
        std::lock_guard lock(mutex);
        exitCode = 1;
        finished = true;
        changed.notify_all();
    }
};

// The longest a real-media run may wait for the bundle's next request or its finish.
constexpr auto kRealMediaQuietBound = std::chrono::minutes(5);

// What a real-media run makes for its bundle: files in the run's directory, loopback servers kept
// to the end of the run.
struct RealMedia {
    fs::path directory;
    std::mutex mutex;
    std::vector<std::unique_ptr<platform::testing::LocalHTTPServer>> servers;
};

std::optional<ToneFile::Format> toneFormat(const std::string& name) {
    if (name == "mp3") return ToneFile::Format::mp3;
    if (name == "ogg") return ToneFile::Format::ogg;
    if (name == "opus") return ToneFile::Format::opus;
    if (name == "flac") return ToneFile::Format::flac;
    if (name == "wav") return ToneFile::Format::wav;
    return std::nullopt;
}

void installRealMedia(JSHost& host, RealMedia& media) {
    host.defineFunction("simulator.media.toneFile", [&media](const List& args) -> std::optional<Value> {
        auto name = args.empty() ? std::nullopt : args[0].asString();
        const Dictionary* options = args.size() > 1 ? args[1].asDictionary() : nullptr;
        if (!name || name->find('/') != std::string::npos || !options)
            throw JSException("simulator.media.toneFile(name, {format, seconds, title, artist}) needs a file name and options");
        auto text = [&](const char* key) -> std::optional<std::string> {
            const Value* value = options->find(key);
            return value ? value->asString() : std::nullopt;
        };
        auto format = toneFormat(text("format").value_or(""));
        if (!format) throw JSException("simulator.media.toneFile: format is one of mp3, ogg, opus, flac, wav");
        ToneFile file;
        file.format = *format;
        if (const Value* seconds = options->find("seconds"); seconds && seconds->asNumber()) file.seconds = *seconds->asNumber();
        file.title = text("title");
        file.artist = text("artist");
        const auto path = (media.directory / *name).string();
        if (auto failure = writeToneFile(path, file)) throw JSException("simulator.media.toneFile: " + *failure);
        return Value(path);
    });
    host.defineFunction("simulator.http.serve", [&media](const List& args) -> std::optional<Value> {
        auto path = args.empty() ? std::nullopt : args[0].asString();
        auto file = args.size() > 1 ? args[1].asString() : std::nullopt;
        if (!path || path.value_or("").rfind('/', 0) != 0 || !file)
            throw JSException("simulator.http.serve(path, file, {ranges, chunked, headers}) needs a path from / and a file");
        std::ifstream in(*file, std::ios::binary);
        if (!in) throw JSException("simulator.http.serve: cannot read " + *file);
        std::stringstream body;
        body << in.rdbuf();
        platform::testing::LocalHTTPServer::FileOptions served;
        if (const Dictionary* options = args.size() > 2 ? args[2].asDictionary() : nullptr) {
            if (const Value* ranges = options->find("ranges"); ranges && ranges->asBool()) served.ranges = *ranges->asBool();
            if (const Value* chunked = options->find("chunked"); chunked && chunked->asBool()) served.chunked = *chunked->asBool();
            if (const Value* headers = options->find("headers"); headers && headers->asDictionary())
                for (const auto& [name, value] : *headers->asDictionary())
                    if (auto text = value.asString()) served.requiredHeaders.emplace_back(name, *text);
        }
        auto server = std::make_unique<platform::testing::LocalHTTPServer>();
        server->serveFile(*path, body.str(), served);
        const auto url = server->url(*path);
        std::lock_guard lock(media.mutex);
        media.servers.push_back(std::move(server));
        return Value(url);
    });
}

// Standard output goes to a file, so that the bundle can read what the system wrote so far;
// the runner hands it on to the real standard output at the end.
class CapturedStdout {
public:
    explicit CapturedStdout(fs::path file) : file_(std::move(file)) {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        std::FILE* f = std::freopen(file_.c_str(), "w+", stdout);
        if (!f) throw std::runtime_error("cannot capture standard output");
    }
    std::string text() const {
        std::fflush(stdout);
        std::cout.flush();
        std::ifstream in(file_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Puts standard output back and writes what was captured there.
    void release() {
        std::string captured = text();
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        std::fwrite(captured.data(), 1, captured.size(), stdout);
        std::fflush(stdout);
    }

private:
    fs::path file_;
    int saved_ = -1;
};

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

void installSystemControls(JSHost& host);

void installSimulator(JSHost& host, RunState& state, const CapturedStdout& out) {
    host.definePromiseFunction("simulator.settle", [&state](const List&, PromiseResolveBlock resolve, PromiseRejectBlock) {
        state.push({std::nullopt, std::move(resolve)});
    });
    host.definePromiseFunction("simulator.advance", [&state](const List& args, PromiseResolveBlock resolve,
                                                             PromiseRejectBlock reject) {
        auto seconds = args.empty() ? std::nullopt : args[0].asNumber();
        if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
            return reject("invalid_argument", "simulator.advance(seconds) needs a number of seconds, 0 or more", nullptr);
        state.push({*seconds, std::move(resolve)});
    });
    host.defineFunction("simulator.now", [](const List&) -> std::optional<Value> { return Value(wallNow()); });
    host.defineFunction("simulator.finish", [&state](const List& args) -> std::optional<Value> {
        // Only an exit status passes for one: 0.5 is no pass, and NaN no status at all.
        auto code = args.empty() ? std::optional<double>(0) : args[0].asNumber();
        if (!code || !(*code >= 0 && *code <= 255) || std::trunc(*code) != *code) {
            std::fprintf(stderr, "bundle-runner: simulator.finish(code) needs an exit status, a whole number from 0 to 255\n");
            state.finish(1);
            return std::nullopt;
        }
        state.finish(static_cast<int>(*code));
        return std::nullopt;
    });
    host.definePromiseFunction("simulator.openURL", [](const List& args, PromiseResolveBlock resolve,
                                                       PromiseRejectBlock reject) {
        auto text = args.empty() ? std::nullopt : args[0].asString();
        auto url = text ? URL::URLWithString(*text) : std::nullopt;
        if (!url) return reject("invalid_url", "simulator.openURL(text) needs URL text", nullptr);
        DispatchQueue::main()->async([url = *url, resolve] {
            resolve(Value(UIApplication::sharedApplication()->deliverOpenURL(url)));
        });
    });
    host.definePromiseFunction("simulator.continueUserActivity", [](const List& args, PromiseResolveBlock resolve,
                                                                    PromiseRejectBlock reject) {
        const Dictionary* fields = args.empty() ? nullptr : args[0].asDictionary();
        auto type = fields && fields->find("activityType") ? fields->find("activityType")->asString() : std::nullopt;
        if (!type) return reject("invalid_argument", "simulator.continueUserActivity needs an activityType", nullptr);
        auto activity = NSUserActivity::create(*type);
        if (const Value* page = fields->find("webpageURL"); page && page->stringPtr())
            activity->setWebpageURL(URL::URLWithString(*page->stringPtr()));
        DispatchQueue::main()->async([activity, resolve] {
            resolve(Value(UIApplication::sharedApplication()->deliverUserActivity(activity)));
        });
    });
    host.defineFunction("simulator.splashVisible",
                        [](const List&) -> std::optional<Value> { return Value(SplashCover::isVisible()); });
    host.defineFunction("simulator.stdout", [&out](const List&) -> std::optional<Value> { return Value(out.text()); });
    installSystemControls(host);
}

// The now-playing dictionary as the bundle can read it: artwork, an object, becomes its bounds.
Value nowPlayingForBundle() {
    auto info = MPNowPlayingInfoCenter::defaultCenter()->nowPlayingInfo();
    if (!info) return Value::null();
    Dictionary out;
    for (const auto& [key, value] : *info) {
        if (auto artwork = value.asObject<MPMediaItemArtwork>()) {
            out.set(key, Dictionary{{"width", artwork->bounds().width}, {"height", artwork->bounds().height}});
        } else {
            out.set(key, value);
        }
    }
    return out;
}

std::shared_ptr<MPRemoteCommand> commandArgument(const List& args, const char* member) {
    auto name = args.empty() ? std::nullopt : args[0].asString();
    auto command = name ? MPRemoteCommandCenter::sharedCommandCenter()->commandNamed(*name) : nullptr;
    if (!command) {
        throw JSException(std::string("simulator.remote.") + member +
                          "(command) needs a command's property name, such as \"playCommand\"");
    }
    return command;
}

// The members for the player, the now-playing center, the remote commands and the audio session.
void installSystemControls(JSHost& host) {
    host.defineFunction("simulator.media.describe", [](const List& args) -> std::optional<Value> {
        auto url = args.empty() ? std::nullopt : args[0].asString();
        const Dictionary* description = args.size() < 2 ? nullptr : args[1].asDictionary();
        if (!url || !description) throw JSException("simulator.media.describe(url, description) needs URL text and an object");
        SimulatedBackend::shared()->describe(*url, SimulatedSource::fromDictionary(*description));
        return std::nullopt;
    });
    host.definePromiseFunction("simulator.remote.press", [](const List& args, PromiseResolveBlock resolve,
                                                            PromiseRejectBlock reject) {
        std::shared_ptr<MPRemoteCommand> command;
        try {
            command = commandArgument(args, "press");
        } catch (const JSException& e) {
            return reject("invalid_argument", e.what(), nullptr);
        }
        // The event the system would send: a position or an interval when the test gives one.
        const Dictionary* fields = args.size() < 2 ? nullptr : args[1].asDictionary();
        auto number = [&](const char* key) { return fields && fields->find(key) ? fields->find(key)->asNumber() : std::nullopt; };
        std::shared_ptr<MPRemoteCommandEvent> event;
        if (auto position = number("positionTime")) {
            event = MPChangePlaybackPositionCommandEvent::create(command, *position);
        } else if (auto interval = number("interval")) {
            event = MPSkipIntervalCommandEvent::create(command, *interval);
        } else {
            event = MPRemoteCommandEvent::create(command);
        }
        DispatchQueue::main()->async([command, event, resolve] {
            List statuses;
            for (auto status : command->press(event)) statuses.emplace_back(static_cast<long>(status));
            resolve(Value(std::move(statuses)));
        });
    });
    host.defineFunction("simulator.remote.command", [](const List& args) -> std::optional<Value> {
        auto command = commandArgument(args, "command");
        Dictionary out{{"enabled", command->isEnabled()},
                       {"targets", static_cast<unsigned long>(command->targetCount())},
                       {"preferredIntervals", nullptr},
                       {"active", nullptr},
                       {"localizedTitle", nullptr},
                       {"localizedShortTitle", nullptr}};
        if (auto skip = std::dynamic_pointer_cast<MPSkipIntervalCommand>(command)) {
            List intervals;
            for (double interval : skip->preferredIntervals()) intervals.emplace_back(interval);
            out.set("preferredIntervals", std::move(intervals));
        }
        if (auto feedback = std::dynamic_pointer_cast<MPFeedbackCommand>(command)) {
            out.set("active", feedback->isActive());
            out.set("localizedTitle", feedback->localizedTitle());
            out.set("localizedShortTitle", feedback->localizedShortTitle());
        }
        return Value(std::move(out));
    });
    // A desktop's D-Bus client, run to its end on a queue of the platform, so that settling waits
    // for it and for what its call set off: Promise of {status, output}.
    host.definePromiseFunction("simulator.desktop.client", [](const List& args, PromiseResolveBlock resolve,
                                                              PromiseRejectBlock reject) {
        std::vector<std::string> argv;
        const List* list = args.empty() ? nullptr : args[0].asList();
        for (const auto& arg : list ? *list : List{}) {
            if (!arg.stringPtr()) return reject("invalid_argument", "simulator.desktop.client(argv) needs a list of texts", nullptr);
            argv.push_back(*arg.stringPtr());
        }
        if (argv.empty() || (argv[0] != "gdbus" && argv[0] != "dbus-send" && argv[0] != "busctl"))
            return reject("invalid_argument", "simulator.desktop.client runs gdbus, dbus-send or busctl", nullptr);
        DispatchQueue::global()->async([argv, resolve] {
            auto run = platform::testing::ChildProgram(argv).finish();
            resolve(Value(Dictionary{{"status", run.status}, {"output", run.output}}));
        });
    });
    host.defineFunction("simulator.nowPlaying", [](const List&) -> std::optional<Value> { return nowPlayingForBundle(); });
    host.defineFunction("simulator.audioSession.state", [](const List&) -> std::optional<Value> {
        auto state = AVAudioSession::sharedInstance()->state();
        return Value(Dictionary{{"category", state.category},
                                {"mode", state.mode},
                                {"policy", static_cast<unsigned long>(state.policy)},
                                {"options", static_cast<unsigned long>(state.options)},
                                {"active", state.active}});
    });
    host.defineFunction("simulator.audioSession.failNext", [](const List& args) -> std::optional<Value> {
        auto text = args.empty() ? std::nullopt : args[0].asString();
        auto operation = text ? AVAudioSession::operationFromString(*text) : std::nullopt;
        if (!operation) throw JSException("simulator.audioSession.failNext(operation) needs \"activate\", \"deactivate\" or \"category\"");
        AVAudioSession::sharedInstance()->failNext(*operation);
        return std::nullopt;
    });
    host.defineFunction("simulator.audioSession.interrupt", [](const List& args) -> std::optional<Value> {
        // Anything but an object posts no user info at all.
        std::optional<Dictionary> userInfo;
        if (!args.empty() && args[0].asDictionary()) userInfo = *args[0].asDictionary();
        // The system posts interruptions from a thread of its own.
        DispatchQueue::global()->async([userInfo] { AVAudioSession::sharedInstance()->postInterruption(userInfo); });
        return std::nullopt;
    });
    host.defineFunction("simulator.app.receivingRemoteControlEvents", [](const List&) -> std::optional<Value> {
        return Value(UIApplication::sharedApplication()->isReceivingRemoteControlEvents());
    });
    host.defineFunction("simulator.system.setVersion", [](const List& args) -> std::optional<Value> {
        auto text = args.empty() ? std::nullopt : args[0].asString();
        if (!text) throw JSException("simulator.system.setVersion(text) needs version text such as \"16.0\"");
        ProcessInfo::setSystemVersionForTesting(*text);
        return std::nullopt;
    });
}

int usage() {
    std::fprintf(stderr, "usage: bundle_runner [--package DIR] [--desktop-controls] [--real-media] TEST.js\n");
    return 2;
}

}  // namespace

// The run's test environment, kept to the end (see main); reachable, so not a leak.
platform::testing::Environment* runEnvironment = nullptr;

int main(int argc, char* argv[]) {
    // As the application does, so that the bundle benchmarks measure what it would.
    platform::shareAllocatorArenas();
    fs::path package = WAVELANTERN_PACKAGE_DIR;
    std::string testFile;
    bool desktopControls = false;
    bool realMedia = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--package" && i + 1 < argc) {
            package = argv[++i];
        } else if (arg == "--desktop-controls") {
            desktopControls = true;
        } else if (arg == "--real-media") {
            realMedia = true;
        } else if (testFile.empty() && arg.rfind("--", 0) != 0) {
            testFile = fs::absolute(arg).string();
        } else {
            return usage();
        }
    }
    if (testFile.empty()) return usage();
    if (std::error_code error; !fs::is_regular_file(testFile, error)) {
        std::fprintf(stderr, "bundle-runner: cannot read %s: not a file\n", testFile.c_str());
        return 2;
    }
    if (std::error_code error; !fs::is_directory(package, error)) {
        std::fprintf(stderr, "bundle-runner: no application package at %s\n", package.c_str());
        return 2;
    }
    bool afterAppBundle = firstLine(testFile).find(kAfterAppBundleDirective) != std::string::npos;

    // A package of our own: the real package's resources, with the test as the bundle if it is one.
    fs::path work = fs::temp_directory_path() / ("bundle-runner-" + std::to_string(::getpid()));
    fs::create_directories(work);
    for (const auto& entry : fs::directory_iterator(package)) {
        if (entry.is_regular_file() && entry.path().filename() != "wavelantern")
            fs::copy_file(entry.path(), work / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
    if (!afterAppBundle) fs::copy_file(testFile, work / "main.jsbundle", fs::copy_options::overwrite_existing);
    NSBundle::setMainBundlePath(work.string());

    RunState state;
    CapturedStdout out(work / "stdout.txt");
    int exitCode = 1;
    bool quiet = false;
    {
        // Kept to the end: tearing it down would bring the system clock back, and pending timers
        // of the bundle would fire on it.
        runEnvironment = new platform::testing::Environment(realMedia ? platform::testing::Environment::Time::real
                                                                      : platform::testing::Environment::Time::manual);
        RealMedia media{work, {}, {}};
        if (realMedia) {
            auto backend = GStreamerBackend::create();
            backend->start();
            MediaBackend::install(backend);
        }
        std::unique_ptr<MPRISPublisher> publisher;
        if (desktopControls) {
            std::string failure;
            publisher = MPRISPublisher::start({"wavelantern", "Wavelantern", std::nullopt, {}}, &failure);
            if (!publisher) {
                std::fprintf(stderr, "bundle-runner: no desktop media controls: %s\n", failure.c_str());
                std::_Exit(1);
            }
        }
        setJSHostHooks({
            [&](JSHost& host) {
                installSimulator(host, state, out);
                if (realMedia) installRealMedia(host, media);
            },
            [&](JSHost& host) {
                if (afterAppBundle) host.evaluateFile(testFile);
            },
            [&](const std::string&) { state.fail(); },
        });
        UIApplicationStart(std::nullopt, NSStringFromClass<AppDelegate>());

        for (;;) {
            platform::testing::settle();
            ClockRequest request;
            {
                std::unique_lock lock(state.mutex);
                // In real time, playback goes on by itself: the bundle waits for its events.
                if (realMedia && !state.changed.wait_for(lock, kRealMediaQuietBound,
                                                         [&] { return state.finished || !state.requests.empty(); })) {
                    quiet = true;
                    break;
                }
                if (state.finished) break;
                if (state.requests.empty()) {
                    quiet = true;
                    break;
                }
                request = std::move(state.requests.front());
                state.requests.pop_front();
            }
            if (request.advanceBy && realMedia) {
                DispatchQueue::global()->asyncAfter(DispatchTime::afterSeconds(*request.advanceBy),
                                                    [resolve = std::move(request.resolve)] { resolve(std::nullopt); });
                continue;
            }
            if (request.advanceBy) platform::testing::advance(*request.advanceBy);
            request.resolve(std::nullopt);
        }
        std::lock_guard lock(state.mutex);
        exitCode = quiet ? 1 : state.exitCode;
    }
    out.release();
    if (quiet) std::fprintf(stderr, "bundle-runner: the bundle went quiet without calling simulator.finish()\n");
    std::fprintf(stderr, "bundle-runner: %s %s (exit status %d)\n", fs::path(testFile).filename().c_str(),
                 exitCode == 0 ? "passed" : "failed", exitCode);
    std::fflush(nullptr);
    fs::remove_all(work);
    // The JavaScript thread and the application stay up to the end. The process ends as any does
    // (the dispatch workers stop first), so that leak checking sees bundle runs too.
    stopDispatchWorkers();
    std::exit(exitCode);
}
