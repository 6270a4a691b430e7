#if WAVELANTERN_REAL_SOUND_TESTS
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/GStreamer/testing/GStreamerTestSupport.h"
#include "platform/GStreamer/testing/MediaFiles.h"
#include "platform/Testing/ChildProgram.h"

// The packaged application on the real media backend, started as `make run ARGS=...` starts it,
// with a silent sink that does not wait for the clock: what it plays and the order of what it
// logs.
namespace {

class ApplicationPlayback : public ::testing::Test {
protected:
    std::string tone(const std::string& name, platform::ToneFile::Format format, const char* title, const char* artist,
                     double seconds = 2) {
        platform::ToneFile file;
        file.format = format;
        file.seconds = seconds;
        if (title) file.title = title;
        if (artist) file.artist = artist;
        return dir_.tone(name, file);
    }

    // Runs the application with these arguments until its output holds `until` (bounded), then
    // ends it; answers the output, line by line.
    std::vector<std::string> run(const std::vector<std::string>& arguments, const std::string& until) {
        return run(arguments, until, "fakesink-fast", nullptr);
    }

    // The same on the sink given, telling `onLine` each line as it comes.
    std::vector<std::string> run(const std::vector<std::string>& arguments, const std::string& until, const char* sink,
                                 const std::function<void(const std::string&)>& onLine) {
        std::vector<std::string> argv{std::string(WAVELANTERN_PACKAGE_DIR) + "/wavelantern"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        platform::testing::ChildProgram app(argv, {std::string("WAVELANTERN_AUDIO_SINK=") + sink});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::size_t told = 0;
        bool found = false;
        while (!(found = app.output().find(until) != std::string::npos)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !app.waitForOutput("\n", left, told)) break;
            for (std::size_t end; (end = app.output().find('\n', told)) != std::string::npos; told = end + 1)
                if (onLine) onLine(app.output().substr(told, end - told));
        }
        EXPECT_TRUE(found) << app.output();
        EXPECT_EQ(app.terminate(SIGTERM), 0) << "exit status (-1: ended by a signal)\n" << app.output();
        const std::string& text = app.output();
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    static std::size_t count(const std::vector<std::string>& lines, const std::string& part) {
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.find(part) != std::string::npos; }));
    }

    static std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line, std::size_t from = 0) {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(line) != std::string::npos) return i;
        return lines.size();
    }
    // Alpha (by Ann) and then Beta (by Bob) played to the queue's end without an error, Alpha
    // first shown under `shownAs`, the name its link gives it.
    static void expectAlphaThenBetaPlayed(const std::vector<std::string>& lines, const std::string& shownAs) {
        const auto text = ::testing::PrintToString(lines);
        const auto tagsAlpha = indexOf(lines, "wavelantern: tags: Alpha by Ann");
        const auto tagsBeta = indexOf(lines, "wavelantern: tags: Beta by Bob");
        EXPECT_LT(tagsAlpha, tagsBeta) << text;
        EXPECT_LT(tagsBeta, indexOf(lines, "wavelantern: queue ended")) << text;
        EXPECT_LT(indexOf(lines, ": " + shownAs), tagsAlpha) << "the name as the track's title: " << text;
        EXPECT_EQ(indexOf(lines, "error"), lines.size()) << text;
    }

    platform::testing::TempDir dir_;
};

