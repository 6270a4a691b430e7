#pragma once
// The media backend: what actually inspects and plays a source. AVURLAsset, AVPlayerItem and
// AVPlayer keep the platform's observable behaviour (key loading, key-value observation,
// notifications, time observers, seeks) and leave the media work to the installed backend. The
// simulated backend (SimulatedBackend.h) is installed until another one is; a backend that plays
// real sound fits behind the same interface.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/AVFoundation/AVMetadataItem.h"
#include "platform/CoreMedia/CMTime.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/URL.h"
#include "platform/Foundation/Value.h"

namespace platform {

// What inspecting a source found out.
struct MediaInspection {
    // Set when the source could not be inspected at all: every key fails with it.
    std::shared_ptr<NSError> error;
    // Keys whose values failed to load, with the error each one reports.
    std::vector<std::pair<std::string, std::shared_ptr<NSError>>> failedKeys;

    bool playable = false;
    CMTime duration = kCMTimeInvalid;  // indefinite for a live source
    std::vector<std::shared_ptr<AVMetadataItem>> commonMetadata;
    // Chapter groups per title locale (a locale identifier such as "en"), in the source's order.
    std::vector<std::pair<std::string, std::vector<std::shared_ptr<AVTimedMetadataGroup>>>> chapters;
    // Metadata items per metadata format, in the source's order.
    std::vector<std::pair<std::string, std::vector<std::shared_ptr<AVMetadataItem>>>> metadataFormats;
};

// Receives what happens to an open stream. A backend calls one stream's listener from one thread
// at a time and in the order things happened; the listener must not call back into the stream
// from these calls (the front-end classes hand them to a queue of their own first).
class MediaStreamListener {
public:
    virtual ~MediaStreamListener() = default;
    // What the stream learnt of its source while opening it (see MediaBackend::inspectsByOpening);
    // comes once, before the stream is ready or fails.
    virtual void mediaStreamInspected(MediaInspection /*inspection*/) {}
    // The stream can play: its duration (indefinite when live, invalid while not known yet), loaded
    // and seekable ranges.
    virtual void mediaStreamReady(CMTime duration, std::vector<CMTimeRange> loadedRanges,
                                  std::vector<CMTimeRange> seekableRanges) = 0;
    // Playback learnt the real length of a stream that is no live one (an estimate, or none, before),
    // with the loaded and seekable ranges that follow from it. Comes before the end it was learnt at.
    virtual void mediaStreamDurationChanged(CMTime /*duration*/, std::vector<CMTimeRange> /*loadedRanges*/,
                                            std::vector<CMTimeRange> /*seekableRanges*/) {}
    // The stream could not be opened; nothing follows.
    virtual void mediaStreamFailed(std::shared_ptr<NSError> error) = 0;
    // Whether enough is buffered to play on; false while stalled.
    virtual void mediaStreamLikelyToKeepUpChanged(bool likelyToKeepUp) = 0;
    // Playback ran out of data.
    virtual void mediaStreamStalled() = 0;
    virtual void mediaStreamLoadedRangesChanged(std::vector<CMTimeRange> loadedRanges) = 0;
    // Timed metadata that the playhead reached.
    virtual void mediaStreamTimedMetadata(std::vector<std::shared_ptr<AVTimedMetadataGroup>> groups) = 0;
    // The playhead reached the end; the stream holds it there.
    virtual void mediaStreamReachedEnd() = 0;
    // Playback broke off before the end; nothing follows.
    virtual void mediaStreamFailedToPlayToEnd(std::shared_ptr<NSError> error) = 0;
};

// One source opened for playback. Every operation may be called from any thread.
class MediaStream {
public:
    virtual ~MediaStream() = default;
    // The rate asked for; 0 holds the playhead. The playhead moves only while the stream is ready,
    // not stalled and not at its end.
    virtual void setRate(double rate) = 0;
    // Moves the playhead at once, clamped to the playable range, and leaves the end. `done` runs
    // once, later, on a thread of the backend, when playback can go on from there; not when the
    // stream closes first.
    virtual void seek(double seconds, std::function<void()> done) = 0;
    // The loudness, 0 (silent) to 1 (as recorded). Backends without sound ignore it.
    virtual void setVolume(float /*volume*/) {}
    // How rates other than 1 sound (an AVAudioTimePitchAlgorithm): every algorithm but
    // "Varispeed" keeps the pitch. Backends without sound ignore it.
    virtual void setAudioTimePitchAlgorithm(const std::string& /*algorithm*/) {}
    // The playhead, in seconds.
    virtual double position() const = 0;
    // Seconds of the platform clock until the playhead reaches `mediaSeconds` if nothing changes;
    // infinity when it will not (held, stalled, already past it, or beyond the end).
    virtual double secondsUntil(double mediaSeconds) const = 0;
    // Stops every further report.
    virtual void close() = 0;
};

class MediaBackend {
public:
    virtual ~MediaBackend() = default;

    // Whether this backend's streams tell what they learnt at opening (mediaStreamInspected) before
    // they are ready. An asset then opens its source once: its keys come from the stream that its
    // player item plays, instead of from an inspection of their own.
    virtual bool inspectsByOpening() const { return false; }
    // Inspects a source; `done` runs once, later, on a thread of the backend.
    virtual void inspect(const URL& url, const Dictionary& options, std::function<void(MediaInspection)> done) = 0;
    // Opens a source for playback; reports go to the listener (held weakly).
    virtual std::shared_ptr<MediaStream> open(const URL& url, const Dictionary& options,
                                              std::weak_ptr<MediaStreamListener> listener) = 0;

    // The installed backend; the simulated one unless another was installed.
    static std::shared_ptr<MediaBackend> current();
    // Installs a backend for assets and items created from now on; nullptr brings the simulated one back.
    static void install(std::shared_ptr<MediaBackend> backend);
};

}  // namespace platform
