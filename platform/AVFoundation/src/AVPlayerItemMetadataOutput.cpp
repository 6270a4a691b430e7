/*
 * Pushes timed metadata groups to a delegate on the delegate's queue, optionally keeping only the
 * items whose identifier is in a fixed list. setDelegate stores a weak delegate and a queue under
 * the mutex. outputTimedMetadataGroups copies both under the lock, filters outside it, and posts
 * one block that calls the delegate only if it still exists then. Until setDelegate runs, the
 * queue is null and groups are dropped.
 */
#include "platform/AVFoundation/AVPlayerItemMetadataOutput.h"

#include <algorithm>

namespace platform {

std::shared_ptr<AVPlayerItemMetadataOutput> AVPlayerItemMetadataOutput::create(
    std::optional<std::vector<std::string>> identifiers) {
    return std::shared_ptr<AVPlayerItemMetadataOutput>(new AVPlayerItemMetadataOutput(std::move(identifiers)));
}

void AVPlayerItemMetadataOutput::setDelegate(std::weak_ptr<AVPlayerItemMetadataOutputPushDelegate> delegate,
                                             std::shared_ptr<DispatchQueue> queue) {
    MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
    // A null queue falls back to the main queue, so once setDelegate has run there is always a
    // queue to post to.
    queue_ = queue ? std::move(queue) : DispatchQueue::main();
}

std::shared_ptr<AVPlayerItemMetadataOutputPushDelegate> AVPlayerItemMetadataOutput::delegate() const {
    MutexLock lock(mutex_);
    return delegate_.lock();
}

std::shared_ptr<DispatchQueue> AVPlayerItemMetadataOutput::delegateQueue() const {
    MutexLock lock(mutex_);
    return queue_;
}

void AVPlayerItemMetadataOutput::outputTimedMetadataGroups(
    const std::vector<std::shared_ptr<AVTimedMetadataGroup>>& groups) {
    std::weak_ptr<AVPlayerItemMetadataOutputPushDelegate> delegate;
    std::shared_ptr<DispatchQueue> queue;
    {
        MutexLock lock(mutex_);
        delegate = delegate_;
        queue = queue_;
    }
    if (!queue) return;  // no delegate was ever set

    std::vector<std::shared_ptr<AVTimedMetadataGroup>> out;
    // With no identifier list, every group passes unchanged, empty ones included. With a list,
    // each group is rebuilt from its matching items and keeps its time range; a group left with
    // none is dropped. For example, list {"a"} and a group holding a and b gives a group holding
    // only a.
    if (!identifiers_) {
        out = groups;
    } else {
        for (const auto& group : groups) {
            std::vector<std::shared_ptr<AVMetadataItem>> items;
            for (const auto& item : group->items())
                if (item->identifier() &&
                    std::find(identifiers_->begin(), identifiers_->end(), *item->identifier()) != identifiers_->end())
                    items.push_back(item);
            if (!items.empty()) out.push_back(AVTimedMetadataGroup::create(std::move(items), group->timeRange()));
        }
        // Nothing matched, so no block is posted at all.
        if (out.empty()) return;
    }
    // The block holds the output strongly, so it outlives the call until the delegate has been
    // told. The delegate is held weakly and checked on the queue.
    auto self = std::static_pointer_cast<AVPlayerItemMetadataOutput>(shared_from_this());
    queue->async([self, delegate, out = std::move(out)] {
        if (auto d = delegate.lock()) d->metadataOutputDidOutputTimedMetadataGroups(self, out, nullptr);
    });
}

}  // namespace platform
