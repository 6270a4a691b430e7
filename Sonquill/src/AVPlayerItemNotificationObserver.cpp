/*
 * Watches one player item at a time for three notification-center notifications (played to end,
 * failed to play to end, playback stalled) and forwards each to the delegate if it is still alive.
 * startObserving first ends any earlier observation, records the item and the flag under the
 * mutex, then registers one center observer per entry of kObservations, filtered to that item.
 * stopObserving removes those same registrations. Item and delegate are held weakly, and every
 * read or write of them and of the flag takes the mutex.
 */
#include "Sonquill/AVPlayerItemNotificationObserver.h"

namespace sonquill {
namespace {
using Callback = void (AVPlayerItemNotificationObserver::*)();
// Pairs a notification name with the member that handles it. startObserving and stopObserving both
// walk kObservations, so an entry added there is registered and removed alike.
struct Observation {
    const char* name;
    Callback callback;
};
const Observation kObservations[] = {
    {platform::AVPlayerItemDidPlayToEndTimeNotification, &AVPlayerItemNotificationObserver::itemDidPlayToEndTime},
    {platform::AVPlayerItemFailedToPlayToEndTimeNotification, &AVPlayerItemNotificationObserver::itemFailedToPlayToEndTime},
    {platform::AVPlayerItemPlaybackStalledNotification, &AVPlayerItemNotificationObserver::itemPlaybackStalled},
};
}  // namespace

std::shared_ptr<AVPlayerItemNotificationObserver> AVPlayerItemNotificationObserver::create(
    std::shared_ptr<platform::NSNotificationCenter> notificationCenter) {
    return std::shared_ptr<AVPlayerItemNotificationObserver>(
        new AVPlayerItemNotificationObserver(std::move(notificationCenter)));
}

AVPlayerItemNotificationObserver::~AVPlayerItemNotificationObserver() { stopObserving(); }

bool AVPlayerItemNotificationObserver::isObserving() const {
    platform::MutexLock lock(mutex_);
    return isObserving_;
}

std::shared_ptr<platform::AVPlayerItem> AVPlayerItemNotificationObserver::observingItem() const {
    platform::MutexLock lock(mutex_);
    return observingItem_.lock();
}

std::shared_ptr<AVPlayerItemNotificationObserverDelegate> AVPlayerItemNotificationObserver::delegate() const {
    platform::MutexLock lock(mutex_);
    return delegate_.lock();
}

void AVPlayerItemNotificationObserver::setDelegate(std::weak_ptr<AVPlayerItemNotificationObserverDelegate> delegate) {
    platform::MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
}

void AVPlayerItemNotificationObserver::startObserving(const std::shared_ptr<platform::AVPlayerItem>& item) {
    stopObserving();
    {
        platform::MutexLock lock(mutex_);
        observingItem_ = item;
        isObserving_ = true;
    }
    // A null item is recorded with the flag set, but it gets no registrations.
    if (!item) return;
    auto self = shared_from_this();
    std::weak_ptr<AVPlayerItemNotificationObserver> weak =
        std::static_pointer_cast<AVPlayerItemNotificationObserver>(self);
    for (const auto& observation : kObservations) {
        notificationCenter->addObserver(
            self,
            [weak, callback = observation.callback](const platform::NSNotification&) {
                // The block holds the observer weakly, so the center's registration does not keep
                // it alive. A notification that arrives after it is destroyed does nothing.
                if (auto observer = weak.lock()) ((*observer).*callback)();
            },
            observation.name, item);
    }
}

void AVPlayerItemNotificationObserver::stopObserving() {
    std::shared_ptr<platform::AVPlayerItem> item;
    {
        platform::MutexLock lock(mutex_);
        item = observingItem_.lock();
        // Nothing is removed unless the item is still alive and observation is on. Both are
        // cleared under the lock, and the center is called after the lock is released.
        if (!item || !isObserving_) return;
        observingItem_.reset();
        isObserving_ = false;
    }
    for (const auto& observation : kObservations)
        notificationCenter->removeObserver(this, std::string(observation.name), item.get());
}

// Each of the three handlers forwards only while the delegate is alive; otherwise the notification
// is dropped.
void AVPlayerItemNotificationObserver::itemDidPlayToEndTime() {
    if (auto d = delegate()) d->itemDidPlayToEndTime();
}

void AVPlayerItemNotificationObserver::itemFailedToPlayToEndTime() {
    if (auto d = delegate()) d->itemFailedToPlayToEndTime();
}

void AVPlayerItemNotificationObserver::itemPlaybackStalled() {
    if (auto d = delegate()) d->itemPlaybackStalled();
}

}  // namespace sonquill
