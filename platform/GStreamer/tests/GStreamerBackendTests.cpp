// The real backend on files and a loopback server that the tests make, on real time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <fstream>
#include <future>

#include <sys/stat.h>

#include "GStreamerTestSupport.h"
#include "platform/AVFoundation/AVAsset.h"
#include "platform/GStreamer/GStreamerBackend.h"

using namespace platform;
using namespace platform::testing;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<GStreamerBackend> backendWithSink(const char* sink) {
    ::setenv(kAudioSinkEnvironmentVariable, sink, 1);
    return GStreamerBackend::create();
}

MediaInspection inspect(const std::shared_ptr<GStreamerBackend>& backend, const URL& url) {
    std::promise<MediaInspection> result;
    backend->inspect(url, {}, [&](MediaInspection inspection) { result.set_value(std::move(inspection)); });
    auto future = result.get_future();
    if (future.wait_for(kBound) != std::future_status::ready) {
        ADD_FAILURE() << "inspection did not finish";
        std::abort();  // the pending completion refers to this frame
    }
    return future.get();
}

std::optional<Value> valueOf(const std::vector<std::shared_ptr<AVMetadataItem>>& items, const std::string& identifier) {
    for (const auto& item : items)
        if (item->identifier() == identifier && item->value()) return *item->value();
    return std::nullopt;
}

std::string errorText(const std::shared_ptr<NSError>& error) {
    return error ? error->domain() + " " + std::to_string(error->code()) : "none";
}

ToneFile tagged(ToneFile::Format format, double seconds = 2) {
    ToneFile file;
    file.format = format;
    file.seconds = seconds;
    file.title = "Morning";
    file.artist = "Ann";
    file.album = "Tones";
    file.genre = "Test";
    return file;
}

}  // namespace

// --- Inspection ----------------------------------------------------------------------------------

struct TaggedFormat {
    ToneFile::Format format;
    const char* name;
    const char* metadataFormat;
    const char* titleIdentifier;
    bool artwork;
};

class InspectionOfTaggedFile : public ::testing::TestWithParam<TaggedFormat> {};

