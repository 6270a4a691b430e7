/*
 * Adds a queue of items to AudioPlayer. The queue manager holds the items and the current index.
 * This class loads or clears the underlying player when the current item changes, applies repeat
 * modes when a track ends, and emits playback-end and current-item events. Queue edits happen
 * under the queue's recursive lock, and onCurrentItemChanged runs after that lock is released,
 * guided by the changed flags the queue reports. lastItem_, lastIndex_ and repeatMode_ are guarded
 * by fieldsMutex_.
 */
#include "Sonquill/QueuedAudioPlayer.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace sonquill {

QueuedAudioPlayer::QueuedAudioPlayer(std::shared_ptr<NowPlayingInfoControllerProtocol> nowPlayingInfoController,
                                     std::shared_ptr<RemoteCommandController> remoteCommandController)
    : AudioPlayer(std::move(nowPlayingInfoController), std::move(remoteCommandController)),
      queue_(QueueManager<AudioItem>::create()) {}

std::shared_ptr<QueuedAudioPlayer> QueuedAudioPlayer::create(
    std::shared_ptr<NowPlayingInfoControllerProtocol> nowPlayingInfoController,
    std::shared_ptr<RemoteCommandController> remoteCommandController) {
    std::shared_ptr<QueuedAudioPlayer> player(
        new QueuedAudioPlayer(std::move(nowPlayingInfoController), std::move(remoteCommandController)));
    player->attach();
    // The queue gets the player as its delegate only once a shared_ptr owns the player; until then
    // the queue built in the constructor has no delegate.
    player->queue_->setDelegate(std::static_pointer_cast<QueueManagerDelegate>(player));
    return player;
}

std::int64_t QueuedAudioPlayer::lastIndex() const {
    platform::MutexLock lock(fieldsMutex_);
    return lastIndex_;
}
void QueuedAudioPlayer::setLastIndex(std::int64_t index) {
    platform::MutexLock lock(fieldsMutex_);
    lastIndex_ = index;
}
std::shared_ptr<AudioItem> QueuedAudioPlayer::lastItem() const {
    platform::MutexLock lock(fieldsMutex_);
    return lastItem_;
}
void QueuedAudioPlayer::setLastItem(std::shared_ptr<AudioItem> item) {
    platform::MutexLock lock(fieldsMutex_);
    lastItem_ = std::move(item);
}
RepeatMode QueuedAudioPlayer::repeatMode() const {
    platform::MutexLock lock(fieldsMutex_);
    return repeatMode_;
}
void QueuedAudioPlayer::setRepeatMode(RepeatMode mode) {
    platform::MutexLock lock(fieldsMutex_);
    repeatMode_ = mode;
}

std::shared_ptr<AudioItem> QueuedAudioPlayer::currentItem() const { return queue_->currentSnapshot(); }
std::int64_t QueuedAudioPlayer::currentIndex() const { return queue_->currentIndex(); }
std::vector<std::shared_ptr<AudioItem>> QueuedAudioPlayer::items() const { return queue_->items(); }
std::vector<std::shared_ptr<AudioItem>> QueuedAudioPlayer::previousItems() const { return queue_->previousItems(); }
std::vector<std::shared_ptr<AudioItem>> QueuedAudioPlayer::nextItems() const { return queue_->nextItems(); }

// The play-when-ready setting is changed before the queue is touched; nullopt leaves the setting
// as it is.
void QueuedAudioPlayer::addItem(std::shared_ptr<AudioItem> item, std::optional<bool> playWhenReady) {
    if (playWhenReady) wrapper()->setPlayWhenReady(*playWhenReady);
    platform::MutexLock lock(queue_->recursiveLock());
    queue_->addItem(std::move(item));
}

void QueuedAudioPlayer::addItems(std::vector<std::shared_ptr<AudioItem>> items, std::optional<bool> playWhenReady) {
    if (playWhenReady) wrapper()->setPlayWhenReady(*playWhenReady);
    platform::MutexLock lock(queue_->recursiveLock());
    queue_->addItems(std::move(items));
}

