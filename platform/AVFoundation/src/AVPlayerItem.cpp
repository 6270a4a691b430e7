/*
 * Wraps an asset for playback and, while attached to a player, holds a media stream opened from
 * that asset on the media queue. Rate, volume, pitch algorithm and position are cached under one
 * mutex, passed to the stream when one is open, and replayed onto a newly opened stream. An
 * attachment counter makes stale open requests give up. The listener's address serves as a token,
 * so reports from a closed stream are dropped. At most one seek completion is pending: a
 * superseded or failed seek completes with false, and readiness or a finished stream seek
 * completes it with true. Stream reports update state under the lock, then announce key changes
 * and prompt the player outside it.
 */
#include "platform/AVFoundation/AVPlayerItem.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "MediaQueues.h"
#include "platform/AVFoundation/AVPlayer.h"
#include "platform/Foundation/NotificationCenter.h"

namespace platform {
namespace {

// Nanosecond resolution for `currentTime`, so 1.5 seconds becomes the value 1'500'000'000.
constexpr CMTimeScale kPositionTimescale = 1'000'000'000;

// Wraps each range in an NSValue for the key-value reads of the range lists.
List boxed(const std::vector<CMTimeRange>& ranges) {
    List list;
    for (const auto& range : ranges) list.emplace_back(NSValue::valueWithCMTimeRange(range));
    return list;
}

}  // namespace

// Receives one stream's reports on the backend's thread and hands them to the item on the media
// queue. It is also the token by which the item tells current reports from those of a stream it
// closed; posted blocks keep it alive, so its address is never reused while one is pending.
class AVPlayerItem::Listener final : public MediaStreamListener, public std::enable_shared_from_this<Listener> {
public:
    // Held weakly, so a pending report neither keeps the item alive nor reaches an item already
    // gone.
    explicit Listener(std::weak_ptr<AVPlayerItem> item) : item_(std::move(item)) {}

    void mediaStreamReady(CMTime duration, std::vector<CMTimeRange> loaded, std::vector<CMTimeRange> seekable) override {
        post([=](AVPlayerItem& item, const void* token) { item.streamReady(token, duration, loaded, seekable); });
    }
    void mediaStreamDurationChanged(CMTime duration, std::vector<CMTimeRange> loaded, std::vector<CMTimeRange> seekable) override {
        post([=](AVPlayerItem& item, const void* token) { item.streamDurationChanged(token, duration, loaded, seekable); });
    }
    void mediaStreamFailed(std::shared_ptr<NSError> error) override {
        post([=](AVPlayerItem& item, const void* token) { item.streamFailed(token, error); });
    }
    void mediaStreamLikelyToKeepUpChanged(bool likely) override {
        post([=](AVPlayerItem& item, const void* token) { item.streamLikelyToKeepUp(token, likely); });
    }
    void mediaStreamStalled() override {
        post([](AVPlayerItem& item, const void* token) { item.streamStalled(token); });
    }
    void mediaStreamLoadedRangesChanged(std::vector<CMTimeRange> loaded) override {
        post([=](AVPlayerItem& item, const void* token) { item.streamLoadedRanges(token, loaded); });
    }
    void mediaStreamTimedMetadata(std::vector<std::shared_ptr<AVTimedMetadataGroup>> groups) override {
        post([=](AVPlayerItem& item, const void* token) { item.streamTimedMetadata(token, groups); });
    }
    void mediaStreamReachedEnd() override {
        post([](AVPlayerItem& item, const void* token) { item.streamReachedEnd(token); });
    }
    void mediaStreamFailedToPlayToEnd(std::shared_ptr<NSError> error) override {
        post([=](AVPlayerItem& item, const void* token) { item.streamFailedToPlayToEnd(token, error); });
    }

private:
    // The block captures the listener itself, so the token address it passes stays unique until
    // the block has run. The item compares that token with its current `listener_`.
    void post(std::function<void(AVPlayerItem&, const void*)> report) {
        detail::mediaQueue()->async([self = shared_from_this(), report = std::move(report)] {
            if (auto item = self->item_.lock()) report(*item, self.get());
        });
    }

