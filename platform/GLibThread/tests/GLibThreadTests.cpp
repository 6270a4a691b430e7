// The GLib thread: order and place of posted blocks, what a stop does to blocks and to the thread,
// and a stop from the thread itself.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Dispatch/ConfinementChecker.h"
#include "platform/GLibThread/GLibThread.h"
#include "platform/Testing/Testing.h"

using namespace platform;
using ::testing::ElementsAre;
using platform::testing::settle;

namespace {

struct GLibThreadTest : ::testing::Test {
    platform::testing::Environment environment;
};

// Counts the destruction of a capture and where it happened.
struct Token {
    std::atomic<int>* destroyed;
    std::thread::id* destroyedOn;
    ~Token() {
        *destroyedOn = std::this_thread::get_id();
        ++*destroyed;
    }
};

TEST_F(GLibThreadTest, BlocksRunOnTheThreadInPostOrderBesideItsSources) {
    GLibThread thread("test-order");
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<bool> allOnThread{true};
    auto record = [&](int n) {
        if (!thread.isCurrent() || g_main_context_get_thread_default() != thread.context()) allOnThread = false;
        std::lock_guard lock(mutex);
        order.push_back(n);
    };
    // Posted before the thread starts: they wait for it. (Posted after it, 3 would race with
    // the post that 2 makes.)
    thread.post([&] { record(1); });
    thread.post([&] {
        // From the thread itself: after the block in hand, behind what was already queued.
        thread.post([&] { record(4); });
        record(2);
    });
    thread.post([&] { record(3); });
    // A source attached from outside is dispatched there too. It is no posted work, so settle()
    // does not wait for it: the test waits for its run before it stops the thread. Attached before
    // the start, which hands its callback over visibly (GLib's own hand-off is not instrumented).
    std::promise<void> sourceRan;
    auto sourceHasRun = sourceRan.get_future();
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) {
            auto* self = static_cast<std::function<void()>*>(data);
            (*self)();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>([&] {
            record(10);
            sourceRan.set_value();
        }),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    thread.attach(idle);
    g_source_unref(idle);
    thread.start();
    EXPECT_FALSE(thread.isCurrent());
    platform::testing::settle();
    ASSERT_EQ(sourceHasRun.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    thread.stop();

    std::vector<int> posted;
    std::copy_if(order.begin(), order.end(), std::back_inserter(posted), [](int n) { return n < 10; });
    EXPECT_THAT(posted, ElementsAre(1, 2, 3, 4));
    EXPECT_EQ(order.size(), 5u);
    EXPECT_TRUE(allOnThread);
}

TEST_F(GLibThreadTest, BlocksFromManyThreadsKeepEachThreadsOrder) {
    GLibThread thread("test-many");
    thread.start();
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::vector<int>> seen(kThreads);  // the GLib thread's only
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) thread.post([&seen, t, i] { seen[t].push_back(i); });
        });
    for (auto& p : posters) p.join();
    thread.stop();  // runs everything posted before it
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
    }
}

// A block that is not run is destroyed without running and its work ends, so a settle returns:
// posted after stop (destroyed on the posting thread before post returns), queued when the thread
// quit on its own, and queued on a thread that never started.
TEST_F(GLibThreadTest, DroppedBlocksAreDestroyedUnrunAndEndTheirWork) {
    std::atomic<int> ran{0}, destroyed{0};
    std::thread::id destroyedOn;
    auto block = [&] { return [&, t = std::make_shared<Token>(&destroyed, &destroyedOn)] { ++ran; }; };

    {
        GLibThread thread("test-after");
        thread.start();
        thread.stop();
        thread.post(block());
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(destroyedOn, std::this_thread::get_id());
        platform::testing::settle();
    }
    {
        GLibThread thread("test-quit");
        std::thread::id threadId;
        bool tornDown = false;
        thread.post(block());
        thread.post(block());
        thread.start([&] { threadId = std::this_thread::get_id(), thread.quit(); }, [&] { tornDown = true; });
        thread.stop();
        EXPECT_TRUE(tornDown);
        EXPECT_EQ(destroyed, 3);
        EXPECT_EQ(destroyedOn, threadId);
        platform::testing::settle();
    }
    {
        GLibThread thread("test-never");
        thread.post(block());
    }
    EXPECT_EQ(destroyed, 4);
    platform::testing::settle();
    EXPECT_EQ(ran, 0);
}

// The owner stops the thread, and drops it, from a block on that very thread: the block returns,
// the thread finishes its tear-down and ends, and it is joined before settle() returns.
TEST_F(GLibThreadTest, StopFromTheThreadItselfEndsAndJoinsIt) {
    auto thread = std::make_shared<GLibThread>("test-self");
    std::atomic<bool> tornDown{false}, ranAfterStop{false};
    std::weak_ptr<int> hooks;
    auto held = std::make_shared<int>(0);
    hooks = held;
    thread->start([held] {}, [held, &tornDown] {
        // Something of substance after the loop: a round trip through another queue.
        DispatchQueue::create("test-teardown")->sync([] {});
        tornDown = true;
    });
    held.reset();
    std::promise<void> released;
    thread->post([&ranAfterStop, owner = thread, released = released.get_future()]() mutable {
        released.wait();  // until the test let its own reference go
        owner->stop();
        owner->post([&ranAfterStop] { ranAfterStop = true; });
        owner.reset();  // the last owner, dropped on the thread
    });
    thread.reset();
    released.set_value();
    platform::testing::settle();
    EXPECT_TRUE(tornDown);
    EXPECT_FALSE(ranAfterStop);
    // The hooks were destroyed on the thread before it ended.
    EXPECT_TRUE(hooks.expired());
}

// A stop from outside while the thread stops itself waits for the thread's end.
TEST_F(GLibThreadTest, StopFromOutsideAfterAStopFromInsideWaitsForTheEnd) {
    GLibThread thread("test-both");
    std::atomic<bool> tornDown{false};
    thread.start({}, [&] {
        DispatchQueue::create("test-teardown")->sync([] {});
        tornDown = true;
    });
    thread.post([&] { thread.stop(); });
    thread.stop();
    EXPECT_TRUE(tornDown);
    platform::testing::settle();
}

// State that belongs to the thread is checked there, its own included (a block that quits).
TEST_F(GLibThreadTest, TheThreadsOwnStateFailsAnAccessFromElsewhere) {
    if (!ConfinementChecker::enabled) GTEST_SKIP() << "confinement checks are compiled out in this tree";
    static std::atomic<int> failures{0};
    auto previous = ConfinementChecker::setFailureHandlerForTesting([](const ConfinementChecker::Site&) { ++failures; });
    GLibThread thread("test-checker");
    thread.start();
    ConfinementChecker checker(thread);
    thread.post([&] { checker.check(); });
    settle();
    EXPECT_EQ(failures, 0);
    checker.check();
    EXPECT_EQ(failures, 1);
    DispatchQueue::create("elsewhere")->async([&] { checker.check(); });
    settle();
    EXPECT_EQ(failures, 2);
    thread.post([&] { thread.quit(); });
    thread.stop();
    EXPECT_EQ(failures, 2);
    ConfinementChecker::setFailureHandlerForTesting(previous);
}

}  // namespace