TEST_F(ApplicationPlayback, PlaysTheFilesItIsOpenedWithToTheQueuesEnd) {
    const auto alpha = tone("alpha.ogg", platform::ToneFile::Format::ogg, "Alpha", "Ann");
    const auto beta = tone("beta.flac", platform::ToneFile::Format::flac, "Beta", "Bob");
    const auto lines = run({alpha, beta}, "wavelantern: queue ended");
    const auto text = ::testing::PrintToString(lines);

    // Each file's tags are read when it becomes the active track, in the order they were opened,
    // and the queue then plays to its end.
    const auto openedAlpha = indexOf(lines, "wavelantern: opened file://" + alpha);
    const auto openedBeta = indexOf(lines, "wavelantern: opened file://" + beta);
    const auto tagsAlpha = indexOf(lines, "wavelantern: tags: Alpha by Ann");
    const auto tagsBeta = indexOf(lines, "wavelantern: tags: Beta by Bob");
    const auto ended = indexOf(lines, "wavelantern: queue ended");
    EXPECT_LT(openedAlpha, openedBeta) << text;
    EXPECT_LT(openedBeta, tagsAlpha) << text;
    EXPECT_LT(tagsAlpha, tagsBeta) << text;
    EXPECT_LT(tagsBeta, ended) << text;
    EXPECT_LT(indexOf(lines, "wavelantern: state playing", tagsAlpha), tagsBeta) << "Alpha played: " << text;
    EXPECT_LT(indexOf(lines, "wavelantern: state playing", tagsBeta), ended) << "Beta played: " << text;
    // A progress line may fall between the two: it comes from another event, which keeps no order with them.
    EXPECT_LT(indexOf(lines, "wavelantern: state ended"), ended) << "the state comes before the queue's end: " << text;
    EXPECT_EQ(indexOf(lines, "playback error"), lines.size()) << text;
    EXPECT_EQ(indexOf(lines, "no audio device"), lines.size()) << "a chosen sink is no missing device: " << text;
}

// Linux file names are bytes: one that is no UTF-8 plays, opened as a path and through a play
// link, and its name shows with the bytes escaped.
TEST_F(ApplicationPlayback, PlaysFilesWhoseNamesAreNoUtf8) {
    const auto path = tone("\xFF\xFE.ogg", platform::ToneFile::Format::ogg, "Alpha", "Ann");
    const auto linked = tone("\xFF\xFE linked.flac", platform::ToneFile::Format::flac, "Beta", "Bob");
    const auto link = "wavelantern://play?url=" + (dir_.root() / "").string() + "%FF%FE%20linked.flac";
    const auto lines = run({path, link}, "wavelantern: queue ended");
    expectAlphaThenBetaPlayed(lines, "%FF%FE.ogg");
    EXPECT_EQ(indexOf(lines, "URI"), lines.size()) << ::testing::PrintToString(lines);
}

TEST_F(ApplicationPlayback, ReportsSourcesThatCannotPlay) {
    const auto notAudio = dir_.path("notes.mp3");
    FILE* f = std::fopen(notAudio.c_str(), "w");
    std::fputs("words, not sound\n", f);
    std::fclose(f);
    const auto missing = dir_.path("gone.ogg");
    const auto lines = run({missing, notAudio}, "PlaybackError error 4.)");
    const auto text = ::testing::PrintToString(lines);
    // The missing file fails loading its keys (case 1), the text file is unplayable (case 4).
    const auto loadFailed = indexOf(lines, "wavelantern: playback error: The operation couldn\u2019t be completed. "
                                           "(Sonquill.AudioPlayerError.PlaybackError error 1.)");
    const auto unplayable = indexOf(lines, "(Sonquill.AudioPlayerError.PlaybackError error 4.)");
    EXPECT_LT(loadFailed, unplayable) << text;
    EXPECT_LT(unplayable, lines.size()) << text;
    // Each failure once: on its way to the next link the missing file is not tried again.
    EXPECT_EQ(count(lines, "PlaybackError error 1.)"), 1u) << text;
}

TEST_F(ApplicationPlayback, ShowsTheTitlesAnIcyStreamSendsInOrder) {
    platform::ToneFile file;
    file.format = platform::ToneFile::Format::mp3;
    file.seconds = 4;
    const auto path = dir_.path("radio.mp3");
    ASSERT_FALSE(platform::writeToneFile(path, file));
    platform::testing::LocalHTTPServer radio(
        platform::testing::icyRadio(platform::testing::readFile(path), {"Ann - First", "Bob - Second"}));

    // In real time: titles that come faster than the bundle takes them give way to the latest.
    const auto lines = run({radio.url("/live")}, "wavelantern: now playing: Second by Bob", "fakesink", nullptr);
    const auto first = indexOf(lines, "wavelantern: now playing: First by Ann");
    const auto second = indexOf(lines, "wavelantern: now playing: Second by Bob");
    EXPECT_LT(first, second) << ::testing::PrintToString(lines);
}

