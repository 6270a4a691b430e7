#pragma once
// Watches the system player's "status" and "timeControlStatus" and passes each change on, as a
// plain report, on the thread on which the system announced it.
#include <memory>
#include <mutex>
#include <string>

#include "platform/AVFoundation/AVPlayer.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/ThreadSafety.h"

namespace sonquill {

class AVPlayerObserverDelegate {
public:
    virtual ~AVPlayerObserverDelegate() = default;
    virtual void statusDidChange(platform::AVPlayerStatus status) = 0;
    virtual void timeControlStatusDidChange(platform::AVPlayerTimeControlStatus status) = 0;
};

class AVPlayerObserver : public platform::NSObject {
public:
    static std::shared_ptr<AVPlayerObserver> create();
    // Removes the observations from a player that is still there.
    ~AVPlayerObserver() override;

    // Stored only; changes are not moved to it.
    const std::shared_ptr<platform::DispatchQueue> main = platform::DispatchQueue::main();
    // The initial option makes startObserving report the current status at once.
    const unsigned statusChangeOptions = platform::NSKeyValueObservingOptionNew | platform::NSKeyValueObservingOptionInitial;
    const unsigned timeControlStatusChangeOptions = platform::NSKeyValueObservingOptionNew;

    bool isObserving() const;
    std::shared_ptr<AVPlayerObserverDelegate> delegate() const;
    void setDelegate(std::weak_ptr<AVPlayerObserverDelegate> delegate);
    std::shared_ptr<platform::AVPlayer> player() const;
    // Removes the observations from the previous player first; does not start observing the new one.
    void setPlayer(const std::shared_ptr<platform::AVPlayer>& player);

    void startObserving();
    void stopObserving();

    void observeValueForKeyPath(const std::string& keyPath, const std::shared_ptr<platform::NSObject>& object,
                                const platform::KeyValueChange& change, void* context) override;

protected:
    AVPlayerObserver() = default;

private:
    void removeObservations(platform::AVPlayer& player);

    // Guards the fields only; never held while calling the player or the delegate.
    mutable platform::Mutex mutex_;
    bool isObserving_ GUARDED_BY(mutex_) = false;
    std::weak_ptr<AVPlayerObserverDelegate> delegate_ GUARDED_BY(mutex_);
    std::weak_ptr<platform::AVPlayer> player_ GUARDED_BY(mutex_);
};

}  // namespace sonquill