void QueuedAudioPlayer::insertItems(std::vector<std::shared_ptr<AudioItem>> items, std::int64_t index) {
    platform::MutexLock lock(queue_->recursiveLock());
    queue_->insertItems(std::move(items), index);
}

void QueuedAudioPlayer::load(std::shared_ptr<AudioItem> item, std::optional<bool> playWhenReady) {
    if (playWhenReady) wrapper()->setPlayWhenReady(*playWhenReady);
    bool changed;
    {
        platform::MutexLock lock(queue_->recursiveLock());
        // The lock covers only the queue edit; the player is reloaded after the lock is released.
        changed = queue_->replaceCurrentItem(std::move(item));
    }
    if (changed) onCurrentItemChanged();
}

void QueuedAudioPlayer::step(bool forward) {
    auto oldIndex = queue_->currentIndex();
    auto oldState = wrapper()->state();
    // Only queue repeat lets next wrap from the last item to the first, or previous from the first
    // to the last.
    bool wrap = repeatMode() == RepeatMode::queue;
    {
        platform::MutexLock lock(queue_->recursiveLock());
        if (forward)
            queue_->next(wrap);
        else
            queue_->previous(wrap);
    }
    // The skip is reported when the player was active and the index moved, and always in queue
    // repeat mode. For example, a next while the player is idle, outside queue repeat, emits
    // nothing.
    if ((isActive(oldState) && queue_->currentIndex() != oldIndex) || repeatMode() == RepeatMode::queue)
        event().playbackEnd->emit(forward ? PlaybackEndedReason::skippedToNext : PlaybackEndedReason::skippedToPrevious);
}

void QueuedAudioPlayer::next() { step(true); }
void QueuedAudioPlayer::previous() { step(false); }

void QueuedAudioPlayer::removeItem(std::int64_t index) {
    bool changed = false;
    {
        platform::MutexLock lock(queue_->recursiveLock());
        queue_->removeItem(index, &changed);
    }
    if (changed) onCurrentItemChanged();
}

void QueuedAudioPlayer::removeItems(std::vector<std::int64_t> indexes) {
    // Descending order means each removal leaves the smaller indexes still to be removed pointing
    // at the same items. For example, {1, 4, 2} is removed as 4, 2, 1.
    std::sort(indexes.begin(), indexes.end(), std::greater<>());
    // Each call removes a batch starting at from and returns where the next batch begins. The lock
    // is dropped between batches so the player can reload when a batch changed the current item.
    for (std::size_t from = 0; from < indexes.size();) {
        bool changed = false;
        {
            platform::MutexLock lock(queue_->recursiveLock());
            from = queue_->removeItems(indexes, from, &changed);
        }
        if (changed) onCurrentItemChanged();
    }
}

void QueuedAudioPlayer::jumpToIndex(std::int64_t index, std::optional<bool> playWhenReady) {
    if (playWhenReady) wrapper()->setPlayWhenReady(*playWhenReady);
    // A jump to the current item replays it from the start without reloading; it is a jump all the same.
    if (index == queue_->currentIndex())
        wrapper()->seekTo(0);
    else
        queue_->jump(index);
    // Reported in both branches, so listeners see a jump even when the index did not change.
    event().playbackEnd->emit(PlaybackEndedReason::jumpedToIndex);
}

void QueuedAudioPlayer::moveItem(std::int64_t fromIndex, std::int64_t toIndex) {
    platform::MutexLock lock(queue_->recursiveLock());
    queue_->moveItem(fromIndex, toIndex);
}

void QueuedAudioPlayer::removeUpcomingItems() {
    platform::MutexLock lock(queue_->recursiveLock());
    queue_->removeUpcomingItems();
}

void QueuedAudioPlayer::removePreviousItems() {
    platform::MutexLock lock(queue_->recursiveLock());
    queue_->removePreviousItems();
}

