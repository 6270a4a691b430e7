#pragma once
// The engine's one-operation view of an asynchronous executor.
#include <memory>

#include "platform/Dispatch/Dispatch.h"

namespace sonquill {

class DispatchQueueType {
public:
    virtual ~DispatchQueueType() = default;
    // Runs the block asynchronously with the given flags; returns at once.
    virtual void async(platform::DispatchWorkItemFlags flags, platform::DispatchBlock block) = 0;

    // A platform dispatch queue seen through this interface.
    static std::shared_ptr<DispatchQueueType> from(std::shared_ptr<platform::DispatchQueue> queue);
};

}  // namespace sonquill
