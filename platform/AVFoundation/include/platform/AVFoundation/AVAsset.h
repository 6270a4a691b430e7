#pragma once
// Assets: a source and what is known about it. Values of an asset are loaded asynchronously, key by
// key; a value read before its key has loaded is the empty or invalid value of its type.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AVFoundation/AVMetadataItem.h"
#include "platform/AVFoundation/MediaBackend.h"
#include "platform/CoreMedia/CMTime.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/ThreadSafety.h"
#include "platform/Foundation/URL.h"
#include "platform/Foundation/Value.h"

namespace platform {

namespace detail {
class SharedMediaStream;
}

enum AVKeyValueStatus : long {
    AVKeyValueStatusUnknown = 0,
    AVKeyValueStatusLoading = 1,
    AVKeyValueStatusLoaded = 2,
    AVKeyValueStatusFailed = 3,
    AVKeyValueStatusCancelled = 4,
};

// Error domain and code of a key that no asset knows.
inline constexpr char AVFoundationErrorDomain[] = "AVFoundationErrorDomain";
inline constexpr long AVErrorUnknown = -11800;
// A source whose data cannot be decoded ("Cannot Open").
inline constexpr long AVErrorFileFormatNotRecognized = -11828;

class AVAsset : public NSObject {
public:
    ~AVAsset() override;

    // Loads the keys, then calls the completion once, on a thread of the platform (never the
    // caller's, never the main thread): when every key has loaded or failed, or when loading is
    // cancelled. Keys are "playable", "duration", "commonMetadata", "availableChapterLocales",
    // "availableMetadataFormats"; any other key fails.
    void loadValuesAsynchronouslyForKeys(const std::vector<std::string>& keys, std::function<void()> completion);
    // The key's status; for a failed key, its error goes to `error` when given.
    AVKeyValueStatus statusOfValueForKey(const std::string& key, std::shared_ptr<NSError>* error = nullptr) const;
    // Keys still loading become cancelled and their completions run; loaded keys stay loaded.
    void cancelLoading();

    bool isPlayable() const;
    CMTime duration() const;
    std::vector<std::shared_ptr<AVMetadataItem>> commonMetadata() const;
    // Locale identifiers, in the source's order.
    std::vector<std::string> availableChapterLocales() const;
    // The chapter groups for a locale; with common keys given, each group keeps only the items with
    // one of those common keys.
    std::vector<std::shared_ptr<AVTimedMetadataGroup>> chapterMetadataGroupsWithTitleLocale(
        const std::string& locale, const std::optional<std::vector<std::string>>& commonKeys) const;
    std::vector<std::string> availableMetadataFormats() const;
    std::vector<std::shared_ptr<AVMetadataItem>> metadataForFormat(const std::string& format) const;

    // For the player item: where the media comes from.
    virtual const URL& mediaURL() const = 0;
    virtual Dictionary mediaOptions() const = 0;
    const std::shared_ptr<MediaBackend>& backend() const { return backend_; }
    // For the player item: opens the media for playback, reporting to `listener`. On a backend
    // that inspects by opening, this is the stream the keys are learnt from, opened once: the
    // first item to ask takes it over, whether the keys have loaded yet or not.
    std::shared_ptr<MediaStream> openStream(std::weak_ptr<MediaStreamListener> listener);
    // For the player item: playback learnt the media's real length (inspection may only estimate
    // it, from a header or a bit rate); `duration` answers it from now on. A live source keeps
    // its indefinite duration.
    void durationLearnt(CMTime duration);

protected:
    AVAsset();

private:
    struct Request {
        std::vector<std::string> keys;
        std::function<void()> completion;
    };
    void inspectionFinished(unsigned generation, MediaInspection inspection);
    // The stream that inspects by opening, opened on first need; what it learns comes to
    // inspectionFinished whatever was cancelled meanwhile (it is what the source is).
    std::shared_ptr<detail::SharedMediaStream> sharedStreamLocked() REQUIRES(mutex_);
    // Requests whose keys have all finished loading, taken out of the pending list.
    std::vector<Request> takeFinishedLocked() REQUIRES(mutex_);

    const std::shared_ptr<MediaBackend> backend_;
    mutable Mutex mutex_;
    std::optional<MediaInspection> inspection_ GUARDED_BY(mutex_);
    std::vector<std::pair<std::string, AVKeyValueStatus>> statuses_ GUARDED_BY(mutex_);
    std::vector<Request> pending_ GUARDED_BY(mutex_);
    bool inspecting_ GUARDED_BY(mutex_) = false;
    unsigned generation_ GUARDED_BY(mutex_) = 0;  // bumped by cancelLoading, so a late inspection is ignored
    std::shared_ptr<detail::SharedMediaStream> sharedStream_ GUARDED_BY(mutex_);
    bool sharedStreamInspected_ GUARDED_BY(mutex_) = false;
};

// A key of the options dictionary: HTTP header fields for the requests of the asset.
inline constexpr char AVURLAssetHTTPHeaderFieldsKey[] = "AVURLAssetHTTPHeaderFieldsKey";
// A key of the options dictionary: the User-Agent of the asset's requests (system 16.0 and later).
inline constexpr char AVURLAssetHTTPUserAgentKey[] = "AVURLAssetHTTPUserAgentKey";

class AVURLAsset : public AVAsset {
public:
    // initWithURL:options:
    static std::shared_ptr<AVURLAsset> create(URL url, std::optional<Dictionary> options = std::nullopt);

    const URL& url() const { return url_; }
    const std::optional<Dictionary>& options() const { return options_; }

    const URL& mediaURL() const override { return url_; }
    Dictionary mediaOptions() const override { return options_.value_or(Dictionary{}); }

private:
    AVURLAsset(URL url, std::optional<Dictionary> options) : url_(std::move(url)), options_(std::move(options)) {}

    const URL url_;
    const std::optional<Dictionary> options_;
};

}  // namespace platform