    const std::weak_ptr<AVPlayerItem> item_;
};

AVPlayerItem::AVPlayerItem(std::shared_ptr<AVAsset> asset, std::vector<std::string> keys)
    : asset_(std::move(asset)), automaticallyLoadedAssetKeys_(std::move(keys)) {}

std::shared_ptr<AVPlayerItem> AVPlayerItem::create(std::shared_ptr<AVAsset> asset,
                                                   std::vector<std::string> automaticallyLoadedAssetKeys) {
    return std::shared_ptr<AVPlayerItem>(new AVPlayerItem(std::move(asset), std::move(automaticallyLoadedAssetKeys)));
}

// An item dropped while still holding a stream closes it here.
AVPlayerItem::~AVPlayerItem() {
    if (stream_) stream_->close();
}

AVPlayerItemStatus AVPlayerItem::status() const {
    MutexLock lock(mutex_);
    return status_;
}

std::shared_ptr<NSError> AVPlayerItem::error() const {
    MutexLock lock(mutex_);
    return error_;
}

CMTime AVPlayerItem::duration() const {
    MutexLock lock(mutex_);
    return duration_;
}

// Once the end is reached and the duration is known, this reports exactly the duration rather than
// the stream's last position. Without a stream it reports the position saved on detach or by a
// seek.
CMTime AVPlayerItem::currentTime() const {
    MutexLock lock(mutex_);
    if (ended_ && duration_.isNumeric()) return duration_;
    return CMTimeMakeWithSeconds(stream_ ? stream_->position() : position_, kPositionTimescale);
}

std::vector<std::shared_ptr<NSValue>> AVPlayerItem::loadedTimeRanges() const {
    MutexLock lock(mutex_);
    std::vector<std::shared_ptr<NSValue>> out;
    for (const auto& range : loadedRanges_) out.push_back(NSValue::valueWithCMTimeRange(range));
    return out;
}

std::vector<std::shared_ptr<NSValue>> AVPlayerItem::seekableTimeRanges() const {
    MutexLock lock(mutex_);
    std::vector<std::shared_ptr<NSValue>> out;
    for (const auto& range : seekableRanges_) out.push_back(NSValue::valueWithCMTimeRange(range));
    return out;
}

bool AVPlayerItem::isPlaybackLikelyToKeepUp() const {
    MutexLock lock(mutex_);
    return likelyToKeepUp_;
}

double AVPlayerItem::preferredForwardBufferDuration() const {
    MutexLock lock(mutex_);
    return preferredForwardBufferDuration_;
}

// Only stored here, not passed to the stream.
void AVPlayerItem::setPreferredForwardBufferDuration(double seconds) {
    MutexLock lock(mutex_);
    preferredForwardBufferDuration_ = seconds;
}

AVAudioTimePitchAlgorithm AVPlayerItem::audioTimePitchAlgorithm() const {
    MutexLock lock(mutex_);
    return audioTimePitchAlgorithm_;
}

// Passed to an open stream now, and replayed by `openStream` onto a later one.
void AVPlayerItem::setAudioTimePitchAlgorithm(AVAudioTimePitchAlgorithm algorithm) {
    MutexLock lock(mutex_);
    audioTimePitchAlgorithm_ = std::move(algorithm);
    if (stream_) stream_->setAudioTimePitchAlgorithm(audioTimePitchAlgorithm_);
}

// Null outputs and outputs already added are ignored.
void AVPlayerItem::addOutput(const std::shared_ptr<AVPlayerItemOutput>& output) {
    if (!output) return;
    MutexLock lock(mutex_);
    if (std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end()) outputs_.push_back(output);
}

void AVPlayerItem::removeOutput(const std::shared_ptr<AVPlayerItemOutput>& output) {
    MutexLock lock(mutex_);
    std::erase(outputs_, output);
}

std::vector<std::shared_ptr<AVPlayerItemOutput>> AVPlayerItem::outputs() const {
    MutexLock lock(mutex_);
    return outputs_;
}

// Each value is read under the lock, so a key-value read sees one consistent state.
Value AVPlayerItem::valueForKey(const std::string& key) const {
    MutexLock lock(mutex_);
    if (key == "status") return Value(static_cast<long>(status_));
    if (key == "duration") return Value(NSValue::valueWithCMTime(duration_));
    if (key == "loadedTimeRanges") return Value(boxed(loadedRanges_));
    if (key == "seekableTimeRanges") return Value(boxed(seekableRanges_));
    if (key == "playbackLikelyToKeepUp") return Value(likelyToKeepUp_);
    if (key == "error") return error_ ? Value(error_) : Value::null();
    return NSObject::valueForKey(key);
}

// --- With the player ---------------------------------------------------------------------------

void AVPlayerItem::attachToPlayer(const std::shared_ptr<AVPlayer>& player) {
    // Raising `attachment_` makes any `openStream` scheduled for an earlier attachment return
    // without opening.
    MutexLock lock(mutex_);
    player_ = player;
    ++attachment_;
}

unsigned AVPlayerItem::attachment() const {
    MutexLock lock(mutex_);
    return attachment_;
}

// The stream's position is saved before it goes, so a later attachment resumes there. Clearing
// `listener_` turns reports still queued from the old stream into stale tokens. The stream is
// closed and the pending seek failed outside the lock.
void AVPlayerItem::detachFromPlayer() {
    std::shared_ptr<MediaStream> stream;
    std::optional<PendingSeek> seek;
    {
        MutexLock lock(mutex_);
        if (stream_) position_ = stream_->position();
        stream = std::move(stream_);
        stream_.reset();
        listener_.reset();
        player_.reset();
        rate_ = 0;
        ++attachment_;
        seek = takePendingSeekLocked();
    }
    if (stream) stream->close();
    if (seek && seek->completion)
        detail::mediaQueue()->async([completion = std::move(seek->completion)] { completion(false); });
}

// Checks under the lock, opens the stream outside it, then checks again. If a detach or re-attach
// changed `attachment_` meanwhile, or a stream is already set, the new stream is closed unused.
// For example, attach gives 1 and detach gives 2, so a queued `openStream(1)` stops at the first
// check.
void AVPlayerItem::openStream(unsigned attachment) {
    std::shared_ptr<Listener> listener;
    {
        MutexLock lock(mutex_);
        if (attachment != attachment_ || stream_ || player_.expired()) return;
        listener = std::make_shared<Listener>(std::static_pointer_cast<AVPlayerItem>(shared_from_this()));
    }
    auto stream = asset_->openStream(listener);
    MutexLock lock(mutex_);
    if (attachment != attachment_ || stream_) {
        stream->close();
        return;
    }
    // The cached settings and saved position are applied before `stream_` is published, so no
    // setter can reach the stream before them.
    stream->setAudioTimePitchAlgorithm(audioTimePitchAlgorithm_);
    stream->setVolume(volume_);
    if (position_ > 0) stream->seek(position_, nullptr);
    stream->setRate(rate_);
    stream_ = std::move(stream);
    listener_ = std::move(listener);
}

// Stored even without a stream, so that `openStream` hands it on later.
void AVPlayerItem::setPlaybackRate(double rate) {
    MutexLock lock(mutex_);
    rate_ = rate;
    if (stream_) stream_->setRate(rate);
}

void AVPlayerItem::setPlaybackVolume(float volume) {
    MutexLock lock(mutex_);
    volume_ = volume;
    if (stream_) stream_->setVolume(volume);
}

// The player's playhead in seconds, following the same end rule as `currentTime`.
double AVPlayerItem::positionSeconds() const {
    MutexLock lock(mutex_);
    if (ended_ && duration_.isNumeric()) return duration_.seconds();
    return stream_ ? stream_->position() : position_;
}

double AVPlayerItem::secondsUntil(double mediaSeconds) const {
    MutexLock lock(mutex_);
    // Infinity without a stream, which the player treats as no mark to plan for.
    return stream_ ? stream_->secondsUntil(mediaSeconds) : std::numeric_limits<double>::infinity();
}

bool AVPlayerItem::isAtEnd() const {
    MutexLock lock(mutex_);
    return ended_;
}

// Moving from an optional leaves it engaged, so the reset is needed to mark that no seek is
// pending.
std::optional<AVPlayerItem::PendingSeek> AVPlayerItem::takePendingSeekLocked() {
    auto seek = std::move(pendingSeek_);
    pendingSeek_.reset();
    return seek;
}

// Only one seek is ever pending. A new seek supersedes the previous one, whose completion then
// gets false.
void AVPlayerItem::seek(double seconds, std::function<void(bool)> completion) {
    std::optional<PendingSeek> superseded;
    bool fail = false;
    bool completeNow = false;
    unsigned id = 0;
    {
        MutexLock lock(mutex_);
        superseded = takePendingSeekLocked();
        // The negated test also catches NaN, so NaN and negative times both become 0.
        if (!(seconds >= 0)) seconds = 0;
        // With a known 90-second duration, a seek to 120 lands at 90.
        if (duration_.isNumeric()) seconds = std::min(seconds, duration_.seconds());
        position_ = seconds;
        ended_ = false;
        // A failed item still moves the stream, but its caller hears false.
        if (status_ == AVPlayerItemStatusFailed) {
            fail = true;
            if (stream_) stream_->seek(seconds, nullptr);
        } else {
            id = ++seekCounter_;
            pendingSeek_ = PendingSeek{id, std::move(completion)};
            const bool ready = status_ == AVPlayerItemStatusReadyToPlay;
            // Without a stream, a ready item completes at once through the queue. One not ready
            // stays pending until `streamReady` or a detach settles it.
            if (stream_) {
                // Before the item is ready, the seek completes with readiness instead.
                std::function<void()> done;
                if (ready) {
                    // The stream's callback hops onto the media queue and carries the id, so a
                    // seek superseded meanwhile is not completed by it.
                    done = [weak = weak_from_this(), id] {
                        detail::mediaQueue()->async([weak, id] {
                            if (auto self = std::static_pointer_cast<AVPlayerItem>(weak.lock())) self->completeSeek(id);
                        });
                    };
                }
                stream_->seek(seconds, std::move(done));
            } else {
                completeNow = ready;
            }
        }
    }
    // Completions run from the media queue, never under the lock.
    if (superseded && superseded->completion)
        detail::mediaQueue()->async([c = std::move(superseded->completion)] { c(false); });
    if (fail && completion) detail::mediaQueue()->async([c = std::move(completion)] { c(false); });
    if (completeNow) {
        detail::mediaQueue()->async([weak = weak_from_this(), id] {
            if (auto self = std::static_pointer_cast<AVPlayerItem>(weak.lock())) self->completeSeek(id);
        });
    }
}

void AVPlayerItem::completeSeek(unsigned id) {
    std::optional<PendingSeek> seek;
    {
        MutexLock lock(mutex_);
        // Only the seek with this id completes. If a later seek replaced it, the call does
        // nothing.
        if (pendingSeek_ && pendingSeek_->id == id) seek = takePendingSeekLocked();
    }
    if (seek && seek->completion) seek->completion(true);
}

// --- Stream reports, on the media queue ---------------------------------------------------------

void AVPlayerItem::streamReady(const void* token, CMTime duration, std::vector<CMTimeRange> loaded,
                               std::vector<CMTimeRange> seekable) {
    std::optional<PendingSeek> seek;
    std::shared_ptr<AVPlayer> player;
    bool durationChanged = false;
    {
        MutexLock lock(mutex_);
        // Reports from a stream that was closed or replaced are dropped.
        if (token != listener_.get()) return;
        status_ = AVPlayerItemStatusReadyToPlay;
        // A length not known yet is announced once it is learnt.
        durationChanged = duration.isValid();
        duration_ = duration;
        loadedRanges_ = std::move(loaded);
        seekableRanges_ = std::move(seekable);
        // A seek made before readiness completes with true here, at the position already given to
        // the stream.
        seek = takePendingSeekLocked();
        player = player_.lock();
    }
    // Announced after the lock is released, so observers may read the item back.
    didChangeValueForKey("status");
    if (durationChanged) didChangeValueForKey("duration");
    didChangeValueForKey("loadedTimeRanges");
    if (seek && seek->completion) seek->completion(true);
    // Lets the player move its own status to ready and recompute whether it is playing.
    if (player) player->update();
}

void AVPlayerItem::streamDurationChanged(const void* token, CMTime duration, std::vector<CMTimeRange> loaded,
                                         std::vector<CMTimeRange> seekable) {
    {
        MutexLock lock(mutex_);
        if (token != listener_.get()) return;
        // Status is left as it is, and only the length and ranges change.
        duration_ = duration;
        loadedRanges_ = std::move(loaded);
        seekableRanges_ = std::move(seekable);
    }
    // The asset first: whoever hears of the new length reads the same one from both.
    asset_->durationLearnt(duration);
    didChangeValueForKey("duration");
    didChangeValueForKey("loadedTimeRanges");
}

void AVPlayerItem::streamFailed(const void* token, std::shared_ptr<NSError> error) {
    std::optional<PendingSeek> seek;
    std::shared_ptr<AVPlayer> player;
    {
        MutexLock lock(mutex_);
        if (token != listener_.get()) return;
        status_ = AVPlayerItemStatusFailed;
        error_ = std::move(error);
        // A pending seek fails with the item, and the player's update turns this into a failed
        // player.
        seek = takePendingSeekLocked();
        player = player_.lock();
    }
    didChangeValueForKey("status");
    if (seek && seek->completion) seek->completion(false);
    if (player) player->update();
}

void AVPlayerItem::streamLikelyToKeepUp(const void* token, bool likely) {
    std::shared_ptr<AVPlayer> player;
    {
        MutexLock lock(mutex_);
        if (token != listener_.get()) return;
        likelyToKeepUp_ = likely;
        player = player_.lock();
    }
    didChangeValueForKey("playbackLikelyToKeepUp");
    // The player re-evaluates playing against waiting from the new value.
    if (player) player->update();
}

void AVPlayerItem::streamStalled(const void* token) {
    {
        MutexLock lock(mutex_);
        if (token != listener_.get()) return;
    }
    // A stall only posts the notification and leaves the item's state unchanged.
    NSNotificationCenter::defaultCenter()->post(AVPlayerItemPlaybackStalledNotification, shared_from_this());
}

void AVPlayerItem::streamLoadedRanges(const void* token, std::vector<CMTimeRange> loaded) {
    {
        MutexLock lock(mutex_);
        if (token != listener_.get()) return;
        loadedRanges_ = std::move(loaded);
    }
    didChangeValueForKey("loadedTimeRanges");
}

void AVPlayerItem::streamTimedMetadata(const void* token, std::vector<std::shared_ptr<AVTimedMetadataGroup>> groups) {
    std::vector<std::shared_ptr<AVPlayerItemOutput>> outputs;
    {
        MutexLock lock(mutex_);
        if (token != listener_.get()) return;
        // The outputs are copied, so the outputs' callbacks run without the lock held.
        outputs = outputs_;
    }
    for (const auto& output : outputs)
        if (auto metadata = std::dynamic_pointer_cast<AVPlayerItemMetadataOutput>(output))
            metadata->outputTimedMetadataGroups(groups);
}

void AVPlayerItem::streamReachedEnd(const void* token) {
    std::shared_ptr<AVPlayer> player;
    {
        MutexLock lock(mutex_);
        if (token != listener_.get()) return;
        // From here on, position reads return the duration until a seek clears it.
        ended_ = true;
        player = player_.lock();
    }
    // The player stops first, so that observers of the notification find it paused at the end.
    if (player) player->itemStopped(this);
    NSNotificationCenter::defaultCenter()->post(AVPlayerItemDidPlayToEndTimeNotification, shared_from_this());
}

void AVPlayerItem::streamFailedToPlayToEnd(const void* token, std::shared_ptr<NSError> error) {
    std::shared_ptr<AVPlayer> player;
    {
        MutexLock lock(mutex_);
        if (token != listener_.get()) return;
        // The error is recorded but the status stays as it is, so the item is not marked failed.
        error_ = error;
        player = player_.lock();
    }
    // The failure is told before the player stops, so that the stop reads as a consequence of it.
    NSNotificationCenter::defaultCenter()->post(AVPlayerItemFailedToPlayToEndTimeNotification, shared_from_this(),
                                                Dictionary{{AVPlayerItemFailedToPlayToEndTimeErrorKey, Value(error)}});
    if (player) player->itemStopped(this);
}

}  // namespace platform
