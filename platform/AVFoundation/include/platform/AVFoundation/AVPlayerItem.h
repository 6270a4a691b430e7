#pragma once
// A player item: the presentation state of one asset while a player plays it.
//
// Observable keys ("status", "duration", "loadedTimeRanges", "playbackLikelyToKeepUp") change and
// are announced on the platform's media thread, never on the caller's thread or the main thread.
// The three notifications go through the default notification center with the item as object, on
// that same thread. An item starts preparing once the main queue has finished the block that handed
// it to a player, so observers added in that block right after the hand-over hear every change.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AVFoundation/AVAsset.h"
#include "platform/AVFoundation/AVAudioTimePitchAlgorithm.h"
#include "platform/AVFoundation/AVPlayerItemMetadataOutput.h"
#include "platform/AVFoundation/MediaBackend.h"
#include "platform/AVFoundation/NSValue.h"
#include "platform/CoreMedia/CMTime.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/ThreadSafety.h"

namespace platform {

class AVPlayer;

enum AVPlayerItemStatus : long {
    AVPlayerItemStatusUnknown = 0,
    AVPlayerItemStatusReadyToPlay = 1,
    AVPlayerItemStatusFailed = 2,
};

inline constexpr char AVPlayerItemDidPlayToEndTimeNotification[] = "AVPlayerItemDidPlayToEndTimeNotification";
inline constexpr char AVPlayerItemFailedToPlayToEndTimeNotification[] = "AVPlayerItemFailedToPlayToEndTimeNotification";
inline constexpr char AVPlayerItemPlaybackStalledNotification[] = "AVPlayerItemPlaybackStalledNotification";
// User-info key of the failed-to-play-to-end notification: the error.
inline constexpr char AVPlayerItemFailedToPlayToEndTimeErrorKey[] = "AVPlayerItemFailedToPlayToEndTimeErrorKey";

class AVPlayerItem : public NSObject {
public:
    // initWithAsset:automaticallyLoadedAssetKeys:
    static std::shared_ptr<AVPlayerItem> create(std::shared_ptr<AVAsset> asset,
                                                std::vector<std::string> automaticallyLoadedAssetKeys = {});
    ~AVPlayerItem() override;

    const std::shared_ptr<AVAsset>& asset() const { return asset_; }
    const std::vector<std::string>& automaticallyLoadedAssetKeys() const { return automaticallyLoadedAssetKeys_; }

    AVPlayerItemStatus status() const;
    // Why the item failed or broke off; null otherwise.
    std::shared_ptr<NSError> error() const;
    // Indefinite until the item is ready, and for a live source.
    CMTime duration() const;
    CMTime currentTime() const;
    // NSValue-boxed CMTimeRanges.
    std::vector<std::shared_ptr<NSValue>> loadedTimeRanges() const;
    std::vector<std::shared_ptr<NSValue>> seekableTimeRanges() const;
    bool isPlaybackLikelyToKeepUp() const;

    double preferredForwardBufferDuration() const;
    void setPreferredForwardBufferDuration(double seconds);
    AVAudioTimePitchAlgorithm audioTimePitchAlgorithm() const;
    void setAudioTimePitchAlgorithm(AVAudioTimePitchAlgorithm algorithm);

    void addOutput(const std::shared_ptr<AVPlayerItemOutput>& output);
    void removeOutput(const std::shared_ptr<AVPlayerItemOutput>& output);
    std::vector<std::shared_ptr<AVPlayerItemOutput>> outputs() const;

    Value valueForKey(const std::string& key) const override;

private:
    friend class AVPlayer;
    class Listener;

    AVPlayerItem(std::shared_ptr<AVAsset> asset, std::vector<std::string> keys);

    // Called by the player.
    void attachToPlayer(const std::shared_ptr<AVPlayer>& player);
    void detachFromPlayer();
    // Opens the stream (on the media thread), unless the item left its player meanwhile.
    void openStream(unsigned attachment);
    unsigned attachment() const;
    void setPlaybackRate(double rate);
    // The player's volume (0 when muted), passed on to the stream.
    void setPlaybackVolume(float volume);
    double positionSeconds() const;
    double secondsUntil(double mediaSeconds) const;
    // Moves the playhead; the completion runs on the media thread, with false when a later seek or
    // the item leaving its player comes first.
    void seek(double seconds, std::function<void(bool)> completion);
    void completeSeek(unsigned id);
    bool isAtEnd() const;

    // Stream reports, on the media thread.
    void streamReady(const void* stream, CMTime duration, std::vector<CMTimeRange> loaded,
                     std::vector<CMTimeRange> seekable);
    void streamDurationChanged(const void* stream, CMTime duration, std::vector<CMTimeRange> loaded,
                               std::vector<CMTimeRange> seekable);
    void streamFailed(const void* stream, std::shared_ptr<NSError> error);
    void streamLikelyToKeepUp(const void* stream, bool likely);
    void streamStalled(const void* stream);
    void streamLoadedRanges(const void* stream, std::vector<CMTimeRange> loaded);
    void streamTimedMetadata(const void* stream, std::vector<std::shared_ptr<AVTimedMetadataGroup>> groups);
    void streamReachedEnd(const void* stream);
    void streamFailedToPlayToEnd(const void* stream, std::shared_ptr<NSError> error);

    struct PendingSeek {
        unsigned id;
        std::function<void(bool)> completion;
    };
    // Pending seek completions to run with false, taken out under the lock.
    std::optional<PendingSeek> takePendingSeekLocked() REQUIRES(mutex_);

    const std::shared_ptr<AVAsset> asset_;
    const std::vector<std::string> automaticallyLoadedAssetKeys_;

    mutable Mutex mutex_;
    AVPlayerItemStatus status_ GUARDED_BY(mutex_) = AVPlayerItemStatusUnknown;
    std::shared_ptr<NSError> error_ GUARDED_BY(mutex_);
    CMTime duration_ GUARDED_BY(mutex_) = kCMTimeIndefinite;
    std::vector<CMTimeRange> loadedRanges_ GUARDED_BY(mutex_);
    std::vector<CMTimeRange> seekableRanges_ GUARDED_BY(mutex_);
    bool likelyToKeepUp_ GUARDED_BY(mutex_) = false;
    bool ended_ GUARDED_BY(mutex_) = false;
    double position_ GUARDED_BY(mutex_) = 0;  // the playhead while no stream is open
    double rate_ GUARDED_BY(mutex_) = 0;      // what the player asks the stream for
    double preferredForwardBufferDuration_ GUARDED_BY(mutex_) = 0;
    AVAudioTimePitchAlgorithm audioTimePitchAlgorithm_ GUARDED_BY(mutex_) = AVAudioTimePitchAlgorithmTimeDomain;
    float volume_ GUARDED_BY(mutex_) = 1;
    std::vector<std::shared_ptr<AVPlayerItemOutput>> outputs_ GUARDED_BY(mutex_);
    std::weak_ptr<AVPlayer> player_ GUARDED_BY(mutex_);
    unsigned attachment_ GUARDED_BY(mutex_) = 0;  // bumped at every attach and detach
    std::shared_ptr<MediaStream> stream_ GUARDED_BY(mutex_);
    std::shared_ptr<Listener> listener_ GUARDED_BY(mutex_);
    std::optional<PendingSeek> pendingSeek_ GUARDED_BY(mutex_);
    unsigned seekCounter_ GUARDED_BY(mutex_) = 0;
};

}  // namespace platform
