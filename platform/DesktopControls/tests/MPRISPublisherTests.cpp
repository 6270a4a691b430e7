// The desktop's media controls, seen from a real D-Bus client (gdbus) on a private session bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/Testing/SampleImages.h"
#include "platform/AVFoundation/AVAudioSession.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"
#include "platform/DesktopControls/MPRISPublisher.h"
#include "platform/MediaPlayer/MPRemoteCommandCenter.h"
#include "platform/Testing/SessionBus.h"
#include "platform/Testing/Testing.h"

using namespace platform;
using platform::testing::ChildProgram;
using platform::testing::PrivateSessionBus;
using platform::testing::ProgramRun;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The path of the artwork file in the metadata as gdbus prints it, or nothing.
std::string artPath(const std::string& metadata) {
    const std::string start = "'mpris:artUrl': <'file://";
    auto at = metadata.find(start);
    if (at == std::string::npos) return {};
    at += start.size();
    return metadata.substr(at, metadata.find('\'', at) - at);
}

constexpr char kName[] = "org.mpris.MediaPlayer2.wavelantern";
constexpr char kPlayer[] = "org.mpris.MediaPlayer2.Player";

using platform::testing::kPng2x3;

// What the commands' targets saw.
struct PressLog {
    struct Entry {
        std::string command;
        bool onMain;
        std::optional<double> interval, position;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    std::atomic<MPRemoteCommandHandlerStatus> answer{MPRemoteCommandHandlerStatus::success};

    std::vector<Entry> take() {
        std::lock_guard lock(mutex);
        return std::exchange(entries, {});
    }
};

class DesktopControls : public ::testing::Test {
protected:
    void SetUp() override {
        std::string failure;
        publisher = MPRISPublisher::start(configuration(), &failure);
        ASSERT_TRUE(publisher) << failure;
        for (const auto& command : center()->allCommands()) {
            command->addTargetWithHandler([this, command](const std::shared_ptr<MPRemoteCommandEvent>& event) {
                PressLog::Entry entry{command->name(), isMainThread(), std::nullopt, std::nullopt};
                if (auto skip = std::dynamic_pointer_cast<MPSkipIntervalCommandEvent>(event)) entry.interval = skip->interval();
                if (auto seek = std::dynamic_pointer_cast<MPChangePlaybackPositionCommandEvent>(event))
                    entry.position = seek->positionTime();
                std::lock_guard lock(presses.mutex);
                presses.entries.push_back(entry);
                return presses.answer.load();
            });
        }
    }

    MPRISPublisher::Configuration configuration() {
        return {"wavelantern", "Wavelantern", bus.address(), [this](const std::string& reason) {
                    std::lock_guard lock(presses.mutex);
                    disconnects.push_back(reason);
                }};
    }

    static std::shared_ptr<MPRemoteCommandCenter> center() { return MPRemoteCommandCenter::sharedCommandCenter(); }

    // Exactly these commands are enabled.
    static void enableOnly(const std::vector<std::string>& names) {
        for (const auto& command : center()->allCommands())
            command->setEnabled(std::find(names.begin(), names.end(), command->name()) != names.end());
    }

    static void nowPlaying(std::optional<Dictionary> info) {
        MPNowPlayingInfoCenter::defaultCenter()->setNowPlayingInfo(std::move(info));
        platform::testing::settle();
    }

    std::vector<std::string> gdbus(const std::string& method) const {
        return {"gdbus", "call", "--session", "--dest", kName, "--object-path", "/org/mpris/MediaPlayer2", "--method", method};
    }
    ProgramRun call(const std::string& method, const std::vector<std::string>& args = {}) const {
        auto argv = gdbus(std::string(kPlayer) + "." + method);
        argv.insert(argv.end(), args.begin(), args.end());
        return bus.run(argv);
    }
    // The property as gdbus prints it, "(<'Playing'>,)" for example.
    std::string get(const std::string& property, const std::string& interface = kPlayer) const {
        auto run = bus.run(
            [&] {
                auto argv = gdbus("org.freedesktop.DBus.Properties.Get");
                argv.insert(argv.end(), {interface, property});
                return argv;
            }());
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }
    ProgramRun set(const std::string& property, const std::string& value) const {
        auto argv = gdbus("org.freedesktop.DBus.Properties.Set");
        argv.insert(argv.end(), {kPlayer, property, value});
        return bus.run(argv);
    }

