#pragma once
// Typed event channels. A channel delivers every emitted value, asynchronously and in emission
// order, on its own serial queue, to the callables of the listeners that are still alive. A
// listener object is held weakly and its callable strongly; a listener found dead at an emission
// is dropped then.
#include <functional>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/Dispatch/ConfinementChecker.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/Foundation/ThreadSafety.h"

namespace sonquill {

// The payload of channels that carry no value.
using NoPayload = std::monostate;

template <class Payload>
class Invoker {
public:
    using Closure = std::function<void(const Payload&)>;

    Invoker(std::weak_ptr<const void> listenerObject, Closure closure)
        : invoke([weak = listenerObject, closure = std::move(closure)](const Payload& value) {
              // Only tests liveness: the listener is not kept alive during the call.
              if (weak.expired()) return false;
              closure(value);
              return true;
          }),
          listener(std::move(listenerObject)) {}

    const std::function<bool(const Payload&)> invoke;
    const std::weak_ptr<const void> listener;

    // Whether `object` is this invoker's listener: the same owned object, whichever of its bases
    // either reference was taken through (addresses differ between bases).
    bool isListener(const std::weak_ptr<const void>& object) const {
        return !listener.owner_before(object) && !object.owner_before(listener);
    }
};

template <class Payload>
class Event : public std::enable_shared_from_this<Event<Payload>> {
public:
    static constexpr const char* kQueueLabel = "com.sonquill.eventQueue";

    static std::shared_ptr<Event> create() { return std::shared_ptr<Event>(new Event()); }
    virtual ~Event() = default;

    template <class T>
    void addListener(const std::shared_ptr<T>& listener, std::function<void(const Payload&)> closure) {
        std::weak_ptr<const void> weak = std::static_pointer_cast<const void>(listener);
        submitClosingBatch([self = this->shared_from_this(), weak, closure = std::move(closure)]() mutable {
            self->onQueue_.check();
            self->invokers_.push_back(std::make_shared<Invoker<Payload>>(weak, std::move(closure)));
        });
    }

    // For channels without payload: a callable taking nothing.
    template <class T, class P = Payload, std::enable_if_t<std::is_same_v<P, NoPayload>, int> = 0>
    void addListener(const std::shared_ptr<T>& listener, std::function<void()> closure) {
        addListener(listener, std::function<void(const Payload&)>([closure](const Payload&) { closure(); }));
    }

    template <class T>
    void removeListener(const std::shared_ptr<T>& listener) {
        std::weak_ptr<const void> object = std::static_pointer_cast<const void>(listener);
        submitClosingBatch([self = this->shared_from_this(), object = std::move(object)] {
            self->onQueue_.check();
            std::erase_if(self->invokers_, [&object](const auto& inv) { return inv->isListener(object); });
        });
    }

    virtual void emit(Payload value) {
        // Emissions with nothing else submitted between them share one block: a busy channel costs
        // a lock and a slot per value rather than a block each. A listener added or removed in
        // between closes the batch, so that who hears what still follows call order.
        // Submitted under the lock, so that blocks reach the queue in the order the lock was taken.
        platform::MutexLock lock(batchMutex_);
        if (openBatch_) {
            openBatch_->push_back(std::move(value));
            return;
        }
        auto batch = std::make_shared<Batch>();
        batch->push_back(std::move(value));
        openBatch_ = batch;
        queue_->async([self = this->shared_from_this(), batch] {
            {
                platform::MutexLock lock(self->batchMutex_);
                if (self->openBatch_ == batch) self->openBatch_ = nullptr;
            }
            for (const auto& value : *batch) self->deliver(value);
        });
    }
    template <class P = Payload, std::enable_if_t<std::is_same_v<P, NoPayload>, int> = 0>
    void emit() {
        emit(NoPayload{});
    }

    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

protected:
    Event() : queue_(platform::DispatchQueue::create(kQueueLabel)) {}

private:
    using Batch = std::vector<Payload>;

    void submitClosingBatch(platform::DispatchBlock block) {
        platform::MutexLock lock(batchMutex_);
        openBatch_ = nullptr;
        queue_->async(std::move(block));
    }

    // Keeps, in order, exactly the invokers whose listener is still alive.
    void deliver(const Payload& value) {
        onQueue_.check();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < invokers_.size(); ++i)
            if (invokers_[i]->invoke(value)) {
                if (kept != i) invokers_[kept] = std::move(invokers_[i]);
                ++kept;
            }
        invokers_.resize(kept);
    }

    const std::shared_ptr<platform::DispatchQueue> queue_;
    platform::Mutex batchMutex_;
    // The batch of the last block submitted, while it has not started: later emissions join it.
    std::shared_ptr<Batch> openBatch_ GUARDED_BY(batchMutex_);
    const platform::ConfinementChecker onQueue_{queue_};
    std::vector<std::shared_ptr<Invoker<Payload>>> invokers_;
};

}  // namespace sonquill
