#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Dispatch/Dispatch.h"
#include "platform/Dispatch/Process.h"
#include "platform/Testing/Testing.h"

using namespace platform;
using platform::testing::advance;
using platform::testing::settle;

namespace {

class DispatchTest : public ::testing::Test {
protected:
    platform::testing::Environment env;
};

TEST_F(DispatchTest, SerialQueueRunsBlocksOneAtATimeInSubmissionOrder) {
    auto q = DispatchQueue::create("serial");
    std::vector<int> order;  // touched only by the queue's blocks
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        q->async([&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            inside.fetch_sub(1);
        });
    }
    settle();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
}

// A block may own what cannot be copied; what it captures goes on the queue's thread as soon as it
// has run, before the queue's next block starts.
TEST_F(DispatchTest, CapturesGoOnTheQueueRightAfterTheirBlock) {
    for (auto attributes : {DispatchQueue::Attributes::serial, DispatchQueue::Attributes::concurrent}) {
        auto q = DispatchQueue::create("captures", attributes);
        struct Capture {
            std::atomic<bool>* gone;
            std::atomic<bool>* onQueue;
            const DispatchQueue* queue;
            ~Capture() {
                *onQueue = queue->isCurrent();
                *gone = true;
            }
        };
        std::atomic<bool> gone{false}, onQueue{false}, goneBeforeNext{false};
        q->async([capture = std::make_unique<Capture>(&gone, &onQueue, q.get())] { EXPECT_TRUE(capture); },
                 DispatchWorkItemFlags::barrier);
        q->async([&] { goneBeforeNext = gone.load(); }, DispatchWorkItemFlags::barrier);
        settle();
        EXPECT_TRUE(goneBeforeNext);
        EXPECT_TRUE(onQueue);
    }
}

TEST_F(DispatchTest, BarrierRunsAloneOnAConcurrentQueue) {
    auto q = DispatchQueue::create("concurrent", DispatchQueue::Attributes::concurrent);
    std::atomic<int> readers{0};
    std::atomic<bool> barrierSawReader{false};
    std::atomic<int> barriers{0};
    std::atomic<bool> readerSawBarrier{false};
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 5; ++i)
            q->async([&] {
                readers.fetch_add(1);
                if (barriers.load() != 0) readerSawBarrier = true;
                readers.fetch_sub(1);
            });
        q->async(
            [&] {
                barriers.fetch_add(1);
                if (readers.load() != 0) barrierSawReader = true;
                barriers.fetch_sub(1);
            },
            DispatchWorkItemFlags::barrier);
    }
    settle();
    EXPECT_FALSE(barrierSawReader);
    EXPECT_FALSE(readerSawBarrier);
}

TEST_F(DispatchTest, BarrierWaitsForEarlierBlocksAndLaterBlocksWaitForIt) {
    auto q = DispatchQueue::create("concurrent", DispatchQueue::Attributes::concurrent);
    std::mutex m;
    std::vector<std::string> log;
    auto note = [&](std::string s) { std::lock_guard l(m); log.push_back(std::move(s)); };
    q->async([&] { note("read1"); });
    q->async([&] { note("write"); }, DispatchWorkItemFlags::barrier);
    q->async([&] { note("read2"); });
    settle();
    EXPECT_EQ(log, (std::vector<std::string>{"read1", "write", "read2"}));
}

TEST_F(DispatchTest, SyncReadsOnAConcurrentQueueRunAlongsideEachOther) {
    auto q = DispatchQueue::create("concurrent", DispatchQueue::Attributes::concurrent);
    std::latch bothInside(2);
    auto reader = [&] { q->sync([&] { bothInside.arrive_and_wait(); }); };
    std::thread a(reader), b(reader);  // would deadlock if the two reads were serialised
    a.join();
    b.join();
}

TEST_F(DispatchTest, SyncReturnsTheBlocksResultAndRunsAfterEarlierWork) {
    auto q = DispatchQueue::create("serial");
    int value = 0;
    q->async([&] { value = 41; });
    EXPECT_EQ(q->syncResult([&] { return value + 1; }), 42);
}

