#pragma once
// The simulated media backend: deterministic, and moved only by the platform clock. Tests describe
// a source by its URL text and then watch the player react; nothing here reads or decodes media.
//
// Sources are looked up by their exact absolute URL text. A source plays like this: inspecting it
// takes `loadDelay` seconds; opening it for playback makes it ready at once (on the backend's
// queue), fully loaded unless `loadedRanges` says otherwise; a seek takes `seekDelay` seconds.
// While ready and asked to play, the playhead advances with the clock at the asked rate, or at 100
// times real time when asked for more; and it reaches the end no sooner than 10 ms of clock after
// the source became ready or was sought, however short the source. On its way
// it delivers the timed-metadata groups whose time it reaches, stalls once at `stallAt` (likely to
// keep up turns false, and back to true `stallFor` seconds of clock later, when playback goes on),
// breaks off once at `failToPlayToEndAt`, and stops at the end of a finite source.
//
// Sources nobody described:
//   - a file URL whose file does not exist: inspection fails, so every key (and so "playable")
//     fails with NSURLErrorDomain -1100 (file does not exist);
//   - a file URL of an existing file, and any http or https URL: playable, 60 seconds long, no
//     metadata, inspected at once;
//   - any other scheme: inspected at once but not playable.
// A described source ignores these rules; its fields default as written below.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/AVFoundation/MediaBackend.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/ThreadSafety.h"

namespace platform {

// The NSURLErrorDomain codes the simulation uses on its own (NSURLErrorFileDoesNotExist,
// NSURLErrorResourceUnavailable) are declared with the error object.

// A described source. Field names are the keys of fromDictionary (and of the bundle runner's
// media.describe), so that both ways of describing read the same.
struct SimulatedSource {
    // Seconds; ignored when `live`.
    double duration = 60;
    // An endless source: indefinite duration, never ends.
    bool live = false;
    // A live source's seekable window from 0, in seconds; none: not seekable.
    std::optional<double> liveWindow;
    // Whether the asset reports that it can be played (when its "playable" key loads).
    bool playable = true;
    // The "playable" key fails to load (with `failWithCode`, else -1008).
    bool failPlayableKey = false;
    // Seconds of clock that inspecting the source (loading any asset key) takes.
    double loadDelay = 0;
    // Seconds of clock that a seek takes to complete (the playhead moves at once). With 0 a seek
    // completes as soon as the platform's threads get to it, so two seeks in a row may or may not
    // overlap; give a delay to make the first one superseded for sure.
    double seekDelay = 0;
    // The player fails with this NSURLErrorDomain code (for example -1009) when it opens the source.
    std::optional<long> failWithCode;
    // Playback breaks off when the playhead reaches this time (NSURLErrorDomain -1005).
    std::optional<double> failToPlayToEndAt;
    // Playback stalls when the playhead reaches this time, for `stallFor` seconds of clock.
    std::optional<double> stallAt;
    double stallFor = 1;
    // Loaded ranges reported when ready, as (start, end) seconds; none: the whole finite source,
    // nothing for a live one.
    std::optional<std::vector<std::pair<double, double>>> loadedRanges;

    std::vector<std::shared_ptr<AVMetadataItem>> commonMetadata;
    // Per title locale, in order.
    std::vector<std::pair<std::string, std::vector<std::shared_ptr<AVTimedMetadataGroup>>>> chapters;
    // Per metadata format, in order.
    std::vector<std::pair<std::string, std::vector<std::shared_ptr<AVMetadataItem>>>> metadataFormats;
    // Delivered to the item's metadata outputs when the playhead reaches each group's start.
    std::vector<std::shared_ptr<AVTimedMetadataGroup>> timedMetadata;

    // Reads a description leniently: an entry of the wrong kind counts as missing. Keys as the
    // fields above; metadata items are dictionaries {identifier, value} (optionally keySpace, key,
    // commonKey, locale, extraAttributes); groups are {time, duration, items}; "chapters" maps a
    // locale to a list of groups, "metadataFormats" a format to a list of items, "loadedRanges" is
    // a list of [start, end] lists.
    static SimulatedSource fromDictionary(const Dictionary& description);
};

class SimulatedBackend : public MediaBackend, public std::enable_shared_from_this<SimulatedBackend> {
public:
    static std::shared_ptr<SimulatedBackend> create();
    // The process's simulated backend, installed by default.
    static std::shared_ptr<SimulatedBackend> shared();

    // The simulator's controls (the bundle runner's and tests').
    // Describes the source at this URL text (replacing an earlier description); applies to
    // inspections and streams started from now on.
    void describe(const std::string& urlText, SimulatedSource source);
    void describe(const URL& url, SimulatedSource source) { describe(url.absoluteString(), std::move(source)); }

    // Test controls.
    void forgetForTesting(const std::string& urlText);

    struct Request {
        enum class Kind { inspect, open } kind;
        std::string url;
        Dictionary options;
    };
    // Every inspection and opening so far, in order.
    std::vector<Request> requestsForTesting() const;
    // Streams opened and not yet closed.
    std::size_t openStreamCountForTesting() const;
    // The volume the stream that last changed volume plays at: its player's volume times the
    // session's output volume; nothing before any stream set one.
    std::optional<float> playingVolumeForTesting() const;

    // MediaBackend
    void inspect(const URL& url, const Dictionary& options, std::function<void(MediaInspection)> done) override;
    std::shared_ptr<MediaStream> open(const URL& url, const Dictionary& options,
                                      std::weak_ptr<MediaStreamListener> listener) override;

    // The queue on which the backend does its work and calls listeners.
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

private:
    SimulatedBackend();
    // The description of a URL, or the defaults for undescribed sources; nullopt for a missing file.
    std::optional<SimulatedSource> sourceFor(const URL& url) const;
    friend class SimulatedStream;

    const std::shared_ptr<DispatchQueue> queue_;
    mutable Mutex mutex_;
    std::vector<std::pair<std::string, SimulatedSource>> sources_ GUARDED_BY(mutex_);
    std::vector<Request> requests_ GUARDED_BY(mutex_);
    std::size_t openStreams_ GUARDED_BY(mutex_) = 0;
    std::optional<float> playingVolume_ GUARDED_BY(mutex_);
};

}  // namespace platform