    platform::testing::Environment environment;
    PrivateSessionBus bus;
    PressLog presses;
    std::vector<std::string> disconnects;  // guarded by presses.mutex
    std::unique_ptr<MPRISPublisher> publisher;
};

TEST_F(DesktopControls, PublishesThePlayerUnderTheApplicationsNameAndAnInstanceNameForASecondOne) {
    EXPECT_EQ(publisher->busName(), kName);
    EXPECT_EQ(get("Identity", "org.mpris.MediaPlayer2"), "(<'Wavelantern'>,)\n");
    EXPECT_EQ(get("CanQuit", "org.mpris.MediaPlayer2"), "(<false>,)\n");
    EXPECT_EQ(get("CanRaise", "org.mpris.MediaPlayer2"), "(<false>,)\n");
    // What the player cannot do is no failure to ask for.
    for (const char* method : {"org.mpris.MediaPlayer2.Raise", "org.mpris.MediaPlayer2.Quit"}) {
        auto run = bus.run(gdbus(method));
        EXPECT_EQ(run.status, 0) << method << ": " << run.output;
    }

    std::string failure;
    auto second = MPRISPublisher::start(configuration(), &failure);
    ASSERT_TRUE(second) << failure;
    EXPECT_EQ(second->busName(), std::string(kName) + ".instance" + std::to_string(::getpid()));
    auto names = bus.run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.ListNames"});
    EXPECT_THAT(names.output, HasSubstr(second->busName()));
}

TEST_F(DesktopControls, MetadataOfTheCurrentTrackWithArtworkInAFileOfTheApplication) {
    auto image = UIImage::imageWithData(kPng2x3);
    ASSERT_TRUE(image);
    auto artwork = MPMediaItemArtwork::create(image->size(), [image](CGSize) { return image; });
    EXPECT_EQ(get("Metadata"), "(<@a{sv} {}>,)\n");
    nowPlaying(Dictionary{{MPMediaItemPropertyTitle, "Blue Hour"},
                          {MPMediaItemPropertyArtist, "Lanterns"},
                          {MPMediaItemPropertyAlbumTitle, "Nightlines"},
                          {MPMediaItemPropertyPlaybackDuration, 215.5},
                          {MPNowPlayingInfoPropertyElapsedPlaybackTime, 0.0},
                          {MPMediaItemPropertyArtwork, artwork}});

    auto metadata = get("Metadata");
    EXPECT_THAT(metadata, HasSubstr("'mpris:trackid': <objectpath '/wavelantern/track/1'>"));
    EXPECT_THAT(metadata, HasSubstr("'xesam:title': <'Blue Hour'>"));
    EXPECT_THAT(metadata, HasSubstr("'xesam:artist': <['Lanterns']>"));
    EXPECT_THAT(metadata, HasSubstr("'xesam:album': <'Nightlines'>"));
    EXPECT_THAT(metadata, HasSubstr("'mpris:length': <int64 215500000>"));
    const std::filesystem::path artFile = artPath(metadata);
    ASSERT_EQ(artFile.extension(), ".png") << metadata;
    std::ifstream in(artFile, std::ios::binary);
    EXPECT_EQ(Data(std::istreambuf_iterator<char>(in), {}), kPng2x3);

    // Another track: another id, and its own artwork (none) replaces the file.
    nowPlaying(Dictionary{{MPMediaItemPropertyTitle, "Second"}});
    metadata = get("Metadata");
    EXPECT_THAT(metadata, HasSubstr("track/2'>"));
    EXPECT_THAT(metadata, Not(HasSubstr("mpris:artUrl")));
    EXPECT_FALSE(std::filesystem::exists(artFile));

    // The same track written again keeps its id.
    nowPlaying(Dictionary{{MPMediaItemPropertyTitle, "Second"}, {MPNowPlayingInfoPropertyPlaybackRate, 1.0}});
    EXPECT_THAT(get("Metadata"), HasSubstr("track/2'>"));

    nowPlaying(Dictionary{{MPMediaItemPropertyArtwork, artwork}});
    metadata = get("Metadata");
    const auto directory = std::filesystem::path(artPath(metadata)).parent_path();
    ASSERT_FALSE(directory.empty()) << metadata;
    publisher.reset();
    EXPECT_FALSE(std::filesystem::exists(directory));
}

// The engine writes a new track's information over the old key by key: its first metadata must
// not show the artwork of the track before. A stop unloads the track: the position reads where the
// next play starts it.
TEST_F(DesktopControls, ANewTrackShowsNoArtworkOfTheOneBeforeAndAStopReadsTheStart) {
    auto image = UIImage::imageWithData(kPng2x3);
    auto artwork = MPMediaItemArtwork::create(image->size(), [image](CGSize) { return image; });
    nowPlaying(Dictionary{{MPMediaItemPropertyTitle, "First"},
                          {MPMediaItemPropertyPlaybackDuration, 300.0},
                          {MPNowPlayingInfoPropertyPlaybackRate, 1.0},
                          {MPNowPlayingInfoPropertyElapsedPlaybackTime, 42.0},
                          {MPMediaItemPropertyArtwork, artwork}});
    EXPECT_THAT(get("Metadata"), HasSubstr("mpris:artUrl"));
    nowPlaying(Dictionary{{MPMediaItemPropertyTitle, "Second"}, {MPMediaItemPropertyArtwork, artwork}});
    auto metadata = get("Metadata");
    EXPECT_THAT(metadata, HasSubstr("track/2'>"));
    EXPECT_THAT(metadata, Not(HasSubstr("mpris:artUrl")));
    auto own = MPMediaItemArtwork::create(image->size(), [image](CGSize) { return image; });
    nowPlaying(Dictionary{{MPMediaItemPropertyTitle, "Second"},
                          {MPMediaItemPropertyPlaybackDuration, 300.0},
                          {MPNowPlayingInfoPropertyPlaybackRate, 1.0},
                          {MPNowPlayingInfoPropertyElapsedPlaybackTime, 42.0},
                          {MPMediaItemPropertyArtwork, own}});
    EXPECT_THAT(get("Metadata"), HasSubstr("mpris:artUrl"));

    enableOnly({"stopCommand"});
    MPNowPlayingInfoCenter::defaultCenter()->setPlaybackState(MPNowPlayingPlaybackState::playing);
    platform::testing::settle();
    ASSERT_EQ(call("Stop").status, 0);
    MPNowPlayingInfoCenter::defaultCenter()->setPlaybackState(MPNowPlayingPlaybackState::stopped);
    platform::testing::settle();
    EXPECT_EQ(get("PlaybackStatus"), "(<'Stopped'>,)\n");
    EXPECT_EQ(get("Position"), "(<int64 0>,)\n");
}

// Status and position follow the written rate and elapsed time; every change is announced, and
// a position that jumps is announced as Seeked.
TEST_F(DesktopControls, StatusAndPositionFollowRateAndElapsedTimeAndChangesAreAnnounced) {
    ChildProgram monitor({"gdbus", "monitor", "--session", "--dest", kName}, {bus.environment()});
    ASSERT_TRUE(monitor.waitForOutput("is owned by")) << monitor.output();
    EXPECT_EQ(get("PlaybackStatus"), "(<'Stopped'>,)\n");

    const Dictionary track{{MPMediaItemPropertyTitle, "Blue Hour"}, {MPMediaItemPropertyPlaybackDuration, 300.0}};
    auto with = [&](double rate, double elapsed) {
        Dictionary info = track;
        info.set(MPNowPlayingInfoPropertyPlaybackRate, rate);
        info.set(MPNowPlayingInfoPropertyElapsedPlaybackTime, elapsed);
        return info;
    };
    nowPlaying(with(1.0, 10.0));
    EXPECT_TRUE(monitor.waitForOutput("'PlaybackStatus': <'Playing'>")) << monitor.output();
    EXPECT_EQ(get("PlaybackStatus"), "(<'Playing'>,)\n");
    platform::testing::advance(5);
    EXPECT_EQ(get("Position"), "(<int64 15000000>,)\n");

    // A pause where playback was expected to be: no jump.
    nowPlaying(with(0.0, 15.0));
    EXPECT_TRUE(monitor.waitForOutput("'PlaybackStatus': <'Paused'>")) << monitor.output();
    EXPECT_EQ(get("Rate"), "(<1.0>,)\n");
    platform::testing::advance(5);
    EXPECT_EQ(get("Position"), "(<int64 15000000>,)\n");

    // A seek.
    nowPlaying(with(0.0, 120.0));
    EXPECT_TRUE(monitor.waitForOutput("Player.Seeked (int64 120000000,)")) << monitor.output();
    EXPECT_EQ(get("Position"), "(<int64 120000000>,)\n");

    nowPlaying(std::nullopt);
    EXPECT_TRUE(monitor.waitForOutput("'PlaybackStatus': <'Stopped'>")) << monitor.output();
    EXPECT_EQ(get("Metadata"), "(<@a{sv} {}>,)\n");
    auto seekeds = 0;
    for (auto at = monitor.output().find("Seeked"); at != std::string::npos; at = monitor.output().find("Seeked", at + 1)) ++seekeds;
    EXPECT_EQ(seekeds, 1) << monitor.output();
}

// What the system player does decides the status: after the end of the queue, after a stop and
// while paused the desktop reads no "Playing", and the position stands still until it plays again.
TEST_F(DesktopControls, TheSystemPlayersStateDecidesTheStatusAndThePositionMovesOnlyWhilePlaying) {
    auto info = MPNowPlayingInfoCenter::defaultCenter();
    // The engine leaves the written rate at 1 after the end and after a stop.
    nowPlaying(Dictionary{{MPMediaItemPropertyTitle, "Blue Hour"},
                          {MPMediaItemPropertyPlaybackDuration, 300.0},
                          {MPNowPlayingInfoPropertyPlaybackRate, 1.0},
                          {MPNowPlayingInfoPropertyElapsedPlaybackTime, 10.0}});
    const struct {
        MPNowPlayingPlaybackState state;
        const char* status;
        const char* position;  // after one more second
    } steps[] = {
        {MPNowPlayingPlaybackState::playing, "(<'Playing'>,)\n", "(<int64 11000000>,)\n"},
        {MPNowPlayingPlaybackState::stopped, "(<'Stopped'>,)\n", "(<int64 11000000>,)\n"},
        {MPNowPlayingPlaybackState::paused, "(<'Paused'>,)\n", "(<int64 11000000>,)\n"},
        {MPNowPlayingPlaybackState::playing, "(<'Playing'>,)\n", "(<int64 12000000>,)\n"},
        {MPNowPlayingPlaybackState::interrupted, "(<'Paused'>,)\n", "(<int64 12000000>,)\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.status);
        info->setPlaybackState(step.state);
        platform::testing::settle();
        EXPECT_EQ(get("PlaybackStatus"), step.status);
        platform::testing::advance(1);
        EXPECT_EQ(get("Position"), step.position);
    }
    // Nothing to show is stopped, whatever the player says.
    info->setPlaybackState(MPNowPlayingPlaybackState::playing);
    nowPlaying(std::nullopt);
    EXPECT_EQ(get("PlaybackStatus"), "(<'Stopped'>,)\n");
}

// Track ids lie outside the namespace the desktop reserves, are new at every change of track
// (also between two entries that look alike), and stay while only the metadata of the track
// changes. The length is left out while it is unknown.
TEST_F(DesktopControls, TrackIdsChangeWithEveryTrackAndTheLengthIsLeftOutUntilKnown) {
    const auto id = [](const std::string& metadata) {
        const std::string start = "'mpris:trackid': <objectpath '";
        auto at = metadata.find(start);
        if (at == std::string::npos) return std::string();
        at += start.size();
        return metadata.substr(at, metadata.find('\'', at) - at);
    };
    // As the engine writes them: loading takes the elapsed time away, playing writes it.
    const Dictionary loading{{MPMediaItemPropertyTitle, "song.mp3"}, {MPMediaItemPropertyPlaybackDuration, 0.0}};
    const Dictionary playing{{MPMediaItemPropertyTitle, "song.mp3"},
                             {MPMediaItemPropertyPlaybackDuration, 120.0},
                             {MPNowPlayingInfoPropertyPlaybackRate, 1.0},
                             {MPNowPlayingInfoPropertyElapsedPlaybackTime, 0.0}};
    Dictionary tagged = playing;
    tagged.set(MPMediaItemPropertyTitle, "Evening Tone");
    tagged.set(MPMediaItemPropertyArtist, "Samples");

    nowPlaying(loading);
    auto metadata = get("Metadata");
    const auto first = id(metadata);
    EXPECT_THAT(first, ::testing::StartsWith("/wavelantern/track/"));
    EXPECT_THAT(metadata, Not(HasSubstr("mpris:length"))) << "a length of 0 while loading is not known";
    nowPlaying(playing);
    metadata = get("Metadata");
    EXPECT_EQ(id(metadata), first);
    EXPECT_THAT(metadata, HasSubstr("'mpris:length': <int64 120000000>"));
    nowPlaying(tagged);
    metadata = get("Metadata");
    EXPECT_EQ(id(metadata), first) << "new tags are the same track";
    EXPECT_THAT(metadata, HasSubstr("'xesam:title': <'Evening Tone'>"));

    // The next entry of the queue has the same title: still another track.
    nowPlaying(loading);
    const auto second = id(get("Metadata"));
    EXPECT_NE(second, first);
    nowPlaying(playing);
    EXPECT_EQ(id(get("Metadata")), second);

    // Another asset is another track; so is anything after the information was cleared.
    Dictionary other = playing;
    other.set(MPNowPlayingInfoPropertyAssetURL, "file:///b/song.mp3");
    nowPlaying(other);
    const auto third = id(get("Metadata"));
    EXPECT_NE(third, second);
    nowPlaying(std::nullopt);
    nowPlaying(other);
    const auto fourth = id(get("Metadata"));
    EXPECT_NE(fourth, third);
    EXPECT_NE(fourth, first);

    // A live stream has no length, and offers no seeking: a seek asked for does nothing.
    enableOnly({"changePlaybackPositionCommand", "skipForwardCommand"});
    Dictionary live = other;
    live.set(MPNowPlayingInfoPropertyIsLiveStream, true);
    nowPlaying(live);
    EXPECT_THAT(get("Metadata"), Not(HasSubstr("mpris:length")));
    EXPECT_EQ(get("CanSeek"), "(<false>,)\n");
    presses.take();
    EXPECT_EQ(call("Seek", {"5000000"}).status, 0);
    EXPECT_TRUE(presses.take().empty());
}

// A burst of PlayPause calls, all in flight at once, while what the desktop reads has not caught
// up with any of them: each call decides from the state the previous one asked for, until the
// application's reports answer them, however long they take.
TEST_F(DesktopControls, ABurstOfTogglesAlternatesFromTheStateEachPressLeaves) {
#if defined(__SANITIZE_THREAD__)
    // With a thousand calls in flight GLib's D-Bus worker never waits on its wake-up descriptor, so
    // the thread sanitizer sees no hand-off between it and this thread inside the uninstrumented
    // library and reports GLib's own memory. The toggles' logic runs in the other trees.
    GTEST_SKIP() << "GLib's hand-off under a burst is invisible to the thread sanitizer";
#endif
    enableOnly({"playCommand", "pauseCommand", "togglePlayPauseCommand"});
    nowPlaying(Dictionary{{MPMediaItemPropertyTitle, "Blue Hour"},
                          {MPNowPlayingInfoPropertyPlaybackRate, 1.0},
                          {MPNowPlayingInfoPropertyElapsedPlaybackTime, 10.0}});
    MPNowPlayingInfoCenter::defaultCenter()->setPlaybackState(MPNowPlayingPlaybackState::playing);
    platform::testing::settle();

    constexpr int kCalls = 1000;
    // Authenticated only, with the bus's Hello said asynchronously, as the publisher does: the
    // Hello that GLib says for a message-bus connection is a synchronous call.
    GError* error = nullptr;
    GDBusConnection* client = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr, &error);
    ASSERT_TRUE(client) << (error ? error->message : "");
    struct Hello {
        bool done = false;
        std::string failure;
    } hello;
    g_dbus_connection_call(
        client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 60'000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* hello = static_cast<Hello*>(data);
            GError* error = nullptr;
            if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error))
                g_variant_unref(reply);
            if (error) hello->failure = error->message, g_error_free(error);
            hello->done = true;
        },
        &hello);
    while (!hello.done) g_main_context_iteration(nullptr, TRUE);
    ASSERT_EQ(hello.failure, "");
    struct Replies {
        int done = 0, failed = 0;
    } replies;
    for (int i = 0; i < kCalls; ++i) {
        g_dbus_connection_call(
            client, kName, "/org/mpris/MediaPlayer2", kPlayer, "PlayPause", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 60'000,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* replies = static_cast<Replies*>(data);
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply) g_variant_unref(reply);
                else ++replies->failed;
                if (error) g_error_free(error);
                ++replies->done;
            },
            &replies);
    }
    // Each reply comes in or times out, so this ends.
    while (replies.done < kCalls) g_main_context_iteration(nullptr, TRUE);
    g_object_unref(client);
    EXPECT_EQ(replies.failed, 0);

    auto pressed = presses.take();
    ASSERT_EQ(pressed.size(), static_cast<std::size_t>(kCalls));
    int wrong = 0;
    for (int i = 0; i < kCalls; ++i) wrong += pressed[i].command != (i % 2 == 0 ? "pauseCommand" : "playCommand");
    EXPECT_EQ(wrong, 0) << "the first presses: " << pressed[0].command << ", " << pressed[1].command << ", "
                        << pressed[2].command;

    // However long the answers take, the next press starts from the last one.
    platform::testing::advance(60);
    EXPECT_EQ(call("PlayPause").status, 0);
    // The application answers the presses in order; the next press starts from the last of them
    // until the answers catch up with it.
    auto* info = MPNowPlayingInfoCenter::defaultCenter().get();
    info->setPlaybackState(MPNowPlayingPlaybackState::paused);
    info->setPlaybackState(MPNowPlayingPlaybackState::playing);
    platform::testing::settle();
    EXPECT_EQ(call("PlayPause").status, 0);
    // A change no press asked for (the end of the queue) overrides the presses in flight.
    info->setPlaybackState(MPNowPlayingPlaybackState::stopped);
    platform::testing::settle();
    EXPECT_EQ(call("PlayPause").status, 0);
    pressed = presses.take();
    ASSERT_EQ(pressed.size(), 3u);
    EXPECT_EQ(pressed[0].command, "pauseCommand");
    EXPECT_EQ(pressed[1].command, "playCommand");
    EXPECT_EQ(pressed[2].command, "playCommand");
}

