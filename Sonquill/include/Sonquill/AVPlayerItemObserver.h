#pragma once
// Watches the current item's "duration", "loadedTimeRanges" and "playbackLikelyToKeepUp", and its
// timed metadata through a metadata output, and passes each on as a plain report. Value changes are
// reported on the thread on which the system announced them; timed metadata on `main`.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/AVFoundation/AVPlayerItem.h"
#include "platform/AVFoundation/AVPlayerItemMetadataOutput.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/ThreadSafety.h"

namespace sonquill {

class AVPlayerItemObserverDelegate {
public:
    virtual ~AVPlayerItemObserverDelegate() = default;
    virtual void didUpdateDuration(double seconds) = 0;
    virtual void didUpdatePlaybackLikelyToKeepUp(bool playbackLikelyToKeepUp) = 0;
    virtual void didReceiveTimedMetadata(const std::vector<std::shared_ptr<platform::AVTimedMetadataGroup>>& metadata) = 0;
};

class AVPlayerItemObserver : public platform::NSObject, public platform::AVPlayerItemMetadataOutputPushDelegate {
public:
    // Also makes the observer its metadata output's delegate, on `main`.
    static std::shared_ptr<AVPlayerItemObserver> create();
    ~AVPlayerItemObserver() override;

    const std::shared_ptr<platform::DispatchQueue> main = platform::DispatchQueue::main();
    const std::shared_ptr<platform::AVPlayerItemMetadataOutput> metadataOutput =
        platform::AVPlayerItemMetadataOutput::create();

    bool isObserving() const;
    std::shared_ptr<platform::AVPlayerItem> observingItem() const;
    std::shared_ptr<AVPlayerItemObserverDelegate> delegate() const;
    void setDelegate(std::weak_ptr<AVPlayerItemObserverDelegate> delegate);

    // Detaches from the item observed so far, then attaches to this one.
    void startObserving(const std::shared_ptr<platform::AVPlayerItem>& item);
    void stopObserving();

    void observeValueForKeyPath(const std::string& keyPath, const std::shared_ptr<platform::NSObject>& object,
                                const platform::KeyValueChange& change, void* context) override;
    void metadataOutputDidOutputTimedMetadataGroups(
        const std::shared_ptr<platform::AVPlayerItemMetadataOutput>& output,
        const std::vector<std::shared_ptr<platform::AVTimedMetadataGroup>>& groups,
        const std::shared_ptr<platform::AVPlayerItemTrack>& track) override;

protected:
    AVPlayerItemObserver() = default;

private:
    mutable platform::Mutex mutex_;
    bool isObserving_ GUARDED_BY(mutex_) = false;
    std::weak_ptr<platform::AVPlayerItem> observingItem_ GUARDED_BY(mutex_);
    std::weak_ptr<AVPlayerItemObserverDelegate> delegate_ GUARDED_BY(mutex_);
};

}  // namespace sonquill
