#pragma once
// The system media player: plays one current item at a rate.
//
// What callers can rely on:
// - "status" and "timeControlStatus" change and are announced on the platform's media thread (not
//   the caller's, not the main thread). The time-control status is paused while the rate is 0,
//   the item is at its end or the player failed; playing while the item is ready and likely to
//   keep up; waiting to play at the specified rate otherwise, and so also while the rate is not 0
//   and there is no item (`reasonForWaitingToPlay` then says there is no item to play). The
//   status becomes ready to play when an item first gets ready, and failed when an item cannot be
//   opened (the player's and the item's error say why); a failed player stays failed and plays
//   nothing more.
// - At the end of an item the rate becomes 0 (the time-control status turns paused), then the item
//   posts its did-play-to-end notification. When an item breaks off, it posts its notification
//   first, then the rate becomes 0.
// - Time observers run on their queue (the main queue when none is given). A boundary observer runs
//   when playback crosses one of its times; a periodic one at each multiple of its interval that
//   playback reaches (not when playback starts, stops or jumps). Seeks never cross.
// - A seek moves the playhead at once (exactly, whatever the tolerances, clamped to the item) and
//   completes on the media thread: with true once the item is ready and the source has caught up
//   (the simulated `seekDelay`), with false when a later seek, a new item or a failure comes
//   first. Without an item it completes with false.
// - automaticallyWaitsToMinimizeStalling is stored only: the simulation always waits while the item
//   is not likely to keep up.
// - currentItem and rate read what the last call set, and currentTime the playhead now, from any
//   thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AVFoundation/AVPlayerItem.h"
#include "platform/AVFoundation/NSValue.h"
#include "platform/CoreMedia/CMTime.h"
#include "platform/Dispatch/ConfinementChecker.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/ThreadSafety.h"

namespace platform {

enum AVPlayerStatus : long {
    AVPlayerStatusUnknown = 0,
    AVPlayerStatusReadyToPlay = 1,
    AVPlayerStatusFailed = 2,
};

enum AVPlayerTimeControlStatus : long {
    AVPlayerTimeControlStatusPaused = 0,
    AVPlayerTimeControlStatusWaitingToPlayAtSpecifiedRate = 1,
    AVPlayerTimeControlStatusPlaying = 2,
};

// Why the player waits while its time-control status is waiting to play at the specified rate.
inline constexpr char AVPlayerWaitingToMinimizeStallsReason[] = "AVPlayerWaitingToMinimizeStallsReason";
inline constexpr char AVPlayerWaitingWithNoItemToPlayReason[] = "AVPlayerWaitingWithNoItemToPlayReason";

// The opaque token of a time observer.
using AVPlayerTimeObserverToken = std::shared_ptr<NSObject>;

class AVPlayer : public NSObject {
public:
    // A player without an item.
    static std::shared_ptr<AVPlayer> create();
    static std::shared_ptr<AVPlayer> playerWithPlayerItem(std::shared_ptr<AVPlayerItem> item);
    ~AVPlayer() override;

    AVPlayerStatus status() const;
    std::shared_ptr<NSError> error() const;
    AVPlayerTimeControlStatus timeControlStatus() const;
    // One of the waiting reasons above while waiting; nothing otherwise.
    std::optional<std::string> reasonForWaitingToPlay() const;

    float rate() const;
    void setRate(float rate);
    void play() { setRate(1); }
    void pause() { setRate(0); }

    std::shared_ptr<AVPlayerItem> currentItem() const;
    void replaceCurrentItemWithPlayerItem(std::shared_ptr<AVPlayerItem> item);
    // The current item's time; zero without an item.
    CMTime currentTime() const;

    void seekToTime(CMTime time, std::function<void(bool finished)> completion = {});
    void seekToTime(CMTime time, CMTime toleranceBefore, CMTime toleranceAfter,
                    std::function<void(bool finished)> completion = {});

    AVPlayerTimeObserverToken addPeriodicTimeObserverForInterval(CMTime interval, std::shared_ptr<DispatchQueue> queue,
                                                                 std::function<void(CMTime)> block);
    // `times` are NSValue-boxed CMTimes.
    AVPlayerTimeObserverToken addBoundaryTimeObserverForTimes(const std::vector<std::shared_ptr<NSValue>>& times,
                                                              std::shared_ptr<DispatchQueue> queue,
                                                              std::function<void()> block);
    // After this returns the observer's block is not started again. Unknown tokens are ignored.
    void removeTimeObserver(const AVPlayerTimeObserverToken& token);

    bool allowsExternalPlayback() const;
    void setAllowsExternalPlayback(bool allows);
    float volume() const;
    void setVolume(float volume);
    bool isMuted() const;
    void setMuted(bool muted);
    bool automaticallyWaitsToMinimizeStalling() const;
    void setAutomaticallyWaitsToMinimizeStalling(bool waits);

    Value valueForKey(const std::string& key) const override;

    // Test control: time observers currently registered.
    std::size_t timeObserverCountForTesting() const;

private:
    friend class AVPlayerItem;
    class TimeObserver;

    AVPlayer() = default;

    // On the media thread: brings status and time-control status in line with the item and
    // announces what changed, then re-plans the time observers.
    void update();
    // The current item reached its end or broke off: the rate becomes 0.
    void itemStopped(const AVPlayerItem* item);
    // Runs the observers whose marks playback crossed up to the playhead; then plans the next check.
    void catchUpLocked() REQUIRES(mutex_);
    void planTimeCheckLocked() REQUIRES(mutex_);
    void timeCheck(unsigned generation);
    AVPlayerTimeControlStatus computeTimeControlStatusLocked() const REQUIRES(mutex_);
    double effectiveRateLocked() const REQUIRES(mutex_);

    // Each read and written alone.
    Guarded<bool> allowsExternalPlayback_{true};
    Guarded<bool> automaticallyWaitsToMinimizeStalling_{true};

    mutable Mutex mutex_;
    AVPlayerStatus status_ GUARDED_BY(mutex_) = AVPlayerStatusUnknown;
    std::shared_ptr<NSError> error_ GUARDED_BY(mutex_);
    AVPlayerTimeControlStatus timeControlStatus_ GUARDED_BY(mutex_) = AVPlayerTimeControlStatusPaused;
    const char* waitingReason_ GUARDED_BY(mutex_) = nullptr;
    float rate_ GUARDED_BY(mutex_) = 0;
    std::shared_ptr<AVPlayerItem> currentItem_ GUARDED_BY(mutex_);
    float volume_ GUARDED_BY(mutex_) = 1;
    bool muted_ GUARDED_BY(mutex_) = false;

    std::vector<std::shared_ptr<TimeObserver>> timeObservers_ GUARDED_BY(mutex_);
    double watchFrom_ GUARDED_BY(mutex_) = 0;         // marks after this position and up to the playhead are crossed
    unsigned timeGeneration_ GUARDED_BY(mutex_) = 0;  // invalidates planned checks
    // The playback state last reported to the system, by the media queue.
    const ConfinementChecker onMediaQueue_;
    unsigned reportedPlayback_ = 0;
};

}  // namespace platform
