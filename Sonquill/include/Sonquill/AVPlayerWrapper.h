#pragma once
// The engine's single owner of the system media player. It turns a location into a playing item
// (asset, asynchronous key loading, item creation), keeps the play intent apart from the state,
// seeks (also before an item exists), stops, unloads and replaces its system player after a
// failure; everything it learns reaches its delegate as one of the thirteen reports.
//
// Threads: operations and property writes run on the caller's thread; state writes are applied,
// and reported, on "AVPlayerWrapper.stateQueue"; item creation runs on the main queue; metadata
// reports on the asset's loading thread; the reactions to observed values, notifications and seek
// completions on the thread the system reports them on. The fields these threads share are each
// guarded by a small lock that is never held while the wrapper calls out, so every step keeps its
// place in the order of its operation.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sonquill/AVPlayerItemNotificationObserver.h"
#include "Sonquill/AVPlayerItemObserver.h"
#include "Sonquill/AVPlayerObserver.h"
#include "Sonquill/AVPlayerTimeObserver.h"
#include "Sonquill/AVPlayerWrapperProtocol.h"
#include "platform/AVFoundation/AVAsset.h"
#include "platform/Dispatch/ConfinementChecker.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/Foundation/ThreadSafety.h"

namespace sonquill {

class AVPlayerWrapper final : public AVPlayerWrapperProtocol,
                              public AVPlayerObserverDelegate,
                              public AVPlayerItemObserverDelegate,
                              public AVPlayerItemNotificationObserverDelegate,
                              public AVPlayerTimeObserverDelegate,
                              public std::enable_shared_from_this<AVPlayerWrapper> {
public:
    static constexpr const char* kStateQueueLabel = "AVPlayerWrapper.stateQueue";

    // Reports nothing: the delegate is set afterwards.
    static std::shared_ptr<AVPlayerWrapper> create();

    // AVPlayerWrapperProtocol
    AVPlayerWrapperState state() const override;
    void setState(AVPlayerWrapperState state) override;
    double duration() const override;
    bool playWhenReady() const override;
    void setPlayWhenReady(bool playWhenReady) override;
    float rate() const override;
    void setRate(float rate) override;
    void applyRate() override;
    double bufferDuration() const override;
    void setBufferDuration(double seconds) override;
    TimeEventFrequency timeEventFrequency() const override;
    void setTimeEventFrequency(TimeEventFrequency frequency) override;
    std::optional<AudioPlayerError::PlaybackError> playbackError() const override;
    std::shared_ptr<platform::AVPlayer> avPlayer() const override;
    std::shared_ptr<AVPlayerWrapperDelegate> delegate() const override;
    void setDelegate(std::weak_ptr<AVPlayerWrapperDelegate> delegate) override;

    void stop() override;
    void seekTo(double seconds) override;
    void seekBy(double seconds) override;
    void load() override;
    void loadUrl(const platform::URL& url, bool playWhenReady,
                 std::optional<platform::Dictionary> options = std::nullopt) override;
    void loadSource(const std::string& source, SourceType type, bool playWhenReady,
                    std::optional<double> initialTime = std::nullopt,
                    std::optional<platform::Dictionary> options = std::nullopt) override;
    void stopObservingAVPlayerItem() override;
    void recreateAVPlayer() override;
    void setupAVPlayer() override;
    void unload() override;

    // The play-intent reaction, run by every write of playWhenReady with its previous value.
    void playWhenReadyDidSet(bool previous);

    // Read access for the owner and for tests.
    std::optional<platform::URL> url() const;
    std::optional<platform::Dictionary> urlOptions() const;
    std::shared_ptr<platform::AVURLAsset> asset() const;
    // The last item created; unloading and recreating do not clear it.
    std::shared_ptr<platform::AVPlayerItem> item() const;
    // A position asked for while the system player had no item.
    std::optional<double> timeToSeekToAfterLoading() const;
    const std::shared_ptr<AVPlayerObserver>& playerObserver() const { return playerObserver_; }
    const std::shared_ptr<AVPlayerTimeObserver>& playerTimeObserver() const { return playerTimeObserver_; }
    const std::shared_ptr<AVPlayerItemNotificationObserver>& playerItemNotificationObserver() const {
        return playerItemNotificationObserver_;
    }
    const std::shared_ptr<AVPlayerItemObserver>& playerItemObserver() const { return playerItemObserver_; }
    const std::shared_ptr<platform::DispatchQueue>& stateQueue() const { return stateQueue_; }
    const platform::AVPlayerTimeControlStatus lastPlayerTimeControlStatus = platform::AVPlayerTimeControlStatusPaused;

    // Reactions to the observers.
    void statusDidChange(platform::AVPlayerStatus status) override;
    void timeControlStatusDidChange(platform::AVPlayerTimeControlStatus status) override;
    void didUpdateDuration(double seconds) override;
    void didUpdatePlaybackLikelyToKeepUp(bool playbackLikelyToKeepUp) override;
    void didReceiveTimedMetadata(const std::vector<std::shared_ptr<platform::AVTimedMetadataGroup>>& metadata) override;
    void itemDidPlayToEndTime() override;
    void itemFailedToPlayToEndTime() override;
    void itemPlaybackStalled() override;
    void startBoundaryReached() override;
    void timeEvent(platform::CMTime time) override;

private:
    // A state written unless the wrapper is in `kept` by then, judged where the write happens: a
    // report from another thread may have written that state since this one looked. A failed state
    // carries its error into the write, so that its report names that error and no other.
    void setStateUnless(AVPlayerWrapperState state, std::optional<AVPlayerWrapperState> kept,
                        std::optional<AudioPlayerError::PlaybackError> error = std::nullopt);
    // A new system player with the observations moved to it; unloadFirst also lets go of the asset.
    void replaceSystemPlayer(bool unloadFirst);
    // Held from the read of the intent and the rate to the write of the system player's rate.
    platform::Mutex applyRateMutex_;
    AVPlayerWrapper();

    // Whether a completion of this asset still speaks for the wrapper: it is the current one, and
    // no location is on its way to replace it.
    bool isCurrentAsset(const std::shared_ptr<platform::AVURLAsset>& asset) const;
    // After a pending seek was written: applies it at once when an item became current meanwhile.
    void takeBackPendingSeek(const std::shared_ptr<platform::AVPlayer>& player);
    void metadataLoaded(const std::shared_ptr<platform::AVURLAsset>& asset);
    void playableLoaded(const std::shared_ptr<platform::AVURLAsset>& asset, const std::vector<std::string>& keys);
    void pausedReported();
    void fail(AudioPlayerError::PlaybackError error);
    void setPlaybackError(std::optional<AudioPlayerError::PlaybackError> error);

    // Each lock here is held only to read or write its fields, never while the wrapper calls out.
    platform::Guarded<std::shared_ptr<platform::AVPlayer>> avPlayer_;
    const std::shared_ptr<AVPlayerObserver> playerObserver_;
    const std::shared_ptr<AVPlayerTimeObserver> playerTimeObserver_;
    const std::shared_ptr<AVPlayerItemNotificationObserver> playerItemNotificationObserver_;
    const std::shared_ptr<AVPlayerItemObserver> playerItemObserver_;
    const std::shared_ptr<platform::DispatchQueue> stateQueue_;
    // The location, its asset and the seek waiting for its item, which are looked at together.
    mutable platform::Mutex mutex_;
    std::optional<double> timeToSeekToAfterLoading_ GUARDED_BY(mutex_);
    std::shared_ptr<platform::AVURLAsset> asset_ GUARDED_BY(mutex_);
    std::optional<platform::URL> url_ GUARDED_BY(mutex_);
    std::optional<platform::Dictionary> urlOptions_ GUARDED_BY(mutex_);
    // The location a loadUrl is loading, from before the reload of a failed one until it is loaded.
    std::optional<platform::URL> replacingWith_ GUARDED_BY(mutex_);
    platform::Guarded<std::shared_ptr<platform::AVPlayerItem>> item_;
    platform::Guarded<std::optional<AudioPlayerError::PlaybackError>> playbackError_;
    const platform::ConfinementChecker onStateQueue_{stateQueue_};
    AVPlayerWrapperState state_ = AVPlayerWrapperState::idle;
    platform::Guarded<bool> playWhenReady_{false};
    platform::Guarded<float> rate_{1.0f};
    platform::Guarded<std::weak_ptr<AVPlayerWrapperDelegate>> delegate_;
    platform::Guarded<double> bufferDuration_{0};
    platform::Guarded<TimeEventFrequency> timeEventFrequency_{TimeEventFrequency::everySecond()};
};

}  // namespace sonquill
