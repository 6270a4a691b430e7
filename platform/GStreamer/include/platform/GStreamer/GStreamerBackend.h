#pragma once
// The media backend that plays real sound: GStreamer behind the MediaBackend interface, on real
// time. A stream is one playbin (audio only) whose bus is read by a thread of the stream's own, so
// every report to the listener comes from that one thread, in the order GStreamer posted it. A
// source is opened once: the stream learns at preroll what an asset's keys need (tags, length,
// chapters, whether it is live) and tells it before it is ready, and the item then plays from it.
// An item's HTTP header fields and user agent go to its source for every request it makes.
//
// The audio sink comes from the environment variable WAVELANTERN_AUDIO_SINK:
//   unset or "auto"   the system's audio output; when no audio device can be opened, a fakesink
//                     that keeps to the clock (so playback still takes real time), and the
//                     no-audio-device handler runs once;
//   "fakesink"        a fakesink that keeps to the clock;
//   "fakesink-fast"   a fakesink that does not: a file plays as fast as it decodes (tests);
//   anything else     a GStreamer element description, e.g. "pulsesink" or "alsasink device=hw:1".
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/AVFoundation/MediaBackend.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/URL.h"

namespace platform {

inline constexpr char kAudioSinkEnvironmentVariable[] = "WAVELANTERN_AUDIO_SINK";

// A GStreamer error as the bus reports it: the error domain's name ("gst-resource-error-quark",
// "g-io-error-quark", ...), the code within it, the message and the debug text. The message is
// translated and the debug text quotes translated system texts: neither classifies an error.
struct GStreamerError {
    std::string domain;
    int code = 0;
    std::string message;
    std::string debug;
    // The status an HTTP source posted with it (its "http-status-code" detail): a status the
    // server answered, or, with the older HTTP library, a transport failure (a code under 100).
    unsigned httpStatus = 0;
    // Whether the pipeline's source element posted it.
    bool fromSource = false;
};

// The platform error for a GStreamer error met while reading `url` (the one table of the mapping):
// by domain, code and HTTP status, never by text.
std::shared_ptr<NSError> errorFromGStreamer(const GStreamerError& error, const URL& url);

class GStreamerBackend : public MediaBackend, public std::enable_shared_from_this<GStreamerBackend> {
public:
    static std::shared_ptr<GStreamerBackend> create();
    ~GStreamerBackend() override;

    // Runs once, on a thread of the backend, if no audio device can be opened and a silent
    // clock-synchronised sink plays instead. Set it before start().
    void setNoAudioDeviceHandler(std::function<void()> handler);
    // Initialises GStreamer and chooses the audio sink on a thread of its own, so that the caller
    // does not wait; inspect() and open() wait for it when it has not finished yet.
    void start();

    // MediaBackend
    bool inspectsByOpening() const override { return true; }
    // Opens a stream of its own into a silent sink and closes it once it has learnt the source.
    void inspect(const URL& url, const Dictionary& options, std::function<void(MediaInspection)> done) override;
    std::shared_ptr<MediaStream> open(const URL& url, const Dictionary& options,
                                      std::weak_ptr<MediaStreamListener> listener) override;

    // Whether the stream sinks are the silent fallback for a missing audio device.
    bool usingFallbackSink();

private:
    GStreamerBackend() = default;
    // Initialises GStreamer and chooses the sink, once; later calls wait for the first.
    void ensureStarted();

    std::once_flag started_;
    std::mutex mutex_;
    std::function<void()> noAudioDeviceHandler_;
    std::thread starter_;
    bool fallbackSink_ = false;
};

}  // namespace platform
