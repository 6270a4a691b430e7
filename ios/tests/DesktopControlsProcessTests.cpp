// The packaged application and the desktop's media controls: it publishes while a session bus is
// there, and runs on without one, saying once that the controls are off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/Testing/SessionBus.h"
#if WAVELANTERN_REAL_SOUND_TESTS
#include "platform/Foundation/URL.h"
#include "platform/GStreamer/testing/GStreamerTestSupport.h"
#include "platform/GStreamer/testing/MediaFiles.h"
#include "platform/UIKit/UIImage.h"
#endif

using platform::testing::ChildProgram;
using platform::testing::PrivateSessionBus;
using ::testing::HasSubstr;
using ::testing::Not;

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

#if WAVELANTERN_REAL_SOUND_TESTS
// The application as a desktop user meets it, on real sound in real time: the buttons act on what
// plays, and the desktop shows the tracks' own tags. Every wait is for a signal the desktop would
// see, or for the application's log, each bounded.
class DesktopUser : public ::testing::Test {
protected:
    std::string tone(const std::string& name, platform::ToneFile::Format format, const char* title, const char* artist,
                     const char* album, bool artwork = false) {
        platform::ToneFile file;
        file.format = format;
        file.seconds = 20;
        file.title = title;
        file.artist = artist;
        file.album = album;
        file.artwork = artwork;
        return dir.tone(name, file);
    }

    std::vector<std::string> gdbus(const std::string& method) const {
        return {"gdbus", "call", "--session", "--dest", kName, "--object-path", "/org/mpris/MediaPlayer2", "--method", method};
    }
    platform::testing::ProgramRun call(const std::string& method, const std::vector<std::string>& args = {}) const {
        auto argv = gdbus(std::string(kPlayer) + "." + method);
        argv.insert(argv.end(), args.begin(), args.end());
        return bus.run(argv);
    }
    std::string get(const std::string& property) const {
        auto argv = gdbus("org.freedesktop.DBus.Properties.Get");
        argv.insert(argv.end(), {kPlayer, property});
        auto run = bus.run(argv);
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }
    double position() const {
        std::smatch match;
        const auto text = get("Position");
        if (!std::regex_search(text, match, std::regex("int64 (-?[0-9]+)"))) return -1;
        return std::stod(match[1]) / 1e6;
    }
    static std::string trackId(const std::string& metadata) {
        std::smatch match;
        return std::regex_search(metadata, match, std::regex("'mpris:trackid': <objectpath '([^']+)'>")) ? match[1].str() : "";
    }

    static constexpr char kName[] = "org.mpris.MediaPlayer2.wavelantern";
    static constexpr char kPlayer[] = "org.mpris.MediaPlayer2.Player";
    platform::testing::TempDir dir;
    PrivateSessionBus bus;
};