// One queue of sources that each used to stop it or upset what followed, played in real time: a
// VBR mp3 without a header (its length only estimated), a header-less mp3 over HTTP from a server
// that answers ranges, a file whose server closes part-way, then a tagged file.
TEST_F(ApplicationPlayback, PlaysAQueueOfTroublesomeSourcesToItsEnd) {
    using Format = platform::ToneFile::Format;
    const auto vbr = tone("vbr.mp3", Format::mp3, nullptr, nullptr);
    platform::testing::LocalHTTPServer web(
        platform::testing::fileServer(platform::testing::readFile(tone("song.mp3", Format::mp3, nullptr, nullptr))));
    // The broken file breaks off part-way, once it has played for 3 s.
    const auto brokenAudio = platform::testing::readFile(tone("broken.mp3", Format::mp3, nullptr, nullptr, 30));
    platform::testing::Signal brokenPlayed;
    platform::testing::LocalHTTPServer breaking(
        platform::testing::breakingFileServer(brokenAudio, brokenAudio.size() * 6 / 10, brokenPlayed));
    const auto tagged = tone("tagged.ogg", Format::ogg, "Closing", "Cy", 5);

    const auto lines = run({vbr, web.url("/song.mp3"), breaking.url("/broken.mp3"), tagged}, "wavelantern: queue ended",
                           "fakesink", [&](const std::string& line) {
                               if (line.find("broken.mp3 0:03") != std::string::npos) brokenPlayed.raise();
                           });
    brokenPlayed.raise();
    std::string text;
    for (const auto& line : lines) text += line + "\n";

    // The links play in order after the first sample, one after another, to the queue's end.
    const auto vbrTrack = indexOf(lines, "wavelantern: track 2: vbr.mp3");
    const auto songTrack = indexOf(lines, "wavelantern: track 3: song.mp3");
    const auto brokenTrack = indexOf(lines, "wavelantern: track 4: broken.mp3");
    const auto taggedTrack = indexOf(lines, "wavelantern: track 5: tagged.ogg");
    const auto ended = indexOf(lines, "wavelantern: queue ended");
    EXPECT_LT(vbrTrack, songTrack) << text;
    EXPECT_LT(songTrack, brokenTrack) << text;
    EXPECT_LT(brokenTrack, taggedTrack) << text;
    EXPECT_LT(taggedTrack, ended) << text;
    EXPECT_LT(indexOf(lines, "wavelantern: state playing", vbrTrack), songTrack) << text;
    EXPECT_LT(indexOf(lines, "wavelantern: state playing", songTrack), brokenTrack) << text;
    // Only the broken one fails, once.
    EXPECT_EQ(count(lines, "wavelantern: state error"), 1u) << text;
    const auto failed = indexOf(lines, "wavelantern: state error");
    EXPECT_LT(brokenTrack, failed) << text;
    EXPECT_LT(failed, taggedTrack) << text;
    EXPECT_LT(brokenTrack, indexOf(lines, "playback error")) << text;
    // The line may come after the next track's: the engine reports the failure on a channel of its
    // own, which keeps no order with the state that makes the bundle skip to the next track. That
    // the next track did not fail too, the one state error says.
    EXPECT_EQ(count(lines, "playback error"), 1u) << "one failure, one line: " << text;
    // Nothing of the failed track reaches the next: it starts at 0:00 with its own length.
    const auto firstProgress = indexOf(lines, "wavelantern: Closing (Cy) ", taggedTrack);
    ASSERT_LT(firstProgress, lines.size()) << text;
    EXPECT_EQ(lines[firstProgress], "wavelantern: Closing (Cy) 0:03 / 0:05") << text;
}

