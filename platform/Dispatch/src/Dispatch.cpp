#include "platform/Dispatch/Dispatch.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <mutex>
#include <thread>
#include <vector>

#include "Internal.h"
#include "platform/Dispatch/Process.h"

namespace platform {

// ---------------------------------------------------------------------------------------------
// The worker pool, shared by every queue. It grows when more tasks wait than workers are idle, so
// that blocks which wait (a sync on another queue, a lock) cannot starve the rest. An idle worker
// sleeps at once rather than waiting awake for a moment: on a loaded machine a worker spinning for
// work that has not come takes a core from the threads that have some, and measured that way the
// event channel and the bridge were faster without it.
namespace {

// Set when the process starts to end: workers take no further block.
std::atomic<bool> processEnding{false};

class Pool {
public:
    Pool() {
        // Workers must not run past the start of static destruction, when what their blocks use
        // (the objects of every library above) goes away: at exit they finish the block in hand and
        // end, and exit waits for them. Registered on first use, that is after every namespace-scope
        // object of the process was made, so this runs before any of them is destroyed. It is the
        // process's own way out (stopDispatchWorkers) for one that leaves through exit() without it.
        std::atexit(stopDispatchWorkers);
    }

    static Pool& instance() {
        static auto* p = new Pool;  // never destroyed: the process may end while a worker still waits on it
        return *p;
    }

    void post(detail::Task task) {
        std::unique_lock lock(mutex_);
        if (stopping_) return;  // the process is ending
        tasks_.push_back(std::move(task));
        if (tasks_.size() > idle_ && threads_ < kMaxThreads) {
            ++threads_;
            ++idle_;  // the new worker counts as idle until it takes its task
            std::thread([this] { work(); }).detach();
        } else if (sleeping_ > 0) {
            cv_.notify_one();
        }
    }

    // Ends every worker once its block in hand is done. A block that never ends (a transfer, a wait
    // on work that will not come) is given a few seconds, then left behind.
    void stop() {
        std::deque<detail::Task> dropped;
        std::unique_lock lock(mutex_);
        processEnding.store(true);
        stopping_ = true;
        dropped.swap(tasks_);
        cv_.notify_all();
        ended_.wait_for(lock, std::chrono::seconds(5), [this] { return threads_ == 0; });
        lock.unlock();
        dropped.clear();
    }

private:
    static constexpr std::size_t kMaxThreads = 256;

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!stopping_ && tasks_.empty()) {
                ++sleeping_;
                cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                --sleeping_;
            }
            if (stopping_) break;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            --idle_;
            lock.unlock();
            std::move(task)();  // its captures go here, before the next task
            lock.lock();
            ++idle_;
        }
        --idle_;
        --threads_;
        ended_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable ended_;
    std::deque<detail::Task> tasks_;
    std::size_t idle_ = 0;
    std::size_t sleeping_ = 0;  // idle workers asleep on cv_
    std::size_t threads_ = 0;
    bool stopping_ = false;
};

Pool& pool() { return Pool::instance(); }

// The main thread's run loop.
class MainLoop {
public:
    void post(detail::Task task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        cv_.notify_one();
    }
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            if (stop_) {
                stop_ = false;  // consumed here, so a stop asked before the loop started still ends it
                return;
            }
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            std::move(task)();  // its captures go here, before the next task
            lock.lock();
        }
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stop_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<detail::Task> tasks_;
    bool stop_ = false;
};

MainLoop& mainLoop() {
    static auto* m = new MainLoop;
    return *m;
}

thread_local bool tlsIsMain = false;

}  // namespace

void detail::poolPost(detail::Task task) { pool().post(std::move(task)); }
void detail::mainPost(detail::Task task) { mainLoop().post(std::move(task)); }

bool isMainThread() { return tlsIsMain; }

void RunLoop::runMain() {
    tlsIsMain = true;
    mainLoop().run();
}

void RunLoop::stopMain() { mainLoop().stop(); }

void stopDispatchWorkers() { pool().stop(); }

void shareAllocatorArenas() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 2);
#endif
}

// ---------------------------------------------------------------------------------------------
// Queues.

namespace {
struct SyncWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool admitted = false;
};
}  // namespace

struct DispatchQueue::Impl : std::enable_shared_from_this<DispatchQueue::Impl> {
    struct Item {
        DispatchOnceBlock block;
        bool barrier = false;
        SyncWaiter* waiter = nullptr;
    };

    Impl(bool concurrent, bool onMain) : concurrent(concurrent), onMain(onMain) {}

    const bool concurrent;
    const bool onMain;
    std::mutex mutex;
    std::deque<Item> items;
    int running = 0;
    bool barrierRunning = false;
    int pendingSync = 0;  // sync callers still waiting in items

    static thread_local std::vector<const Impl*> current;

    void submit(Item item) {
        activity::begin();
        std::vector<Item> start;
        {
            std::lock_guard lock(mutex);
            if (item.waiter) ++pendingSync;
            items.push_back(std::move(item));
            if (!concurrent && running > 0) return;  // the running block's worker will take it
            pumpLocked(start);
        }
        if (!start.empty()) launch(std::move(start), nullptr);
    }