TEST_F(DesktopUser, TheButtonsPlayPauseSkipSeekAndStopAndTheDesktopShowsTheTags) {
    // A format that states its length: a header-less mp3's is the parser's estimate, which a slow
    // machine makes from fewer frames.
    const auto blue = tone("blue.flac", platform::ToneFile::Format::flac, "Blue Hour", "Lanterns", "Nightlines", true);
    const auto second = tone("second.ogg", platform::ToneFile::Format::ogg, "Second Light", "Bob", "Daylines");
    // What the desktop hears, from before the player appears.
    ChildProgram monitor({"gdbus", "monitor", "--session", "--dest", kName}, {bus.environment()});
    ChildProgram app({kApplication, blue, second},
                     {bus.environment(), "WAVELANTERN_AUDIO_SINK=fakesink", "XDG_RUNTIME_DIR=" + dir.root().string()});
    // Whether the desktop heard `text` after the mark.
    const auto heard = [&monitor](const std::string& text, std::size_t mark) {
        return monitor.waitForOutput(text, std::chrono::seconds(60), mark);
    };

    // The first file plays, and the desktop shows its tags, not its file name.
    ASSERT_TRUE(app.waitForOutput("wavelantern: tags: Blue Hour by Lanterns from Nightlines")) << app.output();
    ASSERT_TRUE(heard("'xesam:title': <'Blue Hour'>", 0)) << monitor.output();
    ASSERT_TRUE(heard("'mpris:length': <int64 ", 0)) << "once the length is known: " << monitor.output();
    auto metadata = get("Metadata");
    EXPECT_THAT(metadata, HasSubstr("'xesam:artist': <['Lanterns']>"));
    EXPECT_THAT(metadata, HasSubstr("'xesam:album': <'Nightlines'>"));
    EXPECT_TRUE(std::regex_search(metadata, std::regex("'mpris:length': <int64 (19[5-9]|20[0-4])[0-9]{5}>"))) << metadata;
    const auto first = trackId(metadata);
    // The file's embedded picture, as a file the desktop can read.
    ASSERT_TRUE(heard("'mpris:artUrl': <'file://", 0)) << monitor.output() << app.output();
    std::smatch art;
    metadata = get("Metadata");
    ASSERT_TRUE(std::regex_search(metadata, art, std::regex("'mpris:artUrl': <'(file://[^']+)'>"))) << metadata;
    {
        auto url = platform::URL::URLWithString(art[1]);
        ASSERT_TRUE(url && url->isFileURL()) << art[1];
        auto image = platform::UIImage::imageWithContentsOfFile(url->path());
        ASSERT_TRUE(image) << art[1];
        const auto& png = platform::toneFileArtwork();
        EXPECT_EQ(image->data(), platform::Data(png.begin(), png.end()));
    }
    const auto pictureDirectories = [this] {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.root()))
            count += entry.path().filename().string().rfind("wavelantern-pictures-", 0) == 0;
        return count;
    };
    EXPECT_EQ(pictureDirectories(), 1u);
    EXPECT_THAT(first, Not(::testing::StartsWith("/org/mpris"))) << metadata;

    // Pause: the application pauses, the desktop reads it, and the position holds.
    auto mark = monitor.output().size();
    ASSERT_EQ(call("Pause").status, 0);
    ASSERT_TRUE(heard("'PlaybackStatus': <'Paused'>", mark)) << monitor.output() << app.output();
    EXPECT_TRUE(app.waitForOutput("wavelantern: remote pause")) << app.output();
    EXPECT_TRUE(app.waitForOutput("wavelantern: state paused")) << app.output();
    const double held = position();
    EXPECT_EQ(get("PlaybackStatus"), "(<'Paused'>,)\n");
    EXPECT_EQ(position(), held);

    mark = monitor.output().size();
    ASSERT_EQ(call("Play").status, 0);
    ASSERT_TRUE(heard("'PlaybackStatus': <'Playing'>", mark)) << monitor.output() << app.output();

    // Next: another track id and its title.
    mark = monitor.output().size();
    ASSERT_EQ(call("Next").status, 0);
    ASSERT_TRUE(heard("'xesam:title': <'Second Light'>", mark)) << monitor.output() << app.output();
    metadata = get("Metadata");
    const auto next = trackId(metadata);
    EXPECT_NE(next, first) << metadata;
    EXPECT_FALSE(next.empty()) << metadata;

    // A position on the track: the desktop hears Seeked and reads the new position.
    mark = monitor.output().size();
    ASSERT_EQ(call("SetPosition", {next, "10000000"}).status, 0);
    ASSERT_TRUE(heard("Player.Seeked (int64 1", mark)) << monitor.output() << app.output();
    EXPECT_NEAR(position(), 10, 1.5);

    mark = monitor.output().size();
    ASSERT_EQ(call("Stop").status, 0);
    ASSERT_TRUE(heard("'PlaybackStatus': <'Stopped'>", mark)) << monitor.output() << app.output();
    EXPECT_TRUE(app.waitForOutput("wavelantern: remote stop")) << app.output();
    const double still = position();
    EXPECT_EQ(get("PlaybackStatus"), "(<'Stopped'>,)\n");
    EXPECT_EQ(position(), still);

    // Playing on to the end of the queue (the last sample is six seconds long): stopped again.
    mark = monitor.output().size();
    ASSERT_EQ(call("Play").status, 0);
    ASSERT_TRUE(heard("'PlaybackStatus': <'Playing'>", mark)) << monitor.output() << app.output();
    ASSERT_EQ(call("SetPosition", {trackId(get("Metadata")), "19000000"}).status, 0);
    ASSERT_TRUE(app.waitForOutput("wavelantern: queue ended")) << app.output();
    // The last word the desktop hears on the status, whether it came already or is on its way.
    ASSERT_TRUE(heard("'PlaybackStatus': <'Stopped'>", monitor.output().rfind("'PlaybackStatus': <'Playing'>")))
        << monitor.output();
    EXPECT_EQ(get("PlaybackStatus"), "(<'Stopped'>,)\n");
    EXPECT_EQ(app.terminate(SIGTERM), 0) << app.output();
    EXPECT_THAT(app.output(), Not(HasSubstr("playback error")));
    // The pictures taken from files go with the application.
    EXPECT_EQ(pictureDirectories(), 0u);
}
// A station names its current song as it goes: the desktop shows that song as the title and offers
// no seeking in the stream.
TEST_F(DesktopUser, AStationsCurrentSongIsTheTitleAndTheStreamCannotBeSought) {
    platform::ToneFile file;
    file.format = platform::ToneFile::Format::mp3;
    file.seconds = 8;
    platform::testing::LocalHTTPServer radio(platform::testing::icyRadio(
        platform::testing::readFile(dir.tone("radio.mp3", file)), {"Ann - First", "Bob - Second"}));
    ChildProgram monitor({"gdbus", "monitor", "--session", "--dest", kName}, {bus.environment()});
    ChildProgram app({kApplication, radio.url("/live")},
                     {bus.environment(), "WAVELANTERN_AUDIO_SINK=fakesink", "XDG_RUNTIME_DIR=" + dir.root().string()});

    ASSERT_TRUE(monitor.waitForOutput("'xesam:title': <'Second'>", std::chrono::seconds(60))) << monitor.output() << app.output();
    const auto metadata = get("Metadata");
    EXPECT_THAT(metadata, HasSubstr("'xesam:artist': <['Bob']>"));
    EXPECT_EQ(get("CanSeek"), "(<false>,)\n");
    EXPECT_EQ(app.terminate(SIGTERM), 0) << app.output();
}

