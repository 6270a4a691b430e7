#pragma once
// Watches the system player's time: once when playback crosses the start boundary (1 ms) and at
// every periodic interval. Both callbacks come on the main queue.
#include <memory>
#include <mutex>

#include "platform/AVFoundation/AVPlayer.h"
#include "platform/CoreMedia/CMTime.h"
#include "platform/Foundation/ThreadSafety.h"

namespace sonquill {

class AVPlayerTimeObserverDelegate {
public:
    virtual ~AVPlayerTimeObserverDelegate() = default;
    virtual void startBoundaryReached() = 0;
    virtual void timeEvent(platform::CMTime time) = 0;
};

class AVPlayerTimeObserver : public std::enable_shared_from_this<AVPlayerTimeObserver> {
public:
    // Playback crossing one millisecond means it has really started.
    static const platform::CMTime& startBoundary();

    static std::shared_ptr<AVPlayerTimeObserver> create(platform::CMTime periodicObserverTimeInterval);
    // Removes what is still registered on a player that is still there.
    ~AVPlayerTimeObserver();

    platform::AVPlayerTimeObserverToken boundaryTimeStartObserverToken() const;
    platform::AVPlayerTimeObserverToken periodicTimeObserverToken() const;

    std::shared_ptr<platform::AVPlayer> player() const;
    // Removes both observations from the previous player first; does not register on the new one.
    void setPlayer(const std::shared_ptr<platform::AVPlayer>& player);
    platform::CMTime periodicObserverTimeInterval() const;
    // Takes effect at the next registerForPeriodicTimeEvents.
    void setPeriodicObserverTimeInterval(platform::CMTime interval);
    std::shared_ptr<AVPlayerTimeObserverDelegate> delegate() const;
    void setDelegate(std::weak_ptr<AVPlayerTimeObserverDelegate> delegate);

    // Each replaces the observation of its kind, so there is at most one of each.
    void registerForBoundaryTimeEvents();
    void unregisterForBoundaryTimeEvents();
    void registerForPeriodicTimeEvents();
    void unregisterForPeriodicTimeEvents();

private:
    explicit AVPlayerTimeObserver(platform::CMTime interval) : periodicObserverTimeInterval_(interval) {}

    mutable platform::Mutex mutex_;
    platform::AVPlayerTimeObserverToken boundaryTimeStartObserverToken_ GUARDED_BY(mutex_);
    platform::AVPlayerTimeObserverToken periodicTimeObserverToken_ GUARDED_BY(mutex_);
    std::weak_ptr<platform::AVPlayer> player_ GUARDED_BY(mutex_);
    platform::CMTime periodicObserverTimeInterval_ GUARDED_BY(mutex_);
    std::weak_ptr<AVPlayerTimeObserverDelegate> delegate_ GUARDED_BY(mutex_);
};

}  // namespace sonquill
