/*
 * Tests for the player against the simulated backend, with the clock moved by hand. They cover the
 * order and threads of key-value and item notifications, and the playhead following rate and
 * clock. They also cover time observers on the main queue, the now-playing state, seek superseding
 * and clamping, concurrent rate changes, and open failures, stalls and break-offs. Timed metadata
 * delivery, live items, extreme seeks and rates, and volume are covered as well. Recorder logs
 * key-value changes and item notifications in one list. Calls collects callbacks, and the fixture
 * starts items on the main queue the way the engine does.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/AVFoundation/AVAudioSession.h"
#include "platform/AVFoundation/AVPlayer.h"
#include "platform/AVFoundation/AVPlayerItem.h"
#include "platform/AVFoundation/AVPlayerItemMetadataOutput.h"
#include "platform/AVFoundation/SimulatedBackend.h"
#include "platform/Foundation/NotificationCenter.h"
#include "platform/Foundation/ThreadSafety.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"
#include "platform/Testing/Testing.h"

using namespace platform;
using platform::testing::advance;
using platform::testing::onMain;
using platform::testing::settle;

namespace {

// Renders a change value as text for the log. Booleans are checked first so they print as true or
// false, and numbers print through a stream, so 0.4 stays "0.4". An NSValue prints as the seconds
// of its time, and a list prints each range as start-end, so one range from 0 to 60 becomes
// "[0-60]". Anything else prints "?".
std::string describe(const std::optional<Value>& value) {
    if (!value) return "none";
    if (auto b = value->asBool()) return *b ? "true" : "false";
    if (auto n = value->asNumber()) {
        std::ostringstream out;
        out << *n;
        return out.str();
    }
    if (auto time = value->asObject<NSValue>()) {
        std::ostringstream out;
        out << time->CMTimeValue().seconds();
        return out.str();
    }
    if (const List* list = value->asList()) {
        std::ostringstream out;
        out << "[";
        for (const auto& entry : *list)
            if (auto range = entry.asObject<NSValue>())
                out << range->CMTimeRangeValue().start.seconds() << "-" << range->CMTimeRangeValue().end().seconds();
        out << "]";
        return out.str();
    }
    return "?";
}

// Records key-value changes and item notifications in the one order in which they happened, and
// notes whether any arrived on the main thread or on the test's own thread.
class Recorder : public NSObject {
public:
    Recorder() : testThread_(std::this_thread::get_id()) {}

    // Initial reports are made on the registering thread, so they are logged without the thread
    // check; every later change is checked.
    void observeValueForKeyPath(const std::string& keyPath, const std::shared_ptr<NSObject>&,
                                const KeyValueChange& change, void*) override {
        // The initial report is made by the registering call itself, on its thread.
        add(keyPath + "=" + describe(change.newValue), !change.isInitial);
    }

    // Only status asks for an initial value, which is why every log starts with "status=0" from
    // the registering call itself.
    void watchPlayer(const std::shared_ptr<AVPlayer>& player) {
        player->addObserver(self(), "status", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial, nullptr);
        player->addObserver(self(), "timeControlStatus", NSKeyValueObservingOptionNew, nullptr);
    }

    void watchItem(const std::shared_ptr<AVPlayerItem>& item) {
        for (const char* key : {"duration", "loadedTimeRanges", "playbackLikelyToKeepUp"})
            item->addObserver(self(), key, NSKeyValueObservingOptionNew, nullptr);
        auto center = NSNotificationCenter::defaultCenter();
        for (const char* name : {AVPlayerItemDidPlayToEndTimeNotification, AVPlayerItemFailedToPlayToEndTimeNotification,
                                 AVPlayerItemPlaybackStalledNotification}) {
            // Scoped to this item's notifications. For the failure notification, the error code in
            // the user info is appended, giving for example the notification name followed by "
            // -1005".
            center->addObserver(self(), [this, name](const NSNotification& n) {
                std::string entry = name;
                if (n.userInfo)
                    if (auto error = n.userInfo->find(AVPlayerItemFailedToPlayToEndTimeErrorKey))
                        if (auto e = error->asObject<NSError>()) entry += " " + std::to_string(e->code());
                add(entry);
            }, name, item);
        }
    }

    // Returns the log so far and leaves it empty, so each check sees only what happened since the
    // previous take.
    std::vector<std::string> take() {
        MutexLock lock(mutex_);
        return std::exchange(log_, {});
    }
    bool sawMainOrTestThread() const { return sawMainOrTestThread_; }

private:
    // Uses shared_from_this, so a Recorder must be owned by a shared_ptr before it registers; the
    // fixture makes it with make_shared.
    std::shared_ptr<Recorder> self() { return std::static_pointer_cast<Recorder>(shared_from_this()); }
    void add(std::string entry, bool checkThread = true) {
        // The atomic flag is set outside the lock; only the log itself needs it.
        if (checkThread && (isMainThread() || std::this_thread::get_id() == testThread_)) sawMainOrTestThread_ = true;
        MutexLock lock(mutex_);
        log_.push_back(std::move(entry));
    }

    const std::thread::id testThread_;
    Mutex mutex_;
    std::vector<std::string> log_ GUARDED_BY(mutex_);
    std::atomic<bool> sawMainOrTestThread_{false};
};

// Collects what main-queue callbacks saw; read after settle().
struct Calls {
    Mutex mutex;
    std::vector<std::string> entries GUARDED_BY(mutex);
    std::atomic<bool> offMain{false};
    void add(std::string entry) {
        // Flags any call made off the main thread, so a test can assert afterwards that all
        // callbacks ran on main.
        if (!isMainThread()) offMain = true;
        MutexLock lock(mutex);
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> take() {
        MutexLock lock(mutex);
        return std::exchange(entries, {});
    }
};

class SimulatedPlayerTest : public ::testing::Test {
protected:
    // Registers the source under the URL on the shared backend first, then builds an item for that
    // URL.
    std::shared_ptr<AVPlayerItem> itemFor(const std::string& url, SimulatedSource source) {
        SimulatedBackend::shared()->describe(url, std::move(source));
        return AVPlayerItem::create(AVURLAsset::create(*URL::URLWithString(url)));
    }
    // A source with only its duration set, everything else at its defaults.
    SimulatedSource lasting(double seconds) {
        SimulatedSource s;
        s.duration = seconds;
        return s;
    }
    // Hands the item over on the main queue and starts watching it in the same block, as the
    // engine does.
    void start(const std::shared_ptr<AVPlayerItem>& item, float rate = 1) {
        onMain([&] {
            player->replaceCurrentItemWithPlayerItem(item);
            recorder->watchItem(item);
            player->setRate(rate);
        });
        settle();
    }
    // The player's current time in seconds.
    double now() { return CMTimeGetSeconds(player->currentTime()); }

    platform::testing::Environment env;
    std::shared_ptr<AVPlayer> player = AVPlayer::create();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(SimulatedPlayerTest, PlayingAnItemIsAnnouncedInOrderOffTheMainThreadAndFollowsTheClock) {
    recorder->watchPlayer(player);
    auto item = itemFor("https://example.com/a.mp3", lasting(60));
    start(item);
    // The order expected: the initial unknown status, then waiting (1) once the rate is set. Then
    // the duration, the loaded range, ready (1), likely to keep up, and finally playing (2).
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"status=0", "timeControlStatus=1", "duration=60",
                                                          "loadedTimeRanges=[0-60]", "status=1",
                                                          "playbackLikelyToKeepUp=true", "timeControlStatus=2"}));
    EXPECT_FALSE(recorder->sawMainOrTestThread());

    advance(2.5);
    // 2.5 seconds of clock at rate 1 is 2.5 seconds of media. Paused, 10 seconds move nothing; at
    // rate 2, 1 second adds 2, giving 4.5.
    EXPECT_DOUBLE_EQ(now(), 2.5);
    player->pause();
    advance(10);
    EXPECT_DOUBLE_EQ(now(), 2.5);
    player->setRate(2);
    advance(1);
    EXPECT_DOUBLE_EQ(now(), 4.5);
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"timeControlStatus=0", "timeControlStatus=2"}));

    // With the rate still 1, losing the item means waiting (1), not paused, and the item's stream
    // must be closed.
    player->replaceCurrentItemWithPlayerItem(nullptr);
    settle();
    EXPECT_EQ(recorder->take(), std::vector<std::string>{"timeControlStatus=1"}) << "waits for the next item";
    EXPECT_EQ(SimulatedBackend::shared()->openStreamCountForTesting(), 0u);
    EXPECT_EQ(CMTimeGetSeconds(item->currentTime()), 4.5) << "an item keeps its time when it leaves the player";
}

TEST_F(SimulatedPlayerTest, AtTheEndThePlayerPausesThenTheItemPostsItsNotificationAndTimeObserversRanOnMain) {
    Calls calls;
    // Ticks every media second, with a boundary mark at 1 ms, just after the start.
    auto periodic = player->addPeriodicTimeObserverForInterval(CMTimeMake(1, 1), nullptr, [&](CMTime t) {
        calls.add("periodic " + std::to_string(t.value) + "/" + std::to_string(t.timescale));
    });
    auto boundary = player->addBoundaryTimeObserverForTimes({NSValue::valueWithCMTime(CMTimeMake(1, 1000))}, nullptr,
                                                            [&] { calls.add("boundary"); });
    recorder->watchPlayer(player);
    auto item = itemFor("https://example.com/short.mp3", lasting(3));
    start(item);
    recorder->take();
    advance(5);
    // The three-second item yields the boundary first, then ticks at 1, 2 and 3. At the end the
    // player pauses before the item posts that it played to its end.
    EXPECT_EQ(calls.take(), (std::vector<std::string>{"boundary", "periodic 1/1", "periodic 2/1", "periodic 3/1"}));
    EXPECT_FALSE(calls.offMain);
    EXPECT_EQ(recorder->take(),
              (std::vector<std::string>{"timeControlStatus=0", AVPlayerItemDidPlayToEndTimeNotification}));
    // Five seconds of clock leave the playhead at the three-second duration, not beyond it.
    EXPECT_EQ(player->currentTime(), CMTimeMake(3, 1));
    EXPECT_EQ(player->rate(), 0);

    // Seeking back and playing again crosses the marks again; removed observers hear nothing.
    player->removeTimeObserver(boundary);
    player->seekToTime(kCMTimeZero);
    player->play();
    // After seeking back, 1.5 seconds cross one periodic mark. The removed boundary observer stays
    // silent though its mark is crossed again.
    advance(1.5);
    EXPECT_EQ(calls.take(), std::vector<std::string>{"periodic 1/1"});
    player->removeTimeObserver(periodic);
    EXPECT_EQ(player->timeObserverCountForTesting(), 0u);
    advance(1);
    EXPECT_TRUE(calls.take().empty());
}

// The system shows whether the application's audio plays from what its player does: an item at
// its end and no item at all are stopped, whatever the rate asks for.
TEST_F(SimulatedPlayerTest, ThePlayerTellsTheNowPlayingCenterWhetherItPlaysPausesOrStopped) {
    auto center = MPNowPlayingInfoCenter::defaultCenter();
    using State = MPNowPlayingPlaybackState;
    start(itemFor("https://example.com/a.mp3", lasting(60)));
    // The center's state follows the player: playing, paused on pause, and playing again.
    EXPECT_EQ(center->playbackState(), State::playing);
    player->pause();
    settle();
    EXPECT_EQ(center->playbackState(), State::paused);
    player->play();
    settle();
    EXPECT_EQ(center->playbackState(), State::playing);
    player->replaceCurrentItemWithPlayerItem(nullptr);
    settle();
    // Removing the item while the rate is 1 reads as stopped, not paused.
    EXPECT_EQ(center->playbackState(), State::stopped) << "waiting for an item plays nothing";

    start(itemFor("https://example.com/short.mp3", lasting(3)));
    EXPECT_EQ(center->playbackState(), State::playing);
    advance(5);
    // Five seconds past the three-second item's end the player has stopped on its own.
    EXPECT_EQ(center->playbackState(), State::stopped) << "at its end";
    player->play();
    settle();
    EXPECT_EQ(center->playbackState(), State::stopped) << "playing at the end plays nothing";
}

// Seeks asked for one after another without waiting (a slider drag): each completes, the ones
// superseded unfinished, and the periodic observer reports again from the last target on.
TEST_F(SimulatedPlayerTest, ABurstOfSeeksCompletesAndTimeObserversReportFromTheLastTarget) {
    Calls calls;
    player->addPeriodicTimeObserverForInterval(CMTimeMake(1, 1), nullptr,
                                               [&](CMTime t) { calls.add(std::to_string(CMTimeGetSeconds(t))); });
    // The source catches up on the manual clock: without a delay a seek could finish on the
    // backend's queue before the test thread asks for the next one.
    SimulatedSource source = lasting(100);
    // A quarter second of seek delay keeps each seek pending until the clock moves, so all five
    // overlap.
    source.seekDelay = 0.25;
    start(itemFor("https://example.com/long.mp3", source));
    // Leaves the playhead at 5.5, so the first seek target, 6, lies ahead of it.
    advance(5.5);
    calls.take();
    // Targets 6 through 10, each asked before the previous one could finish.
    for (int i = 1; i <= 5; ++i)
        player->seekToTime(CMTimeMake(5 + i, 1), [&calls, i](bool finished) {
            calls.add("seek " + std::to_string(i) + (finished ? " finished" : " superseded"));
        });
    settle();
    // The first four complete as superseded during settle; the fifth waits for its delay.
    EXPECT_EQ(calls.take(), (std::vector<std::string>{"seek 1 superseded", "seek 2 superseded", "seek 3 superseded",
                                                      "seek 4 superseded"}));
    // The playhead is already at the last target, 10, before that seek completes.
    EXPECT_EQ(now(), 10);
    advance(0.25);
    EXPECT_EQ(calls.take(), (std::vector<std::string>{"seek 5 finished"}));
    advance(2.5);
    // Ticks resume at 11 and 12. Nothing is reported for 6 to 9, which the seeks jumped over.
    EXPECT_EQ(calls.take(), (std::vector<std::string>{"11.000000", "12.000000"}));
}

// Rates set from two threads at once: the item plays at the rate the player
// reports, not at one that a slower caller passed on after a later call had won.
TEST_F(SimulatedPlayerTest, RatesSetFromTwoThreadsLeaveTheItemPlayingAtThePlayersRate) {
    start(itemFor("https://example.com/long.mp3", lasting(100000)));
    // Many rounds, to give the two callers a chance to interleave both ways.
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> ready{0};
        auto setWhenBothReady = [&](float rate) {
            ++ready;
            // Spins until both threads arrive, so the two setRate calls start as close together as
            // possible.
            while (ready.load() < 2) {
            }
            player->setRate(rate);
        };
        // The two threads always ask for opposite rates, and which one wants 1 alternates by
        // round.
        std::thread other(setWhenBothReady, round % 2 ? 1.0f : 0.0f);
        setWhenBothReady(round % 2 ? 0.0f : 1.0f);
        other.join();
        settle();
        const float rate = player->rate();
        const double before = now();
        advance(0.5);
        // The playhead must move exactly when the player reports a nonzero rate, whichever call
        // won.
        ASSERT_EQ(now() > before, rate > 0) << "round " << round << " at rate " << rate;
    }
}

TEST_F(SimulatedPlayerTest, TimeObserversFollowTheMediaTimelineAndSeeksCrossNothing) {
    Calls calls;
    // Ticks every half media second.
    player->addPeriodicTimeObserverForInterval(CMTimeMake(1, 2), nullptr,
                                               [&](CMTime t) { calls.add(std::to_string(t.seconds())); });
    player->addBoundaryTimeObserverForTimes({NSValue::valueWithCMTime(CMTimeMake(10, 1)),
                                             NSValue::valueWithCMTime(CMTimeMake(1, 1000))},
                                            nullptr, [&] { calls.add("boundary"); });
    // At rate 2, half a second of clock is one media second. That gives the boundary at 1 ms and
    // ticks at 0.5 and 1.0; the mark at 10 is not reached.
    start(itemFor("https://example.com/long.mp3", lasting(100)), 2);
    advance(0.5);  // one media second at rate 2
    EXPECT_EQ(calls.take(), (std::vector<std::string>{"boundary", "0.500000", "1.000000"}));

    // The jump to 20 passes the mark at 10 and several tick times, and none of them must fire.
    player->seekToTime(CMTimeMake(20, 1));
    settle();
    EXPECT_TRUE(calls.take().empty()) << "a jump over the marks is no crossing";
    player->setRate(1);
    advance(0.5);
    // Rate 1 from 20 for half a second reaches 20.5.
    EXPECT_EQ(calls.take(), std::vector<std::string>{"20.500000"});

    // An observer added while playing starts from the playhead.
    advance(0.25);
    player->addPeriodicTimeObserverForInterval(CMTimeMake(1, 1), nullptr,
                                               [&](CMTime t) { calls.add("added " + std::to_string(t.seconds())); });
    advance(0.25);
    // At 20.75 a new one-second observer is added. Both observers fire at 21, the older first.
    EXPECT_EQ(calls.take(), (std::vector<std::string>{"21.000000", "added 21.000000"}));
}

TEST_F(SimulatedPlayerTest, ASupersededSeekCompletesWithFalseAndTheLastWithTrueOnTheMediaThread) {
    Calls completions;
    std::atomic<bool> ranOnMain{false};
    // Appends directly under the lock instead of through Calls::add, and tracks the main thread
    // separately with ranOnMain.
    auto record = [&](std::string name) {
        return [&, name](bool finished) {
            if (isMainThread()) ranOnMain = true;
            MutexLock lock(completions.mutex);
            completions.entries.push_back(name + (finished ? " finished" : " superseded"));
        };
    };
    // Asked before any item exists; it completes unfinished, first in the log.
    player->seekToTime(CMTimeMake(5, 1), record("no item"));
    SimulatedSource source = lasting(60);
    source.seekDelay = 0.1;
    auto item = itemFor("https://example.com/b.mp3", source);
    onMain([&] {
        player->replaceCurrentItemWithPlayerItem(item);
        // Before the item is ready (it starts preparing after this block): the seek waits for it.
        player->seekToTime(CMTimeMake(5, 1), kCMTimeZero, kCMTimeZero, record("first"));
        player->seekToTime(CMTimeMake(7, 1), kCMTimeZero, kCMTimeZero, record("second"));
    });
    settle();
    EXPECT_EQ(completions.take(),
              (std::vector<std::string>{"no item superseded", "first superseded", "second finished"}));
    // The playhead lands on the last target, 7.
    EXPECT_EQ(now(), 7);
    // Once ready, too; and seeks are clamped to the item.
    player->seekToTime(CMTimeMake(10, 1), record("third"));
    // 500 lies past the 60-second item and is clamped to its end.
    player->seekToTime(CMTimeMake(500, 1), record("fourth"));
    EXPECT_EQ(now(), 60) << "the playhead moves at once";
    advance(0.1);
    EXPECT_EQ(completions.take(), (std::vector<std::string>{"third superseded", "fourth finished"}));
    // None of the completions, including the one asked with no item, ran on main.
    EXPECT_FALSE(ranOnMain);
}

TEST_F(SimulatedPlayerTest, AnItemThatCannotOpenFailsThePlayerWithTheDescribedCode) {
    SimulatedSource offline;
    // A source that fails to open with this code; nothing else is set.
    offline.failWithCode = NSURLErrorNotConnectedToInternet;
    recorder->watchPlayer(player);
    auto item = itemFor("https://example.com/offline.mp3", offline);
    start(item);
    // Status goes unknown (0), then failed (2), and time control goes from waiting (1) to paused
    // (0).
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"status=0", "timeControlStatus=1", "status=2",
                                                          "timeControlStatus=0"}));
    ASSERT_TRUE(player->error());
    EXPECT_EQ(player->error()->code(), NSURLErrorNotConnectedToInternet);
    EXPECT_EQ(player->error()->domain(), NSURLErrorDomain);
    EXPECT_EQ(item->status(), AVPlayerItemStatusFailed);
    ASSERT_TRUE(item->error());
    EXPECT_EQ(item->error()->code(), NSURLErrorNotConnectedToInternet);

    // A failed player stays failed.
    start(itemFor("https://example.com/fine.mp3", lasting(60)));
    advance(3);
    EXPECT_EQ(player->status(), AVPlayerStatusFailed);
    EXPECT_EQ(player->timeControlStatus(), AVPlayerTimeControlStatusPaused);
    EXPECT_EQ(now(), 0);
}

// Taking the item away from a playing player leaves it waiting for the next one, not paused: a
// pause would read as the user's in the middle of an item.
TEST_F(SimulatedPlayerTest, APlayerAskedToPlayWithNoItemWaitsForOne) {
    recorder->watchPlayer(player);
    start(itemFor("https://example.com/first.mp3", lasting(60)));
    advance(2);
    recorder->take();
    onMain([&] { player->replaceCurrentItemWithPlayerItem(nullptr); });
    settle();
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"timeControlStatus=1"}));
    // Waiting carries the no-item reason, which is cleared once the next item plays.
    EXPECT_EQ(player->reasonForWaitingToPlay(), std::optional<std::string>(AVPlayerWaitingWithNoItemToPlayReason));

    start(itemFor("https://example.com/second.mp3", lasting(60)));
    EXPECT_EQ(recorder->take().back(), "timeControlStatus=2");
    EXPECT_EQ(player->reasonForWaitingToPlay(), std::nullopt);

    onMain([&] {
        // Pausing first, in the same main block, makes the removal read as paused with no waiting
        // reason.
        player->pause();
        player->replaceCurrentItemWithPlayerItem(nullptr);
    });
    settle();
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"timeControlStatus=0"}));
    EXPECT_EQ(player->reasonForWaitingToPlay(), std::nullopt);
}

TEST_F(SimulatedPlayerTest, AStallHoldsThePlayheadUntilTheSourceCatchesUp) {
    SimulatedSource source = lasting(60);
    // A stall beginning at media second 5 that lasts 2 seconds of clock.
    source.stallAt = 5;
    source.stallFor = 2;
    recorder->watchPlayer(player);
    start(itemFor("https://example.com/stall.mp3", source));
    recorder->take();
    advance(6);
    // After 6 seconds the playhead holds at 5, one second into the stall.
    EXPECT_EQ(now(), 5);
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"playbackLikelyToKeepUp=false", "timeControlStatus=1",
                                                          AVPlayerItemPlaybackStalledNotification}));
    advance(1);
    // The stall ends at 7 on the clock, and the state reports recover in reverse order.
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"playbackLikelyToKeepUp=true", "timeControlStatus=2"}));
    advance(3);
    // Ten seconds of clock minus the two stalled gives 8.
    EXPECT_EQ(now(), 8);
}

TEST_F(SimulatedPlayerTest, AnItemThatBreaksOffPostsItsNotificationWithTheErrorThenThePlayerPauses) {
    SimulatedSource source = lasting(60);
    // The item breaks off at media second 4.
    source.failToPlayToEndAt = 4;
    recorder->watchPlayer(player);
    auto item = itemFor("https://example.com/breaks.mp3", source);
    start(item);
    recorder->take();
    advance(10);
    // The failure notification, carrying its error code, comes before the player pauses.
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{std::string(AVPlayerItemFailedToPlayToEndTimeNotification) +
                                                              " -1005",
                                                          "timeControlStatus=0"}));
    EXPECT_EQ(now(), 4);
    ASSERT_TRUE(item->error());
    EXPECT_EQ(player->status(), AVPlayerStatusReadyToPlay) << "breaking off fails the item, not the player";
}

// Logs each group as its start second followed by the string value of each item, "?" for none. It
// flags any call made off its own queue.
class MetadataDelegate : public AVPlayerItemMetadataOutputPushDelegate {
public:
    void metadataOutputDidOutputTimedMetadataGroups(const std::shared_ptr<AVPlayerItemMetadataOutput>&,
                                                    const std::vector<std::shared_ptr<AVTimedMetadataGroup>>& groups,
                                                    const std::shared_ptr<AVPlayerItemTrack>&) override {
        for (const auto& group : groups) {
            std::string entry = std::to_string(static_cast<int>(group->timeRange().start.seconds()));
            for (const auto& item : group->items()) entry += " " + item->stringValue().value_or("?");
            if (!queue->isCurrent()) offQueue = true;
            calls.add(entry);
        }
    }
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("test.metadata");
    Calls calls;
    std::atomic<bool> offQueue{false};
};

TEST_F(SimulatedPlayerTest, TimedMetadataReachesTheOutputDelegateOnItsQueueWhenThePlayheadGetsThere) {
    // A group starting at the given second with an invalid duration, holding a title and the
    // artist "A".
    auto group = [](double time, std::string title) {
        return AVTimedMetadataGroup::create({AVMetadataItem::create(AVMetadataCommonIdentifierTitle, Value(title)),
                                             AVMetadataItem::create(AVMetadataCommonIdentifierArtist, Value("A"))},
                                            CMTimeRangeMake(CMTimeMakeWithSeconds(time, 1000), kCMTimeInvalid));
    };
    SimulatedSource source = lasting(60);
    source.timedMetadata = {group(0, "first"), group(3, "second")};
    auto item = itemFor("https://example.com/radio.mp3", source);
    auto delegate = std::make_shared<MetadataDelegate>();
    auto all = AVPlayerItemMetadataOutput::create();
    all->setDelegate(delegate, delegate->queue);
    auto titles = std::make_shared<MetadataDelegate>();
    // Only title items pass this output, so its entries lack the "A".
    auto filtered = AVPlayerItemMetadataOutput::create(std::vector<std::string>{AVMetadataCommonIdentifierTitle});
    filtered->setDelegate(titles, titles->queue);
    item->addOutput(all);
    item->addOutput(filtered);

    // Starts at rate 0, so nothing is delivered until play().
    start(item, 0);
    EXPECT_TRUE(delegate->calls.take().empty()) << "nothing plays while the rate is 0";
    player->play();
    // At 2 seconds only the group at 0 has been reached; the group at 3 arrives within the next 2
    // seconds.
    advance(2);
    EXPECT_EQ(delegate->calls.take(), std::vector<std::string>{"0 first A"});
    advance(2);
    EXPECT_EQ(delegate->calls.take(), std::vector<std::string>{"3 second A"});
    EXPECT_EQ(titles->calls.take(), (std::vector<std::string>{"0 first", "3 second"}));
    item->removeOutput(filtered);
    // Seeking back to 0 delivers the first group again, but not to the removed filtered output.
    player->seekToTime(kCMTimeZero);
    advance(1);
    EXPECT_EQ(delegate->calls.take(), std::vector<std::string>{"0 first A"}) << "playing it again delivers it again";
    EXPECT_TRUE(titles->calls.take().empty());
    EXPECT_FALSE(delegate->offQueue);
}

TEST_F(SimulatedPlayerTest, ALiveItemHasNoDurationItsSeekableWindowAndNeverEnds) {
    SimulatedSource live;
    live.live = true;
    live.liveWindow = 30;
    recorder->watchPlayer(player);
    auto item = itemFor("https://example.com/live", live);
    start(item);
    // A live item has an indefinite duration, a single 30-second seekable window and no loaded
    // ranges.
    EXPECT_TRUE(item->duration().isIndefinite());
    ASSERT_EQ(item->seekableTimeRanges().size(), 1u);
    EXPECT_EQ(item->seekableTimeRanges()[0]->CMTimeRangeValue().duration, CMTimeMake(30, 1));
    EXPECT_TRUE(item->loadedTimeRanges().empty());
    recorder->take();
    advance(1000);
    EXPECT_EQ(now(), 1000);
    // After 1000 seconds there is no end notification and no state change.
    EXPECT_TRUE(recorder->take().empty());
}

}  // namespace

// A far seek or a huge rate on a live item once made the time observers' next mark the playhead
// itself, or rounded the wait for it to nothing: the media queue spun and settle() never returned.
TEST_F(SimulatedPlayerTest, FarSeeksAndHugeRatesOnALiveItemLeaveTheMediaQueueIdle) {
    struct Case {
        double seekTo;
        float rate;
    };
    // Far positive and negative seeks, combined with huge and infinite rates.
    const Case cases[] = {{1e16, 1}, {0, 1e30f}, {1e300, std::numeric_limits<float>::infinity()}, {-1e16, 1e30f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seekTo) + " at rate " + std::to_string(c.rate));
        // A fresh player per case, shadowing the fixture's, so no case inherits the previous
        // case's seek or rate.
        auto player = AVPlayer::create();
        Calls calls;
        player->addPeriodicTimeObserverForInterval(CMTimeMake(1, 2), nullptr, [&](CMTime) { calls.add("tick"); });
        SimulatedSource live;
        live.live = true;
        auto item = itemFor("https://example.com/live-far", live);
        onMain([&] {
            player->replaceCurrentItemWithPlayerItem(item);
            player->setRate(1);
        });
        settle();
        player->seekToTime(CMTimeMakeWithSeconds(c.seekTo, 1000));
        player->setRate(c.rate);
        advance(1);
        advance(1);
        const double position = CMTimeGetSeconds(player->currentTime());
        // The playhead must stay a finite, non-negative number.
        EXPECT_TRUE(std::isfinite(position) && position >= 0) << position;
        // Paused on main and settled so the next case starts with this one's queue idle.
        onMain([&] { player->pause(); });
        settle();
    }
}

// The stream plays at the player's volume under the system's output volume, and follows either;
// the application sees the output volume change by key-value observation but cannot set it.
TEST_F(SimulatedPlayerTest, TheStreamPlaysAtThePlayersVolumeTimesTheOutputVolumeAndFollowsBoth) {
    auto session = AVAudioSession::sharedInstance();
    // Its destructor restores the shared session when the test leaves scope, even after a failed
    // assertion.
    struct Reset {
        ~Reset() { AVAudioSession::sharedInstance()->resetForTesting(); }
    } reset;
    session->addObserver(recorder, "outputVolume", NSKeyValueObservingOptionNew, nullptr);
    start(itemFor("https://example.com/volume.mp3", lasting(60)));
    // The volume the backend is currently playing at, or -1 when nothing plays.
    auto playing = [] { return SimulatedBackend::shared()->playingVolumeForTesting().value_or(-1); };
    EXPECT_FLOAT_EQ(playing(), 1);

    player->setVolume(0.5f);
    settle();
    EXPECT_FLOAT_EQ(playing(), 0.5f);
    EXPECT_TRUE(session->setSystemOutputVolume(0.4));
    // The player's 0.5 times the output's 0.4 gives 0.2.
    EXPECT_FLOAT_EQ(playing(), 0.2f);
    player->setMuted(true);
    settle();
    EXPECT_FLOAT_EQ(playing(), 0);
    player->setMuted(false);
    settle();
    // Unmuting restores 0.2, because the player's own volume was kept while muted.
    EXPECT_FLOAT_EQ(playing(), 0.2f);
    EXPECT_FLOAT_EQ(player->volume(), 0.5f) << "the player's own volume is a separate factor";

    // Out of range is clamped; NaN changes nothing; the same volume again is no change.
    EXPECT_TRUE(session->setSystemOutputVolume(-2));
    // -2 is clamped to 0, silencing the stream.
    EXPECT_FLOAT_EQ(playing(), 0);
    EXPECT_TRUE(session->setSystemOutputVolume(9));
    // 9 is clamped to 1, so the stream plays at the player's 0.5.
    EXPECT_FLOAT_EQ(playing(), 0.5f);
    // NaN is refused with false and leaves the volume at 1.
    EXPECT_FALSE(session->setSystemOutputVolume(std::numeric_limits<double>::quiet_NaN()));
    // Already at 1 after the clamp, so this call succeeds but posts no change. That is why only
    // one "outputVolume=1" is heard.
    EXPECT_TRUE(session->setSystemOutputVolume(1));
    EXPECT_FLOAT_EQ(session->outputVolume(), 1);
    std::vector<std::string> heard;
    for (const auto& entry : recorder->take())
        if (entry.starts_with("outputVolume")) heard.push_back(entry);
    // Only changes are heard: 0.4, 0 from the clamp of -2, and 1 from the clamp of 9.
    EXPECT_EQ(heard, (std::vector<std::string>{"outputVolume=0.4", "outputVolume=0", "outputVolume=1"}));
    session->removeObserver(recorder.get(), "outputVolume");
}