    // Takes from the front every item that may start now, in order.
    void pumpLocked(std::vector<Item>& start) {
        while (!items.empty()) {
            auto& front = items.front();
            bool exclusive = !concurrent || front.barrier;
            if (exclusive ? running > 0 : barrierRunning) break;
            ++running;
            if (exclusive) barrierRunning = true;
            if (front.waiter) --pendingSync;
            start.push_back(std::move(front));
            items.pop_front();
        }
    }

    // Starts items; one async item may be handed back to run inline on the calling worker.
    void launch(std::vector<Item> start, Item* inlineSlot) {
        for (auto& item : start) {
            if (item.waiter) {
                std::lock_guard lock(item.waiter->mutex);
                item.waiter->admitted = true;
                item.waiter->cv.notify_one();
            } else if (inlineSlot && !inlineSlot->block) {
                *inlineSlot = std::move(item);
            } else {
                auto self = shared_from_this();
                auto task = [self, item = std::move(item)]() mutable { self->run(std::move(item)); };
                static_assert(sizeof(task) <= 96, "a queue's launch is kept in place by the pool");
                if (onMain)
                    detail::mainPost(std::move(task));
                else
                    detail::poolPost(std::move(task));
            }
        }
    }

    void finish(bool exclusive, Item* inlineSlot) {
        std::vector<Item> start;
        {
            std::lock_guard lock(mutex);
            --running;
            if (exclusive) barrierRunning = false;
            pumpLocked(start);
        }
        if (!start.empty()) launch(std::move(start), inlineSlot);
    }

    // Runs an async item, then keeps this worker on the queue while the next one may start.
    void run(Item item) {
        if (!concurrent) return runSerial(std::move(item));
        for (;;) {
            bool exclusive = item.barrier;
            current.push_back(this);
            std::move(item.block)();
            current.pop_back();
            Item next;
            finish(exclusive, &next);
            activity::end();
            if (!next.block || processEnding.load()) return;
            item = std::move(next);
        }
    }

    // A serial queue's worker takes every waiting block in one go (up to a sync caller, who must be
    // admitted in turn), so that a busy queue costs one lock per batch rather than one per block.
    void runSerial(Item first) {
        std::deque<Item> batch;
        batch.push_back(std::move(first));
        for (;;) {
            current.push_back(this);
            while (!batch.empty()) {
                if (processEnding.load()) return current.pop_back();
                auto block = std::move(batch.front().block);
                batch.pop_front();
                std::move(block)();
                activity::end();
            }
            current.pop_back();
            std::vector<Item> start;
            {
                std::lock_guard lock(mutex);
                if (pendingSync == 0) {
                    std::swap(batch, items);
                } else {
                    while (!items.empty() && !items.front().waiter) {
                        batch.push_back(std::move(items.front()));
                        items.pop_front();
                    }
                }
                if (!batch.empty()) continue;
                --running;
                barrierRunning = false;
                pumpLocked(start);
            }
            launch(std::move(start), nullptr);
            return;
        }
    }

    void runSync(const DispatchBlock& block, bool barrier) {
        SyncWaiter waiter;
        submit(Item{nullptr, barrier, &waiter});
        {
            std::unique_lock lock(waiter.mutex);
            waiter.cv.wait(lock, [&] { return waiter.admitted; });
        }
        current.push_back(this);
        struct Finish {
            Impl* self;
            bool exclusive;
            ~Finish() {
                current.pop_back();
                self->finish(exclusive, nullptr);
                activity::end();
            }
        } finisher{this, !concurrent || barrier};
        block();
    }
};

thread_local std::vector<const DispatchQueue::Impl*> DispatchQueue::Impl::current;

DispatchQueue::DispatchQueue(std::string label, Attributes attributes)
    : label_(std::move(label)), attributes_(attributes),
      impl_(std::make_shared<Impl>(attributes == Attributes::concurrent, false)) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, Attributes attributes) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), attributes));
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static auto* q = [] {
        auto* queue = new std::shared_ptr<DispatchQueue>(new DispatchQueue("com.platform.main-thread", Attributes::serial));
        (*queue)->impl_ = std::make_shared<Impl>(false, true);
        return queue;
    }();
    return *q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
    static auto* q = new std::shared_ptr<DispatchQueue>(create("com.platform.global", Attributes::concurrent));
    return *q;
}

void DispatchQueue::async(DispatchOnceBlock block, DispatchWorkItemFlags flags) {
    impl_->submit(Impl::Item{std::move(block), flags == DispatchWorkItemFlags::barrier, nullptr});
}

void DispatchQueue::async(const std::shared_ptr<DispatchWorkItem>& item, DispatchWorkItemFlags flags) {
    async([item] { item->perform(); }, flags);
}

void DispatchQueue::sync(const DispatchBlock& block, DispatchWorkItemFlags flags) {
    impl_->runSync(block, flags == DispatchWorkItemFlags::barrier);
}

bool DispatchQueue::isCurrent() const {
    for (auto* c : Impl::current)
        if (c == impl_.get()) return true;
    return false;
}

namespace {
thread_local const char threadSequence = 0;
}

const void* detail::currentSequence() {
    auto& current = DispatchQueue::Impl::current;
    return current.empty() ? static_cast<const void*>(&threadSequence) : current.back();
}

bool detail::runsSequence(const void* sequence) {
    if (sequence == &threadSequence) return true;
    for (auto* c : DispatchQueue::Impl::current)
        if (c == sequence) return true;
    return false;
}

void DispatchWorkItem::perform() {
    if (!cancelled_.load()) block_();
}

}  // namespace platform
