// The real backend on HTTP streams that a loopback server of the test's own sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>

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
    LoopbackServer server(icyRadio(audio, {"Ann - First", "Bob - Second"}));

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
    LoopbackServer server(fileServer(readFile(dir.tone("song.mp3", untaggedTone(ToneFile::Format::mp3, 3)))));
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

    LoopbackServer server([&](const std::string&, const LoopbackServer::Send& send) {
        // No length: the stream is live, and its end is the connection closing.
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
    ASSERT_TRUE(listener->waitFor("broke")) << ::testing::PrintToString(listener->lines());

    auto lines = listener->lines();
    std::erase_if(lines, [](const std::string& line) { return line.rfind("metadata", 0) == 0; });
    // Ready may come before the buffer has filled (a "likely 0" first); then it plays, stalls,
    // keeps up again and breaks off when the connection closes. A loaded machine may stall more
    // often than the server does: these come in this order, with others between them.
    EXPECT_EQ(lines.front(), "ready") << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "broke NSURLErrorDomain -1005") << ::testing::PrintToString(lines);
    const std::vector<std::string> order{"likely 1", "likely 0", "stalled", "likely 1", "broke NSURLErrorDomain -1005"};
    auto next = lines.begin();
    for (const auto& line : order) {
        next = std::find(next, lines.end(), line);
        ASSERT_NE(next, lines.end()) << "no \"" << line << "\" in order: " << ::testing::PrintToString(lines);
        ++next;
    }
}
