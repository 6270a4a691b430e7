// The real backend on HTTP streams that a loopback server of the test's own sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/AVFoundation/AVAsset.h"
#include "platform/AVFoundation/AVPlayer.h"
#include "platform/AVFoundation/AVPlayerItem.h"
#include "platform/Foundation/NotificationCenter.h"
#include "platform/Testing/Testing.h"
#include "platform/GStreamer/GStreamerBackend.h"
#include "platform/GStreamer/testing/GStreamerTestSupport.h"

using namespace platform;
using namespace platform::testing;

namespace {

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

using GStreamerStreaming = GStreamerTest;

}  // namespace

TEST_F(GStreamerStreaming, IcyTitlesBecomeTimedMetadataInOrder) {
    const std::string audio = readFile(dir.tone("radio.mp3", untaggedTone(ToneFile::Format::mp3, 4)));
    LocalHTTPServer server(icyRadio(audio, {"Ann - First", "Bob - Second"}));

    auto [listener, stream] = open(backendWithSink("fakesink-fast"), *URL::URLWithString(server.url("/radio")));
    stream->setRate(1);
    ASSERT_TRUE(listener->waitFor("broke")) << ::testing::PrintToString(listener->lines());
    EXPECT_EQ(linesStartingWith(listener->lines(), "metadata"),
              (std::vector<std::string>{"metadata icy/StreamTitle=Ann - First common/title=Ann - First",
                                        "metadata icy/StreamTitle=Bob - Second common/title=Bob - Second"}));
    EXPECT_EQ(listener->lines().front(), "ready");
    EXPECT_EQ(listener->lines().back(), "broke NSURLErrorDomain -1005") << "a live stream that closes breaks off";
    const auto groups = listener->groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->items()[0]->keySpace(), AVMetadataKeySpaceIcy);
    EXPECT_LE(groups[0]->timeRange().start.seconds(), groups[1]->timeRange().start.seconds());
}

// A header-less mp3 from a web server that sends its length and answers ranges is a file: no
// length may be known before it plays (only estimated), and its end is an end, at its real length.
TEST_F(GStreamerStreaming, AnHttpFileWithoutAHeaderEndsAtItsRealLength) {
    LocalHTTPServer server(fileServer(readFile(dir.tone("song.mp3", untaggedTone(ToneFile::Format::mp3, 3)))));
    const auto url = *URL::URLWithString(server.url("/song.mp3"));
    auto backend = backendWithSink("fakesink-fast");

    const auto inspection = inspect(backend, url);
    EXPECT_TRUE(inspection.playable);
    EXPECT_FALSE(inspection.duration.isIndefinite()) << "a seekable file with a length is no live stream";

    auto [listener, stream] = open(backend, url);
    stream->setRate(1);
    ASSERT_TRUE(listener->waitFor("end")) << ::testing::PrintToString(listener->lines());
    EXPECT_FALSE(listener->live());
    EXPECT_TRUE(linesStartingWith(listener->lines(), "broke").empty()) << ::testing::PrintToString(listener->lines());
    EXPECT_NEAR(listener->duration(), 3.0, 0.1);
    EXPECT_DOUBLE_EQ(stream->position(), listener->duration()) << "the end is the length";
}

