#if WAVELANTERN_REAL_SOUND_TESTS
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "GStreamerTestSupport.h"
#include "platform/GStreamer/MediaFiles.h"

// The packaged application on the real media backend, started as `make run ARGS=...` starts it,
// with a silent sink that does not wait for the clock: what it plays and the order of what it
// logs.
namespace {

class ApplicationPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = std::filesystem::temp_directory_path() / ("wl-app-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string tone(const std::string& name, platform::ToneFile::Format format, const char* title, const char* artist) {
        platform::ToneFile file;
        file.format = format;
        file.seconds = 2;
        file.title = title;
        file.artist = artist;
        const auto path = (dir_ / name).string();
        auto failure = platform::writeToneFile(path, file);
        EXPECT_FALSE(failure) << failure.value_or("");
        return path;
    }

    // Runs the application with these arguments until its output holds `until` (bounded), then
    // ends it; answers the output, line by line.
    std::vector<std::string> run(const std::vector<std::string>& arguments, const std::string& until) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::setenv("WAVELANTERN_AUDIO_SINK", "fakesink-fast", 1);
            const std::string executable = std::string(WAVELANTERN_PACKAGE_DIR) + "/wavelantern";
            std::vector<char*> argv{const_cast<char*>(executable.c_str())};
            for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(executable.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string text;
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (text.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{out[0], POLLIN, 0};
            if (::poll(&fd, 1, 1000) <= 0) continue;
            const auto n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(out[0]);
        EXPECT_NE(text.find(until), std::string::npos) << text;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                    : "exit status " + std::to_string(WEXITSTATUS(status)))
            << "\n" << text;
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    static std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line, std::size_t from = 0) {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(line) != std::string::npos) return i;
        return lines.size();
    }

    std::filesystem::path dir_;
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
    const auto link = "wavelantern://play?url=" + (dir_ / "").string() + "%FF%FE%20linked.flac";
    const auto lines = run({path, link}, "wavelantern: queue ended");
    const auto text = ::testing::PrintToString(lines);
    const auto tagsAlpha = indexOf(lines, "wavelantern: tags: Alpha by Ann");
    const auto tagsBeta = indexOf(lines, "wavelantern: tags: Beta by Bob");
    EXPECT_LT(tagsAlpha, tagsBeta) << text;
    EXPECT_LT(tagsBeta, indexOf(lines, "wavelantern: queue ended")) << text;
    EXPECT_LT(indexOf(lines, ": %FF%FE.ogg"), tagsAlpha) << "the name as the track's title: " << text;
    EXPECT_EQ(indexOf(lines, "URI"), lines.size()) << text;
    EXPECT_EQ(indexOf(lines, "error"), lines.size()) << text;
}

TEST_F(ApplicationPlayback, ReportsSourcesThatCannotPlay) {
    const auto notAudio = (dir_ / "notes.mp3").string();
    FILE* f = std::fopen(notAudio.c_str(), "w");
    std::fputs("words, not sound\n", f);
    std::fclose(f);
    const auto missing = (dir_ / "gone.ogg").string();
    const auto lines = run({missing, notAudio}, "PlaybackError error 4.)");
    const auto text = ::testing::PrintToString(lines);
    // The missing file fails loading its keys (case 1), the text file is unplayable (case 4).
    const auto loadFailed = indexOf(lines, "wavelantern: playback error: The operation couldn\u2019t be completed. "
                                           "(Sonquill.AudioPlayerError.PlaybackError error 1.)");
    const auto unplayable = indexOf(lines, "(Sonquill.AudioPlayerError.PlaybackError error 4.)");
    EXPECT_LT(loadFailed, unplayable) << text;
    EXPECT_LT(unplayable, lines.size()) << text;
}

TEST_F(ApplicationPlayback, ShowsTheTitlesAnIcyStreamSendsInOrder) {
    platform::ToneFile file;
    file.format = platform::ToneFile::Format::mp3;
    file.seconds = 4;
    const auto path = (dir_ / "radio.mp3").string();
    ASSERT_FALSE(platform::writeToneFile(path, file));
    platform::testing::LoopbackServer radio(
        platform::testing::icyRadio(platform::testing::readFile(path), {"Ann - First", "Bob - Second"}));

    const auto lines = run({radio.url("/live")}, "wavelantern: now playing: Second by Bob");
    const auto first = indexOf(lines, "wavelantern: now playing: First by Ann");
    const auto second = indexOf(lines, "wavelantern: now playing: Second by Bob");
    EXPECT_LT(first, second) << ::testing::PrintToString(lines);
}

}  // namespace
#endif  // WAVELANTERN_REAL_SOUND_TESTS
