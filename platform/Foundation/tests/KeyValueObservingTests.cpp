/*
 * Tests key-value observing on NSObject through Observable, whose setLevel stores a level and
 * announces it, and Recorder, which records reports for its own context and forwards other
 * contexts to the base handler. The cases cover how the options shape reports, filtering by key
 * path, counting reports with a foreign context, removal with and without a context, and pruning
 * of observers that died. They also cover observers that re-enter the subject while being
 * notified, and notifications running alongside registration churn on several threads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Foundation/NSObject.h"

namespace platform {
namespace {

class Observable : public NSObject {
public:
    void setLevel(int level) {
        level_ = level;
        // Observers are expected to get the level just stored as newValue.
        didChangeValueForKey("level");
    }
    Value valueForKey(const std::string& key) const override {
        return key == "level" ? Value(level_.load()) : NSObject::valueForKey(key);
    }

private:
    // Atomic because several threads set it while notifications read it.
    std::atomic<int> level_{0};
};

struct Report {
    std::string keyPath;
    std::optional<Value> newValue;
    bool isInitial;
    // Defaulted equality compares newValue with Value equality.
    bool operator==(const Report&) const = default;
};

// Claims changes for its own context and passes the others to the base handler.
class Recorder : public NSObject {
public:
    // A recorder's own address makes its context unique among recorders.
    void* context() { return this; }
    std::function<void()> onChange;  // set before registering

    void observeValueForKeyPath(const std::string& keyPath, const std::shared_ptr<NSObject>& object,
                                const KeyValueChange& change, void* context) override {
        // The base handler counts these reports, as unhandledObservationCountForTesting shows.
        if (context != this) return NSObject::observeValueForKeyPath(keyPath, object, change, context);
        {
            std::lock_guard lock(mutex_);
            reports_.push_back({keyPath, change.newValue, change.isInitial});
        }
        // Called after the mutex is released, so a callback that causes another report to this
        // same recorder cannot deadlock on it.
        if (onChange) onChange();
    }
    std::vector<Report> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class KeyValueObserving : public ::testing::Test {
protected:
    std::shared_ptr<Observable> subject = std::make_shared<Observable>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// Initial adds a report at registration carrying the current level 5. New decides whether change
// reports carry the value. A change is reported even with options 0, only without a value.
TEST(KeyValueObservingOptions, DecideTheInitialReportAndTheNewValue) {
    struct Case {
        unsigned options;
        std::vector<Report> atRegistration;
        std::optional<Value> newValueOnChange;
    };
    const Case cases[] = {
        {NSKeyValueObservingOptionNew, {}, Value(7)},
        {NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial, {{"level", Value(5), true}}, Value(7)},
        {NSKeyValueObservingOptionInitial, {{"level", Value(5), true}}, std::nullopt},
        {0, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        auto subject = std::make_shared<Observable>();
        auto recorder = std::make_shared<Recorder>();
        subject->setLevel(5);
        subject->addObserver(recorder, "level", c.options, recorder->context());
        EXPECT_EQ(recorder->reports(), c.atRegistration);

        subject->setLevel(7);
        auto expected = c.atRegistration;
        expected.push_back({"level", c.newValueOnChange, false});
        EXPECT_EQ(recorder->reports(), expected);
    }
}

TEST_F(KeyValueObserving, OnlyTheChangedKeyPathIsReported) {
    // setLevel announces only "level", so a registration for "other" never fires.
    subject->addObserver(recorder, "other", NSKeyValueObservingOptionNew, recorder->context());
    subject->setLevel(1);
    EXPECT_THAT(recorder->reports(), IsEmpty());
}

TEST_F(KeyValueObserving, AChangeWithAForeignContextGoesToTheBaseHandler) {
    int foreign = 0;
    subject->addObserver(recorder, "level", NSKeyValueObservingOptionNew, &foreign);
    subject->setLevel(1);
    subject->setLevel(2);
    EXPECT_THAT(recorder->reports(), IsEmpty());
    // Both changes went to the base handler.
    EXPECT_EQ(recorder->unhandledObservationCountForTesting(), 2u);
}

TEST_F(KeyValueObserving, RemovalStopsReports) {
    int otherContext = 0;
    subject->addObserver(recorder, "level", NSKeyValueObservingOptionNew, recorder->context());
    subject->addObserver(recorder, "level", NSKeyValueObservingOptionNew, &otherContext);
    EXPECT_EQ(subject->observationCountForTesting("level"), 2u);

    // A context removes only the registration with that context; the own-context one keeps
    // reporting.
    subject->removeObserver(recorder.get(), "level", &otherContext);
    subject->setLevel(1);
    EXPECT_THAT(recorder->reports(), ElementsAre(Report{"level", Value(1), false}));
    EXPECT_EQ(recorder->unhandledObservationCountForTesting(), 0u);

    subject->addObserver(recorder, "level", NSKeyValueObservingOptionNew, &otherContext);
    // Without a context, every registration of this observer for the key goes.
    subject->removeObserver(recorder.get(), "level");  // any context
    subject->removeObserver(recorder.get(), "level");  // nothing left: no effect
    subject->setLevel(2);
    EXPECT_EQ(recorder->reports().size(), 1u);
    EXPECT_EQ(recorder->unhandledObservationCountForTesting(), 0u);
    EXPECT_EQ(subject->observationCountForTesting("level"), 0u);
}

TEST_F(KeyValueObserving, AnObserverThatDiedIsSkippedAndPruned) {
    auto survivor = std::make_shared<Recorder>();
    subject->addObserver(recorder, "level", NSKeyValueObservingOptionNew, recorder->context());
    subject->addObserver(survivor, "level", NSKeyValueObservingOptionNew, survivor->context());
    recorder.reset();
    // The count leaves out the dead observer even before a change prunes it.
    EXPECT_EQ(subject->observationCountForTesting("level"), 1u);

    subject->setLevel(3);
    EXPECT_THAT(survivor->reports(), ElementsAre(Report{"level", Value(3), false}));
    EXPECT_EQ(subject->observationCountForTesting("level"), 1u);
}

TEST_F(KeyValueObserving, ObserversMayReenterTheObjectWhileBeingCalled) {
    auto later = std::make_shared<Recorder>();
    auto added = std::make_shared<Recorder>();
    // Removing itself stops the second change from reaching it. The recorder added here gets its
    // initial report with level 1 but not the change in flight, and valueForKey must not deadlock
    // on the reentry.
    recorder->onChange = [&] {
        // Removing a later observer of the same change keeps it from hearing this change.
        subject->removeObserver(later.get(), "level");
        subject->removeObserver(recorder.get(), "level");
        subject->addObserver(added, "level", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial,
                             added->context());
        (void)subject->valueForKey("level");
    };
    subject->addObserver(recorder, "level", NSKeyValueObservingOptionNew, recorder->context());
    subject->addObserver(later, "level", NSKeyValueObservingOptionNew, later->context());

    subject->setLevel(1);
    EXPECT_EQ(recorder->reports().size(), 1u);
    EXPECT_THAT(later->reports(), IsEmpty());
    EXPECT_THAT(added->reports(), ElementsAre(Report{"level", Value(1), true}));

    subject->setLevel(2);
    EXPECT_EQ(recorder->reports().size(), 1u);
    EXPECT_THAT(added->reports(), ElementsAre(Report{"level", Value(1), true}, Report{"level", Value(2), false}));
}

TEST_F(KeyValueObserving, ConcurrentChangesWhileObserversComeAndGo) {
    // Each changer sets distinct levels, and each churner registers observers with Initial, half
    // removed and half dropped while still registered.
    constexpr int kChangers = 4, kChanges = 500, kChurners = 2, kChurns = 300;
    subject->addObserver(recorder, "level", NSKeyValueObservingOptionNew, recorder->context());

    std::vector<std::thread> threads;
    for (int t = 0; t < kChangers; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kChanges; ++i) subject->setLevel(t * kChanges + i);
        });
    for (int t = 0; t < kChurners; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kChurns; ++i) {
                auto transient = std::make_shared<Recorder>();
                subject->addObserver(transient, "level",
                                     NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial,
                                     transient->context());
                if (i % 2) subject->removeObserver(transient.get(), "level");
                // Every other one simply dies while still registered.
            }
        });
    for (auto& t : threads) t.join();

    // Each of the 2000 changes reaches the recorder exactly once, whatever the churn.
    EXPECT_EQ(recorder->reports().size(), static_cast<std::size_t>(kChangers * kChanges));
    // Only the recorder remains; dropped observers are not counted.
    EXPECT_EQ(subject->observationCountForTesting("level"), 1u);
}

}  // namespace
}  // namespace platform