// Links as a person types them: a file URL and a play link to paths with raw spaces name those
// files, not paths relative to the working directory.
TEST_F(ApplicationPlayback, PlaysTypedLinksWithRawSpaces) {
    const auto first = tone("with space.ogg", platform::ToneFile::Format::ogg, "Alpha", "Ann");
    const auto second = tone("with more space.flac", platform::ToneFile::Format::flac, "Beta", "Bob");
    expectAlphaThenBetaPlayed(run({"file://" + first, "wavelantern://play?url=" + second}, "wavelantern: queue ended"),
                              "with space.ogg");
}

// Tracks of different lengths one after another: every progress line comes after its own track's
// line and shows that track's length (or none while it is not known), and none follows the
// queue's end.
TEST_F(ApplicationPlayback, ProgressLinesShowTheTrackTheyName) {
    std::vector<std::string> files;
    for (int pair = 1; pair <= 8; ++pair) {
        platform::ToneFile file;
        file.format = platform::ToneFile::Format::mp3;
        file.frameCountHeader = true;
        file.seconds = 3;
        files.push_back(dir_.tone("long" + std::to_string(pair) + ".mp3", file));
        file.seconds = 0.2;
        files.push_back(dir_.tone("short" + std::to_string(pair) + ".mp3", file));
    }
    const auto lines = run(files, "wavelantern: queue ended");
    const auto text = ::testing::PrintToString(lines);
    const std::regex trackLine("wavelantern: track \\d+: (.*)");
    const std::regex progressLine("wavelantern: (.*) \\d+:\\d\\d / (\\d+:\\d\\d|--:--)");
    std::string current;
    bool ended = false;
    for (const auto& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, trackLine)) current = match[1];
        ended = ended || line == "wavelantern: queue ended";
        if (!std::regex_match(line, match, progressLine)) continue;
        EXPECT_FALSE(ended) << "after the queue's end: " << line << "\n" << text;
        // The package's samples take their tags' titles once those arrive.
        if (current.rfind("sample-", 0) == 0) continue;
        EXPECT_EQ(match[1], current) << "a progress line after its track's line: " << line << "\n" << text;
        const std::string length = match[2];
        if (length != "--:--") {
            EXPECT_EQ(length, current.rfind("long", 0) == 0 ? "0:03" : "0:00") << line << "\n" << text;
        }
    }
}

// Closing the terminal (SIGHUP) ends the application as SIGTERM does: cleanly, taking along the
// pictures it wrote for the desktop.
TEST_F(ApplicationPlayback, EndsCleanlyWhenItsTerminalCloses) {
    platform::ToneFile file;
    file.format = platform::ToneFile::Format::flac;
    file.seconds = 30;
    file.title = "Pictured";
    file.artwork = true;
    const auto path = dir_.tone("pictured.flac", file);
    const auto runtime = dir_.root() / "runtime";
    std::filesystem::create_directory(runtime);
    platform::testing::ChildProgram app({std::string(WAVELANTERN_PACKAGE_DIR) + "/wavelantern", path},
                                        {"WAVELANTERN_AUDIO_SINK=fakesink", "XDG_RUNTIME_DIR=" + runtime.string(),
                                         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
    const auto leftBehind = [&runtime] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(runtime))
            if (entry.path().filename().string().rfind("wavelantern-", 0) == 0) names.push_back(entry.path().filename());
        return names;
    };
    // The picture is written before the tags that name it reach the bundle.
    ASSERT_TRUE(app.waitForOutput("wavelantern: tags: Pictured")) << app.output();
    ASSERT_FALSE(leftBehind().empty()) << "the picture's directory: " << app.output();
    EXPECT_EQ(app.terminate(SIGHUP), 0) << "exit status (-1: ended by a signal)\n" << app.output();
    EXPECT_THAT(leftBehind(), ::testing::IsEmpty());
}

}  // namespace
#endif  // WAVELANTERN_REAL_SOUND_TESTS
