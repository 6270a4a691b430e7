/*
 * Checks AudioPlayer's sleep timer on the manual clock. A deadline given in seconds from now is
 * reported as absolute wall-clock milliseconds, and an arming pauses the player when the item
 * ends. The tests also cover how the two replace each other and what sleepTimerChange and
 * sleepTimerComplete report. Most tests start from a live source, so playback never ends by itself
 * and only the timer can stop it. The tests check playWhenReady turning false, plus the slept and
 * sleep entries in the log.
 */
#include "PlayerTestSupport.h"

#include <atomic>
#include <limits>
#include <thread>

using namespace sonquill;
using namespace sonquill::testing;
using platform::testing::advance;
using platform::testing::settle;

namespace {

class SleepTimerTest : public PlayerFixture<AudioPlayer> {
protected:
    // The source is live, so it has no end. advance(1) lets it load and start, and the log is
    // cleared so only timer events follow.
    void playForever() {
        platform::SimulatedSource s;
        s.live = true;
        backend->describe("https://a.test/live", s);
        player->load(item("https://a.test/live"), true);
        advance(1);
        events.clear();
    }
    // Truncates the same way the reported deadline does. At wall time 100.0009 s, 600 s ahead
    // gives 700000.9 ms, which becomes 700000.
    std::int64_t millisecondsFromNow(double seconds) {
        return static_cast<std::int64_t>(std::trunc((platform::wallNow() + seconds) * 1000));
    }
};

TEST_F(SleepTimerTest, DeadlineReportsTruncatedMillisecondsAndSleepsOnTheMainQueue) {
    playForever();
    // Put the clock 0.9 ms past a whole millisecond: the report truncates, it does not round.
    advance(0.0009);
    // Computed before setSleepTimer on the same clock reading, since the clock only moves when
    // advance is called.
    auto expected = millisecondsFromNow(600);
    player->setSleepTimer(600);
    settle();
    EXPECT_EQ(events.with("sleep"), std::vector<std::string>{"sleep time " + std::to_string(expected)});
    EXPECT_EQ(*player->sleepTimer()->find("time")->asInteger(), expected);
    // 599.9 s is just short of the deadline, so the player still plays. Another 0.2 s passes it.
    advance(599.9);
    EXPECT_TRUE(player->playWhenReady());
    advance(0.2);
    EXPECT_FALSE(player->playWhenReady());
    EXPECT_EQ(events.with("sleep"), (std::vector<std::string>{"sleep time " + std::to_string(expected), "sleep none"}));
    EXPECT_EQ(events.count("slept"), 1u);
    EXPECT_EQ(events.count("playWhenReady false"), 1u);
    // Once fired, the timer is cleared and reads as nullopt.
    EXPECT_EQ(player->sleepTimer(), std::nullopt);
}

TEST_F(SleepTimerTest, SecondDeadlineReplacesTheFirst) {
    playForever();
    player->setSleepTimer(10);
    player->setSleepTimer(20);
    // At 15 s the first deadline of 10 s has passed without a sleep, so the second one replaced
    // it.
    advance(15);
    EXPECT_TRUE(player->playWhenReady());
    advance(10);
    EXPECT_FALSE(player->playWhenReady());
    EXPECT_EQ(events.count("slept"), 1u);
    // Both deadlines were reported even though only one ran.
    EXPECT_EQ(events.with("sleep time").size(), 2u);
}

// Deadlines set at once from two threads: whichever way their steps interleave, the job each one
// replaces is cancelled, so exactly one sleep follows each pair.
TEST_F(SleepTimerTest, DeadlinesSetAtOnceFromTwoThreadsLeaveOneJob) {
    playForever();
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> arrived{0};
        auto set = [&] {
            // Both threads start together, so that their replacements overlap.
            arrived.fetch_add(1);
            while (arrived.load() < 2) std::this_thread::yield();
            player->setSleepTimer(1);
        };
        std::thread first(set);
        std::thread second(set);
        first.join();
        second.join();
        // Two seconds passes the 1 s deadline, so each round's job has run before the next round
        // starts.
        advance(2);
    }
    // One sleep per round: 300 in all. A replaced job that still ran would add extra sleeps.
    EXPECT_EQ(events.count("slept"), static_cast<std::size_t>(kRounds));
}

TEST_F(SleepTimerTest, ZeroSleepsAtTheMainQueuesNextTurn) {
    playForever();
    auto now = millisecondsFromNow(0);
    player->setSleepTimer(0);
    settle();
    EXPECT_FALSE(player->playWhenReady());
    // Even a zero deadline is reported first, at the current millisecond, and then cleared.
    EXPECT_EQ(events.with("sleep"), (std::vector<std::string>{"sleep time " + std::to_string(now), "sleep none"}));
    EXPECT_EQ(events.count("slept"), 1u);
}

