/*
 * Adapts a platform dispatch queue to the DispatchQueueType interface, so callers can take either
 * a platform queue or another implementation of that interface.
 */
#include "Sonquill/DispatchQueueType.h"

namespace sonquill {
namespace {

class PlatformQueue final : public DispatchQueueType {
public:
    explicit PlatformQueue(std::shared_ptr<platform::DispatchQueue> queue) : queue_(std::move(queue)) {}
    // The interface passes flags first, while the platform call takes the block first.
    void async(platform::DispatchWorkItemFlags flags, platform::DispatchBlock block) override {
        queue_->async(std::move(block), flags);
    }

private:
    std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace

std::shared_ptr<DispatchQueueType> DispatchQueueType::from(std::shared_ptr<platform::DispatchQueue> queue) {
    return std::make_shared<PlatformQueue>(std::move(queue));
}

}  // namespace sonquill
