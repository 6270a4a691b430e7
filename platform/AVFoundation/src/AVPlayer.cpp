#include "platform/AVFoundation/AVPlayer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "MediaQueues.h"
#include "platform/AVFoundation/SystemPlayback.h"

namespace platform {
namespace {
// Playhead positions computed from the clock may land a hair short of a planned mark.
constexpr double kEpsilon = 1e-6;
}  // namespace

class AVPlayer::TimeObserver final : public NSObject {
public:
    // Periodic.
    TimeObserver(CMTime interval, std::shared_ptr<DispatchQueue> queue, std::function<void(CMTime)> block)
        : interval(interval), queue(std::move(queue)), periodicBlock(std::move(block)) {}
    // Boundary.
    TimeObserver(std::vector<double> times, std::shared_ptr<DispatchQueue> queue, std::function<void()> block)
        : times(std::move(times)), queue(std::move(queue)), boundaryBlock(std::move(block)) {}

    bool isPeriodic() const { return static_cast<bool>(periodicBlock); }

    // The next mark after `from`.
    double nextMark(double from) const {
        if (isPeriodic()) {
            const double step = interval.seconds();
            return (std::floor((from + kEpsilon) / step) + 1) * step;
        }
        for (double t : times)
            if (t > from + kEpsilon) return t;
        return std::numeric_limits<double>::infinity();
    }

    // Runs the block for what playback crossed between `from` (excluded) and `to`; answers the last
    // mark crossed, or `from`.
    double fireCrossed(double from, double to) {
        double last = from;
        if (isPeriodic()) {
            const double step = interval.seconds();
            const auto n = static_cast<std::int64_t>(std::floor((to + kEpsilon) / step));
            const double mark = static_cast<double>(n) * step;
            if (n > 0 && mark > from + kEpsilon) {
                // The exact multiple, not the clock-derived playhead.
                const CMTime time = CMTimeMake(n * interval.value, interval.timescale);
                post([this, time] { periodicBlock(time); });
                last = mark;
            }
            return last;
        }
        for (double t : times) {
            if (t > from + kEpsilon && t <= to + kEpsilon) {
                post([this] { boundaryBlock(); });
                last = t;
            }
        }
        return last;
    }

    std::atomic<bool> active{true};

private:
    void post(std::function<void()> call) {
        auto self = std::static_pointer_cast<TimeObserver>(shared_from_this());
        queue->async([self, call = std::move(call)] {
            if (self->active) call();
        });
    }

