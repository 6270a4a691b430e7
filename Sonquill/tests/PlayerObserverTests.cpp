/*
 * Tests four observers attached to a simulated `AVPlayer`: player status and time-control status,
 * item duration, loaded ranges, buffering and timed metadata, end/failure/stall notifications for
 * one item, and boundary and periodic time events. One `Reports` object is the delegate for all
 * four and logs each callback as a string, and `take()` empties that log so each check sees only
 * new reports. `itemFor` registers a URL with the simulated backend before making an item for it.
 * The tests check what is reported and on which thread, and use the test-only counters to show
 * that registrations are added once and removed when the observed object changes or the observer
 * goes away.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Sonquill/AVPlayerItemNotificationObserver.h"
#include "Sonquill/AVPlayerItemObserver.h"
#include "Sonquill/AVPlayerObserver.h"
#include "Sonquill/AVPlayerTimeObserver.h"
#include "platform/AVFoundation/SimulatedBackend.h"
#include "platform/Testing/Testing.h"

using namespace sonquill;
using namespace platform;
using platform::testing::advance;
using platform::testing::onMain;
using platform::testing::settle;

namespace {

// One delegate for all four observers; records every report with the thread it came on.
class Reports : public AVPlayerObserverDelegate,
                public AVPlayerItemObserverDelegate,
                public AVPlayerItemNotificationObserverDelegate,
                public AVPlayerTimeObserverDelegate {
public:
    // Status values are logged as their numeric enum values, such as "status 0".
    void statusDidChange(AVPlayerStatus status) override { add("status " + std::to_string(status)); }
    void timeControlStatusDidChange(AVPlayerTimeControlStatus status) override {
        add("timeControl " + std::to_string(status));
    }
    void didUpdateDuration(double seconds) override {
        // A NaN duration is written as "nan"; any other value is truncated, so 100.0 becomes
        // "duration 100".
        add("duration " + (std::isnan(seconds) ? std::string("nan") : std::to_string(static_cast<int>(seconds))));
    }
    void didUpdatePlaybackLikelyToKeepUp(bool likely) override { add(std::string("likely ") + (likely ? "true" : "false")); }
    void didReceiveTimedMetadata(const std::vector<std::shared_ptr<AVTimedMetadataGroup>>& groups) override {
        std::string entry = "metadata";
        // Only the first item of each group is read. This is enough because groups without items
        // never reach the delegate (see the metadata test).
        for (const auto& g : groups) entry += " " + g->items()[0]->stringValue().value_or("?");
        add(entry);
    }
    void itemDidPlayToEndTime() override { add("end"); }
    void itemFailedToPlayToEndTime() override { add("failedToEnd"); }
    void itemPlaybackStalled() override { add("stalled"); }
    // Off-main deliveries get a suffix, so an expected entry without one shows the callback ran on
    // the main thread.
    void startBoundaryReached() override { add(std::string("boundary") + (isMainThread() ? "" : " off main")); }
    void timeEvent(CMTime time) override {
        // `to_string` gives six decimals, such as "1.000000"; the first three characters keep
        // "1.0".
        add("time " + std::to_string(time.seconds()).substr(0, 3) + (isMainThread() ? "" : " off main"));
    }

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // Swaps in an empty log under the lock, so each check sees only reports made since the
        // last one.
        return std::exchange(log_, {});
    }

private:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
    }
    std::mutex mutex_;
    std::vector<std::string> log_;
};

class PlayerObserverTest : public ::testing::Test {
protected:
    // The URL must be described before the asset is created so the backend knows its source. The
    // default source is used when none is given.
    std::shared_ptr<AVPlayerItem> itemFor(const std::string& url, SimulatedSource source = {}) {
        SimulatedBackend::shared()->describe(url, std::move(source));
        return AVPlayerItem::create(AVURLAsset::create(*URL::URLWithString(url)));
    }

    platform::testing::Environment env;
    std::shared_ptr<Reports> reports = std::make_shared<Reports>();
    std::shared_ptr<AVPlayer> player = AVPlayer::create();
};

TEST_F(PlayerObserverTest, StartingReportsTheStatusAtOnceRegistersOnceAndFollowsOnlyTheCurrentPlayer) {
    auto observer = AVPlayerObserver::create();
    observer->setDelegate(reports);
    observer->startObserving();
    // Without a player, starting does nothing.
    EXPECT_FALSE(observer->isObserving()) << "no player, nothing to observe";

    observer->setPlayer(player);
    observer->startObserving();
    // The status is reported synchronously inside `startObserving`, but the time-control status is
    // not reported on start.
    EXPECT_EQ(reports->take(), std::vector<std::string>{"status 0"}) << "reported during the call, nothing for time control";
    // A second start adds no registrations and reports nothing.
    observer->startObserving();
    EXPECT_EQ(player->observationCountForTesting("status"), 1u);
    EXPECT_EQ(player->observationCountForTesting("timeControlStatus"), 1u);
    EXPECT_TRUE(reports->take().empty());

    // The item is replaced and playback started on the main thread.
    onMain([&] {
        player->replaceCurrentItemWithPlayerItem(itemFor("https://example.com/observed.mp3"));
        player->play();
    });
    settle();
    EXPECT_EQ(reports->take(), (std::vector<std::string>{"timeControl 1", "status 1", "timeControl 2"}));

    // A new player: the old one is let go at once, the new one is heard only after starting again.
    auto next = AVPlayer::create();
    // Setting a new player removes the observations from the old one at once, and observation
    // stays off until it is started again.
    observer->setPlayer(next);
    EXPECT_FALSE(observer->isObserving());
    EXPECT_EQ(player->observationCountForTesting("status"), 0u);
    // Pausing the old player and starting the new one both go unreported.
    player->pause();
    onMain([&] {
        next->replaceCurrentItemWithPlayerItem(itemFor("https://example.com/next.mp3"));
        next->play();
    });
    settle();
    EXPECT_TRUE(reports->take().empty());
    observer->startObserving();
    next->pause();
    settle();
    // Restarting reports `next`'s status, which is already 1, then its pause as time control 0.
    EXPECT_EQ(reports->take(), (std::vector<std::string>{"status 1", "timeControl 0"}));

    observer->stopObserving();
    EXPECT_EQ(next->observationCountForTesting("timeControlStatus"), 0u);
    // The observations are registered again so that destroying the observer must remove them.
    observer->startObserving();
    observer.reset();
    EXPECT_EQ(next->observationCountForTesting("status"), 0u) << "teardown removes what is left";
}

TEST_F(PlayerObserverTest, ChangesOfAnotherContextGoToTheBaseHandler) {
    auto playerObserver = AVPlayerObserver::create();
    playerObserver->setDelegate(reports);
    auto itemObserver = AVPlayerItemObserver::create();
    itemObserver->setDelegate(reports);
    // The address of a local is a context neither observer registered, and `nullptr` is another
    // such context.
    int otherContext = 0;
    KeyValueChange change;
    change.newValue = Value(2);
    for (NSObject* observer : {static_cast<NSObject*>(playerObserver.get()), static_cast<NSObject*>(itemObserver.get())}) {
        observer->observeValueForKeyPath("status", nullptr, change, &otherContext);
        observer->observeValueForKeyPath("status", nullptr, change, nullptr);
        // Both calls go to the base handler, which counts them, and neither reaches the delegate.
        EXPECT_EQ(observer->unhandledObservationCountForTesting(), 2u);
    }
    EXPECT_TRUE(reports->take().empty());
}

TEST_F(PlayerObserverTest, ItemObserverReportsTheFirstLoadedRangeAsADurationAndMovesBetweenItems) {
    SimulatedSource source;
    source.duration = 100;
    // With a 100-second duration and first range 10–25, the item reports 100, then 25 − 10 = 15.
    source.loadedRanges = std::vector<std::pair<double, double>>{{10, 25}, {30, 90}};
    auto first = itemFor("https://example.com/ranges.mp3", source);
    SimulatedSource live;
    live.live = true;
    auto second = itemFor("https://example.com/live-without-ranges", live);

    auto observer = AVPlayerItemObserver::create();
    observer->setDelegate(reports);
    onMain([&] {
        player->replaceCurrentItemWithPlayerItem(first);
        observer->startObserving(first);
    });
    settle();
    EXPECT_EQ(reports->take(), (std::vector<std::string>{"duration 100", "duration 15", "likely true"}));
    // One output (the metadata output) is attached to the observed item.
    EXPECT_EQ(first->outputs().size(), 1u);

    onMain([&] {
        // Moving to the next item removes all three observations and the output from the first
        // item.
        player->replaceCurrentItemWithPlayerItem(second);
        observer->startObserving(second);
    });
    settle();
    EXPECT_EQ(first->observationCountForTesting("duration") + first->observationCountForTesting("loadedTimeRanges") +
                  first->observationCountForTesting("playbackLikelyToKeepUp"),
              0u);
    EXPECT_TRUE(first->outputs().empty());
    EXPECT_EQ(observer->observingItem(), second);
    // An indefinite duration is reported as not a number; an empty list of loaded ranges not at all.
    EXPECT_EQ(reports->take(), (std::vector<std::string>{"duration nan", "likely true"}));

    // Stopping also detaches the output from the current item.
    observer->stopObserving();
    EXPECT_FALSE(observer->isObserving());
    EXPECT_TRUE(second->outputs().empty());
}

TEST_F(PlayerObserverTest, TimedMetadataGroupsWithoutItemsAreLeftOut) {
    auto observer = AVPlayerItemObserver::create();
    observer->setDelegate(reports);
    // Builds a timed metadata group of title items, one item per string.
    auto group = [](std::vector<std::string> values) {
        std::vector<std::shared_ptr<AVMetadataItem>> items;
        for (auto& v : values) items.push_back(AVMetadataItem::create(AVMetadataCommonIdentifierTitle, Value(v)));
        return AVTimedMetadataGroup::create(std::move(items), kCMTimeRangeZero);
    };
    const struct {
        std::vector<std::shared_ptr<AVTimedMetadataGroup>> groups;
        std::vector<std::string> expected;
    } cases[] = {
        {{group({}), group({}), group({})}, {}},
        {{group({}), group({"kept"}), group({})}, {"metadata kept"}},
        {{group({"a"}), group({"b"})}, {"metadata a b"}},
    };
    for (const auto& c : cases) {
        // The delegate method is called directly, as the observer's own output would call it.
        observer->metadataOutputDidOutputTimedMetadataGroups(observer->metadataOutput, c.groups, nullptr);
        EXPECT_EQ(reports->take(), c.expected);
    }
    // The output delivers on the main queue to this observer.
    EXPECT_EQ(observer->metadataOutput->delegateQueue(), DispatchQueue::main());
    EXPECT_EQ(observer->metadataOutput->delegate().get(), observer.get());
}

TEST_F(PlayerObserverTest, NotificationObserverHearsItsItemOnlyUntilItStops) {
    auto item = itemFor("https://example.com/notified.mp3");
    auto other = itemFor("https://example.com/other.mp3");
    auto observer = AVPlayerItemNotificationObserver::create();
    observer->setDelegate(reports);
    // Posts reach the delegate inside `post` itself, so the checks below need no `settle`.
    observer->startObserving(item);
    auto center = NSNotificationCenter::defaultCenter();
    for (const char* name : {AVPlayerItemDidPlayToEndTimeNotification, AVPlayerItemFailedToPlayToEndTimeNotification,
                             AVPlayerItemPlaybackStalledNotification}) {
        center->post(name, item);
        // Posts for an unobserved item are ignored.
        center->post(name, other);
    }
    EXPECT_EQ(reports->take(), (std::vector<std::string>{"end", "failedToEnd", "stalled"}));

    // Observing `other` stops reports for `item`.
    observer->startObserving(other);
    center->post(AVPlayerItemDidPlayToEndTimeNotification, item);
    center->post(AVPlayerItemPlaybackStalledNotification, other);
    EXPECT_EQ(reports->take(), std::vector<std::string>{"stalled"});
    observer->stopObserving();
    EXPECT_FALSE(observer->isObserving());
    // Once stopped, even the previously observed item is not reported.
    center->post(AVPlayerItemPlaybackStalledNotification, other);
    EXPECT_TRUE(reports->take().empty());
}

TEST_F(PlayerObserverTest, TimeObserverKeepsOneObservationOfEachKindAndReportsOnMain) {
    // Periodic events every 1 second.
    auto observer = AVPlayerTimeObserver::create(CMTimeMake(1, 1));
    observer->setDelegate(reports);
    observer->setPlayer(player);
    observer->registerForBoundaryTimeEvents();
    observer->registerForPeriodicTimeEvents();
    // Registering again replaces each observation: the count stays at 2 and the periodic token is
    // new.
    const auto firstPeriodic = observer->periodicTimeObserverToken();
    observer->registerForBoundaryTimeEvents();
    observer->registerForPeriodicTimeEvents();
    EXPECT_EQ(player->timeObserverCountForTesting(), 2u);
    EXPECT_NE(observer->periodicTimeObserverToken(), firstPeriodic);

    onMain([&] {
        player->replaceCurrentItemWithPlayerItem(itemFor("https://example.com/timed.mp3"));
        player->play();
    });
    advance(2);
    // A boundary event at the start, then periodic events at 1 and 2 seconds, all on main.
    EXPECT_EQ(reports->take(), (std::vector<std::string>{"boundary", "time 1.0", "time 2.0"}));

    // The interval takes effect at the next registration.
    observer->setPeriodicObserverTimeInterval(CMTimeMake(1, 2));
    advance(1);
    // Still every second, so 3.0 follows.
    EXPECT_EQ(reports->take(), std::vector<std::string>{"time 3.0"});
    // Registering again picks up the half-second interval, giving 3.5 and 4.0.
    observer->registerForPeriodicTimeEvents();
    advance(1);
    EXPECT_EQ(reports->take(), (std::vector<std::string>{"time 3.5", "time 4.0"}));

    // Unregistering the boundary clears its token and removes only that one observation from the
    // player.
    observer->unregisterForBoundaryTimeEvents();
    EXPECT_FALSE(observer->boundaryTimeStartObserverToken());
    EXPECT_EQ(player->timeObserverCountForTesting(), 1u);
    // Moving to another player removes both observations and clears the periodic token.
    observer->setPlayer(AVPlayer::create());
    EXPECT_EQ(player->timeObserverCountForTesting(), 0u) << "moving to another player removes both from the previous one";
    EXPECT_FALSE(observer->periodicTimeObserverToken());
}

// No delegate is set; the observer itself must neither be kept alive nor leave anything behind.
TEST_F(PlayerObserverTest, TimeObserverThatNobodyHoldsGoesAwayWithItsObservations) {
    auto observer = AVPlayerTimeObserver::create(CMTimeMake(1, 1));
    observer->setPlayer(player);
    observer->registerForBoundaryTimeEvents();
    observer->registerForPeriodicTimeEvents();
    std::weak_ptr<AVPlayerTimeObserver> weak = observer;
    observer.reset();
    EXPECT_TRUE(weak.expired()) << "its blocks must not keep it";
    // Destroying the observer removes both of its time observations from the player.
    EXPECT_EQ(player->timeObserverCountForTesting(), 0u);
}

TEST_F(PlayerObserverTest, WithThePlayerGoneRegisteringAndUnregisteringLeaveTheTokens) {
    auto observer = AVPlayerTimeObserver::create(CMTimeMake(1, 1));
    {
        // The player is destroyed at the end of this block, leaving the observer with tokens but
        // no player.
        auto shortLived = AVPlayer::create();
        observer->setPlayer(shortLived);
        observer->registerForBoundaryTimeEvents();
        observer->registerForPeriodicTimeEvents();
    }
    const auto boundary = observer->boundaryTimeStartObserverToken();
    const auto periodic = observer->periodicTimeObserverToken();
    ASSERT_TRUE(boundary && periodic);
    observer->unregisterForBoundaryTimeEvents();
    observer->unregisterForPeriodicTimeEvents();
    observer->registerForBoundaryTimeEvents();
    observer->registerForPeriodicTimeEvents();
    EXPECT_EQ(observer->boundaryTimeStartObserverToken(), boundary);
    // With the player gone, neither unregistering nor registering changes either token.
    EXPECT_EQ(observer->periodicTimeObserverToken(), periodic);
}

}  // namespace