TEST_F(GStreamerStreaming, StallsWhenTheServerPausesAndKeepsUpWhenItResumes) {
    std::string audio = readFile(dir.tone("long.wav", untaggedTone(ToneFile::Format::wav, 16)));
    // Lengths of 0, as a live encoder writes them: the header gives no length away either.
    const auto data = audio.find("data");
    ASSERT_NE(data, std::string::npos);
    audio.replace(4, 4, std::string(4, '\0'));
    audio.replace(data + 4, 4, std::string(4, '\0'));
    Signal resume;

    LocalHTTPServer server([&](const std::string&, const LocalHTTPServer::Send& send) {
        // No length, no ranges: the end of the data is the end of the file.
        send("HTTP/1.0 200 OK\r\nContent-Type: audio/x-wav\r\n\r\n");
        // More than the player buffers ahead (2 MB), so that it starts playing, then nothing.
        const std::size_t half = std::min(audio.size() - 100'000, std::size_t{2'300'000});
        if (!send(audio.substr(0, half))) return;
        resume.wait();
        send(audio.substr(half));
    });

    auto [listener, stream] = open(backendWithSink("fakesink"), *URL::URLWithString(server.url("/live.wav")));
    stream->setRate(1);
    ASSERT_TRUE(listener->waitFor("stalled", std::chrono::seconds(40))) << ::testing::PrintToString(listener->lines());
    EXPECT_TRUE(std::isinf(stream->secondsUntil(stream->position() + 1))) << "nothing moves while stalled";
    resume.raise();
    ASSERT_TRUE(listener->waitFor("end")) << ::testing::PrintToString(listener->lines());

    auto lines = listener->lines();
    std::erase_if(lines, [](const std::string& line) { return line.rfind("metadata", 0) == 0; });
    // Ready may come before the buffer has filled (a "likely 0" first); then it plays, stalls,
    // keeps up again and ends where the data does. A loaded machine may stall more often than the
    // server does: these come in this order, with others between them.
    EXPECT_EQ(lines.front(), "ready") << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "end") << ::testing::PrintToString(lines);
    const std::vector<std::string> order{"likely 1", "likely 0", "stalled", "likely 1", "end"};
    auto next = lines.begin();
    for (const auto& line : order) {
        next = std::find(next, lines.end(), line);
        ASSERT_NE(next, lines.end()) << "no \"" << line << "\" in order: " << ::testing::PrintToString(lines);
        ++next;
    }
}

// Files over HTTP as servers out there send them: chunked without a length, with ranges, or from a
// server that ignores Range and always sends the whole file. Each is a file whatever its server
// tells of it: opening finds it playable and not live, and it plays to its end, no failure after.
struct ServedFile {
    const char* name;
    ToneFile::Format format;
    bool ranges;
    bool chunked;
};

class HttpFiles : public GStreamerTestWithParam<ServedFile> {};

TEST_P(HttpFiles, PlayToTheirEndAsFiles) {
    const auto& c = GetParam();
    LocalHTTPServer server;
    LocalHTTPServer::FileOptions served;
    served.ranges = c.ranges;
    served.chunked = c.chunked;
    server.serveFile("/file", readFile(dir.tone(c.name, untaggedTone(c.format, 3))), served);

    auto [listener, stream] = open(backendWithSink("fakesink-fast"), *URL::URLWithString(server.url("/file")));
    stream->setRate(1);
    ASSERT_TRUE(listener->waitForOneOf({"end", "broke", "failed"})) << ::testing::PrintToString(listener->lines());
    const auto lines = listener->lines();
    EXPECT_EQ(lines.back(), "end") << ::testing::PrintToString(lines);
    EXPECT_TRUE(linesStartingWith(lines, "broke").empty()) << ::testing::PrintToString(lines);
    EXPECT_FALSE(listener->live());
    const auto inspection = listener->inspection();
    ASSERT_TRUE(inspection);
    EXPECT_FALSE(inspection->error);
    EXPECT_TRUE(inspection->playable);
    EXPECT_FALSE(inspection->duration.isIndefinite()) << "no live stream";
    EXPECT_NEAR(listener->duration(), 3.0, 0.15) << "its end is its length";
}

