/*
 * Tests the `Event<T>` channel. Listeners are registered with an owning object plus a callable,
 * and `emit` delivers asynchronously on the channel's own queue, so every test calls `settle()`
 * before reading the log. The cases cover emission order, the thread that delivers, listeners
 * whose object has died, duplicate registrations, removal by object identity across bases, and how
 * the order of add, remove and emit calls decides who hears what. The final test checks that each
 * of the 14 channels in `EventHolder` gets a separate serial queue with a shared label.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Sonquill/Event.h"
#include "Sonquill/EventHolder.h"
#include "platform/Testing/Testing.h"

using namespace sonquill;
using platform::testing::settle;

namespace {

// An empty type whose only job is to give a listener an identity and a lifetime.
struct Listener {};

// Records deliveries; read only after settle().
struct Log {
    // Guards the entries, because callbacks append to them from the channel's queue rather than
    // from the test thread.
    std::mutex m;
    std::vector<std::string> entries;
    void add(std::string s) {
        std::lock_guard l(m);
        entries.push_back(std::move(s));
    }
};

class EventTest : public ::testing::Test {
protected:
    platform::testing::Environment env;
    // Each test gets a fresh channel with no listeners.
    std::shared_ptr<Event<int>> event = Event<int>::create();
    Log log;
};

// The first emission is not kept for later listeners: only "2" reaches the one added afterwards.
TEST_F(EventTest, EmittingWithoutListenersDoesNothing) {
    event->emit(1);
    settle();
    auto listener = std::make_shared<Listener>();
    event->addListener(listener, [&](const int& v) { log.add(std::to_string(v)); });
    event->emit(2);
    settle();
    EXPECT_EQ(log.entries, std::vector<std::string>{"2"});
}

TEST_F(EventTest, DeliversInEmissionOrderOffTheEmittingThreadAndOffMain) {
    auto listener = std::make_shared<Listener>();
    // `onMain` starts false and is set by any delivery on the main thread. `onChannelQueue` starts
    // true and is cleared by any delivery off the channel's queue. Both are atomic because the
    // callback writes them on another thread.
    std::atomic<bool> onMain{false}, onChannelQueue{true};
    event->addListener(listener, [&](const int& v) {
        if (platform::isMainThread()) onMain = true;
        if (!event->queue()->isCurrent()) onChannelQueue = false;
        log.add(std::to_string(v));
    });
    // Fifty emissions in quick succession must arrive in exactly the order they were made.
    for (int i = 0; i < 50; ++i) event->emit(i);
    settle();
    ASSERT_EQ(log.entries.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(log.entries[i], std::to_string(i));
    EXPECT_FALSE(onMain);
    EXPECT_TRUE(onChannelQueue);
}

TEST_F(EventTest, DeadListenerIsSkippedAndDroppedWhileItsCaptureLivesUntilThen) {
    auto listener = std::make_shared<Listener>();
    // The shared pointer is copied into the callable. After the local reset, `weakCapture` expires
    // only when the channel lets go of the callable.
    auto capture = std::make_shared<int>(7);
    std::weak_ptr<int> weakCapture = capture;
    event->addListener(listener, [&, capture](const int&) { log.add("dead"); });
    capture.reset();
    settle();
    // The listener object dies, but the channel entry remains until something triggers cleanup.
    listener.reset();
    EXPECT_FALSE(weakCapture.expired());  // the channel holds the callable strongly
    event->emit(1);
    settle();
    EXPECT_TRUE(log.entries.empty());
    // The callable, and with it the captured pointer, is released by the first emission after the
    // death.
    EXPECT_TRUE(weakCapture.expired());  // dropped at the first emission after the death
}

// A duplicate registration keeps its own place in the order: first, other, second. Removing by
// object drops every entry for that object at once.
TEST_F(EventTest, ListenerAddedTwiceHearsTwiceAndOneRemovalRemovesBoth) {
    auto listener = std::make_shared<Listener>();
    auto other = std::make_shared<Listener>();
    event->addListener(listener, [&](const int&) { log.add("first"); });
    event->addListener(other, [&](const int&) { log.add("other"); });
    event->addListener(listener, [&](const int&) { log.add("second"); });
    event->emit(1);
    settle();
    EXPECT_EQ(log.entries, (std::vector<std::string>{"first", "other", "second"}));
    log.entries.clear();
    event->removeListener(listener);
    event->removeListener(std::make_shared<Listener>());  // never added: changes nothing
    event->emit(2);
    settle();
    EXPECT_EQ(log.entries, std::vector<std::string>{"other"});
}

// The listener is the object, not the address of the base it was handed over as.
TEST_F(EventTest, AListenerAddedThroughOneBaseIsRemovedThroughAnother) {
    // Both bases are polymorphic and have data, so the `First` and `Second` views of one `Both`
    // sit at different addresses.
    struct First {
        virtual ~First() = default;
        int first = 1;
    };
    struct Second {
        virtual ~Second() = default;
        int second = 2;
    };
    struct Both : First, Second {};
    auto both = std::make_shared<Both>();
    std::shared_ptr<First> asFirst = both;
    std::shared_ptr<Second> asSecond = both;
    // Without distinct addresses this test could pass by pointer comparison and would prove
    // nothing.
    ASSERT_NE(static_cast<const void*>(asFirst.get()), static_cast<const void*>(asSecond.get()));
    auto stranger = std::make_shared<Both>();
    event->addListener(asFirst, [&](const int&) { log.add("both"); });
    event->removeListener(std::shared_ptr<Second>(stranger));  // another object of the same class: stays
    event->emit(1);
    // Removal through the other base finds the same object, so emission 2 is not heard.
    event->removeListener(asSecond);
    event->emit(2);
    // A single settle covers both emissions, yet emission 1 is still delivered: the removal counts
    // only from the point at which it was called.
    settle();
    EXPECT_EQ(log.entries, std::vector<std::string>{"both"});
}

TEST_F(EventTest, CallOrderDecidesWhoHearsAnEmission) {
    auto early = std::make_shared<Listener>();
    auto late = std::make_shared<Listener>();
    auto removedAfter = std::make_shared<Listener>();
    auto removedBefore = std::make_shared<Listener>();
    // Returns a callable that logs its tag followed by the value. The tag pointer is copied into
    // the callable; the log is captured by reference.
    auto hear = [&](const char* who) { return [&, who](const int& v) { log.add(std::string(who) + std::to_string(v)); }; };
    event->addListener(early, hear("early"));
    event->addListener(removedAfter, hear("removedAfter"));
    event->addListener(removedBefore, hear("removedBefore"));
    event->removeListener(removedBefore);
    // Emissions in a row are delivered together; an addition or removal between them still
    // decides who hears which.
    event->emit(1);
    event->emit(2);
    event->removeListener(removedAfter);
    event->addListener(late, hear("late"));
    event->emit(3);
    event->emit(4);
    event->removeListener(early);
    event->emit(5);
    settle();
    // removedBefore never hears anything. removedAfter hears 1 and 2. late hears 3, 4 and 5. early
    // hears 1 through 4, since it is removed before 5.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"early1", "removedAfter1", "early2", "removedAfter2", "early3",
                                                     "late3", "early4", "late4", "late5"}));
}

// A `NoPayload` channel takes a callable with no arguments and an `emit()` with none.
TEST_F(EventTest, ChannelWithoutPayload) {
    auto none = Event<NoPayload>::create();
    auto listener = std::make_shared<Listener>();
    none->addListener(listener, [&] { log.add("fired"); });
    none->emit();
    settle();
    EXPECT_EQ(log.entries, std::vector<std::string>{"fired"});
}

}  // namespace

namespace {

// The 14 channels of one holder share a label but not a queue, and every queue is serial.
TEST(EventHolder, EveryChannelHasAQueueOfItsOwnWithTheSameLabel) {
    sonquill::EventHolder holder;
    std::vector<std::shared_ptr<platform::DispatchQueue>> queues{
        holder.stateChange->queue(),     holder.playWhenReadyChange->queue(),   holder.playbackEnd->queue(),
        holder.secondElapse->queue(),    holder.fail->queue(),                  holder.seek->queue(),
        holder.updateDuration->queue(),  holder.receiveCommonMetadata->queue(), holder.receiveTimedMetadata->queue(),
        holder.receiveChapterMetadata->queue(), holder.didRecreateAVPlayer->queue(), holder.currentItem->queue(),
        holder.sleepTimerChange->queue(), holder.sleepTimerComplete->queue()};
    // Collected by raw address; a set size of 14 shows no two channels share a queue.
    std::set<platform::DispatchQueue*> distinct;
    for (auto& q : queues) {
        distinct.insert(q.get());
        EXPECT_EQ(q->label(), "com.sonquill.eventQueue");
        EXPECT_FALSE(q->isConcurrent());
    }
    EXPECT_EQ(distinct.size(), 14u);
}

}  // namespace
