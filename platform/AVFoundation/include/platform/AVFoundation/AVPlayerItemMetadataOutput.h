#pragma once
// Outputs that a player item feeds while it plays; the metadata output hands the item's timed
// metadata groups to its delegate, on the delegate's queue.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AVFoundation/AVMetadataItem.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/ThreadSafety.h"

namespace platform {

class AVPlayerItemOutput : public NSObject {};

// A track of a player item. The simulation has no tracks of its own to show, so the metadata output
// passes none.
class AVPlayerItemTrack : public NSObject {};

class AVPlayerItemMetadataOutput;

class AVPlayerItemMetadataOutputPushDelegate {
public:
    virtual ~AVPlayerItemMetadataOutputPushDelegate() = default;
    // metadataOutput:didOutputTimedMetadataGroups:fromPlayerItemTrack:
    virtual void metadataOutputDidOutputTimedMetadataGroups(
        const std::shared_ptr<AVPlayerItemMetadataOutput>& output,
        const std::vector<std::shared_ptr<AVTimedMetadataGroup>>& groups,
        const std::shared_ptr<AVPlayerItemTrack>& track) = 0;
};

class AVPlayerItemMetadataOutput : public AVPlayerItemOutput {
public:
    // With identifiers, only items with one of them are output (groups left empty are dropped);
    // without, every group goes out as it is.
    static std::shared_ptr<AVPlayerItemMetadataOutput> create(
        std::optional<std::vector<std::string>> identifiers = std::nullopt);

    // The delegate is held weakly; a null queue means the main queue.
    void setDelegate(std::weak_ptr<AVPlayerItemMetadataOutputPushDelegate> delegate,
                     std::shared_ptr<DispatchQueue> queue);
    std::shared_ptr<AVPlayerItemMetadataOutputPushDelegate> delegate() const;
    std::shared_ptr<DispatchQueue> delegateQueue() const;

    // Called by the item that the output is attached to.
    void outputTimedMetadataGroups(const std::vector<std::shared_ptr<AVTimedMetadataGroup>>& groups);

private:
    explicit AVPlayerItemMetadataOutput(std::optional<std::vector<std::string>> identifiers)
        : identifiers_(std::move(identifiers)) {}

    const std::optional<std::vector<std::string>> identifiers_;
    mutable Mutex mutex_;
    std::weak_ptr<AVPlayerItemMetadataOutputPushDelegate> delegate_ GUARDED_BY(mutex_);
    std::shared_ptr<DispatchQueue> queue_ GUARDED_BY(mutex_);
};

}  // namespace platform