TEST_F(SleepTimerTest, ArmingDropsTheDeadlineAndIsReportedOnce) {
    playForever();
    player->setSleepTimer(10);
    player->sleepWhenCurrentItemReachesEnd();
    // Arming a second time reports nothing new: the log holds the time and a single atEnd.
    player->sleepWhenCurrentItemReachesEnd();
    advance(20);
    EXPECT_TRUE(player->playWhenReady());  // the cancelled deadline never ran
    // The first entry is read back from the log because its value depends on the clock.
    EXPECT_EQ(events.with("sleep"), (std::vector<std::string>{events.with("sleep time")[0], "sleep atEnd"}));
    EXPECT_EQ(player->sleepTimer(), (platform::Dictionary{{"sleepWhenPlayedToEnd", true}}));
    // A deadline while armed drops the arming.
    player->setSleepTimer(5);
    EXPECT_FALSE(player->willSleepWhenCurrentItemReachesEnd());
    EXPECT_TRUE(player->sleepTimer()->contains("time"));
    EXPECT_FALSE(player->sleepTimer()->contains("sleepWhenPlayedToEnd"));
}

TEST_F(SleepTimerTest, ClearReportsOnlyWhenSomethingWasSet) {
    playForever();
    player->clearSleepTimer();
    settle();
    // With nothing set, clearing reports nothing.
    EXPECT_TRUE(events.with("sleep").empty());
    player->setSleepTimer(10);
    // Clearing a set deadline reports "sleep none", and the cancelled job never runs.
    player->clearSleepTimer();
    advance(20);
    EXPECT_TRUE(player->playWhenReady());
    EXPECT_EQ(events.with("sleep").back(), "sleep none");
    EXPECT_EQ(events.with("sleep").size(), 2u);
}

TEST_F(SleepTimerTest, ArmedPlayerSleepsAtTheEndOfTheItemAndStaysArmed) {
    backend->describe("https://a.test/short.mp3", source(2));
    player->load(item("https://a.test/short.mp3"), true);
    player->sleepWhenCurrentItemReachesEnd();
    // The 2 s item ends within 3 s, and the armed sleep stops it there.
    advance(3);
    EXPECT_EQ(events.count("end playedUntilEnd"), 1u);
    EXPECT_EQ(player->playerState(), AVPlayerWrapperState::ended);
    EXPECT_FALSE(player->playWhenReady());
    EXPECT_EQ(events.count("slept"), 1u);
    // The change event reports none after sleeping, yet the arming is still present in
    // sleepTimer().
    EXPECT_EQ(events.with("sleep").back(), "sleep none");
    EXPECT_EQ(player->sleepTimer(), (platform::Dictionary{{"sleepWhenPlayedToEnd", true}}));
}

TEST_F(SleepTimerTest, LoadAndClearDisarmSilentlyButKeepADeadline) {
    playForever();
    player->sleepWhenCurrentItemReachesEnd();
    settle();
    events.clear();
    // Loading a new item drops the arming without any report.
    player->load(item("https://a.test/live"), true);
    settle();
    EXPECT_EQ(player->sleepTimer(), std::nullopt);
    EXPECT_TRUE(events.with("sleep").empty());

    player->setSleepTimer(5);
    player->clear();
    player->load(item("https://a.test/live"), true);
    // A deadline survives clear() and a new load, so the player still sleeps at 5 s.
    advance(6);
    EXPECT_FALSE(player->playWhenReady());
    EXPECT_EQ(events.count("slept"), 1u);
}

TEST_F(SleepTimerTest, SleepNowWhilePausedStillReports) {
    // Nothing is playing, so playWhenReady does not change, but the timer still reports none and
    // slept.
    player->sleepNow();
    settle();
    EXPECT_EQ(events.count("playWhenReady false"), 0u);
    EXPECT_EQ(events.with("sleep"), std::vector<std::string>{"sleep none"});
    EXPECT_EQ(events.count("slept"), 1u);
}

TEST_F(SleepTimerTest, DeadlinesOutsideTheMillisecondRange) {
    // NaN, and seconds so negative that the deadline is -1 or less, set no deadline; the arming stays.
    player->sleepWhenCurrentItemReachesEnd();
    player->setSleepTimer(std::numeric_limits<double>::quiet_NaN());
    // Adding wallNow to these seconds gives -5 s, so the deadline would be -5000 ms. Like NaN,
    // each such call still reports the unchanged arming, which makes three atEnd entries.
    player->setSleepTimer(-platform::wallNow() - 5);
    settle();
    EXPECT_EQ(player->sleepTimer(), (platform::Dictionary{{"sleepWhenPlayedToEnd", true}}));
    EXPECT_EQ(events.with("sleep"), (std::vector<std::string>{"sleep atEnd", "sleep atEnd", "sleep atEnd"}));
    // Too far for a 64-bit millisecond count, infinity included: clamped to the latest that fits.
    for (double far : {9.3e15, std::numeric_limits<double>::infinity()}) {
        player->setSleepTimer(far);
        auto ms = *player->sleepTimer()->find("time")->asInteger();
        EXPECT_GT(ms, std::numeric_limits<std::int64_t>::max() - 2'000'000) << far;
    }
}

}  // namespace
