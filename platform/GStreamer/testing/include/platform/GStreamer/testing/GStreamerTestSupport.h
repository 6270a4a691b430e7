#pragma once
// What the real backend's tests share: a fixture with the set-up they start from, files they make,
// a listener that records what a stream reports, and the loopback servers they play from. Every wait
// is on an event, bounded so that a broken backend fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/AVFoundation/MediaBackend.h"
#include "platform/GStreamer/GStreamerBackend.h"
#include "platform/GStreamer/testing/MediaFiles.h"
#include "platform/Testing/LocalHTTPServer.h"

namespace platform::testing {

inline constexpr auto kBound = std::chrono::seconds(20);

// Names the HTTP library to load before GStreamer starts ("libsoup-2.4.so.1", "libsoup-3.0.so.0"):
// GStreamer's HTTP source then uses that one rather than the newest installed. The tests also take
// their locale from the environment, as a desktop application does.
inline constexpr char kHttpLibraryVariable[] = "WAVELANTERN_TEST_HTTP_LIBRARY";
// Variables to set before anything starts, as NAME=value pairs separated by commas: how one test
// registration carries several (CMakeLists.txt).
inline constexpr char kEnvironmentVariable[] = "WAVELANTERN_TEST_ENVIRONMENT";

// A directory of the test's own, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& root() const { return dir_; }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Makes a tone file here.
    std::string tone(const std::string& name, const ToneFile& file) const;

private:
    std::filesystem::path dir_;
};

// Records every report as a line ("ready 2.000", "likely 1", "stalled", "metadata Title", "end",
// "failed NSURLErrorDomain -1100", "broke NSURLErrorDomain -1005").
class RecordingListener : public MediaStreamListener {
public:
    // Kept (no line): what the stream learnt at opening.
    void mediaStreamInspected(MediaInspection inspection) override;
    void mediaStreamReady(CMTime duration, std::vector<CMTimeRange>, std::vector<CMTimeRange> seekable) override;
    // A learnt length changes duration() (no line: the lines stay those of the stream's course).
    void mediaStreamDurationChanged(CMTime duration, std::vector<CMTimeRange>, std::vector<CMTimeRange>) override;
    void mediaStreamFailed(std::shared_ptr<NSError> error) override;
    void mediaStreamLikelyToKeepUpChanged(bool likely) override;
    void mediaStreamStalled() override;
    void mediaStreamLoadedRangesChanged(std::vector<CMTimeRange>) override {}
    void mediaStreamTimedMetadata(std::vector<std::shared_ptr<AVTimedMetadataGroup>> groups) override;
    void mediaStreamReachedEnd() override;
    void mediaStreamFailedToPlayToEnd(std::shared_ptr<NSError> error) override;

    void add(std::string line);
    std::vector<std::string> lines() const;
    // Waits until some line starts with `prefix`; false when the bound passes first.
    bool waitFor(const std::string& prefix, std::chrono::milliseconds bound = kBound);
    // Waits until some line starts with one of the prefixes.
    bool waitForOneOf(const std::vector<std::string>& prefixes, std::chrono::milliseconds bound = kBound);
    // The length as last reported; -1 when not a number (live, or not known yet).
    double duration() const;
    // Whether ready reported an indefinite duration.
    bool live() const;
    bool seekable() const;
    std::vector<std::shared_ptr<AVTimedMetadataGroup>> groups() const;
    std::optional<MediaInspection> inspection() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<std::shared_ptr<AVTimedMetadataGroup>> groups_;
    double duration_ = 0;
    bool seekable_ = false;
    bool live_ = false;
    std::optional<MediaInspection> inspection_;
};

// Waits for a flag set from another thread.
class Signal {
public:
    void raise();
    bool wait(std::chrono::milliseconds bound = kBound);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

// A Shoutcast-style (ICY) radio: sends `audio` with a metadata block every `interval` bytes to a
// client that asks for them; the titles go out in the blocks at evenly spread places, in order.
LocalHTTPServer::Handler icyRadio(std::string audio, std::vector<std::string> titles, std::size_t interval = 4096);

// A web server's answer for a file: its length, and the part a "Range: bytes=N-" request asks for.
LocalHTTPServer::Handler fileServer(std::string body, std::string contentType = "audio/mpeg");
// A server that promises the whole file (its length, ranges) but sends no more than its first
// `sent` bytes, then closes the connection once `close` is raised: the file breaks off there.
LocalHTTPServer::Handler breakingFileServer(std::string body, std::size_t sent, Signal& close);

// A port on 127.0.0.1 where nothing listens: bound and never listened on, so that connections are
// refused, and kept so until the object goes (no other program can take the port meanwhile).
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }
    std::string url(const std::string& path) const;

private:
    int fd_ = -1;
    int port_ = 0;
};

std::string readFile(const std::string& path);

// A tone of `seconds` without tags.
ToneFile untaggedTone(ToneFile::Format format, double seconds);

// What a test of the real backend starts from: GStreamer initialised and a directory of its own.
class GStreamerTest : public ::testing::Test {
protected:
    GStreamerTest();

    // A backend that plays into `sink` (the values of kAudioSinkEnvironmentVariable).
    static std::shared_ptr<GStreamerBackend> backendWithSink(const char* sink);
    // Inspects `url` and waits for the answer; one that never comes ends the program, since its
    // completion refers to the waiting frame.
    static MediaInspection inspect(const std::shared_ptr<GStreamerBackend>& backend, const URL& url);

    struct Opened {
        std::shared_ptr<RecordingListener> listener;
        std::shared_ptr<MediaStream> stream;
    };
    // A stream on `url` reporting to a listener of its own; it moves once the test sets its rate.
    static Opened open(const std::shared_ptr<GStreamerBackend>& backend, const URL& url, const Dictionary& options = {});

    // Points the user's runtime directory, where artwork pictures go, into the test's directory.
    std::string useRuntimeDirectory();

    TempDir dir;
};

template <typename Param>
class GStreamerTestWithParam : public GStreamerTest, public ::testing::WithParamInterface<Param> {};

}  // namespace platform::testing
