/*
 * Answers an asset's key loads from one inspection of its source and serves the loaded values from
 * it. A load marks each new key as loading, and the first load that needs an answer starts one:
 * either `inspect` on the backend, or, for a backend that inspects by opening, a shared stream
 * that an item can later take for playback. The answer hops through the media queue and then the
 * asset queue to `inspectionFinished`, which settles the loading keys and runs every request that
 * no longer waits on any key. `cancelLoading` marks loading keys cancelled, bumps the generation
 * so a late answer is ignored, and closes a shared stream no item took.
 */
#include "platform/AVFoundation/AVAsset.h"

#include <algorithm>
#include <utility>

#include "MediaQueues.h"
#include "SharedMediaStream.h"

namespace platform {
namespace {

// Keys outside this list never load: `keyError` fails them with AVErrorUnknown even when the
// inspection succeeded.
bool isKnownKey(const std::string& key) {
    static const std::vector<std::string> known = {"playable", "duration", "commonMetadata", "availableChapterLocales",
                                                   "availableMetadataFormats"};
    return std::find(known.begin(), known.end(), key) != known.end();
}

// The error of a key once the inspection is in, or null when the key loaded.
std::shared_ptr<NSError> keyError(const MediaInspection& inspection, const std::string& key) {
    // A failed inspection fails every key with its own error, before the key is even checked
    // against the known ones.
    if (inspection.error) return inspection.error;
    if (!isKnownKey(key)) return NSError::create(AVFoundationErrorDomain, AVErrorUnknown);
    for (const auto& [failed, error] : inspection.failedKeys)
        if (failed == key) return error ? error : NSError::create(AVFoundationErrorDomain, AVErrorUnknown);
    return nullptr;
}

// All completions run in one block, in the order given, so a batch finishing together keeps its
// request order; empty callbacks are skipped.
void runOnAssetQueue(std::vector<std::function<void()>> completions) {
    if (completions.empty()) return;
    detail::assetQueue()->async([completions = std::move(completions)] {
        for (const auto& completion : completions)
            if (completion) completion();
    });
}

}  // namespace

// The backend is fixed when the asset is made, so a later change of the current backend does not
// reach existing assets.
AVAsset::AVAsset() : backend_(MediaBackend::current()) {}

AVAsset::~AVAsset() {
    // A stream still waiting for an item is closed with the asset; one an item has taken is left
    // to that item.
    if (sharedStream_) sharedStream_->closeUntaken();
}

// Opens the shared stream at most once per asset and returns it on later calls; the caller holds
// `mutex_`.
std::shared_ptr<detail::SharedMediaStream> AVAsset::sharedStreamLocked() {
    if (sharedStream_) return sharedStream_;
    std::weak_ptr<AVAsset> weak = std::static_pointer_cast<AVAsset>(shared_from_this());
    // Through the media queue, as an inspection's answer: see loadValuesAsynchronouslyForKeys.
    sharedStream_ = detail::SharedMediaStream::open(*backend_, mediaURL(), mediaOptions(), [weak](MediaInspection inspection) {
        detail::mediaQueue()->async([weak, inspection = std::move(inspection)]() mutable {
            detail::assetQueue()->async([weak, inspection = std::move(inspection)]() mutable {
                if (auto self = weak.lock()) self->inspectionFinished(0, std::move(inspection));
            });
        });
    });
    return sharedStream_;
}

std::shared_ptr<MediaStream> AVAsset::openStream(std::weak_ptr<MediaStreamListener> listener) {
    // Without inspection by opening there is nothing to share, so each call gets a fresh stream.
    if (!backend_->inspectsByOpening()) return backend_->open(mediaURL(), mediaOptions(), std::move(listener));
    std::shared_ptr<detail::SharedMediaStream> shared;
    {
        MutexLock lock(mutex_);
        shared = sharedStreamLocked();
    }
    // Only the first taker gets the shared stream; `take` gives null afterwards.
    if (auto stream = shared->take(listener)) return stream;
    // Taken by an item before (the same asset played again): a stream of its own.
    return backend_->open(mediaURL(), mediaOptions(), std::move(listener));
}

void AVAsset::loadValuesAsynchronouslyForKeys(const std::vector<std::string>& keys, std::function<void()> completion) {
    std::vector<Request> finished;
    bool startInspection = false;
    unsigned generation = 0;
    {
        MutexLock lock(mutex_);
        for (const auto& key : keys) {
            auto it = std::find_if(statuses_.begin(), statuses_.end(), [&](const auto& s) { return s.first == key; });
            // A key seen for the first time is recorded as unknown, so it takes the branch below
            // that starts loading it.
            if (it == statuses_.end()) it = statuses_.insert(statuses_.end(), {key, AVKeyValueStatusUnknown});
            // A key already loading, loaded or failed keeps its status; a cancelled one is asked
            // for again.
            if (it->second != AVKeyValueStatusUnknown && it->second != AVKeyValueStatusCancelled) continue;
            // With an inspection already in, the key settles at once and no new inspection is
            // needed.
            if (inspection_)
                it->second = keyError(*inspection_, key) ? AVKeyValueStatusFailed : AVKeyValueStatusLoaded;
            else
                it->second = AVKeyValueStatusLoading;
        }
        // The request is queued even when all its keys are settled; `takeFinishedLocked` then
        // hands it straight back, so its completion still runs asynchronously.
        pending_.push_back({keys, std::move(completion)});
        finished = takeFinishedLocked();
        const bool loading = std::any_of(statuses_.begin(), statuses_.end(),
                                         [](const auto& s) { return s.second == AVKeyValueStatusLoading; });
        // Only one inspection is in flight at a time; `generation` records the cancel count it was
        // started under.
        if (loading && !inspecting_) {
            inspecting_ = true;
            startInspection = true;
            generation = generation_;
        }
    }
    std::vector<std::function<void()>> completions;
    for (auto& request : finished) completions.push_back(std::move(request.completion));
    runOnAssetQueue(std::move(completions));

    if (startInspection && backend_->inspectsByOpening()) {
        MutexLock lock(mutex_);
        // Opening the shared stream is what starts the inspection here; if an earlier one is kept,
        // its answer (or the one already stored) serves this load.
        sharedStreamLocked();
        return;
    }
    if (startInspection) {
        std::weak_ptr<AVAsset> weak = std::static_pointer_cast<AVAsset>(shared_from_this());
        // Through the media queue: what the players announced before the inspection came in (a
        // player waiting for this very item, say) is announced before the keys' completions run.
        backend_->inspect(mediaURL(), mediaOptions(), [weak, generation](MediaInspection inspection) {
            detail::mediaQueue()->async([weak, generation, inspection = std::move(inspection)]() mutable {
                detail::assetQueue()->async([weak, generation, inspection = std::move(inspection)]() mutable {
                    if (auto self = weak.lock()) self->inspectionFinished(generation, std::move(inspection));
                });
            });
        });
    }
}

void AVAsset::inspectionFinished(unsigned generation, MediaInspection inspection) {
    std::vector<Request> finished;
    {
        MutexLock lock(mutex_);
        if (backend_->inspectsByOpening()) {
            // The stream learns its source once; a load asked for after a cancel waits for it.
            if (sharedStreamInspected_) return;
            sharedStreamInspected_ = true;
        } else if (generation != generation_) {
            return;  // cancelled meanwhile
        }
        inspecting_ = false;
        inspection_ = std::move(inspection);
        // Only keys still loading are settled; cancelled keys stay cancelled until asked for
        // again.
        for (auto& [key, status] : statuses_)
            if (status == AVKeyValueStatusLoading)
                status = keyError(*inspection_, key) ? AVKeyValueStatusFailed : AVKeyValueStatusLoaded;
        finished = takeFinishedLocked();
    }
    // Already on the asset queue.
    for (auto& request : finished)
        if (request.completion) request.completion();
}

std::vector<AVAsset::Request> AVAsset::takeFinishedLocked() {
    std::vector<Request> finished;
    // The keys still loading, gathered here: the analysis does not carry the held lock into a lambda.
    std::vector<std::string> loading;
    for (const auto& [key, status] : statuses_)
        if (status == AVKeyValueStatusLoading) loading.push_back(key);
    // A request is finished when none of its keys is loading, so a request whose keys were
    // cancelled counts as finished, and one with no keys finishes at once.
    auto isFinished = [&](const Request& request) {
        return std::none_of(request.keys.begin(), request.keys.end(), [&](const std::string& key) {
            return std::find(loading.begin(), loading.end(), key) != loading.end();
        });
    };
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (isFinished(*it)) {
            finished.push_back(std::move(*it));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    return finished;
}

AVKeyValueStatus AVAsset::statusOfValueForKey(const std::string& key, std::shared_ptr<NSError>* error) const {
    MutexLock lock(mutex_);
    for (const auto& [k, status] : statuses_) {
        if (k != key) continue;
        // The error is filled only for a failed key, and rebuilt from the stored inspection on
        // each call.
        if (status == AVKeyValueStatusFailed && error && inspection_) *error = keyError(*inspection_, key);
        return status;
    }
    // A key never asked for reports unknown rather than failed.
    return AVKeyValueStatusUnknown;
}

void AVAsset::cancelLoading() {
    std::vector<Request> finished;
    std::shared_ptr<detail::SharedMediaStream> untaken;
    {
        MutexLock lock(mutex_);
        bool any = false;
        for (auto& [key, status] : statuses_) {
            if (status == AVKeyValueStatusLoading) {
                status = AVKeyValueStatusCancelled;
                any = true;
            }
        }
        // With nothing loading there is nothing to cancel: the generation, the shared stream and
        // pending requests stay as they are.
        if (!any) return;
        ++generation_;
        finished = takeFinishedLocked();
        inspecting_ = false;
        // A stream no item took is closed with the loading (a station's connection is not held for
        // nothing); a later load opens the source again.
        if (sharedStream_) untaken = std::exchange(sharedStream_, nullptr);
    }
    // `closeUntaken` returning false means an item took the stream meanwhile; it is put back
    // unless a new load already opened another.
    if (untaken && !untaken->closeUntaken()) {
        MutexLock lock(mutex_);
        if (!sharedStream_) sharedStream_ = std::move(untaken);  // an item plays it: keep learning from it
    }
    std::vector<std::function<void()>> completions;
    for (auto& request : finished) completions.push_back(std::move(request.completion));
    runOnAssetQueue(std::move(completions));
}

bool AVAsset::isPlayable() const {
    MutexLock lock(mutex_);
    // True only once the inspection is in, its "playable" key loaded and the source reports
    // playable; false while loading.
    return inspection_ && !keyError(*inspection_, "playable") && inspection_->playable;
}

CMTime AVAsset::duration() const {
    MutexLock lock(mutex_);
    // Invalid both before the inspection and when the whole inspection failed.
    return inspection_ && !inspection_->error ? inspection_->duration : kCMTimeInvalid;
}

void AVAsset::durationLearnt(CMTime duration) {
    MutexLock lock(mutex_);
    // Learnt durations replace only a numeric inspected one: an indefinite (live) duration is
    // kept, as is any value before an inspection or after a failed one.
    if (!duration.isNumeric() || !inspection_ || inspection_->error || inspection_->duration.isIndefinite()) return;
    inspection_->duration = duration;
}

std::vector<std::shared_ptr<AVMetadataItem>> AVAsset::commonMetadata() const {
    MutexLock lock(mutex_);
    return inspection_ ? inspection_->commonMetadata : std::vector<std::shared_ptr<AVMetadataItem>>{};
}

std::vector<std::string> AVAsset::availableChapterLocales() const {
    MutexLock lock(mutex_);
    std::vector<std::string> locales;
    if (inspection_)
        for (const auto& [locale, groups] : inspection_->chapters) locales.push_back(locale);
    return locales;
}

std::vector<std::shared_ptr<AVTimedMetadataGroup>> AVAsset::chapterMetadataGroupsWithTitleLocale(
    const std::string& locale, const std::optional<std::vector<std::string>>& commonKeys) const {
    MutexLock lock(mutex_);
    if (!inspection_) return {};
    for (const auto& [l, groups] : inspection_->chapters) {
        if (l != locale) continue;
        // No key list returns the groups as inspected; with a list, each group keeps its time
        // range even when no item matches, so an empty list yields groups with no items.
        if (!commonKeys) return groups;
        std::vector<std::shared_ptr<AVTimedMetadataGroup>> filtered;
        for (const auto& group : groups) {
            std::vector<std::shared_ptr<AVMetadataItem>> items;
            for (const auto& item : group->items())
                if (item->commonKey() &&
                    std::find(commonKeys->begin(), commonKeys->end(), *item->commonKey()) != commonKeys->end())
                    items.push_back(item);
            filtered.push_back(AVTimedMetadataGroup::create(std::move(items), group->timeRange()));
        }
        return filtered;
    }
    return {};
}

std::vector<std::string> AVAsset::availableMetadataFormats() const {
    MutexLock lock(mutex_);
    std::vector<std::string> formats;
    if (inspection_)
        for (const auto& [format, items] : inspection_->metadataFormats) formats.push_back(format);
    return formats;
}

std::vector<std::shared_ptr<AVMetadataItem>> AVAsset::metadataForFormat(const std::string& format) const {
    MutexLock lock(mutex_);
    if (inspection_)
        for (const auto& [f, items] : inspection_->metadataFormats)
            if (f == format) return items;
    return {};
}

std::shared_ptr<AVURLAsset> AVURLAsset::create(URL url, std::optional<Dictionary> options) {
    return std::shared_ptr<AVURLAsset>(new AVURLAsset(std::move(url), std::move(options)));
}

}  // namespace platform