// Artwork files go to the user's runtime directory, which the session cleans; what an instance
// that died left there is removed when the next one starts, and only that.
TEST_F(DesktopControls, ArtworkLivesInTheRuntimeDirectoryAndWhatDeadInstancesLeftIsRemoved) {
    publisher.reset();
    const auto runtime = std::filesystem::temp_directory_path() / ("wl-runtime-" + std::to_string(::getpid()));
    std::filesystem::remove_all(runtime);
    std::filesystem::create_directories(runtime);
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const auto stale = runtime / ("wavelantern-artwork-" + std::to_string(dead) + "-abcdef");
    const auto alive = runtime / ("wavelantern-artwork-" + std::to_string(::getppid()) + "-abcdef");
    const auto unrelated = runtime / ("other-artwork-" + std::to_string(dead) + "-abcdef");
    for (const auto& directory : {stale, alive, unrelated}) {
        std::filesystem::create_directories(directory);
        std::ofstream(directory / "artwork-1.png") << "x";
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    std::string failure;
    publisher = MPRISPublisher::start(configuration(), &failure);
    ASSERT_TRUE(publisher) << failure;
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(alive));
    EXPECT_TRUE(std::filesystem::exists(unrelated));

    auto image = UIImage::imageWithData(kPng2x3);
    nowPlaying(Dictionary{{MPMediaItemPropertyTitle, "Blue Hour"},
                          {MPMediaItemPropertyArtwork, MPMediaItemArtwork::create(image->size(), [image](CGSize) { return image; })}});
    const std::filesystem::path art = artPath(get("Metadata"));
    EXPECT_EQ(art.parent_path().parent_path(), runtime);
    EXPECT_THAT(art.parent_path().filename().string(),
                ::testing::StartsWith("wavelantern-artwork-" + std::to_string(::getpid()) + "-"));
    publisher.reset();
    EXPECT_FALSE(std::filesystem::exists(art.parent_path()));
    std::filesystem::remove_all(runtime);
}

