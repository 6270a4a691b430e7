/*
 * Observes the status and timeControlStatus of one system player through key-value observation and
 * passes each change to the delegate as a typed value. setPlayer supplies the player and ends the
 * observation of the previous one. Observation starts only with a separate startObserving call,
 * and stopObserving ends it while keeping the player. Player and delegate are held weakly.
 * isObserving_ together with the current player decides both whether registrations exist and
 * whether an arriving change is delivered.
 */
#include "Sonquill/AVPlayerObserver.h"

#include <cmath>

namespace sonquill {
namespace {
// The class's own context: changes registered with it are ours to handle.
char playerObserverContext;

// Reads a change value as a whole number. It is empty for a missing value, a value that is not a
// number, NaN or infinity. Otherwise the number is cut toward zero, so 2.0 gives 2 and 1.9 gives
// 1.
std::optional<long> integerValue(const std::optional<platform::Value>& value) {
    if (!value) return std::nullopt;
    const auto number = value->asNumber();
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return static_cast<long>(*number);
}
}  // namespace

std::shared_ptr<AVPlayerObserver> AVPlayerObserver::create() {
    return std::shared_ptr<AVPlayerObserver>(new AVPlayerObserver());
}

AVPlayerObserver::~AVPlayerObserver() {
    auto player = player_.lock();
    // Registrations are removed only while the player is alive and observation is on, the same
    // test stopObserving uses.
    if (player && isObserving_) removeObservations(*player);
}

bool AVPlayerObserver::isObserving() const {
    platform::MutexLock lock(mutex_);
    return isObserving_;
}

std::shared_ptr<AVPlayerObserverDelegate> AVPlayerObserver::delegate() const {
    platform::MutexLock lock(mutex_);
    return delegate_.lock();
}

void AVPlayerObserver::setDelegate(std::weak_ptr<AVPlayerObserverDelegate> delegate) {
    platform::MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<platform::AVPlayer> AVPlayerObserver::player() const {
    platform::MutexLock lock(mutex_);
    return player_.lock();
}

void AVPlayerObserver::setPlayer(const std::shared_ptr<platform::AVPlayer>& player) {
    std::shared_ptr<platform::AVPlayer> previous;
    {
        platform::MutexLock lock(mutex_);
        previous = player_.lock();
        // The flag is cleared under the lock, and the previous player's registrations are removed
        // after the lock is released. An unobserved previous player has nothing to remove and is
        // dropped. The new player is stored unobserved, so startObserving must be called again.
        if (previous && isObserving_)
            isObserving_ = false;
        else
            previous.reset();
    }
    if (previous) removeObservations(*previous);
    platform::MutexLock lock(mutex_);
    player_ = player;
}

void AVPlayerObserver::startObserving() {
    std::shared_ptr<platform::AVPlayer> player;
    {
        platform::MutexLock lock(mutex_);
        // A second start does nothing, so a player is never registered twice. Without a player
        // nothing starts and the flag stays off.
        if (isObserving_) return;
        player = player_.lock();
        if (!player) return;
        // The flag is set under the lock before registering, so a concurrent start sees it and
        // returns.
        isObserving_ = true;
    }
    auto self = shared_from_this();
    player->addObserver(self, "status", statusChangeOptions, &playerObserverContext);
    player->addObserver(self, "timeControlStatus", timeControlStatusChangeOptions, &playerObserverContext);
}

void AVPlayerObserver::stopObserving() {
    std::shared_ptr<platform::AVPlayer> player;
    {
        platform::MutexLock lock(mutex_);
        player = player_.lock();
        if (!player || !isObserving_) return;
        isObserving_ = false;
    }
    removeObservations(*player);
}

// Both keys are removed with the same context they were added with. Callers reach this only after
// finding the flag on for that player.
void AVPlayerObserver::removeObservations(platform::AVPlayer& player) {
    player.removeObserver(this, "status", &playerObserverContext);
    player.removeObserver(this, "timeControlStatus", &playerObserverContext);
}

void AVPlayerObserver::observeValueForKeyPath(const std::string& keyPath,
                                              const std::shared_ptr<platform::NSObject>& object,
                                              const platform::KeyValueChange& change, void* context) {
    if (context != &playerObserverContext || keyPath.empty()) {
        NSObject::observeValueForKeyPath(keyPath, object, change, context);
        return;
    }
    {
        // A change of a player no longer observed may still be on its way when the observation
        // ends (the player changes on another thread): it must not reach the delegate, which has
        // moved on to the new player.
        platform::MutexLock lock(mutex_);
        const auto current = player_.lock();
        if (!isObserving_ || !current || object.get() != static_cast<const platform::NSObject*>(current.get())) return;
    }
    if (keyPath == "status") {
        // A missing or unreadable status counts as unknown, which the delegate ignores.
        const long status = integerValue(change.newValue).value_or(platform::AVPlayerStatusUnknown);
        if (auto d = delegate()) d->statusDidChange(static_cast<platform::AVPlayerStatus>(status));
    } else if (keyPath == "timeControlStatus") {
        // A timeControlStatus that cannot be read is dropped, unlike status, which falls back to
        // unknown.
        const auto status = integerValue(change.newValue);
        if (!status) return;
        if (auto d = delegate()) d->timeControlStatusDidChange(static_cast<platform::AVPlayerTimeControlStatus>(*status));
    }
}

}  // namespace sonquill