TEST_P(InspectionOfTaggedFile, ReadsDurationTagsAndArtwork) {
    const auto& param = GetParam();
    TempDir dir;
    auto file = tagged(param.format);
    file.artwork = param.artwork;
    const auto path = dir.tone(std::string("tone.") + param.name, file);
    auto inspection = inspect(backendWithSink("fakesink-fast"), URL::fileURLWithPath(path));

    EXPECT_FALSE(inspection.error) << errorText(inspection.error);
    EXPECT_TRUE(inspection.playable);
    ASSERT_TRUE(inspection.duration.isNumeric());
    EXPECT_NEAR(inspection.duration.seconds(), 2.0, 0.1);
    EXPECT_EQ(valueOf(inspection.commonMetadata, "common/title"), Value("Morning"));
    EXPECT_EQ(valueOf(inspection.commonMetadata, "common/artist"), Value("Ann"));
    EXPECT_EQ(valueOf(inspection.commonMetadata, "common/albumName"), Value("Tones"));
    EXPECT_EQ(valueOf(inspection.commonMetadata, "common/type"), Value("Test"));
    ASSERT_EQ(inspection.metadataFormats.size(), 1u);
    EXPECT_EQ(inspection.metadataFormats[0].first, param.metadataFormat);
    EXPECT_EQ(valueOf(inspection.metadataFormats[0].second, param.titleIdentifier), Value("Morning"));
    if (param.artwork) {
        auto artwork = valueOf(inspection.commonMetadata, "common/artwork");
        ASSERT_TRUE(artwork && artwork->asData());
        const auto& png = toneFileArtwork();
        EXPECT_EQ(*artwork->asData(), Data(png.begin(), png.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, InspectionOfTaggedFile,
    ::testing::Values(TaggedFormat{ToneFile::Format::mp3, "mp3", "org.id3", "id3/TIT2", true},
                      TaggedFormat{ToneFile::Format::flac, "flac", "org.xiph.vorbis-comment", "org.xiph.vorbis-comment/TITLE", true},
                      TaggedFormat{ToneFile::Format::ogg, "ogg", "org.xiph.vorbis-comment", "org.xiph.vorbis-comment/TITLE", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GStreamerInspection, ReadsChaptersFromTheTableOfContents) {
    TempDir dir;
    auto file = tagged(ToneFile::Format::matroska, 3);
    file.chapters = {{0, "Opening"}, {1.5, "Closing"}};
    const auto path = dir.tone("chapters.mka", file);
    auto inspection = inspect(backendWithSink("fakesink-fast"), URL::fileURLWithPath(path));

    ASSERT_EQ(inspection.chapters.size(), 1u);
    const auto& groups = inspection.chapters[0].second;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(valueOf(groups[0]->items(), "common/title"), Value("Opening"));
    EXPECT_EQ(valueOf(groups[1]->items(), "common/title"), Value("Closing"));
    EXPECT_NEAR(groups[1]->timeRange().start.seconds(), 1.5, 0.01);
    EXPECT_NEAR(groups[1]->timeRange().duration.seconds(), 1.5, 0.01);
}

// --- Sources that cannot be played ---------------------------------------------------------------

struct BrokenSource {
    const char* name;
    std::function<std::string(const TempDir&)> url;
    // What inspection says ("playable 0" when it inspects fine but cannot play), and what a
    // stream opened on it reports.
    std::string inspected;
    std::string opened;
};

class BrokenSources : public ::testing::TestWithParam<BrokenSource> {};

TEST_P(BrokenSources, InspectAndOpenWithThePlatformsError) {
    const auto& param = GetParam();
    TempDir dir;
    const auto url = *URL::URLWithString(param.url(dir));
    auto backend = backendWithSink("fakesink-fast");

    auto inspection = inspect(backend, url);
    EXPECT_EQ(inspection.error ? errorText(inspection.error) : "playable " + std::to_string(inspection.playable),
              param.inspected);

    auto listener = std::make_shared<RecordingListener>();
    auto stream = backend->open(url, {}, listener);
    stream->setRate(1);
    ASSERT_TRUE(listener->waitFor("failed"));
    EXPECT_EQ(listener->lines(), std::vector<std::string>{"failed " + param.opened});
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BrokenSources,
    ::testing::Values(
        BrokenSource{"MissingFile", [](const TempDir& d) { return URL::fileURLWithPath(d.path("gone.ogg")).absoluteString(); },
                     "NSURLErrorDomain -1100", "NSURLErrorDomain -1100"},
        BrokenSource{"ConnectionRefused",
                     [](const TempDir&) { return "http://127.0.0.1:" + std::to_string(closedPort()) + "/a.mp3"; },
                     "NSURLErrorDomain -1004", "NSURLErrorDomain -1004"},
        BrokenSource{"NotAudio",
                     [](const TempDir& d) {
                         std::ofstream(d.path("notes.mp3")) << "these are words, not sound\n";
                         return URL::fileURLWithPath(d.path("notes.mp3")).absoluteString();
                     },
                     "playable 0", "AVFoundationErrorDomain -11828"}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO (or a device) is no file that plays to an end, and opening one would wait for a writer:
// inspection and playback both turn it down at once.
TEST(GStreamerInspection, TurnsDownAFifoWithoutWaitingForAWriter) {
    TempDir dir;
    const auto path = dir.path("pipe.mp3");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const auto url = URL::fileURLWithPath(path);
    auto backend = backendWithSink("fakesink-fast");

    auto inspection = inspect(backend, url);
    EXPECT_FALSE(inspection.error) << errorText(inspection.error);
    EXPECT_FALSE(inspection.playable);

    auto listener = std::make_shared<RecordingListener>();
    auto stream = backend->open(url, {}, listener);
    stream->setRate(1);
    ASSERT_TRUE(listener->waitFor("failed"));
    EXPECT_EQ(listener->lines(), std::vector<std::string>{"failed AVFoundationErrorDomain -11828"});
}

// A VBR mp3 without a header has only an estimated length; where it ends is its real one.
TEST(GStreamerPlayback, AnMp3WithoutAHeaderLearnsItsLengthAtTheEnd) {
    TempDir dir;
    ToneFile file;
    file.format = ToneFile::Format::mp3;
    file.seconds = 6;
    const auto path = dir.tone("vbr.mp3", file);
    auto listener = std::make_shared<RecordingListener>();
    auto stream = backendWithSink("fakesink-fast")->open(URL::fileURLWithPath(path), {}, listener);
    stream->setRate(1);
    ASSERT_TRUE(listener->waitFor("end")) << ::testing::PrintToString(listener->lines());
    EXPECT_EQ(listener->lines(), (std::vector<std::string>{"ready", "likely 1", "end"}));
    EXPECT_NEAR(listener->duration(), 6.0, 0.1);
    EXPECT_DOUBLE_EQ(stream->position(), listener->duration()) << "the end is the length";
}

TEST(GStreamerErrors, MapsErrorsToThePlatformsCodes) {
    const auto http = *URL::URLWithString("http://radio.example/live");
    const auto missing = URL::fileURLWithPath("/nonexistent/track.ogg");
    struct Case {
        GStreamerError error;
        URL url;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"g-resolver-error-quark", 0, "Error resolving “radio.example”: Name or service not known", ""}, http, "NSURLErrorDomain -1003"},
        {{"g-resolver-error-quark", 1, "Temporary failure in name resolution", ""}, http, "NSURLErrorDomain -1009"},
        {{"g-io-error-quark", 24, "Socket I/O timed out", ""}, http, "NSURLErrorDomain -1001"},
        {{"g-io-error-quark", 42, "Network is unreachable", ""}, http, "NSURLErrorDomain -1009"},
        {{"gst-resource-error-quark", 3, "Not Found (404), URL: http://radio.example/live", ""}, http, "NSURLErrorDomain -1011"},
        {{"gst-resource-error-quark", 5, "Could not establish connection to server.", ""}, http, "NSURLErrorDomain -1004"},
        {{"gst-resource-error-quark", 3, "Resource not found.", ""}, missing, "NSURLErrorDomain -1100"},
        {{"gst-stream-error-quark", 7, "Could not decode stream.", ""}, http, "AVFoundationErrorDomain -11828"},
        {{"gst-core-error-quark", 1, "Internal error", ""}, http, "AVFoundationErrorDomain -11800"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorText(errorFromGStreamer(c.error, c.url)), c.expected) << c.error.message;
    EXPECT_EQ(errorFromGStreamer({"gst-stream-error-quark", 6, "x", ""}, http)->localizedDescription(), "Cannot Open");
}

// --- Playback ------------------------------------------------------------------------------------

TEST(GStreamerPlayback, PlaysToTheEndOnAFastSink) {
    TempDir dir;
    const auto path = dir.tone("tone.ogg", tagged(ToneFile::Format::ogg, 3));
    auto backend = backendWithSink("fakesink-fast");
    auto listener = std::make_shared<RecordingListener>();
    const auto started = std::chrono::steady_clock::now();
    auto stream = backend->open(URL::fileURLWithPath(path), {}, listener);
    stream->setRate(1);
    ASSERT_TRUE(listener->waitFor("end")) << ::testing::PrintToString(listener->lines());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "a non-syncing sink does not wait for the clock";
    EXPECT_EQ(listener->lines(), (std::vector<std::string>{"ready", "likely 1", "end"}));
    EXPECT_NEAR(listener->duration(), 3.0, 0.1);
    EXPECT_TRUE(listener->seekable());
    EXPECT_NEAR(stream->position(), 3.0, 0.1);
}

TEST(GStreamerPlayback, HoldsSeeksAndPlaysAtRateTwoOnTheClock) {
    TempDir dir;
    const auto path = dir.tone("tone.flac", tagged(ToneFile::Format::flac, 3));
    auto backend = backendWithSink("fakesink");
    auto listener = std::make_shared<RecordingListener>();
    auto stream = backend->open(URL::fileURLWithPath(path), {}, listener);
    stream->setVolume(0.5f);
    stream->setRate(0);
    ASSERT_TRUE(listener->waitFor("likely"));
    EXPECT_EQ(stream->position(), 0);
    EXPECT_TRUE(std::isinf(stream->secondsUntil(1))) << "rate 0 holds the playhead";

    Signal seeked;
    stream->seek(1.5, [&] { seeked.raise(); });
    EXPECT_NEAR(stream->position(), 1.5, 0.01) << "the playhead moves at once";
    ASSERT_TRUE(seeked.wait());
    EXPECT_NEAR(stream->position(), 1.5, 0.05);

    stream->setRate(2);
    EXPECT_NEAR(stream->secondsUntil(2.5), 0.5, 0.1) << "time to a mark follows the rate";
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(listener->waitFor("end"));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT(took, 0.5);
    EXPECT_LT(took, 1.3) << "1.5 s of media at rate 2";
    EXPECT_TRUE(std::isinf(stream->secondsUntil(2.9))) << "nothing moves at the end";

    // A seek leaves the end, and playback goes on from there.
    Signal again;
    stream->seek(2.5, [&] { again.raise(); });
    ASSERT_TRUE(again.wait());
    stream->setRate(1);
    EXPECT_LT(stream->secondsUntil(2.9), 1.0);
}

TEST(GStreamerPlayback, VarispeedAndVolumeLeavePlaybackIntact) {
    TempDir dir;
    const auto path = dir.tone("tone.ogg", tagged(ToneFile::Format::ogg, 2));
    auto backend = backendWithSink("fakesink-fast");
    auto listener = std::make_shared<RecordingListener>();
    auto stream = backend->open(URL::fileURLWithPath(path), {}, listener);
    stream->setAudioTimePitchAlgorithm("Varispeed");
    stream->setVolume(0);
    stream->setRate(1.5);
    ASSERT_TRUE(listener->waitFor("end")) << ::testing::PrintToString(listener->lines());
    EXPECT_EQ(listener->lines(), (std::vector<std::string>{"ready", "likely 1", "end"}));
}
