#pragma once
// Keeps the engine's copy of the now-playing dictionary and pushes it to the system center. Every
// change runs as a barrier block on one concurrent queue, so changes apply one at a time in the
// order they were submitted; the dictionary is touched only there.
#include <memory>

#include "Sonquill/DispatchQueueType.h"
#include "Sonquill/NowPlayingInfo.h"
#include "platform/Dispatch/ConfinementChecker.h"

namespace sonquill {

class NowPlayingInfoControllerProtocol {
public:
    virtual ~NowPlayingInfoControllerProtocol() = default;
    virtual void setKeyValue(std::shared_ptr<const NowPlayingInfoKeyValue> keyValue) = 0;
    virtual void setKeyValues(NowPlayingInfoKeyValues keyValues) = 0;
    virtual void setWithoutUpdate(NowPlayingInfoKeyValues keyValues) = 0;
    virtual void clear() = 0;
};

class NowPlayingInfoController : public NowPlayingInfoControllerProtocol,
                                 public std::enable_shared_from_this<NowPlayingInfoController> {
public:
    static constexpr const char* kQueueLabel = "NowPlayingInfoController.infoQueue";

    // A new queue and the system's default center.
    static std::shared_ptr<NowPlayingInfoController> create();
    static std::shared_ptr<NowPlayingInfoController> create(std::shared_ptr<DispatchQueueType> queue,
                                                            std::shared_ptr<NowPlayingInfoCenter> center);
    static std::shared_ptr<NowPlayingInfoController> create(std::shared_ptr<NowPlayingInfoCenter> center);
    virtual ~NowPlayingInfoController() = default;

    // Merges the entry, then pushes.
    void setKeyValue(std::shared_ptr<const NowPlayingInfoKeyValue> keyValue) override;
    // Merges the entries in order, then pushes once.
    void setKeyValues(NowPlayingInfoKeyValues keyValues) override;
    // Merges the entries in order without pushing.
    void setWithoutUpdate(NowPlayingInfoKeyValues keyValues) override;
    // Empties the dictionary and removes the center's information.
    void clear() override;

    const std::shared_ptr<DispatchQueueType>& infoQueue() const { return infoQueue_; }
    const std::shared_ptr<NowPlayingInfoCenter>& infoCenter() const { return infoCenter_; }

protected:
    NowPlayingInfoController(std::shared_ptr<DispatchQueueType> queue, std::shared_ptr<NowPlayingInfoCenter> center);

private:
    void submit(std::function<void(NowPlayingInfoController&)> change);
    void merge(const NowPlayingInfoKeyValues& keyValues);
    void push();

    const std::shared_ptr<DispatchQueueType> infoQueue_;
    const std::shared_ptr<NowPlayingInfoCenter> infoCenter_;
    // The queue's blocks are the only ones to touch info_; the queue is known only through its
    // interface, so the checker takes it from the first block.
    const platform::ConfinementChecker onInfoQueue_;
    platform::Dictionary info_;
};

}  // namespace sonquill