TEST_F(DispatchTest, DelayedWorkFiresOnlyWhenTheManualClockReachesIt) {
    auto q = DispatchQueue::create("serial");
    std::vector<int> fired;
    q->asyncAfter(DispatchTime::afterSeconds(2.0), [&] { fired.push_back(2); });
    q->asyncAfter(DispatchTime::afterSeconds(1.0), [&] { fired.push_back(1); });
    settle();
    EXPECT_TRUE(fired.empty());
    advance(0.999);
    EXPECT_TRUE(fired.empty());
    advance(0.001);
    EXPECT_EQ(fired, std::vector<int>{1});
    advance(5);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST_F(DispatchTest, AdvanceFiresInTimeOrderWithTheClockAtEachDeadline) {
    auto q = DispatchQueue::main();
    std::vector<double> seen;
    const double start = wallNow();
    // A block that schedules another one inside the same advance still fires in time.
    q->asyncAfter(DispatchTime::afterSeconds(1), [&] {
        seen.push_back(wallNow() - start);
        q->asyncAfter(DispatchTime::afterSeconds(0.5), [&] { seen.push_back(wallNow() - start); });
    });
    advance(3);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_DOUBLE_EQ(seen[0], 1.0);
    EXPECT_DOUBLE_EQ(seen[1], 1.5);
}

// Nothing but the clock moving reaches the timer thread here: no settle or advance fires the blocks.
// Several rounds, so that the thread is caught asleep before a move rather than still starting.
TEST_F(DispatchTest, MovingTheClockWakesDelayedWorkWithoutASettle) {
    auto q = DispatchQueue::create("serial");
    for (int round = 0; round < 20; ++round) {
        auto fired = std::make_shared<std::promise<void>>();
        q->asyncAfter(DispatchTime::afterSeconds(1), [fired] { fired->set_value(); });
        env.clock().setUptimeNanoseconds(DispatchTime::afterSeconds(2).uptimeNanoseconds);
        ASSERT_EQ(fired->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready) << round;
    }
}

TEST_F(DispatchTest, WallClockDeadline) {
    std::atomic<int> runs{0};
    auto counted = DispatchWorkItem::create([&] { runs++; });
    DispatchQueue::main()->asyncAfter(DispatchWallTime{wallNow() + 10}, counted);
    advance(9.5);
    EXPECT_EQ(runs, 0);
    advance(0.5);
    EXPECT_EQ(runs, 1);
}

TEST_F(DispatchTest, CancelledWorkItemNeverRuns) {
    std::atomic<int> runs{0};
    auto delayed = DispatchWorkItem::create([&] { runs++; });
    auto queued = DispatchWorkItem::create([&] { runs++; });
    auto q = DispatchQueue::create("serial");
    q->asyncAfter(DispatchTime::afterSeconds(1), delayed);
    q->sync([&] {
        q->async(queued);  // queued behind the running block, cancelled before it can start
        queued->cancel();
    });
    delayed->cancel();
    advance(2);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(delayed->isCancelled());
}

TEST_F(DispatchTest, MainQueueRunsOnTheMainThread) {
    std::atomic<bool> onMain{false}, workerOnMain{true};
    DispatchQueue::main()->async([&] { onMain = isMainThread(); });
    DispatchQueue::create("q")->async([&] { workerOnMain = isMainThread(); });
    settle();
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(workerOnMain);
    EXPECT_FALSE(isMainThread());
}

TEST_F(DispatchTest, BlocksThatWaitDoNotStarveThePool) {
    // More blocked blocks than cores: each waits for a block on another queue.
    constexpr int n = 32;
    std::latch all(n + 1);
    std::vector<std::shared_ptr<DispatchQueue>> queues;
    for (int i = 0; i < n; ++i) queues.push_back(DispatchQueue::create("q" + std::to_string(i)));
    for (int i = 0; i < n; ++i) queues[i]->async([&] { all.arrive_and_wait(); });
    all.arrive_and_wait();
    settle();
}

TEST_F(DispatchTest, IsCurrentOnlyInsideTheQueuesBlocks) {
    auto q = DispatchQueue::create("q");
    std::atomic<bool> inside{false};
    q->async([&] { inside = q->isCurrent(); });
    settle();
    EXPECT_TRUE(inside);
    EXPECT_FALSE(q->isCurrent());
}

}  // namespace

// Made before main, like the constants and registries of every library, so destroyed at exit.
struct StaticObject {
    std::atomic<bool> destroyed{false};
    ~StaticObject() { destroyed = true; }
};
StaticObject staticObject;

// A process that ended while a block was running once destroyed what the block used under it.
TEST(DispatchExit, TheProcessEndsOnlyAfterRunningBlocksAndBeforeStaticObjectsGo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> started{false};
            DispatchQueue::global()->async([&started] {
                started = true;
                // Long enough for exit to get at the static objects if nothing held it back.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                while (std::chrono::steady_clock::now() < until) {
                    if (staticObject.destroyed) std::_Exit(3);
                    std::this_thread::yield();
                }
            });
            while (!started) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// After the workers stopped, a posted block is dropped unrun, and what it captured goes at once on
// the posting thread rather than later on a thread nobody expects.
TEST(DispatchExit, BlocksPostedAfterTheWorkersStoppedNeverRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto q = DispatchQueue::create("late");
            std::latch started(1);
            q->async([&started] { started.count_down(); });  // a worker is up
            started.wait();
            stopDispatchWorkers();
            struct Capture {
                std::thread::id* goneOn;
                ~Capture() { *goneOn = std::this_thread::get_id(); }
            };
            std::thread::id goneOn;
            std::atomic<bool> ran{false};
            q->async([&ran, capture = std::make_unique<Capture>(&goneOn)] { ran = true; });
            std::_Exit(!ran && goneOn == std::this_thread::get_id() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
