#pragma once
// A player over a queue of items: whenever the queue's current item changes it loads that item
// (or clears the player) and reports the change; the repeat mode decides what the end of an item
// does.
#include <memory>
#include <mutex>

#include "Sonquill/AudioPlayer.h"
#include "Sonquill/QueueManager.h"
#include "Sonquill/RepeatMode.h"
#include "platform/Foundation/ThreadSafety.h"

namespace sonquill {

class QueuedAudioPlayer : public AudioPlayer, public QueueManagerDelegate {
public:
    // The delay before a repeated track starts again.
    static constexpr double kRepeatTrackDelay = 0.032;

    static std::shared_ptr<QueuedAudioPlayer> create(std::shared_ptr<NowPlayingInfoControllerProtocol> nowPlayingInfoController,
                                                     std::shared_ptr<RemoteCommandController> remoteCommandController);

    const std::shared_ptr<QueueManager<AudioItem>>& queue() const { return queue_; }

    std::int64_t lastIndex() const;
    void setLastIndex(std::int64_t index);
    std::shared_ptr<AudioItem> lastItem() const;
    void setLastItem(std::shared_ptr<AudioItem> item);
    RepeatMode repeatMode() const;
    void setRepeatMode(RepeatMode mode);

    std::shared_ptr<AudioItem> currentItem() const override;
    std::int64_t currentIndex() const;
    std::vector<std::shared_ptr<AudioItem>> items() const;
    std::vector<std::shared_ptr<AudioItem>> previousItems() const;
    std::vector<std::shared_ptr<AudioItem>> nextItems() const;

    void addItem(std::shared_ptr<AudioItem> item, std::optional<bool> playWhenReady = std::nullopt);
    void addItems(std::vector<std::shared_ptr<AudioItem>> items, std::optional<bool> playWhenReady = std::nullopt);
    // Throws AudioPlayerError::QueueError.
    void insertItems(std::vector<std::shared_ptr<AudioItem>> items, std::int64_t index);
    // Puts the item in place of the current entry and loads it.
    void load(std::shared_ptr<AudioItem> item, std::optional<bool> playWhenReady = std::nullopt) override;
    void next();
    void previous();
    // Throws AudioPlayerError::QueueError.
    void removeItem(std::int64_t index);
    // The same as removeItem for each index, highest first (indexes out of range at their turn are
    // skipped), with the same outcome and events, in as few writes of the list as the current
    // item's changes allow.
    void removeItems(std::vector<std::int64_t> indexes);
    // Throws AudioPlayerError::QueueError.
    void jumpToIndex(std::int64_t index, std::optional<bool> playWhenReady = std::nullopt);
    // Throws AudioPlayerError::QueueError.
    void moveItem(std::int64_t fromIndex, std::int64_t toIndex);
    void removeUpcomingItems();
    void removePreviousItems();
    void clear() override;
    void itemDidPlayToEnd() override;

    // QueueManagerDelegate
    void onCurrentItemChanged() override;
    void replayCurrentItem() override;
    void startFirstItem() override;

protected:
    QueuedAudioPlayer(std::shared_ptr<NowPlayingInfoControllerProtocol> nowPlayingInfoController,
                      std::shared_ptr<RemoteCommandController> remoteCommandController);

private:
    void step(bool forward);

    const std::shared_ptr<QueueManager<AudioItem>> queue_;
    mutable platform::Mutex fieldsMutex_;  // lastIndex, lastItem and repeatMode are shared by several threads
    std::int64_t lastIndex_ GUARDED_BY(fieldsMutex_) = -1;
    std::shared_ptr<AudioItem> lastItem_ GUARDED_BY(fieldsMutex_);
    RepeatMode repeatMode_ GUARDED_BY(fieldsMutex_) = RepeatMode::off;
};

}  // namespace sonquill
