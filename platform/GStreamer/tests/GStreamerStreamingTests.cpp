// The real backend on HTTP streams that a loopback server of the test's own sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "GStreamerTestSupport.h"
#include "platform/GStreamer/GStreamerBackend.h"

using namespace platform;
using namespace platform::testing;

namespace {

std::shared_ptr<GStreamerBackend> backendWithSink(const char* sink) {
    ::setenv(kAudioSinkEnvironmentVariable, sink, 1);
    return GStreamerBackend::create();
}

// An ICY metadata block: its length in 16-byte units, then the padded text.
std::string icyBlock(const std::string& text) {
    std::string padded = text;
    padded.resize((text.size() + 15) / 16 * 16, '\0');
    return std::string(1, static_cast<char>(padded.size() / 16)) + padded;
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

}  // namespace

TEST(GStreamerStreaming, IcyTitlesBecomeTimedMetadataInOrder) {
    TempDir dir;
    ToneFile file;
    file.format = ToneFile::Format::mp3;
    file.seconds = 4;
    const std::string audio = readFile(dir.tone("radio.mp3", file));
    constexpr std::size_t kMetaInterval = 4096;

    LoopbackServer server([&](const std::string& request, const LoopbackServer::Send& send) {
        std::string lower = request;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find("icy-metadata: 1") == std::string::npos) {
            send("HTTP/1.0 400 Bad Request\r\n\r\n");
            return;
        }
        send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Loopback Radio\r\nicy-metaint: " +
             std::to_string(kMetaInterval) + "\r\n\r\n");
        const std::size_t blocks = audio.size() / kMetaInterval;
        for (std::size_t i = 0; i < blocks; ++i) {
            if (!send(audio.substr(i * kMetaInterval, kMetaInterval))) return;
            const std::string meta = i == 0            ? icyBlock("StreamTitle='Ann - First';")
                                     : i == blocks / 2 ? icyBlock("StreamTitle='Bob - Second';")
                                                       : std::string(1, '\0');
            if (!send(meta)) return;
        }
    });

    auto listener = std::make_shared<RecordingListener>();
    auto stream = backendWithSink("fakesink-fast")->open(*URL::URLWithString(server.url("/radio")), {}, listener);
    stream->setRate(1);
    ASSERT_TRUE(listener->waitFor("broke")) << ::testing::PrintToString(listener->lines());
    EXPECT_EQ(linesStartingWith(listener->lines(), "metadata"),
              (std::vector<std::string>{"metadata icy/StreamTitle=Ann - First", "metadata icy/StreamTitle=Bob - Second"}));
    EXPECT_EQ(listener->lines().front(), "ready");
    EXPECT_EQ(listener->lines().back(), "broke NSURLErrorDomain -1005") << "a live stream that closes breaks off";
    const auto groups = listener->groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->items()[0]->keySpace(), AVMetadataKeySpaceIcy);
    EXPECT_LE(groups[0]->timeRange().start.seconds(), groups[1]->timeRange().start.seconds());
}

TEST(GStreamerStreaming, StallsWhenTheServerPausesAndKeepsUpWhenItResumes) {
    TempDir dir;
    ToneFile file;
    file.format = ToneFile::Format::wav;
    file.seconds = 16;
    const std::string audio = readFile(dir.tone("long.wav", file));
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

    auto listener = std::make_shared<RecordingListener>();
    auto stream = backendWithSink("fakesink")->open(*URL::URLWithString(server.url("/live.wav")), {}, listener);
    stream->setRate(1);
    ASSERT_TRUE(listener->waitFor("stalled", std::chrono::seconds(40))) << ::testing::PrintToString(listener->lines());
    EXPECT_TRUE(std::isinf(stream->secondsUntil(stream->position() + 1))) << "nothing moves while stalled";
    resume.raise();
    ASSERT_TRUE(listener->waitFor("broke")) << ::testing::PrintToString(listener->lines());

    auto lines = listener->lines();
    std::erase_if(lines, [](const std::string& line) { return line.rfind("metadata", 0) == 0; });
    EXPECT_EQ(lines, (std::vector<std::string>{"ready", "likely 1", "likely 0", "stalled", "likely 1",
                                               "broke NSURLErrorDomain -1005"}));
}