struct CallCase {
    std::string method;
    std::vector<std::string> args;
    std::vector<std::string> enabled;
    std::string pressed;  // empty: no press, and the call succeeds without effect
    std::optional<double> interval = std::nullopt;
    std::optional<double> position = std::nullopt;
};

TEST_F(DesktopControls, CallsPressTheEnabledCommandsOnTheMainThread) {
    const auto at = [](double elapsed) {
        return Dictionary{{MPMediaItemPropertyTitle, "Blue Hour"},
                          {MPMediaItemPropertyPlaybackDuration, 300.0},
                          {MPNowPlayingInfoPropertyPlaybackRate, 0.0},
                          {MPNowPlayingInfoPropertyElapsedPlaybackTime, elapsed}};
    };
    // Paused at 60 s of a 300 s track.
    nowPlaying(at(60.0));
    const std::string track = "/wavelantern/track/1";
    const std::vector<std::string> transport = {"playCommand", "pauseCommand", "togglePlayPauseCommand", "stopCommand",
                                                "nextTrackCommand", "previousTrackCommand"};
    const CallCase cases[] = {
        {"Play", {}, transport, "playCommand"},
        {"Pause", {}, transport, "pauseCommand"},
        // With play and pause there to say what it wants, PlayPause never leaves it to the toggle.
        {"PlayPause", {}, transport, "playCommand"},
        {"PlayPause", {}, {"togglePlayPauseCommand"}, "togglePlayPauseCommand"},
        {"Stop", {}, transport, "stopCommand"},
        {"Next", {}, transport, "nextTrackCommand"},
        {"Previous", {}, transport, "previousTrackCommand"},
        // Without a toggle, PlayPause plays what is paused; without play, the toggle plays.
        {"PlayPause", {}, {"playCommand", "pauseCommand"}, "playCommand"},
        {"Play", {}, {"togglePlayPauseCommand"}, "togglePlayPauseCommand"},
        {"Pause", {}, {"togglePlayPauseCommand"}, ""},
        // A seek offset is a change of position from where playback is, whatever else is enabled:
        // past the end the next track (nothing without one), before the start the start. Only
        // without the change of position does it fall back to a jump.
        {"Seek", {"30000000"}, {"skipForwardCommand", "changePlaybackPositionCommand"}, "changePlaybackPositionCommand",
         std::nullopt, 90.0},
        {"Seek", {"--", "-10000000"}, {"skipBackwardCommand", "changePlaybackPositionCommand"},
         "changePlaybackPositionCommand", std::nullopt, 50.0},
        {"Seek", {"--", "-90000000"}, {"changePlaybackPositionCommand"}, "changePlaybackPositionCommand", std::nullopt, 0.0},
        {"Seek", {"3600000000"}, {"changePlaybackPositionCommand", "skipForwardCommand", "nextTrackCommand"},
         "nextTrackCommand"},
        {"Seek", {"3600000000"}, {"changePlaybackPositionCommand"}, ""},
        {"Seek", {"30000000"}, {"skipForwardCommand"}, "skipForwardCommand", 30.0},
        {"Seek", {"--", "-10000000"}, {"skipBackwardCommand"}, "skipBackwardCommand", 10.0},
        {"SetPosition", {track, "42000000"}, {"changePlaybackPositionCommand"}, "changePlaybackPositionCommand",
         std::nullopt, 42.0},
        // A stale track id or a position outside the track is ignored.
        {"SetPosition", {"/wavelantern/track/9", "42000000"}, {"changePlaybackPositionCommand"}, ""},
        {"SetPosition", {track, "301000000"}, {"changePlaybackPositionCommand"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " with " + ::testing::PrintToString(c.args) + ", enabled " + ::testing::PrintToString(c.enabled));
        // Stopped and paused again at 60 s from elsewhere: no press of the case before is in
        // flight any more, and the desktop's view (paused at 60 s) decides.
        MPNowPlayingInfoCenter::defaultCenter()->setPlaybackState(MPNowPlayingPlaybackState::stopped);
        nowPlaying(at(0.0));
        MPNowPlayingInfoCenter::defaultCenter()->setPlaybackState(MPNowPlayingPlaybackState::paused);
        nowPlaying(at(60.0));
        enableOnly(c.enabled);
        auto run = call(c.method, c.args);
        EXPECT_EQ(run.status, 0) << run.output;
        auto pressed = presses.take();
        if (c.pressed.empty()) {
            EXPECT_TRUE(pressed.empty());
            continue;
        }
        ASSERT_EQ(pressed.size(), 1u);
        EXPECT_EQ(pressed[0].command, c.pressed);
        EXPECT_TRUE(pressed[0].onMain);
        EXPECT_EQ(pressed[0].interval, c.interval);
        EXPECT_EQ(pressed[0].position, c.position);
    }
}

TEST_F(DesktopControls, CanPropertiesFollowTheEnabledCommandsAndDisabledOnesAreRefused) {
    enableOnly({"playCommand", "nextTrackCommand"});
    platform::testing::settle();
    EXPECT_EQ(get("CanPlay"), "(<true>,)\n");
    EXPECT_EQ(get("CanGoNext"), "(<true>,)\n");
    EXPECT_EQ(get("CanPause"), "(<false>,)\n");
    EXPECT_EQ(get("CanGoPrevious"), "(<false>,)\n");
    EXPECT_EQ(get("CanSeek"), "(<false>,)\n");
    EXPECT_EQ(get("CanControl"), "(<true>,)\n");

    for (const auto& [method, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"Previous", {}}, {"Pause", {}}, {"Stop", {}}, {"Seek", {"5000000"}}}) {
        auto run = call(method, args);
        EXPECT_NE(run.status, 0) << method;
        EXPECT_THAT(run.output, HasSubstr("org.freedesktop.DBus.Error.NotSupported")) << method;
    }
    EXPECT_THAT(call("Previous").output, HasSubstr("previousTrackCommand is not enabled"));
    EXPECT_TRUE(presses.take().empty());

    // A rate in the range the desktop reads is taken; one outside it is refused, by an error whose
    // message does not repeat its name.
    EXPECT_EQ(set("Rate", "<1.0>").status, 0);
    auto refused = set("Rate", "<2.0>");
    EXPECT_NE(refused.status, 0);
    EXPECT_THAT(refused.output, HasSubstr("org.freedesktop.DBus.Error.InvalidArgs: the rate must lie between 1 and 1"));
    EXPECT_EQ(refused.output.find("InvalidArgs"), refused.output.rfind("InvalidArgs")) << refused.output;

    // A target that fails is the call's failure.
    presses.answer = MPRemoteCommandHandlerStatus::commandFailed;
    auto failed = call("Next");
    EXPECT_NE(failed.status, 0);
    EXPECT_THAT(failed.output, HasSubstr("nextTrackCommand failed with status 200"));

    enableOnly({});
    platform::testing::settle();
    EXPECT_EQ(get("CanControl"), "(<false>,)\n");
    EXPECT_EQ(get("CanPlay"), "(<false>,)\n");
    presses.take();
    EXPECT_NE(call("Play").status, 0);
    EXPECT_TRUE(presses.take().empty());
}

