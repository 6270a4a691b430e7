// The real backend on files and a loopback server that the tests make, on real time.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <gio/gio.h>
#include <gst/gst.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <thread>
#include <atomic>

#include <sys/stat.h>

#include "GStreamerInternal.h"
#include "platform/AVFoundation/AVAsset.h"
#include "platform/AVFoundation/AVAudioSession.h"
#include "platform/GStreamer/GStreamerBackend.h"
#include "platform/GStreamer/testing/GStreamerTestSupport.h"
#include "platform/Testing/SampleImages.h"
#include "platform/UIKit/UIImage.h"

using namespace platform;
using namespace platform::testing;

namespace {

std::optional<Value> valueOf(const std::vector<std::shared_ptr<AVMetadataItem>>& items, const std::string& identifier) {
    for (const auto& item : items)
        if (item->identifier() == identifier && item->value()) return *item->value();
    return std::nullopt;
}

std::string errorText(const std::shared_ptr<NSError>& error) {
    return error ? error->domain() + " " + std::to_string(error->code()) : "none";
}

ToneFile tagged(ToneFile::Format format, double seconds = 2) {
    auto file = untaggedTone(format, seconds);
    file.title = "Morning";
    file.artist = "Ann";
    file.album = "Tones";
    file.genre = "Test";
    return file;
}

// The picture a common artwork item names: it must be a file URL of a private directory under the
// runtime directory; empty when it is not.
Data artworkFile(const std::vector<std::shared_ptr<AVMetadataItem>>& items, const std::string& runtime) {
    auto artwork = valueOf(items, "common/artwork");
    auto text = artwork ? artwork->asString() : std::nullopt;
    if (!text) {
        ADD_FAILURE() << "no artwork URL";
        return {};
    }
    auto url = URL::URLWithString(*text);
    if (!url || !url->isFileURL()) {
        ADD_FAILURE() << *text << " is no file URL";
        return {};
    }
    const std::filesystem::path path = url->path();
    EXPECT_EQ(path.parent_path().parent_path(), std::filesystem::path(runtime)) << path;
    struct stat status {};
    EXPECT_EQ(::stat(path.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << path;
    std::ifstream in(path, std::ios::binary);
    return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What reaches the sink named "meter" (a fake sink that hands buffers off, of mono 32-bit float
// samples at a known rate): the loudest sample of every buffer and the length of all of them, heard
// through a hook on the hand-off signal for as long as the object lives.
class SinkMeter {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr char kSink[] =
        "audioconvert ! audioresample ! audio/x-raw,format=F32LE,channels=1,rate=48000 ! "
        "fakesink name=meter sync=true signal-handoffs=true";

    SinkMeter() {
        // Loads the fake sink's type.
        gst_object_unref(gst_object_ref_sink(gst_element_factory_make("fakesink", nullptr)));
        signal_ = g_signal_lookup("handoff", g_type_from_name("GstFakeSink"));
        hook_ = g_signal_add_emission_hook(signal_, 0, &SinkMeter::onHandoff, this, nullptr);
    }
    ~SinkMeter() { g_signal_remove_emission_hook(signal_, hook_); }

    // Waits until a buffer's peak satisfies `accept`; false when the bound passes first.
    bool waitFor(const std::function<bool(float)>& accept) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] {
            for (; seen_ < peaks_.size(); ++seen_)
                if (accept(peaks_[seen_])) return true;
            return false;
        });
    }
    // The peaks of the buffers still unseen by waitFor, which it then leaves behind.
    std::vector<float> take() {
        std::lock_guard lock(mutex_);
        std::vector<float> out(peaks_.begin() + static_cast<std::ptrdiff_t>(seen_), peaks_.end());
        seen_ = peaks_.size();
        return out;
    }
    // From here on only sinks that render their first buffer later count: a closed stream's
    // pipeline stops on its own thread and may render a last buffer after close() returns.
    void onlyNewSinks() {
        std::lock_guard lock(mutex_);
        ++generation_;
        seen_ = peaks_.size();
        samples_ = 0;
    }
    // Seconds of audio that reached the sink.
    double seconds() const {
        std::lock_guard lock(mutex_);
        return static_cast<double>(samples_) / kSampleRate;
    }
    bool waitForSeconds(double seconds) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] { return static_cast<double>(samples_) / kSampleRate >= seconds; });
    }

