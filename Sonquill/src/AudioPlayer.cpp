/*
 * Plays one audio item at a time through a player wrapper and keeps the system now-playing info
 * and remote commands in step with the current item. It also turns the wrapper's delegate
 * callbacks into typed events and runs a sleep timer. The player must be built through create,
 * because attach needs shared_from_this to register the player as the wrapper's delegate (held
 * weakly) and as the remote-command controller's player. load records the item, resets the
 * now-playing values and commands, then hands the source to the wrapper, whose state changes come
 * back through didChangeState. The sleep-timer fields are guarded by sleepMutex_, and queued jobs
 * are cancelled only after that lock is released.
 */
#include "Sonquill/AudioPlayer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/AVFoundation/NSValue.h"
#include "platform/Dispatch/Clock.h"

namespace sonquill {

using platform::AVPlayerTimeControlStatus;

namespace {
// Only NaN is replaced: an infinite time passes unchanged.
double nanAsZero(double seconds) { return std::isnan(seconds) ? 0 : seconds; }
}  // namespace

// No links to the wrapper or the command controller are made here, because shared_from_this cannot
// work until a shared_ptr owns the object.
AudioPlayer::AudioPlayer(std::shared_ptr<NowPlayingInfoControllerProtocol> nowPlayingInfoController,
                         std::shared_ptr<RemoteCommandController> remoteCommandController)
    : wrapper_(AVPlayerWrapper::create()),
      nowPlayingInfoController_(std::move(nowPlayingInfoController)),
      remoteCommandController_(std::move(remoteCommandController)) {}

std::shared_ptr<AudioPlayer> AudioPlayer::create(std::shared_ptr<NowPlayingInfoControllerProtocol> nowPlayingInfoController,
                                                 std::shared_ptr<RemoteCommandController> remoteCommandController) {
    std::shared_ptr<AudioPlayer> player(new AudioPlayer(std::move(nowPlayingInfoController), std::move(remoteCommandController)));
    // Runs only once the shared_ptr exists, so shared_from_this inside attach has an owner to
    // share.
    player->attach();
    return player;
}

void AudioPlayer::attach() {
    auto self = shared_from_this();
    // The wrapper gets a weak reference only, so it never owns the player that owns it.
    wrapper_->setDelegate(std::weak_ptr<AVPlayerWrapperDelegate>(self));
    remoteCommandController_->setAudioPlayer(self);
}

// ---- Properties ---------------------------------------------------------------------------

std::shared_ptr<AudioItem> AudioPlayer::currentItem() const { return currentItem_.get(); }

void AudioPlayer::setCurrentItemField(std::shared_ptr<AudioItem> item) { currentItem_.set(std::move(item)); }

bool AudioPlayer::automaticallyUpdateNowPlayingInfo() const { return automaticallyUpdateNowPlayingInfo_.get(); }

void AudioPlayer::setAutomaticallyUpdateNowPlayingInfo(bool value) { automaticallyUpdateNowPlayingInfo_.set(value); }

platform::AVAudioTimePitchAlgorithm AudioPlayer::audioTimePitchAlgorithm() const { return audioTimePitchAlgorithm_.get(); }

void AudioPlayer::setAudioTimePitchAlgorithm(platform::AVAudioTimePitchAlgorithm value) {
    audioTimePitchAlgorithm_.set(std::move(value));
}

std::vector<RemoteCommand> AudioPlayer::remoteCommands() const { return remoteCommands_.get(); }

void AudioPlayer::setRemoteCommands(std::vector<RemoteCommand> commands) {
    remoteCommands_.set(std::move(commands));
    // The new list takes effect at once only while an item is loaded. An item that supplies its
    // own commands keeps them (see enableRemoteCommands).
    if (auto item = currentItem()) enableRemoteCommands(item);
}

std::optional<AudioPlayerError::PlaybackError> AudioPlayer::playbackError() const { return wrapper_->playbackError(); }

// A NaN time from the system player reads as 0.
double AudioPlayer::currentTime() const { return nanAsZero(wrapper_->avPlayer()->currentTime().seconds()); }

double AudioPlayer::duration() const { return wrapper_->duration(); }

// Uses the end of the last range in the list, not the largest end. For example, ranges 0–10 s then
// 30–40 s give 40. No item, no ranges or a null last entry all give 0.
double AudioPlayer::bufferedPosition() const {
    auto item = wrapper_->avPlayer()->currentItem();
    if (!item) return 0;
    auto ranges = item->loadedTimeRanges();
    if (ranges.empty() || !ranges.back()) return 0;
    return ranges.back()->CMTimeRangeValue().end().seconds();
}

AVPlayerWrapperState AudioPlayer::playerState() const { return wrapper_->state(); }

bool AudioPlayer::playWhenReady() const { return wrapper_->playWhenReady(); }

void AudioPlayer::setPlayWhenReady(bool value) { wrapper_->setPlayWhenReady(value); }

double AudioPlayer::bufferDuration() const { return wrapper_->bufferDuration(); }

void AudioPlayer::setBufferDuration(double seconds) {
    wrapper_->setBufferDuration(seconds);
    // A zero buffer duration turns the system's own stall-minimizing wait on; any other value
    // turns it off.
    wrapper_->avPlayer()->setAutomaticallyWaitsToMinimizeStalling(seconds == 0);
}

bool AudioPlayer::automaticallyWaitsToMinimizeStalling() const {
    return wrapper_->avPlayer()->automaticallyWaitsToMinimizeStalling();
}

void AudioPlayer::setAutomaticallyWaitsToMinimizeStalling(bool value) {
    // Turning waiting on also zeroes the stored buffer duration, matching setBufferDuration.
    // Turning it off leaves the buffer duration as it was.
    if (value) wrapper_->setBufferDuration(0);
    wrapper_->avPlayer()->setAutomaticallyWaitsToMinimizeStalling(value);
}

TimeEventFrequency AudioPlayer::timeEventFrequency() const { return wrapper_->timeEventFrequency(); }

void AudioPlayer::setTimeEventFrequency(TimeEventFrequency frequency) {
    wrapper_->setTimeEventFrequency(frequency);
    auto interval = frequency.getTime();
    auto concrete = std::dynamic_pointer_cast<AVPlayerWrapper>(wrapper_);
    // With another wrapper type the frequency is still stored, but no observer is touched.
    if (!concrete) return;
    auto& observer = concrete->playerTimeObserver();
    auto previous = observer->periodicObserverTimeInterval();
    observer->setPeriodicObserverTimeInterval(interval);
    // Intervals, not cases, decide: custom one second after everySecond changes nothing.
    if (interval != previous) observer->registerForPeriodicTimeEvents();
}

float AudioPlayer::volume() const { return wrapper_->avPlayer()->volume(); }
void AudioPlayer::setVolume(float volume) { wrapper_->avPlayer()->setVolume(volume); }
bool AudioPlayer::isMuted() const { return wrapper_->avPlayer()->isMuted(); }
void AudioPlayer::setMuted(bool muted) { wrapper_->avPlayer()->setMuted(muted); }
float AudioPlayer::rate() const { return wrapper_->rate(); }

void AudioPlayer::setRate(float rate) {
    wrapper_->setRate(rate);
    wrapper_->applyRate();
}

// ---- Operations ---------------------------------------------------------------------------

void AudioPlayer::load(std::shared_ptr<AudioItem> item, std::optional<bool> playWhenReady) {
    // Recorded first, so that loadNowPlayingMetaValues and enableRemoteCommands below read the new
    // item.
    setCurrentItemField(item);
    // A new item drops any sleep-at-end request; a timed sleep stays armed.
    disarmSleepAtEnd();
    // nullopt keeps the wrapper's current playWhenReady, which is the value passed to loadSource
    // below.
    if (playWhenReady) wrapper_->setPlayWhenReady(*playWhenReady);
    if (automaticallyUpdateNowPlayingInfo()) {
        // Duration, rate and elapsed time are blanked without an update of their own, so the
        // previous item's values do not carry over.
        nowPlayingInfoController_->setWithoutUpdate({MediaItemProperty::duration(std::nullopt).share(),
                                                     NowPlayingInfoProperty::playbackRate(std::nullopt).share(),
                                                     NowPlayingInfoProperty::elapsedPlaybackTime(std::nullopt).share()});
        loadNowPlayingMetaValues();
    }
    enableRemoteCommands(item);
    std::optional<double> initialTime;
    // Optional capabilities are found by dynamic cast. An item that implements neither interface
    // loads with no initial time and no asset options.
    if (auto timing = std::dynamic_pointer_cast<InitialTiming>(item)) initialTime = timing->initialTime();
    std::optional<platform::Dictionary> options;
    if (auto provider = std::dynamic_pointer_cast<AssetOptionsProviding>(item)) options = provider->assetOptions();
    wrapper_->loadSource(item->sourceUrl(), item->sourceType(), wrapper_->playWhenReady(), initialTime, options);
}

void AudioPlayer::togglePlayPause() {
    // Waiting to play counts as playing, so toggling from it pauses. Any status outside these
    // three aborts the process.
    switch (wrapper_->avPlayer()->timeControlStatus()) {
        case platform::AVPlayerTimeControlStatusPaused: wrapper_->setPlayWhenReady(true); return;
        case platform::AVPlayerTimeControlStatusWaitingToPlayAtSpecifiedRate:
        case platform::AVPlayerTimeControlStatusPlaying: wrapper_->setPlayWhenReady(false); return;
    }
    std::fputs("Fatal error: Unknown AVPlayer.timeControlStatus\n", stderr);
    std::abort();
}

void AudioPlayer::play() { wrapper_->setPlayWhenReady(true); }

void AudioPlayer::pause() { wrapper_->setPlayWhenReady(false); }

void AudioPlayer::stop() {
    // Read before stopping, so the end event fires only when playback was active; stopping an
    // idle, stopped, failed or ended player emits nothing.
    auto previous = wrapper_->state();
    wrapper_->stop();
    if (isActive(previous)) event_.playbackEnd->emit(PlaybackEndedReason::playerStopped);
}

void AudioPlayer::reload(bool startFromCurrentTime) {
    auto item = wrapper_->avPlayer()->currentItem();
    // The position is kept only when asked for and the item's duration is not indefinite;
    // otherwise the reload starts wherever the wrapper's load begins.
    if (startFromCurrentTime && item && !item->duration().isIndefinite()) {
        // Read before load, so the position of the item being replaced is the one sought
        // afterwards.
        auto time = item->currentTime().seconds();
        wrapper_->load();
        wrapper_->seekTo(time);
    } else {
        wrapper_->load();
    }
}

void AudioPlayer::seekTo(double seconds) { wrapper_->seekTo(seconds); }

void AudioPlayer::seekBy(double seconds) { wrapper_->seekBy(seconds); }

void AudioPlayer::enableRemoteCommands(const std::shared_ptr<AudioItem>& item) {
    // An item's own command list takes precedence over the player-wide one.
    if (auto commandable = std::dynamic_pointer_cast<RemoteCommandable>(item))
        remoteCommandController_->enableCommands(commandable->commands());
    else
        remoteCommandController_->enableCommands(remoteCommands());
}

// Always uses the player-wide list, ignoring any per-item commands.
void AudioPlayer::enableRemoteCommands() { remoteCommandController_->enableCommands(remoteCommands()); }

void AudioPlayer::loadNowPlayingMetaValues() {
    auto item = currentItem();
    if (!item) return;
    nowPlayingInfoController_->setKeyValues({MediaItemProperty::artist(item->artist()).share(),
                                             MediaItemProperty::title(item->title()).share(),
                                             MediaItemProperty::albumTitle(item->albumTitle()).share()});
    // The handler keeps the player alive until the item calls it, on whatever thread it likes.
    item->loadArtwork([self = shared_from_this()](std::shared_ptr<platform::UIImage> image) {
        // A null image sends an empty artwork value.
        std::shared_ptr<platform::MPMediaItemArtwork> artwork;
        if (image)
            artwork = platform::MPMediaItemArtwork::create(image->size(), [image](platform::CGSize) { return image; });
        self->nowPlayingInfoController_->setKeyValue(MediaItemProperty::artwork(artwork).share());
    });
}

void AudioPlayer::updateNowPlayingPlaybackValues() {
    // The rate is reported as 0 while playWhenReady is off; a stored rate of 1.5 while paused
    // shows 0.
    double rate = wrapper_->playWhenReady() ? static_cast<double>(wrapper_->rate()) : 0.0;
    nowPlayingInfoController_->setKeyValues({MediaItemProperty::duration(wrapper_->duration()).share(),
                                             NowPlayingInfoProperty::playbackRate(rate).share(),
                                             NowPlayingInfoProperty::elapsedPlaybackTime(currentTime()).share()});
}

void AudioPlayer::clear() {
    // Captured before the state is forced to idle, because only this earlier state decides whether
    // the cleared event fires.
    auto previous = wrapper_->state();
    setCurrentItemField(nullptr);
    disarmSleepAtEnd();
    wrapper_->unload();
    // Set explicitly to idle after unloading, whatever state unload left behind.
    wrapper_->setState(AVPlayerWrapperState::idle);
    nowPlayingInfoController_->clear();
    if (isActive(previous)) event_.playbackEnd->emit(PlaybackEndedReason::cleared);
}

// Works on the system player's current item, so it must run again for each new item;
// didChangeState calls it on loading and ready. An item implementing TimePitching overrides the
// player-wide algorithm. With no system item, nothing happens.
void AudioPlayer::applyAudioTimePitchAlgorithm() {
    auto item = currentItem();
    auto systemItem = wrapper_->avPlayer()->currentItem();
    if (!systemItem) return;
    if (auto pitching = std::dynamic_pointer_cast<TimePitching>(item))
        systemItem->setAudioTimePitchAlgorithm(pitching->pitchAlgorithmType());
    else
        systemItem->setAudioTimePitchAlgorithm(audioTimePitchAlgorithm());
}

void AudioPlayer::handleSeek(double seconds, bool didFinish) {
    // The elapsed time is written even when didFinish is false.
    if (automaticallyUpdateNowPlayingInfo())
        nowPlayingInfoController_->setKeyValue(NowPlayingInfoProperty::elapsedPlaybackTime(seconds).share());
    event_.seek->emit(SeekEventData{seconds, didFinish});
}

void AudioPlayer::itemDidPlayToEnd() {
    // The end event fires before the state becomes ended. An armed sleep-at-end then pauses
    // through sleepNow.
    event_.playbackEnd->emit(PlaybackEndedReason::playedUntilEnd);
    wrapper_->setState(AVPlayerWrapperState::ended);
    if (willSleepWhenCurrentItemReachesEnd()) sleepNow();
}

// ---- Sleep timer --------------------------------------------------------------------------

namespace {
// The latest deadline whose milliseconds still fit a signed 64-bit integer (about 292 million
// years after 1970). Later deadlines, infinity included, are clamped to it; see setSleepTimer.
constexpr double kLatestDeadline = 9223372036854774.0;
}  // namespace

double AudioPlayer::sleepTimerTime() const {
    platform::MutexLock lock(sleepMutex_);
    return sleepTimerTime_;
}

// A value above -1 is a deadline and turns sleep-at-end off. A value of -1 or below means no timer
// and cancels the queued job, outside the lock.
void AudioPlayer::setSleepTimerTime(double seconds) {
    std::shared_ptr<platform::DispatchWorkItem> toCancel;
    {
        platform::MutexLock lock(sleepMutex_);
        sleepTimerTime_ = seconds;
        if (seconds > -1)
            willSleepWhenCurrentItemReachesEnd_ = false;
        else
            toCancel = sleepTimerJob_;
    }
    if (toCancel) toCancel->cancel();
}

bool AudioPlayer::willSleepWhenCurrentItemReachesEnd() const {
    platform::MutexLock lock(sleepMutex_);
    return willSleepWhenCurrentItemReachesEnd_;
}

void AudioPlayer::setWillSleepWhenCurrentItemReachesEnd(bool value) {
    std::shared_ptr<platform::DispatchWorkItem> toCancel;
    {
        platform::MutexLock lock(sleepMutex_);
        willSleepWhenCurrentItemReachesEnd_ = value;
        // Arming drops any timed deadline and cancels its job, keeping the two sleep modes
        // exclusive. Disarming leaves a timed deadline alone.
        if (value) {
            sleepTimerTime_ = -1;
            toCancel = sleepTimerJob_;
        }
    }
    if (toCancel) toCancel->cancel();
}

// Unlike the setter, this never touches the deadline or the job and emits no change event.
void AudioPlayer::disarmSleepAtEnd() {
    platform::MutexLock lock(sleepMutex_);
    willSleepWhenCurrentItemReachesEnd_ = false;
}

// An armed deadline is reported under "time" in whole milliseconds; a 1600.0025 s deadline gives
// 1600002. Otherwise the sleep-at-end flag is reported, or nullopt when neither mode is armed.
std::optional<platform::Dictionary> AudioPlayer::sleepTimer() const {
    platform::MutexLock lock(sleepMutex_);
    if (sleepTimerTime_ > -1) {
        // Truncated toward zero: a deadline 0.9 ms past a whole millisecond reports that millisecond.
        double ms = std::trunc(std::min(sleepTimerTime_, kLatestDeadline) * 1000.0);
        return platform::Dictionary{{"time", static_cast<std::int64_t>(ms)}};
    }
    if (willSleepWhenCurrentItemReachesEnd_) return platform::Dictionary{{"sleepWhenPlayedToEnd", true}};
    return std::nullopt;
}

void AudioPlayer::clearSleepTimer() {
    // Returns early when nothing is armed, so a redundant clear emits no change event.
    if (!(sleepTimerTime() > -1) && !willSleepWhenCurrentItemReachesEnd()) return;
    setSleepTimerTime(-1);
    setWillSleepWhenCurrentItemReachesEnd(false);
    event_.sleepTimerChange->emit(std::nullopt);
}

void AudioPlayer::setSleepTimer(double seconds) {
    // The job's closure holds a strong reference to the player.
    std::shared_ptr<platform::DispatchWorkItem> job =
        platform::DispatchWorkItem::create([self = shared_from_this()] { self->sleepNow(); });
    // Replaced and taken in one step: two timers set at once each cancel the job the other replaced,
    // and no job is left armed without being the current one.
    std::shared_ptr<platform::DispatchWorkItem> previous;
    {
        platform::MutexLock lock(sleepMutex_);
        previous = std::exchange(sleepTimerJob_, job);
    }
    if (previous) previous->cancel();
    // A deadline whose milliseconds would not fit a signed 64-bit integer is clamped to the latest
    // one that does; NaN stays NaN, which is no deadline at all, and the job is cancelled at once.
    double deadline = platform::wallNow() + seconds;
    if (deadline > kLatestDeadline) deadline = kLatestDeadline;
    // Any deadline above -1 also turns sleep-at-end off. For example, with wallNow at 1000 and
    // seconds 600, the deadline is 1600 and is reported as time 1600000.
    setSleepTimerTime(deadline);
    // Reported before the job is queued: a job due at once may run on the main queue at once, and
    // its report of the sleep must come after the report of the deadline, never before it.
    event_.sleepTimerChange->emit(sleepTimer());
    // Timed on the dispatch clock, reported in wall-clock time.
    platform::DispatchQueue::main()->asyncAfter(platform::DispatchTime::afterSeconds(seconds), job);
}

void AudioPlayer::sleepWhenCurrentItemReachesEnd() {
    bool wasArmed = willSleepWhenCurrentItemReachesEnd();
    setWillSleepWhenCurrentItemReachesEnd(true);
    // Only the first arming emits a change; repeat calls are silent.
    if (!wasArmed) event_.sleepTimerChange->emit(sleepTimer());
}

void AudioPlayer::sleepNow() {
    // Pauses through playWhenReady rather than stopping, so the item stays loaded. The deadline is
    // cleared and reported as gone before the completion event.
    wrapper_->setPlayWhenReady(false);
    setSleepTimerTime(-1);
    event_.sleepTimerChange->emit(std::nullopt);
    event_.sleepTimerComplete->emit();
}

// ---- Reactions to the wrapper -------------------------------------------------------------

void AudioPlayer::didChangeState(AVPlayerWrapperState state, const std::optional<AudioPlayerError::PlaybackError>& error) {
    // The pitch algorithm is applied on loading and ready, which then fall through. Now-playing
    // playback values refresh for loading, ready, paused and playing. Buffering and all other
    // states only emit the state event.
    switch (state) {
        case AVPlayerWrapperState::loading:
        case AVPlayerWrapperState::ready: applyAudioTimePitchAlgorithm(); [[fallthrough]];
        case AVPlayerWrapperState::paused:
        case AVPlayerWrapperState::playing:
            if (automaticallyUpdateNowPlayingInfo()) updateNowPlayingPlaybackValues();
            break;
        default: break;
    }
    event_.stateChange->emit(StateChangeEventData{state, error});
}

void AudioPlayer::secondsElapsed(double seconds) { event_.secondElapse->emit(seconds); }

void AudioPlayer::failedWithError(const AudioPlayerError::PlaybackError& error) {
    // fail is emitted before playbackEnd, the same order itemFailedToPlayToEndTime uses with its
    // generic playbackFailed error.
    event_.fail->emit(error.toNSError());
    event_.playbackEnd->emit(PlaybackEndedReason::failed);
}

// Delegate report of a finished or interrupted seek, separate from the public one-argument seekTo
// that starts a seek.
void AudioPlayer::seekTo(double seconds, bool didFinish) { handleSeek(seconds, didFinish); }

void AudioPlayer::didUpdateDuration(double seconds) { event_.updateDuration->emit(seconds); }

void AudioPlayer::receiveCommonMetadata(const std::vector<std::shared_ptr<platform::AVMetadataItem>>& metadata) {
    event_.receiveCommonMetadata->emit(metadata);
}

void AudioPlayer::receiveChapterMetadata(const std::vector<std::shared_ptr<platform::AVTimedMetadataGroup>>& metadata) {
    event_.receiveChapterMetadata->emit(metadata);
}

void AudioPlayer::receiveTimedMetadata(const std::vector<std::shared_ptr<platform::AVTimedMetadataGroup>>& metadata) {
    event_.receiveTimedMetadata->emit(metadata);
}

void AudioPlayer::didChangePlayWhenReady(bool playWhenReady) { event_.playWhenReadyChange->emit(playWhenReady); }

// Delegate entry point that forwards to itemDidPlayToEnd.
void AudioPlayer::itemDidPlayToEndTime() { itemDidPlayToEnd(); }

void AudioPlayer::itemFailedToPlayToEndTime() {
    event_.fail->emit(AudioPlayerError::PlaybackError::playbackFailed().toNSError());
    event_.playbackEnd->emit(PlaybackEndedReason::failed);
}

// Stalls produce no event here.
void AudioPlayer::itemPlaybackStalled() {}

void AudioPlayer::didRecreateAVPlayer() { event_.didRecreateAVPlayer->emit(); }

}  // namespace sonquill