// The desktop's volume is the session's output volume: the desktop sets it while it may control
// the player, and every change is announced, the desktop's own and the system's.
TEST_F(DesktopControls, VolumeIsTheOutputVolumeSetFromTheDesktopAndAnnouncedWhoeverChangesIt) {
    auto session = AVAudioSession::sharedInstance();
    struct Reset {
        ~Reset() { AVAudioSession::sharedInstance()->resetForTesting(); }
    } reset;
    ChildProgram monitor({"gdbus", "monitor", "--session", "--dest", kName}, {bus.environment()});
    ASSERT_TRUE(monitor.waitForOutput("is owned by")) << monitor.output();
    enableOnly({"playCommand"});
    platform::testing::settle();
    EXPECT_EQ(get("Volume"), "(<1.0>,)\n");

    EXPECT_EQ(set("Volume", "<0.25>").status, 0);
    EXPECT_EQ(session->outputVolume(), 0.25f);
    EXPECT_TRUE(monitor.waitForOutput("'Volume': <0.25>")) << monitor.output();
    EXPECT_EQ(get("Volume"), "(<0.25>,)\n");

    // Out of range is clamped; NaN is no volume.
    EXPECT_EQ(set("Volume", "<-3.0>").status, 0);
    EXPECT_EQ(session->outputVolume(), 0.0f);
    EXPECT_EQ(set("Volume", "<7.0>").status, 0);
    EXPECT_EQ(session->outputVolume(), 1.0f);
    auto nan = set("Volume", "<nan>");
    EXPECT_NE(nan.status, 0);
    EXPECT_THAT(nan.output, HasSubstr("org.freedesktop.DBus.Error.InvalidArgs")) << nan.output;
    EXPECT_EQ(session->outputVolume(), 1.0f);

    // The system's own change.
    session->setSystemOutputVolume(0.5);
    EXPECT_TRUE(monitor.waitForOutput("'Volume': <0.5>")) << monitor.output();

    enableOnly({});
    platform::testing::settle();
    auto refused = set("Volume", "<0.75>");
    EXPECT_NE(refused.status, 0);
    EXPECT_THAT(refused.output, HasSubstr("org.freedesktop.DBus.Error.NotSupported")) << refused.output;
    EXPECT_EQ(session->outputVolume(), 0.5f);
}

