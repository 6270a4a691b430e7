#pragma once
// Dispatch queues: serial and concurrent queues with barriers, sync and async submission, delayed
// execution on the platform clock, cancellable work items, and the main queue served by the main
// thread's run loop. Queues share one worker pool that grows when every worker is busy and work
// is waiting, so that a block which waits cannot starve the others.
//
// The contract every caller may rely on:
//
// Ordering. A serial queue (the main queue is one) runs its blocks one at a time, in the order
// their async or sync calls took place; from one thread that is program order, and between
// threads it is the order in which the calls reached the queue. A concurrent queue starts its
// blocks in that order but may run plain blocks side by side; a barrier block starts once every
// block submitted before it has finished and runs alone, and nothing submitted after it starts
// until it has finished. Delayed blocks are submitted to their queue when the clock reaches their
// deadline, in deadline order and, for one deadline, in the order asyncAfter was called; from
// there they are ordinary blocks of the queue. Blocks of different queues keep no order with each other.
//
// Memory visibility. Everything the submitting thread did before async, sync or asyncAfter
// happens before the block runs. On a serial queue each block happens before the next one, and
// on a concurrent queue every block happens before a later barrier and a barrier before every
// later block, whichever workers run them: state that only one serial queue's blocks touch needs
// no lock. What a sync block did is visible to its caller once sync returns, and what every
// block did is visible to a test once testing::settle() returns. Nothing else is ordered: a block
// that reads what another queue's blocks write needs its own synchronisation.
//
// Where captures are destroyed. A block posted with async or asyncAfter runs once, and what it
// captured is destroyed on the thread that ran it as soon as it returns: still on its queue
// (isCurrent() holds), before the queue's next block (or, on a concurrent queue, a later barrier)
// starts and before the work counts as done for settle(). A sync block stays the caller's. A work
// item keeps its block for as long as the item lives, cancelled or not: the queue drops its
// reference after performing it (or, when delayed, once the deadline came), and the last holder
// destroys the block.
//
// After shutdown. stopDispatchWorkers() (Process.h) ends the pool's workers: each finishes the
// block in hand, and no other block of a pool queue runs after it, whether it was queued before
// or is posted later. Such a block is destroyed unrun: on the thread that drops it (the stopping
// thread, a worker on its way out, or the posting thread) or, when its queue was left waiting,
// with its queue. sync, asyncAfter and settle() are not for use after shutdown (a sync may never
// return). The main queue is not the pool's: its blocks run only while RunLoop::runMain() runs,
// and those left when it returns wait for a later runMain(), or for ever.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Blocks/Block.h"

namespace platform {

// Room in place for a block that captures a few shared pointers and values.
using DispatchBlock = Block<void(), 48>;
// What async submission takes: run once, so it may own what cannot be copied. A DispatchBlock
// becomes one as it is.
using DispatchOnceBlock = OnceBlock<void(), 48>;

enum class DispatchWorkItemFlags : unsigned { none = 0, barrier = 1 };

// A point on the monotonic clock, in nanoseconds.
struct DispatchTime {
    std::int64_t uptimeNanoseconds = 0;
    static DispatchTime now();
    // now() plus a number of seconds (negative and NaN count as zero).
    static DispatchTime afterSeconds(double seconds);
};

// A point in wall-clock time, seconds since 1970.
struct DispatchWallTime {
    double secondsSince1970 = 0;
};

class DispatchWorkItem {
public:
    explicit DispatchWorkItem(DispatchBlock block) : block_(std::move(block)) {}
    static std::shared_ptr<DispatchWorkItem> create(DispatchBlock block) {
        return std::make_shared<DispatchWorkItem>(std::move(block));
    }
    // Runs the block unless the item was cancelled.
    void perform();
    // A cancelled item that has not started never runs; one that runs is not interrupted.
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

private:
    DispatchBlock block_;
    std::atomic<bool> cancelled_{false};
};

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Attributes { serial, concurrent };

    static std::shared_ptr<DispatchQueue> create(std::string label, Attributes attributes = Attributes::serial);
    // The queue served by the main thread's run loop.
    static std::shared_ptr<DispatchQueue> main();
    // A shared concurrent queue, for work that belongs to no queue of its own.
    static std::shared_ptr<DispatchQueue> global();

    virtual ~DispatchQueue();

    const std::string& label() const { return label_; }
    bool isConcurrent() const { return attributes_ == Attributes::concurrent; }

    // Submits the block and returns at once; see the contract above.
    void async(DispatchOnceBlock block, DispatchWorkItemFlags flags = DispatchWorkItemFlags::none);
    void async(const std::shared_ptr<DispatchWorkItem>& item, DispatchWorkItemFlags flags = DispatchWorkItemFlags::none);
    // Runs the block on the calling thread once the queue lets it: after everything submitted
    // earlier on a serial queue; alongside other plain blocks but never beside a barrier on a
    // concurrent queue. Calling sync on the queue one is running on deadlocks, as on the platform.
    void sync(const DispatchBlock& block, DispatchWorkItemFlags flags = DispatchWorkItemFlags::none);
    template <class F>
    auto syncResult(F&& f, DispatchWorkItemFlags flags = DispatchWorkItemFlags::none) -> decltype(f()) {
        using R = decltype(f());
        if constexpr (std::is_void_v<R>) {
            sync(std::forward<F>(f), flags);
        } else {
            std::optional<R> out;
            sync([&] { out.emplace(f()); }, flags);
            return std::move(*out);
        }
    }

    // Submits the block when the monotonic clock reaches the deadline.
    void asyncAfter(DispatchTime deadline, DispatchOnceBlock block, DispatchWorkItemFlags flags = DispatchWorkItemFlags::none);
    void asyncAfter(DispatchTime deadline, const std::shared_ptr<DispatchWorkItem>& item);
    // Submits the work item when the wall clock reaches the deadline.
    void asyncAfter(DispatchWallTime deadline, const std::shared_ptr<DispatchWorkItem>& item);

    // True while the calling thread runs a block of this queue.
    bool isCurrent() const;

    struct Impl;

protected:
    DispatchQueue(std::string label, Attributes attributes);

private:
    friend struct Impl;
    std::string label_;
    Attributes attributes_;
    std::shared_ptr<Impl> impl_;
};

// Whether the calling thread is the main thread (the one that runs the main run loop).
bool isMainThread();

// The main thread's run loop. UIApplicationMain runs it in the application; tests run it on a
// thread of their own that they mark as the main thread.
class RunLoop {
public:
    // Marks the calling thread as the main thread and runs main-queue blocks until stop().
    static void runMain();
    // Makes runMain() return once the block it runs, if any, has finished.
    static void stopMain();
};

// Counts work in flight anywhere on the platform, so that tests can wait for quiet. Executors
// that are not dispatch queues (the JavaScript thread, say) count their own work here too.
namespace activity {
void begin();
void end();
// Blocks until nothing is in flight and no delayed work is due on the installed clock.
void waitUntilIdle();
// The earliest pending deadline (uptime nanoseconds), or -1 when nothing is scheduled.
std::int64_t nextDeadline();
// Hands every delayed block whose deadline has come to its queue; answers whether any was due.
bool fireDue();
}  // namespace activity

}  // namespace platform