void QueuedAudioPlayer::clear() {
    bool hadCurrent;
    {
        platform::MutexLock lock(queue_->recursiveLock());
        hadCurrent = queue_->clear();
    }
    // Runs before the base clear, so the current-item event names the item that was current as the
    // previous one.
    if (hadCurrent) onCurrentItemChanged();
    AudioPlayer::clear();
}

void QueuedAudioPlayer::itemDidPlayToEnd() {
    event().playbackEnd->emit(PlaybackEndedReason::playedUntilEnd);
    // Sleep takes priority over every repeat mode: the end is reported, the state is set to ended,
    // and nothing advances.
    if (willSleepWhenCurrentItemReachesEnd()) {
        wrapper()->setState(AVPlayerWrapperState::ended);
        sleepNow();
        return;
    }
    switch (repeatMode()) {
        case RepeatMode::queue: {
            platform::MutexLock lock(queue_->recursiveLock());
            queue_->next(true);
            break;
        }
        case RepeatMode::track: {
            std::weak_ptr<QueuedAudioPlayer> weak = std::static_pointer_cast<QueuedAudioPlayer>(shared_from_this());
            // Because only a weak pointer is captured, a player destroyed during the delay does
            // nothing when the block runs.
            platform::DispatchQueue::main()->asyncAfter(platform::DispatchTime::afterSeconds(kRepeatTrackDelay), [weak] {
                if (auto self = weak.lock()) {
                    self->wrapper()->seekTo(0);
                    self->wrapper()->setPlayWhenReady(true);
                }
            });
            break;
        }
        case RepeatMode::off: {
            platform::MutexLock lock(queue_->recursiveLock());
            auto index = queue_->currentIndex();
            // On the last item, for example index 2 of 3, playback stops in the ended state
            // instead of advancing. Earlier indexes move on without wrapping.
            if (index == queue_->count() - 1) {
                wrapper()->setState(AVPlayerWrapperState::ended);
                return;
            }
            queue_->next(false);
            break;
        }
    }
}

void QueuedAudioPlayer::onCurrentItemChanged() {
    // The position is read before the player loads or clears, so it belongs to the item being
    // left. A NaN time becomes 0.
    double lastPosition = wrapper()->avPlayer()->currentTime().seconds();
    if (std::isnan(lastPosition)) lastPosition = 0;
    if (auto item = queue_->current())
        AudioPlayer::load(item);
    else
        AudioPlayer::clear();
    auto current = queue_->current();
    auto index = queue_->currentIndex();
    // The last entry is taken, replaced and reported in one step: of two changes reported from two
    // threads at once, the later report names as last what the earlier one named current. The
    // emission only queues the report (listeners run on the event queue), so the lock stays short.
    platform::MutexLock lock(fieldsMutex_);
    // Both old values are swapped out under the same lock that covers the emit, so the reported
    // previous item and index match the ones this call replaced.
    auto previousItem = std::exchange(lastItem_, current);
    auto previousIndex = std::exchange(lastIndex_, index);
    // An index of -1 means there is no item and is reported as no index; other indexes are
    // narrowed to int.
    event().currentItem->emit(CurrentItemEventData{
        std::move(current),
        index == -1 ? std::nullopt : std::optional<int>(static_cast<int>(index)),
        std::move(previousItem),
        previousIndex == -1 ? std::nullopt : std::optional<int>(static_cast<int>(previousIndex)),
        lastPosition,
    });
}

void QueuedAudioPlayer::replayCurrentItem() {
    // Does nothing unless the player is in an active state.
    if (!isActive(wrapper()->state())) return;
    wrapper()->seekTo(0);
    wrapper()->setPlayWhenReady(true);
}

// Jumps to index 0 whatever the current index is.
void QueuedAudioPlayer::startFirstItem() { queue_->jump(0); }

}  // namespace sonquill
