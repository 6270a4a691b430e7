/*
 * Keeps a local copy of the now-playing dictionary and sends it to the info center. Every change
 * is queued as a barrier block on one queue, so changes run one at a time and in the order
 * submitted. Each change merges properties into the copy, and every change except setWithoutUpdate
 * then pushes the whole copy to the center.
 */
#include "Sonquill/NowPlayingInfoController.h"

namespace sonquill {
namespace {
// The queue is concurrent, but submit queues only barrier blocks, so none of its blocks overlap.
std::shared_ptr<DispatchQueueType> newInfoQueue() {
    return DispatchQueueType::from(
        platform::DispatchQueue::create(NowPlayingInfoController::kQueueLabel, platform::DispatchQueue::Attributes::concurrent));
}
}  // namespace

NowPlayingInfoController::NowPlayingInfoController(std::shared_ptr<DispatchQueueType> queue,
                                                   std::shared_ptr<NowPlayingInfoCenter> center)
    : infoQueue_(std::move(queue)), infoCenter_(std::move(center)) {}

std::shared_ptr<NowPlayingInfoController> NowPlayingInfoController::create() {
    return create(newInfoQueue(), NowPlayingInfoCenter::from(platform::MPNowPlayingInfoCenter::defaultCenter()));
}

std::shared_ptr<NowPlayingInfoController> NowPlayingInfoController::create(std::shared_ptr<DispatchQueueType> queue,
                                                                           std::shared_ptr<NowPlayingInfoCenter> center) {
    return std::shared_ptr<NowPlayingInfoController>(new NowPlayingInfoController(std::move(queue), std::move(center)));
}

std::shared_ptr<NowPlayingInfoController> NowPlayingInfoController::create(std::shared_ptr<NowPlayingInfoCenter> center) {
    return create(newInfoQueue(), std::move(center));
}

void NowPlayingInfoController::submit(std::function<void(NowPlayingInfoController&)> change) {
    // The block holds the controller weakly: a controller gone before its block runs loses the change.
    infoQueue_->async(platform::DispatchWorkItemFlags::barrier,
                      [weak = weak_from_this(), change = std::move(change)] {
                          if (auto self = weak.lock()) {
                              self->onInfoQueue_.check();
                              change(*self);
                          }
                      });
}

void NowPlayingInfoController::merge(const NowPlayingInfoKeyValues& keyValues) {
    // Properties apply in order, so a later entry for the same key wins, and an entry with no
    // value erases the key.
    for (const auto& entry : keyValues) {
        auto key = entry->getKey();
        if (auto value = entry->getValue())
            info_.set(key, std::move(*value));
        else
            info_.erase(key);
    }
}

// Sends the whole dictionary each time, including entries merged earlier by setWithoutUpdate.
void NowPlayingInfoController::push() { infoCenter_->setNowPlayingInfo(info_); }

void NowPlayingInfoController::setKeyValue(std::shared_ptr<const NowPlayingInfoKeyValue> keyValue) {
    submit([keyValue = std::move(keyValue)](NowPlayingInfoController& self) {
        self.merge({keyValue});
        self.push();
    });
}

void NowPlayingInfoController::setKeyValues(NowPlayingInfoKeyValues keyValues) {
    submit([keyValues = std::move(keyValues)](NowPlayingInfoController& self) {
        self.merge(keyValues);
        self.push();
    });
}

// Stages keys without telling the center. For example, setWithoutUpdate({title}) followed by
// setKeyValue(rate) makes the center receive title and rate in one push.
void NowPlayingInfoController::setWithoutUpdate(NowPlayingInfoKeyValues keyValues) {
    submit([keyValues = std::move(keyValues)](NowPlayingInfoController& self) { self.merge(keyValues); });
}

void NowPlayingInfoController::clear() {
    submit([](NowPlayingInfoController& self) {
        self.info_ = {};
        // The center is given no dictionary at all rather than an empty one.
        self.infoCenter_->setNowPlayingInfo(std::nullopt);
    });
}

}  // namespace sonquill
