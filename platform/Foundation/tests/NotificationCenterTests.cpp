/*
 * Exercises a notification center, where observers register a handler under a name and an optional
 * sender filter, posts reach the matching registrations, and removal narrows by observer, name and
 * sender. The Notifications fixture gives each test a fresh center, two sender objects and a Log.
 * Its listen() registers a handler that appends "tag:name:sender" to the log, and each test
 * compares log.take() with the lines it expects, in registration order. Further tests cover dead
 * observers and senders, handlers that remove and post while a post is running, and posting from
 * several threads while observers come and go.
 */
#include "platform/Foundation/NotificationCenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

using ::testing::ElementsAre;

// Collects what the handlers heard, as "<observer>:<name>:<sender>" lines.
class Log {
public:
    // Locked so that handlers running on other threads can append while the test thread reads.
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Hands back everything gathered so far and leaves the log empty, so each check sees only the
    // lines from its own posts.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class Notifications : public ::testing::Test {
protected:
    // Each test gets a center of its own rather than the default one, so registrations from one
    // test cannot reach another.
    std::shared_ptr<NSNotificationCenter> center = NSNotificationCenter::create();
    std::shared_ptr<NSObject> first = std::make_shared<NSObject>();
    std::shared_ptr<NSObject> second = std::make_shared<NSObject>();
    Log log;

    // A null sender reads as "none", and any object other than the two fixture senders reads as
    // "other".
    std::string senderName(const std::shared_ptr<NSObject>& sender) const {
        return sender == first ? "first" : sender == second ? "second" : sender ? "other" : "none";
    }
    // The handler captures this fixture and the tag, so the fixture must outlive every post that
    // reaches it; a null `object` means any sender.
    void listen(const std::shared_ptr<NSObject>& observer, const std::string& tag, const std::string& name,
                const std::shared_ptr<NSObject>& object) {
        center->addObserver(
            observer, [this, tag](const NSNotification& n) { log.add(tag + ":" + n.name + ":" + senderName(n.object)); },
            name, object);
    }
};

TEST(NotificationCenter, DefaultCenterIsOnePerProcess) {
    EXPECT_EQ(NSNotificationCenter::defaultCenter(), NSNotificationCenter::defaultCenter());
    EXPECT_NE(NSNotificationCenter::defaultCenter(), NSNotificationCenter::create());
}

// Of the four posts, a (filtered on first) hears only the first; b (no filter) hears all three
// "changed" posts, including the one with no sender; the "other" post reaches neither.
TEST_F(Notifications, ObjectFilterMatchesThatVeryObjectAndNullMatchesAny) {
    auto a = std::make_shared<NSObject>(), b = std::make_shared<NSObject>();
    listen(a, "a", "changed", first);
    listen(b, "b", "changed", nullptr);

    center->post("changed", first);
    center->post("changed", second);
    center->post("changed");
    center->post("other", first);
    EXPECT_THAT(log.take(), ElementsAre("a:changed:first", "b:changed:first", "b:changed:second", "b:changed:none"));
}

// The handler copies each notification, so the checks see the sender and userInfo as they arrived;
// a notification posted without userInfo must keep it absent rather than become an empty
// Dictionary.
TEST_F(Notifications, DeliversTheNotificationAsPosted) {
    auto observer = std::make_shared<NSObject>();
    std::vector<NSNotification> heard;
    center->addObserver(observer, [&](const NSNotification& n) { heard.push_back(n); }, "changed", nullptr);

    center->post("changed", first, Dictionary{{"reason", Value(2)}});
    center->post(NSNotification{"changed", nullptr, std::nullopt});
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].object, first);
    EXPECT_EQ(heard[0].userInfo, (Dictionary{{"reason", Value(2)}}));
    EXPECT_EQ(heard[1].userInfo, std::nullopt);
}