private:
    static gboolean onHandoff(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
        auto* self = static_cast<SinkMeter*>(data);
        auto* sink = static_cast<GObject*>(g_value_get_object(&values[0]));
        if (count < 2 || std::string(GST_OBJECT_NAME(sink)) != "meter") return TRUE;
        {
            // Each sink is marked with the generation in which it rendered first (plus one).
            static const GQuark mark = g_quark_from_static_string("sink-meter-generation");
            std::lock_guard lock(self->mutex_);
            auto generation = GPOINTER_TO_UINT(g_object_get_qdata(sink, mark));
            if (generation == 0) g_object_set_qdata(sink, mark, GUINT_TO_POINTER(generation = self->generation_ + 1));
            if (generation != self->generation_ + 1) return TRUE;
        }
        auto* buffer = static_cast<GstBuffer*>(g_value_get_boxed(&values[1]));
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return TRUE;
        float peak = 0;
        const auto* samples = reinterpret_cast<const float*>(map.data);
        const std::size_t n = map.size / sizeof(float);
        for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(samples[i]));
        gst_buffer_unmap(buffer, &map);
        {
            std::lock_guard lock(self->mutex_);
            self->peaks_.push_back(peak);
            self->samples_ += n;
        }
        self->changed_.notify_all();
        return TRUE;
    }

    guint signal_ = 0;
    gulong hook_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> peaks_;
    std::size_t seen_ = 0;
    std::size_t samples_ = 0;
    unsigned generation_ = 0;
};

using GStreamerInspection = GStreamerTest;
using GStreamerPlayback = GStreamerTest;
using GStreamerErrors = GStreamerTest;

}  // namespace

// --- Inspection ----------------------------------------------------------------------------------

struct TaggedFormat {
    ToneFile::Format format;
    const char* name;
    const char* metadataFormat;
    const char* titleIdentifier;
    bool artwork;
};

class InspectionOfTaggedFile : public GStreamerTestWithParam<TaggedFormat> {};

TEST_P(InspectionOfTaggedFile, ReadsDurationTagsAndArtwork) {
    const auto& param = GetParam();
    auto file = tagged(param.format);
    file.artwork = param.artwork;
    // The length the file states (an mp3 without the header has only an estimate, which playback
    // corrects: see the VBR tests).
    file.frameCountHeader = true;
    const auto path = dir.tone(std::string("tone.") + param.name, file);
    const auto runtime = useRuntimeDirectory();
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
        // Readers get the picture as a file; the format's own item keeps its bytes.
        const auto& png = toneFileArtwork();
        const auto picture = artworkFile(inspection.commonMetadata, runtime);
        EXPECT_EQ(picture, Data(png.begin(), png.end()));
        auto image = UIImage::imageWithData(picture);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size().width, 4);
        EXPECT_EQ(image->size().height, 4);
        bool bytesInFormat = false;
        for (const auto& item : inspection.metadataFormats[0].second)
            if (item->commonKey() == AVMetadataCommonKeyArtwork && item->value() && item->value()->asData())
                bytesInFormat = *item->value()->asData() == Data(png.begin(), png.end());
        EXPECT_TRUE(bytesInFormat);
    }
}

