#pragma once
// The engine's player: plays one current item on the wrapper, turns the wrapper's reports into
// events, keeps the now-playing information and the remote commands in step, and carries the
// sleep timer.
#include <memory>
#include <optional>
#include <vector>

#include "Sonquill/AVPlayerWrapper.h"
#include "Sonquill/AVPlayerWrapperDelegate.h"
#include "Sonquill/AudioItem.h"
#include "Sonquill/EventHolder.h"
#include "Sonquill/NowPlayingInfoController.h"
#include "Sonquill/RemoteCommand.h"
#include "platform/Foundation/ThreadSafety.h"
#include "Sonquill/RemoteCommandController.h"
#include "platform/AVFoundation/AVAudioTimePitchAlgorithm.h"
#include "platform/Dispatch/Dispatch.h"

namespace sonquill {

class AudioPlayer : public AVPlayerWrapperDelegate, public std::enable_shared_from_this<AudioPlayer> {
public:
    template <class Payload>
    using Event = sonquill::Event<Payload>;
    template <class Payload>
    using Invoker = sonquill::Invoker<Payload>;
    using EventHolder = sonquill::EventHolder;

    static std::shared_ptr<AudioPlayer> create(std::shared_ptr<NowPlayingInfoControllerProtocol> nowPlayingInfoController,
                                               std::shared_ptr<RemoteCommandController> remoteCommandController);
    ~AudioPlayer() override = default;

    // The item last loaded.
    virtual std::shared_ptr<AudioItem> currentItem() const;

    bool automaticallyUpdateNowPlayingInfo() const;
    void setAutomaticallyUpdateNowPlayingInfo(bool value);
    platform::AVAudioTimePitchAlgorithm audioTimePitchAlgorithm() const;
    // The item that plays keeps its algorithm until the next state report of loading or ready.
    void setAudioTimePitchAlgorithm(platform::AVAudioTimePitchAlgorithm value);
    std::vector<RemoteCommand> remoteCommands() const;
    // Enables the list for the current item at once; with no item, at the next load.
    void setRemoteCommands(std::vector<RemoteCommand> commands);

    const EventHolder& event() const { return event_; }
    const std::shared_ptr<AVPlayerWrapperProtocol>& wrapper() const { return wrapper_; }
    const std::shared_ptr<NowPlayingInfoControllerProtocol>& nowPlayingInfoController() const { return nowPlayingInfoController_; }
    const std::shared_ptr<RemoteCommandController>& remoteCommandController() const { return remoteCommandController_; }

    std::optional<AudioPlayerError::PlaybackError> playbackError() const;
    // Seconds; NaN reads as 0, infinities pass unchanged.
    double currentTime() const;
    double duration() const;
    // The end of the last loaded range of the system item, seconds; 0 without one.
    double bufferedPosition() const;
    AVPlayerWrapperState playerState() const;
    bool playWhenReady() const;
    void setPlayWhenReady(bool value);
    double bufferDuration() const;
    void setBufferDuration(double seconds);
    bool automaticallyWaitsToMinimizeStalling() const;
    void setAutomaticallyWaitsToMinimizeStalling(bool value);
    TimeEventFrequency timeEventFrequency() const;
    void setTimeEventFrequency(TimeEventFrequency frequency);
    float volume() const;
    void setVolume(float volume);
    bool isMuted() const;
    void setMuted(bool muted);
    // The rate to play at while the play intent is on.
    float rate() const;
    void setRate(float rate);

    virtual void load(std::shared_ptr<AudioItem> item, std::optional<bool> playWhenReady = std::nullopt);
    void togglePlayPause();
    void play();
    void pause();
    void stop();
    void reload(bool startFromCurrentTime);
    void seekTo(double seconds);
    void seekBy(double seconds);
    void enableRemoteCommands(const std::shared_ptr<AudioItem>& item);
    void enableRemoteCommands();
    void loadNowPlayingMetaValues();
    void updateNowPlayingPlaybackValues();
    virtual void clear();

    // Sleep timer. A deadline (wall-clock seconds since 1970) and the end-of-item arming exclude
    // each other: setting one clears the other.
    double sleepTimerTime() const;
    void setSleepTimerTime(double seconds);
    bool willSleepWhenCurrentItemReachesEnd() const;
    void setWillSleepWhenCurrentItemReachesEnd(bool value);
    void clearSleepTimer();
    // None when off; "time" (whole milliseconds since 1970) or "sleepWhenPlayedToEnd" true otherwise.
    std::optional<platform::Dictionary> sleepTimer() const;
    void setSleepTimer(double seconds);
    void sleepWhenCurrentItemReachesEnd();
    void sleepNow();

    void applyAudioTimePitchAlgorithm();
    void handleSeek(double seconds, bool didFinish);
    virtual void itemDidPlayToEnd();

    // AVPlayerWrapperDelegate
    void didChangeState(AVPlayerWrapperState state, const std::optional<AudioPlayerError::PlaybackError>& error) override;
    void secondsElapsed(double seconds) override;
    void failedWithError(const AudioPlayerError::PlaybackError& error) override;
    void seekTo(double seconds, bool didFinish) override;
    void didUpdateDuration(double seconds) override;
    void receiveCommonMetadata(const std::vector<std::shared_ptr<platform::AVMetadataItem>>& metadata) override;
    void receiveChapterMetadata(const std::vector<std::shared_ptr<platform::AVTimedMetadataGroup>>& metadata) override;
    void receiveTimedMetadata(const std::vector<std::shared_ptr<platform::AVTimedMetadataGroup>>& metadata) override;
    void didChangePlayWhenReady(bool playWhenReady) override;
    void itemDidPlayToEndTime() override;
    void itemFailedToPlayToEndTime() override;
    void itemPlaybackStalled() override;
    void didRecreateAVPlayer() override;

protected:
    AudioPlayer(std::shared_ptr<NowPlayingInfoControllerProtocol> nowPlayingInfoController,
                std::shared_ptr<RemoteCommandController> remoteCommandController);
    // Links the wrapper and the remote-command controller back to the player; run once, after
    // construction, when weak references to the player exist.
    void attach();
    // The plain store of load and clear: no reaction, no event.
    void disarmSleepAtEnd();
    void setCurrentItemField(std::shared_ptr<AudioItem> item);

private:
    const std::shared_ptr<AVPlayerWrapperProtocol> wrapper_;
    const std::shared_ptr<NowPlayingInfoControllerProtocol> nowPlayingInfoController_;
    const std::shared_ptr<RemoteCommandController> remoteCommandController_;
    const EventHolder event_;

    // The fields below are shared by the caller's thread, the state queue and the main queue; their
    // locks are only ever held for a read or a write, never while calling out.
    platform::Guarded<std::shared_ptr<AudioItem>> currentItem_;
    platform::Guarded<bool> automaticallyUpdateNowPlayingInfo_{true};
    platform::Guarded<platform::AVAudioTimePitchAlgorithm> audioTimePitchAlgorithm_{platform::AVAudioTimePitchAlgorithmTimeDomain};
    platform::Guarded<std::vector<RemoteCommand>> remoteCommands_;
    // The sleep timer's three fields change together.
    mutable platform::Mutex sleepMutex_;
    std::shared_ptr<platform::DispatchWorkItem> sleepTimerJob_ GUARDED_BY(sleepMutex_);
    double sleepTimerTime_ GUARDED_BY(sleepMutex_) = -1.0;
    bool willSleepWhenCurrentItemReachesEnd_ GUARDED_BY(sleepMutex_) = false;
};

}  // namespace sonquill