    const CMTime interval{};
    const std::vector<double> times;
    const std::shared_ptr<DispatchQueue> queue;
    const std::function<void(CMTime)> periodicBlock;
    const std::function<void()> boundaryBlock;
};

std::shared_ptr<AVPlayer> AVPlayer::create() { return std::shared_ptr<AVPlayer>(new AVPlayer()); }

std::shared_ptr<AVPlayer> AVPlayer::playerWithPlayerItem(std::shared_ptr<AVPlayerItem> item) {
    auto player = create();
    player->replaceCurrentItemWithPlayerItem(std::move(item));
    return player;
}

AVPlayer::~AVPlayer() {
    if (currentItem_) currentItem_->detachFromPlayer();
    for (const auto& observer : timeObservers_) observer->active = false;
}

AVPlayerStatus AVPlayer::status() const {
    MutexLock lock(mutex_);
    return status_;
}

std::shared_ptr<NSError> AVPlayer::error() const {
    MutexLock lock(mutex_);
    return error_;
}

AVPlayerTimeControlStatus AVPlayer::timeControlStatus() const {
    MutexLock lock(mutex_);
    return timeControlStatus_;
}

std::optional<std::string> AVPlayer::reasonForWaitingToPlay() const {
    MutexLock lock(mutex_);
    if (!waitingReason_) return std::nullopt;
    return waitingReason_;
}

float AVPlayer::rate() const {
    MutexLock lock(mutex_);
    return rate_;
}

void AVPlayer::setRate(float rate) {
    {
        // Passed on under the lock: a caller that lost the race must not hand the item its rate
        // after the winner did.
        MutexLock lock(mutex_);
        rate_ = rate;
        if (currentItem_) currentItem_->setPlaybackRate(effectiveRateLocked());
    }
    detail::mediaQueue()->async([weak = weak_from_this()] {
        if (auto self = std::static_pointer_cast<AVPlayer>(weak.lock())) self->update();
    });
}

double AVPlayer::effectiveRateLocked() const {
    return status_ == AVPlayerStatusFailed ? 0.0 : std::max(0.0f, rate_);
}

std::shared_ptr<AVPlayerItem> AVPlayer::currentItem() const {
    MutexLock lock(mutex_);
    return currentItem_;
}

void AVPlayer::replaceCurrentItemWithPlayerItem(std::shared_ptr<AVPlayerItem> item) {
    std::shared_ptr<AVPlayerItem> old;
    bool failed;
    {
        MutexLock lock(mutex_);
        if (currentItem_ == item) return;
        old = std::move(currentItem_);
        currentItem_ = item;
        watchFrom_ = item ? item->positionSeconds() : 0;
        ++timeGeneration_;
        failed = status_ == AVPlayerStatusFailed;
        if (item) {
            // Attached and given the rate and volume under the lock, so that a rate or volume set
            // meanwhile on another thread reaches the item after these, not before.
            item->attachToPlayer(std::static_pointer_cast<AVPlayer>(shared_from_this()));
            item->setPlaybackVolume(muted_ ? 0.0f : volume_);
            item->setPlaybackRate(effectiveRateLocked());
        }
    }
    if (old) old->detachFromPlayer();
    if (item) {
        if (!failed) {
            // Preparation starts once the main queue is done with the current block, so that
            // observers added right after the hand-over (in the same block) hear every change.
            std::weak_ptr<AVPlayerItem> weakItem = item;
            const unsigned attachment = item->attachment();
            DispatchQueue::main()->async([weakItem, attachment] {
                detail::mediaQueue()->async([weakItem, attachment] {
                    if (auto i = weakItem.lock()) i->openStream(attachment);
                });
            });
        }
    }
    detail::mediaQueue()->async([weak = weak_from_this()] {
        if (auto self = std::static_pointer_cast<AVPlayer>(weak.lock())) self->update();
    });
}

CMTime AVPlayer::currentTime() const {
    auto item = currentItem();
    return item ? item->currentTime() : kCMTimeZero;
}

void AVPlayer::seekToTime(CMTime time, std::function<void(bool)> completion) {
    seekToTime(time, kCMTimePositiveInfinity, kCMTimePositiveInfinity, std::move(completion));
}

void AVPlayer::seekToTime(CMTime time, CMTime, CMTime, std::function<void(bool)> completion) {
    // Under the lock throughout, so that no time check sees the new playhead with the old mark.
    MutexLock lock(mutex_);
    if (!currentItem_) {
        if (completion) detail::mediaQueue()->async([completion = std::move(completion)] { completion(false); });
        return;
    }
    // What playback crossed before the jump still counts; the jump itself crosses nothing.
    catchUpLocked();
    currentItem_->seek(time.isNumeric() ? time.seconds() : 0, std::move(completion));
    watchFrom_ = currentItem_->positionSeconds();
    planTimeCheckLocked();
}

AVPlayerTimeObserverToken AVPlayer::addPeriodicTimeObserverForInterval(CMTime interval,
                                                                       std::shared_ptr<DispatchQueue> queue,
                                                                       std::function<void(CMTime)> block) {
    if (!interval.isNumeric() || interval.seconds() <= 0 || !block) return nullptr;
    auto observer = std::make_shared<TimeObserver>(interval, queue ? std::move(queue) : DispatchQueue::main(),
                                                   std::move(block));
    MutexLock lock(mutex_);
    catchUpLocked();  // crossings before it was added are not the new observer's
    timeObservers_.push_back(observer);
    planTimeCheckLocked();
    return observer;
}

AVPlayerTimeObserverToken AVPlayer::addBoundaryTimeObserverForTimes(const std::vector<std::shared_ptr<NSValue>>& times,
                                                                    std::shared_ptr<DispatchQueue> queue,
                                                                    std::function<void()> block) {
    std::vector<double> seconds;
    for (const auto& value : times)
        if (value && value->CMTimeValue().isNumeric()) seconds.push_back(value->CMTimeValue().seconds());
    std::sort(seconds.begin(), seconds.end());
    if (seconds.empty() || !block) return nullptr;
    auto observer = std::make_shared<TimeObserver>(std::move(seconds), queue ? std::move(queue) : DispatchQueue::main(),
                                                   std::move(block));
    MutexLock lock(mutex_);
    catchUpLocked();
    timeObservers_.push_back(observer);
    planTimeCheckLocked();
    return observer;
}

void AVPlayer::removeTimeObserver(const AVPlayerTimeObserverToken& token) {
    std::shared_ptr<TimeObserver> removed;  // released after the lock: its block may own code that calls back in
    MutexLock lock(mutex_);
    auto it = std::find_if(timeObservers_.begin(), timeObservers_.end(),
                           [&](const auto& observer) { return observer.get() == token.get(); });
    if (it == timeObservers_.end()) return;
    (*it)->active = false;
    removed = std::move(*it);
    timeObservers_.erase(it);
}

std::size_t AVPlayer::timeObserverCountForTesting() const {
    MutexLock lock(mutex_);
    return timeObservers_.size();
}

bool AVPlayer::allowsExternalPlayback() const {
    return allowsExternalPlayback_.get();
}

void AVPlayer::setAllowsExternalPlayback(bool allows) {
    allowsExternalPlayback_.set(allows);
}

float AVPlayer::volume() const {
    MutexLock lock(mutex_);
    return volume_;
}

void AVPlayer::setVolume(float volume) {
    MutexLock lock(mutex_);  // passed on under the lock, as the rate is
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    if (currentItem_) currentItem_->setPlaybackVolume(muted_ ? 0.0f : volume_);
}

bool AVPlayer::isMuted() const {
    MutexLock lock(mutex_);
    return muted_;
}

void AVPlayer::setMuted(bool muted) {
    MutexLock lock(mutex_);  // passed on under the lock, as the rate is
    muted_ = muted;
    if (currentItem_) currentItem_->setPlaybackVolume(muted_ ? 0.0f : volume_);
}

bool AVPlayer::automaticallyWaitsToMinimizeStalling() const {
    return automaticallyWaitsToMinimizeStalling_.get();
}

void AVPlayer::setAutomaticallyWaitsToMinimizeStalling(bool waits) {
    automaticallyWaitsToMinimizeStalling_.set(waits);
}

Value AVPlayer::valueForKey(const std::string& key) const {
    MutexLock lock(mutex_);
    if (key == "status") return Value(static_cast<long>(status_));
    if (key == "timeControlStatus") return Value(static_cast<long>(timeControlStatus_));
    if (key == "rate") return Value(rate_);
    if (key == "currentItem") return currentItem_ ? Value(currentItem_) : Value::null();
    if (key == "error") return error_ ? Value(error_) : Value::null();
    return NSObject::valueForKey(key);
}

// --- On the media queue ------------------------------------------------------------------------

AVPlayerTimeControlStatus AVPlayer::computeTimeControlStatusLocked() const {
    if (status_ == AVPlayerStatusFailed || rate_ <= 0) return AVPlayerTimeControlStatusPaused;
    // A player asked to play with nothing to play waits for an item; it has not paused.
    if (!currentItem_) return AVPlayerTimeControlStatusWaitingToPlayAtSpecifiedRate;
    if (currentItem_->isAtEnd()) return AVPlayerTimeControlStatusPaused;
    if (currentItem_->status() == AVPlayerItemStatusReadyToPlay && currentItem_->isPlaybackLikelyToKeepUp())
        return AVPlayerTimeControlStatusPlaying;
    return AVPlayerTimeControlStatusWaitingToPlayAtSpecifiedRate;
}

void AVPlayer::update() {
    bool statusChanged = false;
    bool controlChanged = false;
    std::shared_ptr<AVPlayerItem> item;
    {
        MutexLock lock(mutex_);
        item = currentItem_;
        if (status_ != AVPlayerStatusFailed && item) {
            const auto itemStatus = item->status();
            if (itemStatus == AVPlayerItemStatusFailed) {
                status_ = AVPlayerStatusFailed;
                error_ = item->error();
                rate_ = 0;
                item->setPlaybackRate(0);
                statusChanged = true;
            } else if (itemStatus == AVPlayerItemStatusReadyToPlay && status_ == AVPlayerStatusUnknown) {
                status_ = AVPlayerStatusReadyToPlay;
                statusChanged = true;
            }
        }
        const auto control = computeTimeControlStatusLocked();
        // Written with the status so that a reader never pairs one with the other's old value.
        waitingReason_ = control != AVPlayerTimeControlStatusWaitingToPlayAtSpecifiedRate ? nullptr
                         : currentItem_ ? AVPlayerWaitingToMinimizeStallsReason
                                        : AVPlayerWaitingWithNoItemToPlayReason;
        if (control != timeControlStatus_) {
            timeControlStatus_ = control;
            controlChanged = true;
        }
        planTimeCheckLocked();
    }
    // Only this queue writes the two values, so what observers read is what was written here.
    if (statusChanged) didChangeValueForKey("status");
    if (controlChanged) didChangeValueForKey("timeControlStatus");
    // The system shows whether the application's audio plays from what its player does.
    SystemPlaybackState playback;
    {
        MutexLock lock(mutex_);
        playback = !currentItem_ || status_ == AVPlayerStatusFailed || currentItem_->isAtEnd()
                       ? SystemPlaybackState::stopped
                   : timeControlStatus_ == AVPlayerTimeControlStatusPaused ? SystemPlaybackState::paused
                                                                           : SystemPlaybackState::playing;
    }
    onMediaQueue_.check();
    if (static_cast<unsigned>(playback) != reportedPlayback_) {
        reportedPlayback_ = static_cast<unsigned>(playback);
        SystemPlayback::report(playback);
    }
}

void AVPlayer::itemStopped(const AVPlayerItem* item) {
    {
        MutexLock lock(mutex_);
        if (currentItem_.get() != item) return;
        rate_ = 0;
        currentItem_->setPlaybackRate(0);
    }
    update();
}

void AVPlayer::catchUpLocked() {
    if (!currentItem_) return;
    const double position = currentItem_->positionSeconds();
    if (position < watchFrom_ - kEpsilon) {
        watchFrom_ = position;  // moved back by a seek of the item itself: nothing was crossed
        return;
    }
    if (position <= watchFrom_ + kEpsilon) return;
    double last = position;
    for (const auto& observer : timeObservers_) last = std::max(last, observer->fireCrossed(watchFrom_, position));
    watchFrom_ = last;
}

void AVPlayer::planTimeCheckLocked() {
    // Marks are planned from the playhead: what playback crossed so far is settled first, so that
    // an observer added while playing starts where playback is.
    catchUpLocked();
    const unsigned generation = ++timeGeneration_;
    if (!currentItem_ || timeObservers_.empty()) return;
    double soonest = std::numeric_limits<double>::infinity();
    for (const auto& observer : timeObservers_) {
        const double mark = observer->nextMark(watchFrom_);
        if (std::isfinite(mark)) soonest = std::min(soonest, currentItem_->secondsUntil(mark));
    }
    if (!std::isfinite(soonest)) return;
    auto check = [weak = weak_from_this(), generation] {
        if (auto self = std::static_pointer_cast<AVPlayer>(weak.lock())) self->timeCheck(generation);
    };
    if (soonest <= 0)
        detail::mediaQueue()->async(std::move(check));
    else
        detail::mediaQueue()->asyncAfter(DispatchTime::afterSeconds(soonest), std::move(check));
}

void AVPlayer::timeCheck(unsigned generation) {
    MutexLock lock(mutex_);
    if (generation != timeGeneration_) return;
    planTimeCheckLocked();
}

}  // namespace platform
