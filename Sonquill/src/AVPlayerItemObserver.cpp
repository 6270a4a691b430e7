/*
 * Observes one player item through key-value observation of its duration, loaded time ranges and
 * playbackLikelyToKeepUp, and through a metadata output added to the item, turning changes into
 * delegate calls. create makes the observer the output's delegate. startObserving ends any earlier
 * observation, records item and flag under the mutex, then registers the three keys and the
 * output; stopObserving undoes exactly those. Item and delegate are held weakly, and a change
 * reaches the delegate only while it is alive.
 */
#include "Sonquill/AVPlayerItemObserver.h"

#include "platform/AVFoundation/NSValue.h"

namespace sonquill {
namespace {
// Only its address matters: it tags this class's registrations, so observeValueForKeyPath can tell
// them from any others and pass the others to the base.
char itemObserverContext;
const char* const kKeys[] = {"duration", "loadedTimeRanges", "playbackLikelyToKeepUp"};
}  // namespace

std::shared_ptr<AVPlayerItemObserver> AVPlayerItemObserver::create() {
    auto observer = std::shared_ptr<AVPlayerItemObserver>(new AVPlayerItemObserver());
    // Done after construction because the delegate is the shared observer itself, which does not
    // exist yet inside the constructor.
    observer->metadataOutput->setDelegate(observer, observer->main);
    return observer;
}

AVPlayerItemObserver::~AVPlayerItemObserver() { stopObserving(); }

bool AVPlayerItemObserver::isObserving() const {
    platform::MutexLock lock(mutex_);
    return isObserving_;
}

std::shared_ptr<platform::AVPlayerItem> AVPlayerItemObserver::observingItem() const {
    platform::MutexLock lock(mutex_);
    return observingItem_.lock();
}

std::shared_ptr<AVPlayerItemObserverDelegate> AVPlayerItemObserver::delegate() const {
    platform::MutexLock lock(mutex_);
    return delegate_.lock();
}

void AVPlayerItemObserver::setDelegate(std::weak_ptr<AVPlayerItemObserverDelegate> delegate) {
    platform::MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
}

void AVPlayerItemObserver::startObserving(const std::shared_ptr<platform::AVPlayerItem>& item) {
    stopObserving();
    {
        platform::MutexLock lock(mutex_);
        isObserving_ = true;
        observingItem_ = item;
    }
    if (!item) return;
    auto self = shared_from_this();
    // Each key is registered with the new-value option, so its changes carry change.newValue,
    // which observeValueForKeyPath reads.
    for (const char* key : kKeys) item->addObserver(self, key, platform::NSKeyValueObservingOptionNew, &itemObserverContext);
    item->addOutput(metadataOutput);
}

void AVPlayerItemObserver::stopObserving() {
    std::shared_ptr<platform::AVPlayerItem> item;
    {
        platform::MutexLock lock(mutex_);
        item = observingItem_.lock();
        // An item that is gone leaves the flag as it is.
        if (!item || !isObserving_) return;
        isObserving_ = false;
        observingItem_.reset();
    }
    for (const char* key : kKeys) item->removeObserver(this, key, &itemObserverContext);
    item->removeOutput(metadataOutput);
}

void AVPlayerItemObserver::observeValueForKeyPath(const std::string& keyPath,
                                                  const std::shared_ptr<platform::NSObject>& object,
                                                  const platform::KeyValueChange& change, void* context) {
    if (context != &itemObserverContext || keyPath.empty()) {
        NSObject::observeValueForKeyPath(keyPath, object, change, context);
        return;
    }
    // A change without a new value is ignored for every key.
    if (!change.newValue) return;
    const platform::Value& value = *change.newValue;
    if (keyPath == "duration") {
        const auto time = value.asObject<platform::NSValue>();
        if (!time) return;
        if (auto d = delegate()) d->didUpdateDuration(time->CMTimeValue().seconds());
    } else if (keyPath == "loadedTimeRanges") {
        const platform::List* ranges = value.asList();
        if (!ranges) return;
        for (const auto& entry : *ranges)
            if (!entry.asObject<platform::NSValue>()) return;  // not a list of boxed ranges
        // An empty list reports nothing. Example: loaded ranges 0–30 s and 60–90 s report 30, the
        // duration of the first range.
        if (ranges->empty()) return;
        // The length of the first loaded range, not its end.
        const double seconds = ranges->front().asObject<platform::NSValue>()->CMTimeRangeValue().duration.seconds();
        if (auto d = delegate()) d->didUpdateDuration(seconds);
    } else if (keyPath == "playbackLikelyToKeepUp") {
        // asBool gives an empty optional for a value that is not a boolean. Only that case returns
        // here, so false is forwarded as well as true.
        const auto likely = value.asBool();
        if (!likely) return;
        if (auto d = delegate()) d->didUpdatePlaybackLikelyToKeepUp(*likely);
    }
}

void AVPlayerItemObserver::metadataOutputDidOutputTimedMetadataGroups(
    const std::shared_ptr<platform::AVPlayerItemMetadataOutput>&,
    const std::vector<std::shared_ptr<platform::AVTimedMetadataGroup>>& groups,
    const std::shared_ptr<platform::AVPlayerItemTrack>&) {
    // Null groups and groups without items are dropped, and nothing is sent when none remain. Of
    // [null, an empty group, a group with two items], only the last reaches the delegate.
    std::vector<std::shared_ptr<platform::AVTimedMetadataGroup>> selected;
    for (const auto& group : groups)
        if (group && !group->items().empty()) selected.push_back(group);
    if (selected.empty()) return;
    if (auto d = delegate()) d->didReceiveTimedMetadata(selected);
}

}  // namespace sonquill
