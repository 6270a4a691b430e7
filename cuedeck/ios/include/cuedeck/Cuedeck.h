#pragma once
// The native module the bundle drives the engine through ("CuedeckModule"): promise-style methods
// that run one at a time on the runtime's method queue, and the engine's events, remote commands
// and audio-session interruptions turned into named events for the bundle.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sonquill/AudioSessionController.h"
#include "Sonquill/EventHolder.h"
#include "Sonquill/QueuedAudioPlayer.h"
#include "Sonquill/RemoteCommand.h"
#include "platform/AVFoundation/AVAudioSession.h"
#include "platform/MediaPlayer/MPRemoteCommandCenter.h"
#include "platform/Runtime/RuntimeEventEmitter.h"
#include "platform/Foundation/ThreadSafety.h"

namespace cuedeck {

class Track;
enum class EventType;

// The bridge's repeat mode; raw values shared with the engine and the "REPEAT_" constants.
enum class RepeatMode : int { off = 0, track = 1, queue = 2 };
// A case for 0, 1 and 2 only.
std::optional<RepeatMode> repeatModeFromRawValue(std::int64_t raw);

// A remote control the bundle may ask for, by its exact text.
enum class Capability { play, pause, togglePlayPause, stop, next, previous, jumpForward, jumpBackward, seek, like, dislike, bookmark };
std::optional<Capability> capabilityFromString(const std::string& text);
const char* toString(Capability capability);
// The engine command offered for a capability. The feedback dictionaries count only when they are
// dictionaries; the jump intervals fall back to each other, then to 15 seconds.
sonquill::RemoteCommand remoteCommand(Capability capability, std::optional<double> forwardJumpInterval,
                                      std::optional<double> backwardJumpInterval, const platform::Dictionary& options);

class Cuedeck : public platform::RuntimeEventEmitter, public sonquill::AudioSessionControllerDelegate {
public:
    using Resolve = platform::PromiseResolveBlock;
    using Reject = platform::PromiseRejectBlock;
    using Status = platform::MPRemoteCommandHandlerStatus;
    using CommandEvent = std::shared_ptr<platform::MPRemoteCommandEvent>;

    // The only way to make a module: construction hands out references to itself.
    static std::shared_ptr<Cuedeck> create();
    ~Cuedeck() override;

    static std::string moduleName() { return "CuedeckModule"; }
    static bool requiresMainQueueSetup() { return true; }

    std::vector<platform::ExportedMethod> methodsToExport() override;
    platform::Dictionary constantsToExport() override;
    std::vector<std::string> supportedEvents() override;

    // Fields. Those read from engine threads are atomic or guarded; the rest belong to the method queue.
    bool hasInitialized() const { return hasInitialized_.load(); }
    const std::shared_ptr<sonquill::QueuedAudioPlayer>& player() const { return player_; }
    const std::shared_ptr<sonquill::AudioSessionController>& audioSessionController() const { return audioSessionController_; }
    bool shouldEmitProgressEvent() const { return shouldEmitProgressEvent_.load(); }
    bool shouldResumePlaybackAfterInterruptionEnds() const { return shouldResumePlaybackAfterInterruptionEnds_.load(); }
    std::optional<double> forwardJumpInterval() const { return forwardJumpInterval_; }
    std::optional<double> backwardJumpInterval() const { return backwardJumpInterval_; }
    struct SessionConfiguration {
        platform::AVAudioSessionCategory category = platform::AVAudioSessionCategoryPlayback;
        platform::AVAudioSessionMode mode = platform::AVAudioSessionModeDefault;
        platform::AVAudioSessionRouteSharingPolicy policy = platform::AVAudioSessionRouteSharingPolicyDefault;
        platform::AVAudioSessionCategoryOptions options = 0;
        bool operator==(const SessionConfiguration&) const = default;
    };
    SessionConfiguration sessionConfiguration() const;

    // AudioSessionControllerDelegate
    void handleInterruption(sonquill::InterruptionType type) override { onAudioSessionInterruption(type); }
    virtual void onAudioSessionInterruption(sonquill::InterruptionType type);

    virtual void setupPlayer(const platform::Dictionary& data, Resolve resolve, Reject reject);
    // Activates and configures the session when an item is current and meant to play; deactivates it
    // when nothing is current. Session failures are ignored: the next call tries again.
    virtual void applyAudioSessionConfiguration();
    virtual void isServiceRunning(Resolve resolve, Reject reject);
    virtual void updateOptions(const platform::Dictionary& options, Resolve resolve, Reject reject);