// Of several pictures the front cover is the artwork, wherever it stands; without one, the first
// picture. The same picture in two files is one file of ours.
TEST_F(GStreamerInspection, ArtworkIsTheFrontCoverOfSeveralPictures) {
    const auto runtime = useRuntimeDirectory();
    auto backend = backendWithSink("fakesink-fast");
    const std::vector<unsigned char> other(kPng2x3.begin(), kPng2x3.end());
    const auto& cover = toneFileArtwork();
    struct Case {
        ToneFile::Format format;
        const char* name;
        bool frontCover;  // besides the illustration before it
    };
    std::set<std::string> urls;
    for (const auto& c : {Case{ToneFile::Format::mp3, "a.mp3", true}, Case{ToneFile::Format::flac, "a.flac", true},
                          Case{ToneFile::Format::mp3, "b.mp3", false}, Case{ToneFile::Format::flac, "b.flac", false}}) {
        SCOPED_TRACE(c.name);
        auto file = tagged(c.format);
        file.pictures.push_back({other, false});
        file.artwork = c.frontCover;
        auto inspection = inspect(backend, URL::fileURLWithPath(dir.tone(c.name, file)));
        const auto& expected = c.frontCover ? cover : other;
        EXPECT_EQ(artworkFile(inspection.commonMetadata, runtime), Data(expected.begin(), expected.end()));
        if (auto url = valueOf(inspection.commonMetadata, "common/artwork")) urls.insert(url->asString().value_or(""));
    }
    EXPECT_EQ(urls.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, InspectionOfTaggedFile,
    ::testing::Values(TaggedFormat{ToneFile::Format::mp3, "mp3", "org.id3", "id3/TIT2", true},
                      TaggedFormat{ToneFile::Format::flac, "flac", "org.xiph.vorbis-comment", "org.xiph.vorbis-comment/TITLE", true},
                      TaggedFormat{ToneFile::Format::ogg, "ogg", "org.xiph.vorbis-comment", "org.xiph.vorbis-comment/TITLE", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GStreamerInspection, ReadsChaptersFromTheTableOfContents) {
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

TEST_F(GStreamerInspection, TakesTheFilesTitleOverItsTracksName) {
    auto file = tagged(ToneFile::Format::matroska);
    file.trackName = "Audio";
    const auto path = dir.tone("named-track.mka", file);
    auto inspection = inspect(backendWithSink("fakesink-fast"), URL::fileURLWithPath(path));

    EXPECT_EQ(valueOf(inspection.commonMetadata, "common/title"), Value("Morning"));
    EXPECT_EQ(valueOf(inspection.commonMetadata, "common/artist"), Value("Ann"));
}

// --- Sources that cannot be played ---------------------------------------------------------------

// What the broken sources live on: files, a port where nothing listens, and servers that answer
// 404 or close without a reply.
struct Places {
    explicit Places(const TempDir& dir) : dir(dir) {}
    const TempDir& dir;
    ClosedPort closed;
    LocalHTTPServer notFound{[](const std::string&, const LocalHTTPServer::Send& send) {
        send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }};
    LocalHTTPServer silent{[](const std::string&, const LocalHTTPServer::Send&) {}};
};

struct BrokenSource {
    const char* name;
    std::function<std::string(const Places&)> url;
    // What inspection says ("playable 0" when it inspects fine but cannot play), and what a
    // stream opened on it reports.
    std::string inspected;
    std::string opened;
};

class BrokenSources : public GStreamerTestWithParam<BrokenSource> {};

TEST_P(BrokenSources, InspectAndOpenWithThePlatformsError) {
    const auto& param = GetParam();
    Places places{dir};
    const auto url = *URL::URLWithString(param.url(places));
    auto backend = backendWithSink("fakesink-fast");

    auto inspection = inspect(backend, url);
    EXPECT_EQ(inspection.error ? errorText(inspection.error) : "playable " + std::to_string(inspection.playable),
              param.inspected);

    auto [listener, stream] = open(backend, url);
    stream->setRate(1);
    ASSERT_TRUE(listener->waitFor("failed"));
    EXPECT_EQ(listener->lines(), std::vector<std::string>{"failed " + param.opened});
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BrokenSources,
    ::testing::Values(
        BrokenSource{"MissingFile", [](const Places& p) { return URL::fileURLWithPath(p.dir.path("gone.ogg")).absoluteString(); },
                     "NSURLErrorDomain -1100", "NSURLErrorDomain -1100"},
        BrokenSource{"ConnectionRefused", [](const Places& p) { return p.closed.url("/a.mp3"); },
                     "NSURLErrorDomain -1004", "NSURLErrorDomain -1004"},
        BrokenSource{"NotFoundOverHttp", [](const Places& p) { return p.notFound.url("/a.mp3"); },
                     "NSURLErrorDomain -1011", "NSURLErrorDomain -1011"},
        BrokenSource{"ClosedWithoutReply", [](const Places& p) { return p.silent.url("/a.mp3"); },
                     "NSURLErrorDomain -1005", "NSURLErrorDomain -1005"},
        BrokenSource{"NotAudio",
                     [](const Places& p) {
                         std::ofstream(p.dir.path("notes.mp3")) << "these are words, not sound\n";
                         return URL::fileURLWithPath(p.dir.path("notes.mp3")).absoluteString();
                     },
                     "playable 0", "AVFoundationErrorDomain -11828"}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO (or a device) is no file that plays to an end, and opening one would wait for a writer:
// inspection and playback both turn it down at once.
TEST_F(GStreamerInspection, TurnsDownAFifoWithoutWaitingForAWriter) {
    const auto path = dir.path("pipe.mp3");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const auto url = URL::fileURLWithPath(path);
    auto backend = backendWithSink("fakesink-fast");

    auto inspection = inspect(backend, url);
    EXPECT_FALSE(inspection.error) << errorText(inspection.error);
    EXPECT_FALSE(inspection.playable);

    auto [listener, stream] = open(backend, url);
    stream->setRate(1);
    ASSERT_TRUE(listener->waitFor("failed"));
    EXPECT_EQ(listener->lines(), std::vector<std::string>{"failed AVFoundationErrorDomain -11828"});
}

// Looks at local paths from several threads at once, again and again, as tracks opening side by
// side do: each gets its own path's answer, from threads that are reused and from any extra ones.
TEST_F(GStreamerInspection, LocalPathsAreToldApartFromSeveralThreadsAtOnce) {
    const auto fifo = dir.path("pipe.mp3");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::pair<std::string, gstreamer::LocalFile>> cases{
        {dir.tone("tone.ogg", untaggedTone(ToneFile::Format::ogg, 1)), gstreamer::LocalFile::regular},
        {fifo, gstreamer::LocalFile::notRegular},
        {dir.root().string(), gstreamer::LocalFile::notRegular},
        {dir.path("missing.ogg"), gstreamer::LocalFile::unopenable},
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < 50; ++i) {
                const auto& [path, kind] = cases[(t + i) % cases.size()];
                if (gstreamer::probeLocalFile(path, std::chrono::milliseconds(kBound)) != kind) ++wrong;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A VBR mp3 without a header has only an estimated length; where it ends is its real one.
TEST_F(GStreamerPlayback, AnMp3WithoutAHeaderLearnsItsLengthAtTheEnd) {
    const auto path = dir.tone("vbr.mp3", untaggedTone(ToneFile::Format::mp3, 6));
    auto [listener, stream] = open(backendWithSink("fakesink-fast"), URL::fileURLWithPath(path));
    stream->setRate(1);
    ASSERT_TRUE(listener->waitFor("end")) << ::testing::PrintToString(listener->lines());
    EXPECT_EQ(listener->lines(), (std::vector<std::string>{"ready", "likely 1", "end"}));
    EXPECT_NEAR(listener->duration(), 6.0, 0.1);
    EXPECT_DOUBLE_EQ(stream->position(), listener->duration()) << "the end is the length";
}

TEST_F(GStreamerErrors, MapsErrorsToThePlatformsCodes) {
    const auto http = *URL::URLWithString("http://radio.example/live");
    const auto missing = URL::fileURLWithPath("/nonexistent/track.ogg");
    struct Case {
        GStreamerError error;
        URL url;
        std::string expected;
    };
    // Messages are translated: they say one thing here and the codes another, and the codes win.
    const std::vector<Case> cases = {
        {{"g-resolver-error-quark", G_RESOLVER_ERROR_NOT_FOUND, "Temporary failure", ""}, http, "NSURLErrorDomain -1003"},
        {{"g-resolver-error-quark", G_RESOLVER_ERROR_TEMPORARY_FAILURE, "Name or service not known", ""}, http, "NSURLErrorDomain -1009"},
        {{"g-io-error-quark", G_IO_ERROR_TIMED_OUT, "Connection refused", ""}, http, "NSURLErrorDomain -1001"},
        {{"g-io-error-quark", G_IO_ERROR_CONNECTION_REFUSED, "timed out", ""}, http, "NSURLErrorDomain -1004"},
        {{"g-io-error-quark", G_IO_ERROR_NETWORK_UNREACHABLE, "", ""}, http, "NSURLErrorDomain -1009"},
        {{"g-io-error-quark", G_IO_ERROR_CONNECTION_CLOSED, "", ""}, http, "NSURLErrorDomain -1005"},
        // HTTP statuses, and the older HTTP library's transport failures in their place.
        {{"gst-resource-error-quark", GST_RESOURCE_ERROR_NOT_FOUND, "Could not connect", "", 404}, http, "NSURLErrorDomain -1011"},
        {{"gst-resource-error-quark", GST_RESOURCE_ERROR_OPEN_READ, "", "", 503}, http, "NSURLErrorDomain -1011"},
        {{"gst-resource-error-quark", GST_RESOURCE_ERROR_OPEN_READ, "Not Found", "", 4}, http, "NSURLErrorDomain -1004"},
        {{"gst-resource-error-quark", GST_RESOURCE_ERROR_NOT_FOUND, "", "", 2}, http, "NSURLErrorDomain -1003"},
        {{"gst-resource-error-quark", GST_RESOURCE_ERROR_READ, "", "", 0}, http, "NSURLErrorDomain -1005"},
        {{"gst-resource-error-quark", GST_RESOURCE_ERROR_NOT_FOUND, "Ressource nicht gefunden.", ""}, missing, "NSURLErrorDomain -1100"},
        {{"gst-stream-error-quark", GST_STREAM_ERROR_DECODE, "Could not decode stream.", ""}, http, "AVFoundationErrorDomain -11828"},
        {{"gst-core-error-quark", GST_CORE_ERROR_FAILED, "Internal error", ""}, http, "AVFoundationErrorDomain -11800"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorText(errorFromGStreamer(c.error, c.url)), c.expected) << c.error.message;
    EXPECT_EQ(errorFromGStreamer({"gst-stream-error-quark", 6, "x", ""}, http)->localizedDescription(), "Cannot Open");
}

// The error tests also run with each HTTP library and in a German locale (CMakeLists.txt): a run
// must get the library and the locale it asked for, or it tests nothing new.
TEST_F(GStreamerErrors, RunWithTheHttpLibraryAndLocaleAsked) {
    GstElement* source = gst_element_make_from_uri(GST_URI_SRC, "http://127.0.0.1/a.mp3", nullptr, nullptr);
    ASSERT_TRUE(source) << "no HTTP source";
    gst_object_unref(gst_object_ref_sink(source));
    const auto loaded = [](const char* library) { return ::dlopen(library, RTLD_NOW | RTLD_NOLOAD) != nullptr; };
    if (const char* asked = std::getenv(kHttpLibraryVariable); asked && *asked) {
        const std::string other = std::string(asked).find("2.4") != std::string::npos ? "libsoup-3.0.so.0" : "libsoup-2.4.so.1";
        EXPECT_TRUE(loaded(asked));
        EXPECT_FALSE(loaded(other.c_str())) << "the HTTP source loaded " << other;
    }
    if (const char* locale = std::getenv("LC_ALL"); locale && std::string(locale).rfind("de_", 0) == 0) {
        EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), locale) << "the locale is not installed";
        EXPECT_STREQ(g_dgettext("gstreamer-1.0", "Resource not found."), "Ressource nicht gefunden.");
    }
}

// --- Playback ------------------------------------------------------------------------------------

TEST_F(GStreamerPlayback, PlaysToTheEndOnAFastSink) {
    // Longer than the wait's bound: a sink that kept to the clock could not end within it.
    const auto path = dir.tone("tone.ogg", tagged(ToneFile::Format::ogg, 30));
    auto [listener, stream] = open(backendWithSink("fakesink-fast"), URL::fileURLWithPath(path));
    stream->setRate(1);
    static_assert(kBound < std::chrono::seconds(30));
    ASSERT_TRUE(listener->waitFor("end")) << "a non-syncing sink does not wait for the clock: "
                                          << ::testing::PrintToString(listener->lines());
    EXPECT_EQ(listener->lines(), (std::vector<std::string>{"ready", "likely 1", "end"}));
    EXPECT_NEAR(listener->duration(), 30.0, 0.1);
    EXPECT_TRUE(listener->seekable());
    EXPECT_NEAR(stream->position(), 30.0, 0.1);
}

TEST_F(GStreamerPlayback, HoldsSeeksAndPlaysAtRateTwoOnTheClock) {
    const auto path = dir.tone("tone.flac", tagged(ToneFile::Format::flac, 8));
    auto [listener, stream] = open(backendWithSink("fakesink"), URL::fileURLWithPath(path));
    stream->setVolume(0.5f);
    stream->setRate(0);
    ASSERT_TRUE(listener->waitFor("likely"));
    EXPECT_EQ(stream->position(), 0);
    EXPECT_TRUE(std::isinf(stream->secondsUntil(1))) << "rate 0 holds the playhead";

    Signal seeked;
    stream->seek(2, [&] { seeked.raise(); });
    EXPECT_NEAR(stream->position(), 2, 0.01) << "the playhead moves at once";
    ASSERT_TRUE(seeked.wait());
    EXPECT_NEAR(stream->position(), 2, 0.05);

    // A sink that keeps to the clock cannot finish 6 s of media at rate 2 in less than 3 s of the
    // pipeline's clock (the system clock, with these sinks); one that ignored the clock would.
    GstClock* clock = gst_system_clock_obtain();
    const GstClockTime started = gst_clock_get_time(clock);
    stream->setRate(2);
    EXPECT_NEAR(stream->secondsUntil(3), 0.5, 0.1) << "time to a mark follows the rate";
    const bool ended = listener->waitFor("end");
    const double elapsed = static_cast<double>(gst_clock_get_time(clock) - started) / GST_SECOND;
    gst_object_unref(clock);
    ASSERT_TRUE(ended);
    EXPECT_GE(elapsed, 2.9) << "playback keeps to the pipeline's clock";
    EXPECT_NEAR(stream->position(), 8.0, 0.1);
    EXPECT_TRUE(std::isinf(stream->secondsUntil(7.9))) << "nothing moves at the end";

    // A seek leaves the end, and playback goes on from there.
    Signal again;
    stream->seek(7.5, [&] { again.raise(); });
    ASSERT_TRUE(again.wait());
    stream->setRate(1);
    EXPECT_LT(stream->secondsUntil(7.9), 1.0);
}

// Seeks that follow each other faster than the pipeline settles: the last one lands, each
// completion runs, and the playhead moves on from there, so time observers hear it again.
TEST_F(GStreamerPlayback, ABurstOfSeeksLandsOnTheLastAndPlaybackMovesOnFromIt) {
    const auto path = dir.tone("tone.flac", tagged(ToneFile::Format::flac, 30));
    auto [listener, stream] = open(backendWithSink("fakesink"), URL::fileURLWithPath(path));
    stream->setRate(1);
    ASSERT_TRUE(listener->waitFor("likely"));
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        constexpr int kSeeks = 5;
        std::atomic<int> done{0};
        Signal all;
        const double start = 2 + trial;
        for (int i = 0; i < kSeeks; ++i) {
            stream->seek(start + 0.1 * i, [&] {
                if (++done == kSeeks) all.raise();
            });
            // Spread over the pipeline's own work, so that some seeks are issued while others run.
            std::this_thread::yield();
            if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(300 * (trial % 7)));
        }
        ASSERT_TRUE(all.wait()) << done.load() << " of " << kSeeks << " seeks completed";
        const double landed = stream->position();
        EXPECT_NEAR(landed, start + 0.4, 0.3);
        // Playback moves on from the target instead of the playhead staying where the seek left it.
        bool moved = false;
        for (int i = 0; i < 6000 && !moved; ++i) {  // up to 30 s
            moved = stream->position() > landed + 0.05;
            if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(moved) << "the playhead stays at " << stream->position();
    }
}

// Rates far past any real one play at the pipeline's top speed rather than corrupting memory in its
// elements; the source still plays to its end.
TEST_F(GStreamerPlayback, HostileRatesPlayToTheEndAtTheTopSpeed) {
    const auto path = dir.tone("tone.ogg", tagged(ToneFile::Format::ogg, 2));
    auto backend = backendWithSink("fakesink");
    for (double rate : {9007199254740992.0, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(rate);
        auto [listener, stream] = open(backend, URL::fileURLWithPath(path));
        stream->setRate(rate);
        ASSERT_TRUE(listener->waitFor("end")) << ::testing::PrintToString(listener->lines());
        EXPECT_EQ(listener->lines(), (std::vector<std::string>{"ready", "likely 1", "end"}));
    }
}

// What reaches the sink is the tone at the player's volume under the output volume, from a stream's
// first buffer on and after a change of either.
TEST_F(GStreamerPlayback, TheStreamPlaysAtThePlayersVolumeUnderTheOutputVolumeAndFollowsBoth) {
    struct Reset {
        ~Reset() { AVAudioSession::sharedInstance()->resetForTesting(); }
    } reset;
    SinkMeter meter;
    auto session = AVAudioSession::sharedInstance();
    const auto path = dir.tone("tone.flac", untaggedTone(ToneFile::Format::flac, 30));
    auto backend = backendWithSink(SinkMeter::kSink);
    auto [listener, stream] = open(backend, URL::fileURLWithPath(path));
    stream->setRate(1);
    float full = 0;
    ASSERT_TRUE(meter.waitFor([&](float peak) { return (full = peak) > 0.05f; })) << "the tone reaches the sink";
    auto near = [&](float factor) {
        return [&full, factor](float peak) { return std::fabs(peak - full * factor) < full * 0.05f; };
    };
    session->setSystemOutputVolume(0.25);
    EXPECT_TRUE(meter.waitFor(near(0.25f))) << ::testing::PrintToString(meter.take());
    stream->setVolume(0.5f);
    EXPECT_TRUE(meter.waitFor(near(0.125f))) << ::testing::PrintToString(meter.take());
    stream->close();

    // A stream opened under a lowered output volume plays under it at once.
    meter.onlyNewSinks();
    auto [laterListener, later] = open(backend, URL::fileURLWithPath(path));
    later->setRate(1);
    float first = 0;
    ASSERT_TRUE(meter.waitFor([&](float peak) { return (first = peak) > 0; }));
    EXPECT_TRUE(near(0.25f)(first)) << first << " of " << full;
    later->close();
}

// A rate other than 1 keeps the pitch unless the item asks for varispeed: the tempo stage then
// plays the media in less time, where varispeed plays every sample faster. What reaches the sink
// tells them apart: at rate 2 a stretched stretch of media is half as long, a varispeed one whole.
// Each case changes the rate or the algorithm mid-play, once some audio has played.
TEST_F(GStreamerPlayback, RatesKeepThePitchUnlessVarispeedIsAskedAlsoWhenChangedMidPlay) {
    struct Setting {
        const char* algorithm;
        double rate;
        double share() const { return std::string(algorithm) == "Varispeed" ? 1 : 1 / rate; }  // sink seconds per media second
    };
    struct Case {
        Setting before, after;
    };
    constexpr double kLength = 4;
    const auto path = dir.tone("tone.ogg", untaggedTone(ToneFile::Format::ogg, kLength));
    auto backend = backendWithSink(SinkMeter::kSink);
    SinkMeter meter;
    for (const auto& [before, after] : {Case{{"TimeDomain", 1}, {"TimeDomain", 2}}, Case{{"Varispeed", 1}, {"Varispeed", 2}},
                                        Case{{"Varispeed", 2}, {"Spectral", 2}}, Case{{"TimeDomain", 2}, {"Varispeed", 2}}}) {
        SCOPED_TRACE(std::string(before.algorithm) + " at " + std::to_string(before.rate) + ", then " + after.algorithm +
                     " at " + std::to_string(after.rate));
        meter.onlyNewSinks();
        auto [listener, stream] = open(backend, URL::fileURLWithPath(path));
        stream->setAudioTimePitchAlgorithm(before.algorithm);
        stream->setRate(before.rate);
        ASSERT_TRUE(meter.waitForSeconds(0.5));
        const double at = stream->position();
        stream->setAudioTimePitchAlgorithm(after.algorithm);
        stream->setRate(after.rate);
        ASSERT_TRUE(listener->waitFor("end")) << ::testing::PrintToString(listener->lines());
        EXPECT_NEAR(meter.seconds(), at * before.share() + (kLength - at) * after.share(), 0.25) << "changed at " << at;
        stream->close();
    }
}

TEST_F(GStreamerPlayback, VarispeedAndVolumeLeavePlaybackIntact) {
    const auto path = dir.tone("tone.ogg", tagged(ToneFile::Format::ogg, 2));
    auto [listener, stream] = open(backendWithSink("fakesink-fast"), URL::fileURLWithPath(path));
    stream->setAudioTimePitchAlgorithm("Varispeed");
    stream->setVolume(0);
    stream->setRate(1.5);
    ASSERT_TRUE(listener->waitFor("end")) << ::testing::PrintToString(listener->lines());
    EXPECT_EQ(listener->lines(), (std::vector<std::string>{"ready", "likely 1", "end"}));
}