// A slider drag or a held seek key: relative seeks sent without waiting for their replies add up,
// the desktop hears where the playhead went, and the progress lines go on.
TEST_F(DesktopUser, SeeksSentWithoutWaitingAddUpAndProgressGoesOn) {
    const auto path = tone("long.mp3", platform::ToneFile::Format::mp3, "Long Tone", "Lanterns", "Nightlines");
    ChildProgram monitor({"gdbus", "monitor", "--session", "--dest", kName}, {bus.environment()});
    ChildProgram app({kApplication, path},
                     {bus.environment(), "WAVELANTERN_AUDIO_SINK=fakesink", "XDG_RUNTIME_DIR=" + dir.root().string()});
    ASSERT_TRUE(app.waitForOutput("Long Tone (Lanterns) 0:03")) << app.output();

    const double before = position();
    const auto mark = app.output().size();
    const auto monitorMark = monitor.output().size();
    {
        std::vector<std::unique_ptr<ChildProgram>> calls;
        for (int i = 0; i < 5; ++i) {
            auto argv = gdbus(std::string(kPlayer) + ".Seek");
            argv.push_back("1000000");
            calls.push_back(std::make_unique<ChildProgram>(argv, std::vector<std::string>{bus.environment()}));
        }
        for (auto& call : calls) EXPECT_EQ(call->finish().status, 0);
    }
    ASSERT_TRUE(app.waitForOutput("remote seek to", std::chrono::seconds(60), mark)) << app.output();
    std::vector<int> targets;
    const std::regex seekLine("remote seek to ([0-9]+):([0-9]{2})");
    for (int i = 0; i < 60 && targets.size() < 5; ++i) {
        targets.clear();
        const auto text = app.output().substr(mark);
        for (std::sregex_iterator it(text.begin(), text.end(), seekLine), end; it != end; ++it)
            targets.push_back(std::stoi((*it)[1]) * 60 + std::stoi((*it)[2]));
        if (targets.size() < 5) app.waitForOutput("remote seek to", std::chrono::seconds(1), app.output().size());
    }
    ASSERT_EQ(targets.size(), 5u) << app.output();
    // Each seek starts from the target of the one before it: five seconds on in all, one by one. How
    // long the calls took to start moves only where the first one starts, never the sum.
    EXPECT_GE(targets.front(), static_cast<int>(before)) << app.output();
    for (std::size_t i = 1; i < targets.size(); ++i) EXPECT_EQ(targets[i], targets[i - 1] + 1) << app.output();

    // The desktop is told where the playhead went last; playback and its progress lines go on from there.
    const std::string last = "Player.Seeked (int64 " + std::to_string(targets.back());
    EXPECT_TRUE(monitor.waitForOutput(last, std::chrono::seconds(60), monitorMark)) << monitor.output();
    // A progress line past the last target, each line awaited in turn.
    const std::regex progressLine("Long Tone \\(Lanterns\\) ([0-9]+):([0-9]{2}) /");
    bool movedOn = false;
    for (auto at = app.output().size(); !movedOn && app.waitForOutput("Long Tone (Lanterns) ", std::chrono::seconds(60), at);) {
        const auto text = app.output();
        const auto start = text.find("Long Tone (Lanterns) ", at);
        at = start + 1;
        std::smatch match;
        const auto line = text.substr(start, text.find('\n', start) - start);
        if (std::regex_search(line, match, progressLine))
            movedOn = std::stoi(match[1]) * 60 + std::stoi(match[2]) >= targets.back() + 2;
    }
    EXPECT_TRUE(movedOn) << app.output();
    EXPECT_EQ(app.terminate(SIGTERM), 0) << app.output();
}
#endif  // WAVELANTERN_REAL_SOUND_TESTS

}  // namespace