    // Queue and playback methods, in declaration order.
    virtual void add(const platform::List& objects, std::int64_t trackIndex, Resolve resolve, Reject reject);
    virtual void move(std::int64_t fromIndex, std::int64_t toIndex, Resolve resolve, Reject reject);
    virtual void load(const platform::Dictionary& trackDict, Resolve resolve, Reject reject);
    virtual void remove(const platform::List& objects, Resolve resolve, Reject reject);
    virtual void removeUpcomingTracks(Resolve resolve, Reject reject);
    virtual void skip(std::int64_t trackIndex, double initialTime, Resolve resolve, Reject reject);
    virtual void skipToNext(double initialTime, Resolve resolve, Reject reject);
    virtual void skipToPrevious(double initialTime, Resolve resolve, Reject reject);
    virtual void reset(Resolve resolve, Reject reject);
    virtual void play(Resolve resolve, Reject reject);
    virtual void pause(Resolve resolve, Reject reject);
    virtual void stop(Resolve resolve, Reject reject);
    virtual void setPlayWhenReady(bool playWhenReady, Resolve resolve, Reject reject);
    virtual void getPlayWhenReady(Resolve resolve, Reject reject);
    virtual void retry(Resolve resolve, Reject reject);
    virtual void seekTo(double time, Resolve resolve, Reject reject);
    virtual void seekBy(double offset, Resolve resolve, Reject reject);
    virtual void setRepeatMode(std::int64_t repeatMode, Resolve resolve, Reject reject);
    virtual void getRepeatMode(Resolve resolve, Reject reject);
    virtual void setVolume(float volume, Resolve resolve, Reject reject);
    virtual void getVolume(Resolve resolve, Reject reject);
    virtual void setRate(float rate, Resolve resolve, Reject reject);
    virtual void getRate(Resolve resolve, Reject reject);
    virtual void getTrack(std::int64_t trackIndex, Resolve resolve, Reject reject);
    virtual void getQueue(Resolve resolve, Reject reject);
    virtual void setQueue(const platform::List& objects, Resolve resolve, Reject reject);
    virtual void getActiveTrack(Resolve resolve, Reject reject);
    virtual void getActiveTrackIndex(Resolve resolve, Reject reject);
    virtual void getDuration(Resolve resolve, Reject reject);
    virtual void getBufferedPosition(Resolve resolve, Reject reject);
    virtual void getPosition(Resolve resolve, Reject reject);
    virtual void getProgress(Resolve resolve, Reject reject);
    virtual void getPlaybackState(Resolve resolve, Reject reject);
    virtual void updateMetadataForTrack(std::int64_t trackIndex, const platform::Dictionary& metadata, Resolve resolve,
                                        Reject reject);
    virtual void clearNowPlayingMetadata(Resolve resolve, Reject reject);
    virtual void updateNowPlayingMetadata(const platform::Dictionary& metadata, Resolve resolve, Reject reject);
    virtual void getSleepTimer(Resolve resolve, Reject reject);
    virtual void setSleepTimer(double time, Resolve resolve, Reject reject);
    virtual void sleepWhenActiveTrackReachesEnd(Resolve resolve, Reject reject);
    virtual void clearSleepTimer(Resolve resolve, Reject reject);

    // Event bodies shared by the state listener and getPlaybackState: without an error given, the
    // player's current one.
    virtual platform::Dictionary playbackErrorBody();
    virtual platform::Dictionary playbackStateBody(sonquill::AVPlayerWrapperState state);
    platform::Dictionary playbackErrorBody(const std::optional<sonquill::AudioPlayerError::PlaybackError>& error);
    platform::Dictionary playbackStateBody(sonquill::AVPlayerWrapperState state,
                                           const std::optional<sonquill::AudioPlayerError::PlaybackError>& error);

    // Engine listeners.
    virtual void onPlayerStateChange(const sonquill::StateChangeEventData& change);
    virtual void onActiveItemChange(const sonquill::CurrentItemEventData& data);
    virtual void onSecondElapsed(double seconds);
    virtual void onPlaybackFailure(const sonquill::FailEventData& error);
    virtual void onPlayWhenReadyChange(bool playWhenReady);
    virtual void onSleepTimerChange(const sonquill::SleepTimerEventData& timer);
    virtual void onSleepTimerComplete();
    virtual void onChapterMetadata(const sonquill::TimedMetadataGroups& groups);
    virtual void onTimedMetadata(const sonquill::TimedMetadataGroups& groups);
    virtual void onCommonMetadata(const sonquill::MetadataItems& items);

    // Remote-command handler bodies.
    virtual Status onRemoteSeek(const CommandEvent& event);
    virtual Status onRemoteCommand(EventType type, const CommandEvent& event);
    virtual Status onRemoteSkipInterval(EventType type, const CommandEvent& event);
    virtual Status onRemoteTogglePlayPause(const CommandEvent& event);

protected:
    Cuedeck();

private:
    // The construction steps that need references to the finished object.
    void attach();
    void installRemoteHandlers();
    // Rejects with the not-initialised pair and answers false before setupPlayer.
    bool checkInitialized(const Reject& reject) const;
    std::int64_t queueLength() const;
    std::shared_ptr<Track> trackAt(std::int64_t index) const;

    std::atomic<bool> hasInitialized_{false};
    const std::shared_ptr<sonquill::QueuedAudioPlayer> player_;
    const std::shared_ptr<sonquill::AudioSessionController> audioSessionController_;
    std::atomic<bool> shouldEmitProgressEvent_{false};
    std::atomic<bool> shouldResumePlaybackAfterInterruptionEnds_{false};
    std::optional<double> forwardJumpInterval_;
    std::optional<double> backwardJumpInterval_;
    // Written on the method queue, applied from the engine's event queues as well.
    mutable platform::Mutex sessionMutex_;
    SessionConfiguration session_ GUARDED_BY(sessionMutex_);
};

// setupPlayer's audio-session entries over session: a text that names a category, mode or policy
// replaces session's; the options become those named by "iosCategoryOptions" when it is a list of
// texts only (unknown names skipped), and none otherwise.
Cuedeck::SessionConfiguration sessionConfigurationFrom(const platform::Dictionary& data, Cuedeck::SessionConfiguration session);

}  // namespace cuedeck
