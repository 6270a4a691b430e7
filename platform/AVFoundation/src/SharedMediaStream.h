#pragma once
// One stream opened for an asset on a backend that inspects by opening: the asset learns its keys
// from it, and the first player item that plays the asset takes it over, so the source is opened
// once. Until an item takes it, the stream's reports are kept; the item hears them in order, then
// every later one.
#include <functional>
#include <memory>
#include <vector>

#include "platform/AVFoundation/MediaBackend.h"
#include "platform/AVFoundation/MediaStreamReports.h"
#include "platform/Foundation/ThreadSafety.h"

namespace platform::detail {

class SharedMediaStream final : public MediaStreamListener, public std::enable_shared_from_this<SharedMediaStream> {
public:
    // Opens the source; `inspected` runs once, on the backend's thread, with what the stream learnt.
    static std::shared_ptr<SharedMediaStream> open(MediaBackend& backend, const URL& url, const Dictionary& options,
                                                   std::function<void(MediaInspection)> inspected);

    // Hands the stream to a player item's listener, once; null when it was taken or closed before.
    // The stream handed out keeps this relay alive while the item holds it.
    std::shared_ptr<MediaStream> take(std::weak_ptr<MediaStreamListener> listener);
    // Closes the stream unless an item took it; answers whether it did.
    bool closeUntaken();

    // MediaStreamListener, on the backend's thread.
    void mediaStreamInspected(MediaInspection inspection) override;
    void mediaStreamReady(CMTime duration, std::vector<CMTimeRange> loaded, std::vector<CMTimeRange> seekable) override;
    void mediaStreamDurationChanged(CMTime duration, std::vector<CMTimeRange> loaded,
                                    std::vector<CMTimeRange> seekable) override;
    void mediaStreamFailed(std::shared_ptr<NSError> error) override;
    void mediaStreamLikelyToKeepUpChanged(bool likely) override;
    void mediaStreamStalled() override;
    void mediaStreamLoadedRangesChanged(std::vector<CMTimeRange> loaded) override;
    void mediaStreamTimedMetadata(std::vector<std::shared_ptr<AVTimedMetadataGroup>> groups) override;
    void mediaStreamReachedEnd() override;
    void mediaStreamFailedToPlayToEnd(std::shared_ptr<NSError> error) override;

private:
    class Taken;
    explicit SharedMediaStream(std::function<void(MediaInspection)> inspected) : inspected_(std::move(inspected)) {}
    // Passes a report on to the item, or keeps it until one takes the stream. The item's listener
    // only hands reports to a queue, so it is called under the lock, which keeps them in order.
    void relay(MediaStreamReport report);

    Mutex mutex_;
    std::function<void(MediaInspection)> inspected_ GUARDED_BY(mutex_);
    std::shared_ptr<MediaStream> stream_ GUARDED_BY(mutex_);
    std::weak_ptr<MediaStreamListener> target_ GUARDED_BY(mutex_);
    std::vector<MediaStreamReport> kept_ GUARDED_BY(mutex_);
    bool taken_ GUARDED_BY(mutex_) = false;
    bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace platform::detail
