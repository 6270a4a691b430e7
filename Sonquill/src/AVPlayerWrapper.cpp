#include "Sonquill/AVPlayerWrapper.h"

#include <cmath>
#include <utility>

#include "platform/Foundation/Error.h"

namespace sonquill {

using platform::CMTimeMakeWithSeconds;
using PlaybackError = AudioPlayerError::PlaybackError;

namespace {
// Made where they are used rather than kept as globals: a pool worker may still be loading an item
// while the process exits and static destructors run.
std::vector<std::string> metadataKeys() { return {"commonMetadata", "availableChapterLocales", "availableMetadataFormats"}; }
std::vector<std::string> playableKeys() { return {"playable"}; }
constexpr platform::CMTimeScale kSeekTimescale = 1000;
}  // namespace

AVPlayerWrapper::AVPlayerWrapper()
    : avPlayer_(platform::AVPlayer::create()),
      playerObserver_(AVPlayerObserver::create()),
      playerTimeObserver_(AVPlayerTimeObserver::create(platform::CMTimeMake(1, 1))),
      playerItemNotificationObserver_(AVPlayerItemNotificationObserver::create(platform::NSNotificationCenter::defaultCenter())),
      playerItemObserver_(AVPlayerItemObserver::create()),
      stateQueue_(platform::DispatchQueue::create(kStateQueueLabel, platform::DispatchQueue::Attributes::concurrent)) {}

std::shared_ptr<AVPlayerWrapper> AVPlayerWrapper::create() {
    auto wrapper = std::shared_ptr<AVPlayerWrapper>(new AVPlayerWrapper());
    wrapper->playerObserver_->setDelegate(wrapper);
    wrapper->playerTimeObserver_->setDelegate(wrapper);
    wrapper->playerItemNotificationObserver_->setDelegate(wrapper);
    wrapper->playerItemObserver_->setDelegate(wrapper);
    wrapper->setupAVPlayer();
    return wrapper;
}

// --- Properties --------------------------------------------------------------------------------

AVPlayerWrapperState AVPlayerWrapper::state() const {
    return stateQueue_->syncResult([this] {
        onStateQueue_.check();
        return state_;
    });
}

void AVPlayerWrapper::setState(AVPlayerWrapperState state) {
    // A failure written from outside goes with the last error known at the write.
    setStateUnless(state, std::nullopt, state == AVPlayerWrapperState::failed ? playbackError() : std::nullopt);
}

void AVPlayerWrapper::setStateUnless(AVPlayerWrapperState state, std::optional<AVPlayerWrapperState> kept,
                                     std::optional<PlaybackError> error) {
    stateQueue_->async(
        [weak = weak_from_this(), state, kept, error = std::move(error)] {
            auto self = weak.lock();
            if (!self) return;
            self->onStateQueue_.check();
            if (self->state_ == state || self->state_ == kept) return;
            self->state_ = state;
            if (auto d = self->delegate()) d->didChangeState(state, error);
        },
        platform::DispatchWorkItemFlags::barrier);
}

double AVPlayerWrapper::duration() const {
    auto item = avPlayer()->currentItem();
    if (!item) return 0;
    // An infinite candidate is taken; only one that is not a number is passed over.
    if (const double d = item->asset()->duration().seconds(); !std::isnan(d)) return d;
    if (const double d = item->duration().seconds(); !std::isnan(d)) return d;
    const auto ranges = item->seekableTimeRanges();
    if (!ranges.empty())
        if (const double d = ranges.back()->CMTimeRangeValue().duration.seconds(); !std::isnan(d)) return d;
    return 0;
}

bool AVPlayerWrapper::playWhenReady() const { return playWhenReady_.get(); }

void AVPlayerWrapper::setPlayWhenReady(bool playWhenReady) { playWhenReadyDidSet(playWhenReady_.exchange(playWhenReady)); }

float AVPlayerWrapper::rate() const { return rate_.get(); }

void AVPlayerWrapper::setRate(float rate) { rate_.set(rate); }

void AVPlayerWrapper::applyRate() {
    // The intent and the rate are read and the system player's rate written under one lock, so that
    // a change of intent from another thread cannot land between the read and the write and be
    // undone by a stale one.
    platform::MutexLock lock(applyRateMutex_);
    avPlayer()->setRate(playWhenReady() ? rate() : 0.0f);
}

double AVPlayerWrapper::bufferDuration() const { return bufferDuration_.get(); }

void AVPlayerWrapper::setBufferDuration(double seconds) { bufferDuration_.set(seconds); }

TimeEventFrequency AVPlayerWrapper::timeEventFrequency() const { return timeEventFrequency_.get(); }

void AVPlayerWrapper::setTimeEventFrequency(TimeEventFrequency frequency) { timeEventFrequency_.set(frequency); }

std::optional<PlaybackError> AVPlayerWrapper::playbackError() const { return playbackError_.get(); }

void AVPlayerWrapper::setPlaybackError(std::optional<PlaybackError> error) { playbackError_.set(std::move(error)); }

std::shared_ptr<platform::AVPlayer> AVPlayerWrapper::avPlayer() const { return avPlayer_.get(); }

std::shared_ptr<AVPlayerWrapperDelegate> AVPlayerWrapper::delegate() const { return delegate_.get().lock(); }

void AVPlayerWrapper::setDelegate(std::weak_ptr<AVPlayerWrapperDelegate> delegate) { delegate_.set(std::move(delegate)); }

std::optional<platform::URL> AVPlayerWrapper::url() const {
    platform::MutexLock lock(mutex_);
    return url_;
}

std::optional<platform::Dictionary> AVPlayerWrapper::urlOptions() const {
    platform::MutexLock lock(mutex_);
    return urlOptions_;
}

std::shared_ptr<platform::AVURLAsset> AVPlayerWrapper::asset() const {
    platform::MutexLock lock(mutex_);
    return asset_;
}

std::shared_ptr<platform::AVPlayerItem> AVPlayerWrapper::item() const { return item_.get(); }

std::optional<double> AVPlayerWrapper::timeToSeekToAfterLoading() const {
    platform::MutexLock lock(mutex_);
    return timeToSeekToAfterLoading_;
}

// --- Play intent -------------------------------------------------------------------------------

void AVPlayerWrapper::playWhenReadyDidSet(bool previous) {
    const bool now = playWhenReady();
    if (now) {
        const auto current = state();
        if (current == AVPlayerWrapperState::failed) {
            auto item = avPlayer()->currentItem();
            if (item && !item->duration().isIndefinite()) {
                // Carried over through the pending seek: the recreated player has no item yet.
                const double position = item->currentTime().seconds();
                load();
                seekTo(position);
            } else {
                load();
            }
        } else if (current == AVPlayerWrapperState::stopped) {
            load();
        }
    }
    applyRate();
    if (now != previous)
        if (auto d = delegate()) d->didChangePlayWhenReady(now);
}

// --- Loading -----------------------------------------------------------------------------------

void AVPlayerWrapper::load() {
    // A failed system player never plays again, even when a clear has since moved our state on.
    if (state() == AVPlayerWrapperState::failed || avPlayer()->status() == platform::AVPlayerStatusFailed)
        recreateAVPlayer();
    else
        unload();

    auto location = url();
    if (!location) return;
    auto asset = platform::AVURLAsset::create(*location, urlOptions());
    {
        platform::MutexLock lock(mutex_);
        asset_ = asset;
    }
    setState(AVPlayerWrapperState::loading);

    std::weak_ptr<AVPlayerWrapper> weak = weak_from_this();
    asset->loadValuesAsynchronouslyForKeys(metadataKeys(), [weak, asset] {
        if (auto self = weak.lock()) self->metadataLoaded(asset);
    });
    auto keys = playableKeys();
    asset->loadValuesAsynchronouslyForKeys(keys, [weak, asset, keys] {
        auto self = weak.lock();
        if (!self) return;
        platform::DispatchQueue::main()->async([self, asset, keys] { self->playableLoaded(asset, keys); });
    });
}

bool AVPlayerWrapper::isCurrentAsset(const std::shared_ptr<platform::AVURLAsset>& asset) const {
    platform::MutexLock lock(mutex_);
    return asset_ && asset_ == asset && (!replacingWith_ || asset->url() == *replacingWith_);
}

void AVPlayerWrapper::metadataLoaded(const std::shared_ptr<platform::AVURLAsset>& asset) {
    if (!isCurrentAsset(asset)) return;
    if (auto d = delegate()) d->receiveCommonMetadata(asset->commonMetadata());
    const auto locales = asset->availableChapterLocales();
    if (!locales.empty()) {
        for (const auto& locale : locales) {
            auto groups = asset->chapterMetadataGroupsWithTitleLocale(locale, std::nullopt);
            if (auto d = delegate()) d->receiveChapterMetadata(groups);
        }
        return;
    }
    for (const auto& format : asset->availableMetadataFormats()) {
        const auto range = platform::CMTimeRangeFromTimeToTime(CMTimeMakeWithSeconds(0, 1000), asset->duration());
        auto group = platform::AVTimedMetadataGroup::create(asset->metadataForFormat(format), range);
        if (auto d = delegate()) d->receiveTimedMetadata({group});
    }
}

void AVPlayerWrapper::playableLoaded(const std::shared_ptr<platform::AVURLAsset>& asset,
                                     const std::vector<std::string>& keys) {
    if (!isCurrentAsset(asset)) return;
    for (const auto& key : keys) {
        const auto status = asset->statusOfValueForKey(key);
        if (status == platform::AVKeyValueStatusFailed) {
            fail(PlaybackError::failedToLoadKeyValue());
            return;
        }
        if (status != platform::AVKeyValueStatusLoaded) return;  // unknown, loading or cancelled
    }
    if (!asset->isPlayable()) {
        fail(PlaybackError::itemWasUnplayable());
        return;
    }

    auto item = platform::AVPlayerItem::create(asset, keys);
    item_.set(item);
    item->setPreferredForwardBufferDuration(bufferDuration());
    // The item this one replaces may have failed the system player after the load looked at it
    // (its failure and the new load race): a failed system player never plays again.
    if (avPlayer()->status() == platform::AVPlayerStatusFailed) replaceSystemPlayer(false);
    auto player = avPlayer();
    player->replaceCurrentItemWithPlayerItem(item);
    playerItemObserver_->startObserving(item);
    playerItemNotificationObserver_->startObserving(item);
    applyRate();
    std::optional<double> pending;
    {
        platform::MutexLock lock(mutex_);
        pending = std::exchange(timeToSeekToAfterLoading_, std::nullopt);
    }
    if (pending) seekTo(*pending);
}

void AVPlayerWrapper::loadUrl(const platform::URL& url, bool playWhenReady, std::optional<platform::Dictionary> options) {
    // The intent first: in failed or stopped it reloads the previous location before this one replaces it.
    std::optional<double> pendingBefore;
    {
        platform::MutexLock lock(mutex_);
        pendingBefore = timeToSeekToAfterLoading_;
        // What that reload finds out is not reported: this location replaces it straight away.
        replacingWith_ = url;
    }
    setPlayWhenReady(playWhenReady);
    {
        platform::MutexLock lock(mutex_);
        // That reload carries the failed item's position over for the previous location; another
        // location must not start there (a seek asked for before still applies).
        if (!url_ || !(*url_ == url)) timeToSeekToAfterLoading_ = pendingBefore;
        url_ = url;
        urlOptions_ = std::move(options);
    }
    load();
    platform::MutexLock lock(mutex_);
    replacingWith_.reset();
}

void AVPlayerWrapper::loadSource(const std::string& source, SourceType type, bool playWhenReady,
                                 std::optional<double> initialTime, std::optional<platform::Dictionary> options) {
    const auto location =
        type == SourceType::file ? std::optional(platform::URL::fileURLWithPath(source)) : platform::URL::URLWithString(source);
    if (!location) {
        unload();
        fail(PlaybackError::invalidSourceUrl(source));
        return;
    }
    loadUrl(*location, playWhenReady, std::move(options));
    // The new item does not exist yet, so this becomes the pending seek.
    if (initialTime) seekTo(*initialTime);
}

void AVPlayerWrapper::fail(PlaybackError error) {
    setStateUnless(AVPlayerWrapperState::failed, std::nullopt, error);
    setPlaybackError(error);
    if (auto d = delegate()) d->failedWithError(error);
}

// --- Seeking, stopping, unloading --------------------------------------------------------------

void AVPlayerWrapper::seekTo(double seconds) {
    auto player = avPlayer();
    if (!player->currentItem()) {
        {
            platform::MutexLock lock(mutex_);
            timeToSeekToAfterLoading_ = seconds;
        }
        takeBackPendingSeek(player);
        return;
    }
    player->seekToTime(CMTimeMakeWithSeconds(seconds, kSeekTimescale), platform::kCMTimeZero, platform::kCMTimeZero,
                       [self = shared_from_this(), seconds](bool finished) {
                           if (auto d = self->delegate()) d->seekTo(seconds, finished);
                       });
}

// An item that became current between the look for one and the pending seek's write took the
// pending seek before it was written: it would never apply. Whoever takes it first applies it.
void AVPlayerWrapper::takeBackPendingSeek(const std::shared_ptr<platform::AVPlayer>& player) {
    if (!player->currentItem()) return;
    std::optional<double> pending;
    {
        platform::MutexLock lock(mutex_);
        pending = std::exchange(timeToSeekToAfterLoading_, std::nullopt);
    }
    if (pending) seekTo(*pending);
}

void AVPlayerWrapper::seekBy(double offset) {
    auto player = avPlayer();
    auto item = player->currentItem();
    if (!item) {
        {
            platform::MutexLock lock(mutex_);
            timeToSeekToAfterLoading_ = timeToSeekToAfterLoading_.value_or(0) + offset;
        }
        takeBackPendingSeek(player);
        return;
    }
    const double target = item->currentTime().seconds() + offset;
    player->seekToTime(CMTimeMakeWithSeconds(target, kSeekTimescale), [self = shared_from_this(), target](bool finished) {
        if (auto d = self->delegate()) d->seekTo(target, finished);
    });
}

void AVPlayerWrapper::stop() {
    setState(AVPlayerWrapperState::stopped);
    unload();
    setPlayWhenReady(false);
}

void AVPlayerWrapper::unload() {
    auto asset = this->asset();
    if (!asset) return;
    stopObservingAVPlayerItem();
    // The asset is forgotten before its loading is cancelled: the cancelled completions run on
    // another thread at once, and must find it no longer current.
    {
        platform::MutexLock lock(mutex_);
        asset_.reset();
    }
    asset->cancelLoading();
    avPlayer()->replaceCurrentItemWithPlayerItem(nullptr);
}

void AVPlayerWrapper::stopObservingAVPlayerItem() {
    playerItemObserver_->stopObserving();
    playerItemNotificationObserver_->stopObserving();
}

// --- The system player -------------------------------------------------------------------------

void AVPlayerWrapper::setupAVPlayer() {
    auto player = avPlayer();
    player->setAllowsExternalPlayback(false);
    playerObserver_->setPlayer(player);
    playerObserver_->startObserving();
    playerTimeObserver_->setPlayer(player);
    playerTimeObserver_->registerForBoundaryTimeEvents();
    playerTimeObserver_->registerForPeriodicTimeEvents();
    applyRate();
}

void AVPlayerWrapper::recreateAVPlayer() { replaceSystemPlayer(true); }

void AVPlayerWrapper::replaceSystemPlayer(bool unloadFirst) {
    setPlaybackError(std::nullopt);
    playerTimeObserver_->unregisterForBoundaryTimeEvents();
    playerTimeObserver_->unregisterForPeriodicTimeEvents();
    playerObserver_->stopObserving();
    stopObservingAVPlayerItem();
    if (unloadFirst) unload();
    avPlayer_.set(platform::AVPlayer::create());
    setupAVPlayer();
    if (auto d = delegate()) d->didRecreateAVPlayer();
}

// --- Reactions ---------------------------------------------------------------------------------

void AVPlayerWrapper::statusDidChange(platform::AVPlayerStatus status) {
    if (status != platform::AVPlayerStatusFailed) return;
    // Before any item exists there is no error to read, and the failure counts as a plain one.
    auto item = this->item();
    auto error = item ? item->error() : nullptr;
    const auto reason = error && error->code() == platform::NSURLErrorNotConnectedToInternet
                            ? PlaybackError::notConnectedToInternet()
                            : PlaybackError::playbackFailed();
    setStateUnless(AVPlayerWrapperState::failed, std::nullopt, reason);
    setPlaybackError(reason);
    if (auto d = delegate()) d->failedWithError(reason);
}

void AVPlayerWrapper::timeControlStatusDidChange(platform::AVPlayerTimeControlStatus status) {
    switch (status) {
        case platform::AVPlayerTimeControlStatusPlaying:
            setState(AVPlayerWrapperState::playing);
            break;
        case platform::AVPlayerTimeControlStatusWaitingToPlayAtSpecifiedRate:
            // A player still waiting for the item that just failed must not hide the failure.
            if (asset()) setStateUnless(AVPlayerWrapperState::buffering, AVPlayerWrapperState::failed);
            break;
        case platform::AVPlayerTimeControlStatusPaused:
            pausedReported();
            break;
        default:
            break;
    }
}

void AVPlayerWrapper::pausedReported() {
    if (!asset()) {
        setStateUnless(AVPlayerWrapperState::idle, AVPlayerWrapperState::stopped);
        return;
    }
    const auto current = state();
    if (current == AVPlayerWrapperState::failed || current == AVPlayerWrapperState::stopped) return;
    if (!playWhenReady()) {
        setStateUnless(AVPlayerWrapperState::paused, AVPlayerWrapperState::failed);
        return;
    }
    // Paused by someone else while the intent is on: in the middle of an item that turns the
    // intent off; at its start or its end it does not.
    const double position = avPlayer()->currentTime().seconds();
    if (std::isnan(position) || !(position > 0)) return;
    double again = avPlayer()->currentTime().seconds();
    if (std::isnan(again)) again = 0;
    if (again < duration()) setPlayWhenReady(false);
}

void AVPlayerWrapper::didUpdateDuration(double seconds) {
    if (auto d = delegate()) d->didUpdateDuration(seconds);
}

void AVPlayerWrapper::didUpdatePlaybackLikelyToKeepUp(bool playbackLikelyToKeepUp) {
    if (playbackLikelyToKeepUp) setStateUnless(AVPlayerWrapperState::ready, AVPlayerWrapperState::playing);
}

void AVPlayerWrapper::didReceiveTimedMetadata(const std::vector<std::shared_ptr<platform::AVTimedMetadataGroup>>& metadata) {
    if (auto d = delegate()) d->receiveTimedMetadata(metadata);
}

void AVPlayerWrapper::itemDidPlayToEndTime() {
    if (auto d = delegate()) d->itemDidPlayToEndTime();
}

void AVPlayerWrapper::itemFailedToPlayToEndTime() {
    fail(PlaybackError::playbackFailed());
    if (auto d = delegate()) d->itemFailedToPlayToEndTime();
}

void AVPlayerWrapper::itemPlaybackStalled() {
    if (auto d = delegate()) d->itemPlaybackStalled();
}

void AVPlayerWrapper::startBoundaryReached() { setState(AVPlayerWrapperState::playing); }

void AVPlayerWrapper::timeEvent(platform::CMTime time) {
    if (auto d = delegate()) d->secondsElapsed(time.seconds());
}

}  // namespace sonquill