TEST_F(DesktopControls, TheBusGoingAwayLeavesTheCentersWorkingInMemory) {
    center()->nextTrackCommand()->setEnabled(true);
    bus.stop();
    ASSERT_TRUE(publisher->waitUntilDisconnectedForTesting(std::chrono::seconds(60)));
    EXPECT_FALSE(publisher->isConnected());
    {
        std::lock_guard lock(presses.mutex);
        ASSERT_EQ(disconnects.size(), 1u);
        EXPECT_THAT(disconnects[0], HasSubstr("the session bus went away"));
    }

    nowPlaying(Dictionary{{MPMediaItemPropertyTitle, "Still here"}});
    EXPECT_EQ(MPNowPlayingInfoCenter::defaultCenter()->nowPlayingInfo()->find(MPMediaItemPropertyTitle)->asString(), "Still here");
    center()->previousTrackCommand()->setEnabled(true);
    platform::testing::settle();
    auto statuses = center()->nextTrackCommand()->press(MPRemoteCommandEvent::create(center()->nextTrackCommand()));
    EXPECT_EQ(statuses, std::vector<MPRemoteCommandHandlerStatus>{MPRemoteCommandHandlerStatus::success});
    EXPECT_EQ(presses.take().size(), 1u);
    publisher.reset();
}

TEST(DesktopControlsWithoutBus, NothingIsPublishedAndTheApplicationIsToldOnce) {
    platform::testing::Environment environment;
    std::string failure;
    EXPECT_FALSE(MPRISPublisher::start({"wavelantern", "Wavelantern", "unix:path=/nonexistent/bus", {}}, &failure));
    EXPECT_THAT(failure, HasSubstr("no session bus"));
    EXPECT_FALSE(MPRISPublisher::start({"wave lantern", "Wavelantern", "unix:path=/nonexistent/bus", {}}, &failure));
    EXPECT_THAT(failure, HasSubstr("cannot name a player"));

    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(startDesktopMediaControls("wavelantern", "Wavelantern"));
    auto said = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, ::testing::StartsWith("wavelantern: desktop media controls are off: no session bus"));
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;

    // The in-memory centers are untouched by it.
    const auto pushes = MPNowPlayingInfoCenter::defaultCenter()->pushCountForTesting();
    MPNowPlayingInfoCenter::defaultCenter()->setNowPlayingInfo(Dictionary{{MPMediaItemPropertyTitle, "x"}});
    EXPECT_EQ(MPNowPlayingInfoCenter::defaultCenter()->pushCountForTesting(), pushes + 1);
}

}  // namespace