INSTANTIATE_TEST_SUITE_P(Servers, HttpFiles,
                         ::testing::Values(ServedFile{"chunked.mp3", ToneFile::Format::mp3, true, true},
                                           ServedFile{"chunked.flac", ToneFile::Format::flac, true, true},
                                           ServedFile{"ranges.opus", ToneFile::Format::opus, true, false},
                                           ServedFile{"noranges.ogg", ToneFile::Format::ogg, false, false},
                                           ServedFile{"noranges.opus", ToneFile::Format::opus, false, false},
                                           ServedFile{"noranges.flac", ToneFile::Format::flac, false, false},
                                           ServedFile{"noranges.mp3", ToneFile::Format::mp3, false, false}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// A source that only answers requests with the item's header fields and user agent, behind a
// redirect: the item's options reach every request, the redirected one too.
TEST_F(GStreamerStreaming, SendsTheItemsHeadersAndUserAgentWithEveryRequest) {
    LocalHTTPServer server;
    LocalHTTPServer::FileOptions served;
    served.requiredHeaders = {{"X-Token", "abc 123"}, {"User-Agent", "Wavelantern-Test/1.0"}};
    server.serveFile("/song.ogg", readFile(dir.tone("song.ogg", untaggedTone(ToneFile::Format::ogg, 2))), served);
    server.respond("/go", {302, "", server.url("/song.ogg")});
    const auto url = *URL::URLWithString(server.url("/go"));
    auto backend = backendWithSink("fakesink-fast");

    auto refused = open(backend, url);
    ASSERT_TRUE(refused.listener->waitFor("failed")) << "the server refuses requests without them";

    const Dictionary options{{AVURLAssetHTTPHeaderFieldsKey, Value(Dictionary{{"X-Token", Value("abc 123")}})},
                             {AVURLAssetHTTPUserAgentKey, Value("Wavelantern-Test/1.0")}};
    auto [listener, stream] = open(backend, url, options);
    stream->setRate(1);
    ASSERT_TRUE(listener->waitForOneOf({"end", "broke", "failed"})) << ::testing::PrintToString(listener->lines());
    EXPECT_EQ(listener->lines().back(), "end") << ::testing::PrintToString(listener->lines());
    EXPECT_GE(server.requestCount("/song.ogg"), 2) << "the refused open's request and this one's";
}

// Through the platform's asset, item and player: the keys come from the stream the item then plays,
// so a source is fetched once (a file sent without ranges can only be fetched whole).
TEST_F(GStreamerStreaming, AnAssetAndItsItemOpenTheSourceOnce) {
    platform::testing::Environment environment;  // serves the main queue
    LocalHTTPServer server;
    LocalHTTPServer::FileOptions served;
    served.chunked = true;
    served.contentType = "audio/mpeg";
    server.serveFile("/song.mp3", readFile(dir.tone("song.mp3", untaggedTone(ToneFile::Format::mp3, 2))), served);
    MediaBackend::install(backendWithSink("fakesink-fast"));

    auto asset = AVURLAsset::create(*URL::URLWithString(server.url("/song.mp3")));
    Signal loaded;
    asset->loadValuesAsynchronouslyForKeys({"playable", "duration", "commonMetadata"}, [&] { loaded.raise(); });
    ASSERT_TRUE(loaded.wait());
    EXPECT_EQ(asset->statusOfValueForKey("duration"), AVKeyValueStatusLoaded);
    EXPECT_TRUE(asset->isPlayable());
    EXPECT_FALSE(asset->duration().isIndefinite());

    auto item = AVPlayerItem::create(asset);
    auto observer = std::make_shared<NSObject>();
    Signal ended;
    NSNotificationCenter::defaultCenter()->addObserver(observer, [&](const NSNotification&) { ended.raise(); },
                                                       AVPlayerItemDidPlayToEndTimeNotification, item);
    std::shared_ptr<AVPlayer> player;
    platform::testing::onMain([&] {
        player = AVPlayer::playerWithPlayerItem(item);
        player->play();
    });
    ASSERT_TRUE(ended.wait());
    EXPECT_EQ(item->status(), AVPlayerItemStatusReadyToPlay);
    EXPECT_EQ(server.requestCount("/song.mp3"), 1);
    platform::testing::onMain([&] { player.reset(); });
    MediaBackend::install(nullptr);
}
