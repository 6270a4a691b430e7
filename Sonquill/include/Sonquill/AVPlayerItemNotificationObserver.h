#pragma once
// Watches the current item's end, failure and stall notifications and passes each on, on the thread
// that posted it. It is an NSObject only because the notification center registers objects.
#include <memory>
#include <mutex>

#include "platform/AVFoundation/AVPlayerItem.h"
#include "platform/Foundation/NotificationCenter.h"
#include "platform/Foundation/ThreadSafety.h"

namespace sonquill {

class AVPlayerItemNotificationObserverDelegate {
public:
    virtual ~AVPlayerItemNotificationObserverDelegate() = default;
    virtual void itemDidPlayToEndTime() = 0;
    virtual void itemFailedToPlayToEndTime() = 0;
    virtual void itemPlaybackStalled() = 0;
};

class AVPlayerItemNotificationObserver : public platform::NSObject {
public:
    static std::shared_ptr<AVPlayerItemNotificationObserver> create(
        std::shared_ptr<platform::NSNotificationCenter> notificationCenter = platform::NSNotificationCenter::defaultCenter());
    ~AVPlayerItemNotificationObserver() override;

    const std::shared_ptr<platform::NSNotificationCenter> notificationCenter;

    bool isObserving() const;
    std::shared_ptr<platform::AVPlayerItem> observingItem() const;
    std::shared_ptr<AVPlayerItemNotificationObserverDelegate> delegate() const;
    void setDelegate(std::weak_ptr<AVPlayerItemNotificationObserverDelegate> delegate);

    // Stops observing the previous item first.
    void startObserving(const std::shared_ptr<platform::AVPlayerItem>& item);
    void stopObserving();

    // The notification callbacks; the notification itself is not examined.
    void itemDidPlayToEndTime();
    void itemFailedToPlayToEndTime();
    void itemPlaybackStalled();

protected:
    explicit AVPlayerItemNotificationObserver(std::shared_ptr<platform::NSNotificationCenter> center)
        : notificationCenter(std::move(center)) {}

private:
    mutable platform::Mutex mutex_;
    std::weak_ptr<platform::AVPlayerItem> observingItem_ GUARDED_BY(mutex_);
    std::weak_ptr<AVPlayerItemNotificationObserverDelegate> delegate_ GUARDED_BY(mutex_);
    bool isObserving_ GUARDED_BY(mutex_) = false;
};

}  // namespace sonquill