TEST_F(Notifications, RemovalByObserverNameAndObject) {
    struct Case {
        std::optional<std::string> name;
        bool byObject;  // remove only the registrations for `first`
        std::vector<std::string> remaining;
    };
    // Unfiltered, the three posts log gone:one:first, keep:one:first, gone:one:second,
    // gone:two:first. For example, name "one" with object first removes only gone's (one, first)
    // registration, so gone still hears (one, second) and (two, first). A name nobody registered
    // removes nothing.
    const Case cases[] = {
        {std::nullopt, false, {"keep:one:first"}},
        {"one", false, {"keep:one:first", "gone:two:first"}},
        {std::nullopt, true, {"keep:one:first", "gone:one:second"}},
        {"one", true, {"keep:one:first", "gone:one:second", "gone:two:first"}},
        {"unknown", false, {"gone:one:first", "keep:one:first", "gone:one:second", "gone:two:first"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.value_or("(any)") + (c.byObject ? " first" : " any"));
        // A new center per case, so registrations from the previous case add no lines.
        center = NSNotificationCenter::create();
        auto gone = std::make_shared<NSObject>(), keep = std::make_shared<NSObject>();
        listen(gone, "gone", "one", first);
        listen(gone, "gone", "one", second);
        listen(gone, "gone", "two", first);
        listen(keep, "keep", "one", first);

        // An absent name means any name and a null object means any sender; only registrations
        // whose observer is `gone` are touched, so keep's always survives.
        center->removeObserver(gone.get(), c.name, c.byObject ? first.get() : nullptr);
        center->post("one", first);
        center->post("one", second);
        center->post("two", first);
        EXPECT_EQ(log.take(), c.remaining);
    }
}

TEST_F(Notifications, DeadObserversAndDeadSendersAreDropped) {
    auto dies = std::make_shared<NSObject>(), stays = std::make_shared<NSObject>();
    auto sender = std::make_shared<NSObject>();
    listen(dies, "dies", "changed", nullptr);
    listen(stays, "stays", "changed", nullptr);
    listen(stays, "stays-on-sender", "changed", sender);
    EXPECT_EQ(center->observerCountForTesting(), 3u);

    // The post must neither call the dead observer nor treat the vanished sender filter as
    // matching any sender; the count falling from 3 to 1 shows that both expired entries no longer
    // count afterwards.
    dies.reset();
    sender.reset();
    center->post("changed", first);
    EXPECT_THAT(log.take(), ElementsAre("stays:changed:first"));
    EXPECT_EQ(center->observerCountForTesting(), 1u);
}

TEST_F(Notifications, HandlersMayRemoveObserversAndPostDuringAPost) {
    auto self = std::make_shared<NSObject>(), later = std::make_shared<NSObject>();
    auto echo = std::make_shared<NSObject>();
    center->addObserver(
        self,
        [&](const NSNotification& n) {
            log.add("self:" + n.name);
            center->removeObserver(self.get());
            center->removeObserver(later.get(), "changed");
            center->post("echo");
        },
        "changed", nullptr);
    listen(later, "later", "changed", nullptr);
    listen(echo, "echo", "echo", nullptr);

    // During the first post, self's handler removes itself and later before later's turn, so later
    // is never called, and the nested post reaches echo. The second post finds no "changed"
    // observer left, hence exactly two lines.
    center->post("changed");
    center->post("changed");
    EXPECT_THAT(log.take(), ElementsAre("self:changed", "echo:echo:none"));
}

TEST_F(Notifications, ConcurrentPostsWhileObserversComeAndGo) {
    constexpr int kPosters = 4, kPosts = 500, kChurns = 300;
    auto steady = std::make_shared<NSObject>();
    std::atomic<int> heard{0};
    center->addObserver(steady, [&](const NSNotification&) { ++heard; }, "tick", nullptr);

    std::vector<std::thread> threads;
    for (int t = 0; t < kPosters; ++t)
        threads.emplace_back([&] {
            // Half the posts carry first and half carry no sender; steady has no filter, so it
            // must hear each of the 4 × 500 = 2000 posts exactly once.
            for (int i = 0; i < kPosts; ++i) center->post("tick", i % 2 ? first : nullptr);
        });
    // Registers 300 short-lived observers. Those with odd i are removed explicitly; the others
    // expire when `transient` goes out of scope at the end of their iteration.
    threads.emplace_back([&] {
        for (int i = 0; i < kChurns; ++i) {
            auto transient = std::make_shared<NSObject>();
            center->addObserver(transient, [](const NSNotification&) {}, "tick", i % 3 ? first : nullptr);
            if (i % 2) center->removeObserver(transient.get(), "tick");
        }
    });
    for (auto& t : threads) t.join();

    EXPECT_EQ(heard.load(), kPosters * kPosts);
    // Only steady remains: explicitly removed and expired transient registrations alike no longer
    // count.
    EXPECT_EQ(center->observerCountForTesting(), 1u);
}

}  // namespace
}  // namespace platform
