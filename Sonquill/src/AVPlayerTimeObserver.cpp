/*
 * Registers two time observers on one system player and forwards their firings to the delegate as
 * startBoundaryReached and timeEvent. One is a boundary observer that fires when playback crosses
 * the start boundary; the other is periodic, at a set interval. setPlayer removes the tokens from
 * the previous player, but registering is a separate step. Each register call first unregisters
 * its own kind, so at most one token of each kind exists. Tokens, player, interval and delegate
 * are read and written under the mutex, while the player's add and remove calls are made outside
 * it.
 */
#include "Sonquill/AVPlayerTimeObserver.h"

#include "platform/AVFoundation/NSValue.h"

namespace sonquill {

const platform::CMTime& AVPlayerTimeObserver::startBoundary() {
    // One millisecond (1/1000 s), built once on first use; the boundary observer fires as playback
    // passes it.
    static const platform::CMTime boundary = platform::CMTimeMake(1, 1000);
    return boundary;
}

// registerForPeriodicTimeEvents uses the interval given here unless
// setPeriodicObserverTimeInterval changes it before registering.
std::shared_ptr<AVPlayerTimeObserver> AVPlayerTimeObserver::create(platform::CMTime periodicObserverTimeInterval) {
    return std::shared_ptr<AVPlayerTimeObserver>(new AVPlayerTimeObserver(periodicObserverTimeInterval));
}

AVPlayerTimeObserver::~AVPlayerTimeObserver() {
    // Tokens are removed only from a player that is still alive.
    if (auto player = player_.lock()) {
        if (periodicTimeObserverToken_) player->removeTimeObserver(periodicTimeObserverToken_);
        if (boundaryTimeStartObserverToken_) player->removeTimeObserver(boundaryTimeStartObserverToken_);
    }
}

platform::AVPlayerTimeObserverToken AVPlayerTimeObserver::boundaryTimeStartObserverToken() const {
    platform::MutexLock lock(mutex_);
    return boundaryTimeStartObserverToken_;
}

platform::AVPlayerTimeObserverToken AVPlayerTimeObserver::periodicTimeObserverToken() const {
    platform::MutexLock lock(mutex_);
    return periodicTimeObserverToken_;
}

std::shared_ptr<platform::AVPlayer> AVPlayerTimeObserver::player() const {
    platform::MutexLock lock(mutex_);
    return player_.lock();
}

void AVPlayerTimeObserver::setPlayer(const std::shared_ptr<platform::AVPlayer>& player) {
    std::shared_ptr<platform::AVPlayer> previous;
    platform::AVPlayerTimeObserverToken boundary, periodic;
    {
        platform::MutexLock lock(mutex_);
        previous = player_.lock();
        // Tokens of a player that is gone stay; removing them from another player does nothing.
        if (previous) {
            boundary = std::move(boundaryTimeStartObserverToken_);
            periodic = std::move(periodicTimeObserverToken_);
            boundaryTimeStartObserverToken_ = nullptr;
            periodicTimeObserverToken_ = nullptr;
        }
    }
    // The new player gets no observers here; registerForBoundaryTimeEvents and
    // registerForPeriodicTimeEvents must be called after setPlayer.
    if (previous) {
        if (boundary) previous->removeTimeObserver(boundary);
        if (periodic) previous->removeTimeObserver(periodic);
    }
    platform::MutexLock lock(mutex_);
    player_ = player;
}

platform::CMTime AVPlayerTimeObserver::periodicObserverTimeInterval() const {
    platform::MutexLock lock(mutex_);
    return periodicObserverTimeInterval_;
}

// A new interval takes effect only at the next registerForPeriodicTimeEvents; a periodic observer
// already added keeps the interval it was added with.
void AVPlayerTimeObserver::setPeriodicObserverTimeInterval(platform::CMTime interval) {
    platform::MutexLock lock(mutex_);
    periodicObserverTimeInterval_ = interval;
}

std::shared_ptr<AVPlayerTimeObserverDelegate> AVPlayerTimeObserver::delegate() const {
    platform::MutexLock lock(mutex_);
    return delegate_.lock();
}

void AVPlayerTimeObserver::setDelegate(std::weak_ptr<AVPlayerTimeObserverDelegate> delegate) {
    platform::MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
}

void AVPlayerTimeObserver::registerForBoundaryTimeEvents() {
    auto player = this->player();
    // Without a player nothing is registered, and an old token, if any, stays as it is.
    if (!player) return;
    // Unregistering first keeps at most one boundary token. The new token is stored under the lock
    // only after the add call returns.
    unregisterForBoundaryTimeEvents();
    // Held weakly: the boundary needs no observer that is gone.
    std::weak_ptr<AVPlayerTimeObserver> weak = weak_from_this();
    auto token = player->addBoundaryTimeObserverForTimes({platform::NSValue::valueWithCMTime(startBoundary())}, nullptr,
                                                         [weak] {
                                                             auto self = weak.lock();
                                                             if (!self) return;
                                                             if (auto d = self->delegate()) d->startBoundaryReached();
                                                         });
    platform::MutexLock lock(mutex_);
    boundaryTimeStartObserverToken_ = std::move(token);
}

void AVPlayerTimeObserver::registerForPeriodicTimeEvents() {
    auto player = this->player();
    if (!player) return;
    unregisterForPeriodicTimeEvents();
    // Held weakly like the boundary's: the observer holds the token, and through it this block.
    std::weak_ptr<AVPlayerTimeObserver> weak = weak_from_this();
    // The interval is read once, at registration. With a 1/2-second interval, the delegate gets
    // timeEvent with the time the player passes to the block at each half-second period.
    auto token = player->addPeriodicTimeObserverForInterval(periodicObserverTimeInterval(), nullptr,
                                                            [weak](platform::CMTime time) {
                                                                auto self = weak.lock();
                                                                if (!self) return;
                                                                if (auto d = self->delegate()) d->timeEvent(time);
                                                            });
    platform::MutexLock lock(mutex_);
    periodicTimeObserverToken_ = std::move(token);
}

void AVPlayerTimeObserver::unregisterForBoundaryTimeEvents() {
    std::shared_ptr<platform::AVPlayer> player;
    platform::AVPlayerTimeObserverToken token;
    {
        platform::MutexLock lock(mutex_);
        player = player_.lock();
        // Without a live player or a token there is nothing to remove. The token is taken out
        // under the lock and removed from the player after the lock is released.
        if (!player || !boundaryTimeStartObserverToken_) return;
        token = std::move(boundaryTimeStartObserverToken_);
        boundaryTimeStartObserverToken_ = nullptr;
    }
    player->removeTimeObserver(token);
}

void AVPlayerTimeObserver::unregisterForPeriodicTimeEvents() {
    std::shared_ptr<platform::AVPlayer> player;
    platform::AVPlayerTimeObserverToken token;
    {
        platform::MutexLock lock(mutex_);
        player = player_.lock();
        // Same steps as the boundary case, for the periodic token.
        if (!player || !periodicTimeObserverToken_) return;
        token = std::move(periodicTimeObserverToken_);
        periodicTimeObserverToken_ = nullptr;
    }
    player->removeTimeObserver(token);
}

}  // namespace sonquill
