/*
 * Checks how QueuedAudioPlayer edits its queue and what each edit does to the current index, the
 * loaded URL and the event log, including repeat modes, sleep arming and calls from several
 * threads. Two tests drive QueueManager directly, one for batched removal and one for snapshot
 * reads. QueueTest describes every track URL to the simulated backend before the player sees it.
 * fill() settles and then clears the recorder, so assertions see only the step under test. Each
 * test acts, runs queued work with settle() or moves the manual clock with advance(), and then
 * compares recorder entries.
 */
#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include "PlayerTestSupport.h"
#include "Sonquill/QueuedAudioPlayer.h"

using namespace sonquill;
using namespace sonquill::testing;
using platform::testing::advance;
using platform::testing::settle;
using QueueError = AudioPlayerError::QueueError;
using State = AVPlayerWrapperState;

namespace {

class QueueTest : public PlayerFixture<QueuedAudioPlayer> {
protected:
    // URLs come from next_, so they differ across calls within a test and a later track never
    // matches a queued one. Titles restart at T0 on each call, so only the URL tells apart items
    // from different calls. Each URL is described to the backend, with the given duration, before
    // its item is made.
    std::vector<std::shared_ptr<AudioItem>> tracks(int n, double duration = 10) {
        std::vector<std::shared_ptr<AudioItem>> out;
        for (int i = 0; i < n; ++i) {
            auto url = "https://a.test/" + std::to_string(next_++) + ".mp3";
            backend->describe(url, source(duration));
            out.push_back(item(url, "T" + std::to_string(i)));
        }
        return out;
    }
    std::vector<std::string> urls() {
        std::vector<std::string> out;
        for (auto& i : player->items()) out.push_back(i->sourceUrl());
        return out;
    }
    // Reads the URL from the player's wrapper, so it shows what is actually loaded rather than
    // what the queue names. An empty string means no URL.
    std::string loadedUrl() {
        auto url = std::dynamic_pointer_cast<AVPlayerWrapper>(player->wrapper())->url();
        return url ? url->absoluteString() : "";
    }
    // With current 0 no jump is made, because adding to an empty queue already makes index 0
    // current. Settling before clear() lets the setup's queued events reach the log and be dropped
    // with it.
    void fill(int n, std::int64_t current = 0) {
        all_ = tracks(n);
        player->addItems(all_);
        if (current != 0) player->jumpToIndex(current);
        settle();
        events.clear();
    }
    std::vector<std::shared_ptr<AudioItem>> all_;
    int next_ = 0;
};

TEST_F(QueueTest, AddingToAnEmptyQueueStartsTheFirstItem) {
    auto t = tracks(2);
    // With true the player starts playing, as the playing state below shows. advance(1) moves the
    // clock so the load and the start can run.
    player->addItems(t, true);
    advance(1);
    EXPECT_EQ(player->currentIndex(), 0);
    EXPECT_EQ(loadedUrl(), t[0]->sourceUrl());
    // There was no previous item, so last is none and the position is 0.
    EXPECT_EQ(events.with("current"), std::vector<std::string>{"current 0 last none position 0"});
    EXPECT_EQ(player->playerState(), State::playing);
    player->addItem(tracks(1)[0]);
    settle();
    EXPECT_EQ(events.with("current").size(), 1u);  // adding to a filled queue changes nothing current
}

TEST_F(QueueTest, LoadReplacesTheCurrentEntry) {
    // Three items with index 2 current. load() then swaps the entry at that index instead of
    // adding one, so the count stays 3 and the report names 2 as both the new and the last index.
    fill(3, 2);
    auto replacement = tracks(1)[0];
    player->load(replacement);
    settle();
    EXPECT_EQ(player->items().size(), 3u);
    EXPECT_EQ(player->items()[2], replacement);
    EXPECT_EQ(loadedUrl(), replacement->sourceUrl());
    EXPECT_EQ(events.with("current"), std::vector<std::string>{"current 2 last 2 position 0"});
}

// One row per run: a queue of queueSize items with current selected, then count new items inserted
// at at. expectedCurrent is where the current index must end up.
struct InsertCase {
    int queueSize;
    std::int64_t current;
    std::int64_t at;
    int count;
    std::int64_t expectedCurrent;
};

class InsertTest : public QueueTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(InsertTest, ShiftsTheCurrentIndexOnlyInQueuesOfMoreThanOne) {
    auto c = GetParam();
    fill(c.queueSize, c.current);
    player->insertItems(tracks(c.count), c.at);
    settle();
    EXPECT_EQ(player->currentIndex(), c.expectedCurrent);
    EXPECT_EQ(player->items().size(), static_cast<std::size_t>(c.queueSize + c.count));
    EXPECT_TRUE(events.with("current").empty());  // nothing is loaded by an insert into a filled queue
}

// The rows traced: inserting 2 at 0, before current 1, moves it to 3. Inserting 1 at the current
// index 1 pushes it to 2. Inserting at 2, or at the end (3), leaves it at 1. In a one-item queue,
// inserting 2 at 0 leaves the index at 0.
INSTANTIATE_TEST_SUITE_P(Positions, InsertTest,
                         ::testing::Values(InsertCase{3, 1, 0, 2, 3}, InsertCase{3, 1, 1, 1, 2}, InsertCase{3, 1, 2, 1, 1},
                                           InsertCase{3, 1, 3, 2, 1}, InsertCase{1, 0, 0, 2, 0}));

TEST_F(QueueTest, IndexErrorsCarryTheIndexAndTheExactMessage) {
    fill(3);
    struct Case {
        std::function<void()> call;
        std::int64_t index;
        std::string message;
    };
    // Valid indexes for three items are 0 to 2, so 3, 5 and the negatives fail. An insert may go
    // at 0 to 3, so 4 fails. Each case expects the failing index itself in the error.
    std::vector<Case> cases{
        {[&] { player->removeItem(3); }, 3, "Index) has to be positive and smaller than the count of current items (3)"},
        {[&] { player->jumpToIndex(-2); }, -2, "Index) has to be positive and smaller than the count of current items (3)"},
        {[&] { player->moveItem(5, 0); }, 5, "FromIndex) has to be positive and smaller than the count of current items (3)"},
        {[&] { player->moveItem(0, -1); }, -1, "ToIndex) has to be positive and smaller than the count of current items (3)"},
        {[&] { player->insertItems(tracks(2), 4); }, 4,
         "Index to insert at has to be non-negative and equal to or smaller than the number of items: (2)"},
    };
    for (auto& c : cases) {
        try {
            c.call();
            // Reached only when the call returned normally. ADD_FAILURE records the failure and
            // goes on to the next case instead of ending the test.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const QueueError& e) {
            EXPECT_EQ(e.kind(), QueueError::Case::invalidIndex);
            EXPECT_EQ(e.index(), c.index);
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // After all the failures, the queue must be as fill() left it and nothing may have been
    // reported.
    settle();
    EXPECT_EQ(player->items().size(), 3u);
    EXPECT_EQ(player->currentIndex(), 0);
    EXPECT_TRUE(events.all().empty());
    player->insertItems({}, 99);  // an empty list is never checked
}

TEST_F(QueueTest, EmptyQueueErrors) {
    // On an empty queue even moveItem(0, 0) and removeItem(0) fail, and they fail with the empty
    // case rather than invalidIndex.
    for (auto call : std::vector<std::function<void()>>{[&] { player->removeItem(0); }, [&] { player->moveItem(0, 0); },
                                                        [&] { player->jumpToIndex(1); }}) {
        try {
            call();
            ADD_FAILURE();
        } catch (const QueueError& e) {
            EXPECT_EQ(e.kind(), QueueError::Case::empty);
        }
    }
}

TEST_F(QueueTest, Removals) {
    struct Case {
        int size;
        std::int64_t current, remove, expectedCurrent;
        bool loads;
    };
    // Rows are size, current, removed index, expected current, and whether a new item loads.
    // Removing current 1 keeps index 1, which now names the next item, and loads it. Removing the
    // last item while it is current wraps to 0 and loads. Removing 0 below current 2 shifts the
    // index to 1 with no load. Removing 2 above current 0 changes nothing.
    for (auto c : std::vector<Case>{{3, 1, 1, 1, true}, {3, 2, 2, 0, true}, {3, 2, 0, 1, false}, {3, 0, 2, 0, false}}) {
        // Cleared first, so each row starts from an empty queue. fill() then clears the log.
        player->clear();
        fill(c.size, c.current);
        player->removeItem(c.remove);
        settle();
        EXPECT_EQ(player->currentIndex(), c.expectedCurrent) << c.remove;
        EXPECT_EQ(events.with("current").size(), c.loads ? 1u : 0u) << c.remove;
        // The loaded URL must match the item the final index names, whether or not a load
        // happened.
        EXPECT_EQ(loadedUrl(), player->items()[c.expectedCurrent]->sourceUrl());
    }
    // Removing the only item clears the player.
    player->clear();
    fill(1);
    player->removeItem(0);
    settle();
    EXPECT_EQ(events.with("current"), std::vector<std::string>{"current none last 0 position 0"});
    EXPECT_EQ(player->playerState(), State::idle);
}

// Removing a list of indexes at once ends as removing them one at a time, highest first, with the
// same current-item events in the same states.
TEST_F(QueueTest, RemovingAnIndexListMatchesRemovingHighestFirst) {
    struct Case {
        int size;
        std::int64_t current;
        std::vector<std::int64_t> indexes;
    };
    // Trace of the second row: sorted highest first the list is 5, 4, 1. Removing 5 and 4, above
    // current 3, leaves the index alone. Removing 1, below it, shifts it to 2 with no load.
    const std::vector<Case> cases{
        {6, 0, {4, 0, 2}},           // the current item among them
        {6, 3, {1, 4, 5}},           // the current item between them: it only shifts
        {6, 5, {5, 0, 1}},           // the last item, current: wraps to the start, which goes next
        {6, 2, {3, 3, 3}},           // a repeat names the item that moved into the place
        {5, 4, {0, 1, 2, 3, 4}},     // every item
        {6, 1, {9, 2, 0, -1}},       // out of range: skipped
        {8, 6, {4, 4, 4, 2, 2}},     // repeats below the current item, which shifts each time
        {8, 1, {5, 3, 5, 3, 3, 5}},  // repeats of several indexes, each reaching into the items above it
        {6, 1, {1, 1, 1}},           // repeats of the current index: each removes the next current item
        {7, 3, {6, 6, 5, 5, 5, 3}},  // repeats past the end at their turn: skipped
    };
    for (const auto& c : cases) {
        // The expected side sorts the list in descending order and swallows each QueueError.
        // Out-of-range indexes and repeats that reach past the shrinking end are therefore
        // skipped, and the batch call must skip them the same way.
        auto run = [&](bool batched) {
            player->clear();
            fill(c.size, c.current);
            if (batched) {
                player->removeItems(c.indexes);
            } else {
                auto sorted = c.indexes;
                std::sort(sorted.begin(), sorted.end(), std::greater<>());
                for (auto index : sorted) {
                    try {
                        player->removeItem(index);
                    } catch (const QueueError&) {
                    }
                }
            }
            settle();
            // The compared state is the current-item reports, then the final index, the remaining
            // titles in order, and the title of whatever is loaded.
            std::vector<std::string> state = events.with("current");
            state.push_back("index " + std::to_string(player->currentIndex()));
            for (const auto& item : player->items()) state.push_back(item->title().value_or("?"));
            // all_ holds every item of this fill, removed ones included, so the loaded item can be
            // named even after it left the queue. Titles are unique within one fill.
            for (const auto& item : all_)
                if (item->sourceUrl() == loadedUrl()) state.push_back("loaded " + item->title().value_or("?"));
            return state;
        };
        auto batched = run(true);
        EXPECT_EQ(batched, run(false)) << "size " << c.size << ", current " << c.current;
    }
}

// Repeated indexes are removed in the same one write of the list as distinct ones, few (item by
// item) or many (a rebuild of the list), with the outcome of removing them one at a time.
TEST(QueueRemoval, RepeatedIndexesAreOneWrite) {
    // Two copies keep the list short and 1000 make it long, so both removal ways run with the same
    // head and tail of the list.
    for (std::size_t copies : {2u, 1000u}) {
        auto queue = QueueManager<std::string>::create();
        std::vector<std::shared_ptr<std::string>> items;
        for (int i = 0; i < 3000; ++i) items.push_back(std::make_shared<std::string>(std::to_string(i)));
        queue->addItems(items);
        queue->jump(10);
        // The list is 2999, 2000, 1991, then the copies of 1990, then 5, already highest first.
        // Each repeat of 1990 removes the item that slid into that place. With 1000 copies, 1004
        // items go: the first three leave 2997, 1990 is hit 1000 times while at least 1991 items
        // remain, and 5 goes last.
        std::vector<std::int64_t> descending(copies, 1990);
        descending.insert(descending.begin(), {2999, 2000, 1991});
        descending.push_back(5);
        // Builds the expected list by erasing in the same order, skipping an index only if it is
        // past the end at its turn.
        auto expected = items;
        for (auto index : descending)
            if (index < static_cast<std::int64_t>(expected.size())) expected.erase(expected.begin() + index);
        bool currentChanged = true;
        // Every entry of the list counts toward the returned total, repeats included.
        // currentChanged starts true, so reading false afterwards proves the call wrote it.
        EXPECT_EQ(queue->removeItems(descending, 0, &currentChanged), descending.size()) << copies;
        EXPECT_FALSE(currentChanged);
        EXPECT_EQ(queue->items(), expected) << copies;
        // Current was index 10 and only 5 lies below it, so the index drops to 9 and still names
        // the string "10".
        EXPECT_EQ(queue->currentIndex(), 9);
        EXPECT_EQ(*queue->current(), "10");
    }
}

// Repeating the queue replays what ends; however fast the asked rate and however short the track,
// each play-through takes clock time, so moving the clock on ends. The rate is kept as asked.
TEST_F(QueueTest, RepeatingAQueueOfOneTrackAtHostileRatesAndLengthsTakesClockTime) {
    struct Case {
        double duration;
        float rate;
    };
    // The upper bound allows at most one play-through per 0.01 s of clock, plus one. For 30 s
    // tracks, advance(31) allows 3101. For zero-length tracks, advance(1) allows 101.
    for (auto c : std::vector<Case>{{30, 9007199254740992.0f}, {30, std::numeric_limits<float>::infinity()},
                                    {0, 1}, {0.0004, 1}, {0, 1e30f}}) {
        SCOPED_TRACE("duration " + formatSeconds(c.duration) + ", rate " + formatSeconds(c.rate));
        player->clear();
        settle();
        auto url = "https://a.test/hostile-" + std::to_string(next_++) + ".mp3";
        backend->describe(url, source(c.duration));
        // Repeat mode is set before the item is added, so it is in force from the first end.
        player->setRepeatMode(RepeatMode::queue);
        player->addItem(item(url));
        player->setRate(c.rate);
        player->play();
        events.clear();
        advance(c.duration + 1);
        const auto plays = events.count("end playedUntilEnd");
        EXPECT_GE(plays, 1u);
        EXPECT_LE(plays, static_cast<std::size_t>((c.duration + 1) / 0.01) + 1);
        // Compared exactly. Infinity equals itself, so the infinite rate must come back unchanged,
        // both on the player and on the underlying player.
        EXPECT_EQ(player->rate(), c.rate);
        EXPECT_EQ(player->wrapper()->avPlayer()->rate(), c.rate);
        EXPECT_EQ(player->playerState(), State::playing);
    }
}

TEST_F(QueueTest, MovesAcrossTheCurrentItem) {
    fill(3);
    auto first = player->items()[0];
    // A destination past the end does not throw: the current item lands last and the index follows
    // it to 2. A negative destination does fail, as the error test shows.
    player->moveItem(0, 10);
    EXPECT_EQ(player->currentIndex(), 2);
    EXPECT_EQ(player->items()[2], first);
    // The index stays 2 here, and nothing is loaded, sought or reported, as the empty log checks.
    player->moveItem(0, 2);  // another item across the current one
    EXPECT_EQ(player->currentIndex(), 2);
    settle();
    EXPECT_TRUE(events.all().empty());
}

TEST_F(QueueTest, NextAndPreviousPerRepeatMode) {
    fill(3);
    player->play();
    advance(1);
    player->jumpToIndex(2);
    advance(1);
    events.clear();
    player->next();  // off, on the last item: nothing
    settle();
    EXPECT_EQ(player->currentIndex(), 2);
    EXPECT_TRUE(events.all().empty());

    player->setRepeatMode(RepeatMode::queue);
    // In queue mode, next on the last item wraps to 0 and reports skippedToNext for the item it
    // left.
    player->next();
    settle();
    EXPECT_EQ(player->currentIndex(), 0);
    EXPECT_EQ(events.with("end"), std::vector<std::string>{"end skippedToNext"});
    // previous from index 0 wraps the other way, to the last item, and loads it.
    player->previous();
    settle();
    EXPECT_EQ(player->currentIndex(), 2);
    EXPECT_EQ(loadedUrl(), player->items()[2]->sourceUrl());

    player->setRepeatMode(RepeatMode::off);
    player->stop();
    settle();
    events.clear();
    player->previous();  // after stop: moves and loads, but no skippedToPrevious
    settle();
    // From index 2, previous goes to 1, with one current report for the load.
    EXPECT_EQ(player->currentIndex(), 1);
    EXPECT_EQ(events.with("end").size(), 0u);
    EXPECT_EQ(events.with("current").size(), 1u);
}

TEST_F(QueueTest, RepeatQueueWithOneOrNoItem) {
    player->setRepeatMode(RepeatMode::queue);
    player->next();  // empty queue: still reported
    settle();
    EXPECT_EQ(events.with("end"), std::vector<std::string>{"end skippedToNext"});
    fill(1);
    player->play();
    advance(3);
    events.clear();
    player->next();  // replays from 0
    settle();
    EXPECT_EQ(events.with("seek"), std::vector<std::string>{"seek 0 finished"});
    EXPECT_EQ(events.with("end"), std::vector<std::string>{"end skippedToNext"});
    player->stop();
    settle();
    events.clear();
    player->next();  // stopped: no replay, still the reason
    settle();
    EXPECT_TRUE(events.with("seek").empty());
    EXPECT_EQ(events.with("end"), std::vector<std::string>{"end skippedToNext"});
}

TEST_F(QueueTest, JumpToTheCurrentIndexSeeksToZeroAndIsStillAJump) {
    fill(3);
    player->play();
    advance(2);
    events.clear();
    player->jumpToIndex(0);
    settle();
    EXPECT_EQ(events.with("seek"), std::vector<std::string>{"seek 0 finished"});
    EXPECT_TRUE(events.with("current").empty()) << "nothing is reloaded";
    EXPECT_EQ(events.with("end"), std::vector<std::string>{"end jumpedToIndex"});
    player->jumpToIndex(2);
    settle();
    // A jump to another index loads it, so there is one current report, and the end log now holds
    // two jumpedToIndex entries.
    EXPECT_EQ(events.with("current").size(), 1u);
    EXPECT_EQ(events.with("end"), (std::vector<std::string>{"end jumpedToIndex", "end jumpedToIndex"}));
}

TEST_F(QueueTest, CurrentItemPayloadCarriesThePreviousPosition) {
    fill(3);
    player->play();
    // Four seconds of play before next, so the report carries position 4 for item 0.
    advance(4);
    player->next();
    settle();
    EXPECT_EQ(events.with("current"), std::vector<std::string>{"current 1 last 0 position 4"});
    player->clear();
    settle();
    // The first 19 characters are "current none last 1", so the position is left out of the
    // comparison.
    EXPECT_EQ(events.with("current").back().substr(0, 19), "current none last 1");
    // After clear, no last item remains: the index is -1 and the item is null.
    EXPECT_EQ(player->lastIndex(), -1);
    EXPECT_EQ(player->lastItem(), nullptr);
    EXPECT_EQ(events.count("end cleared"), 1u);  // the second AudioPlayer.clear finds the wrapper idle
}

struct EndCase {
    RepeatMode mode;
    std::int64_t expectedIndex;
    State expectedState;
};

class EndOfLastItem : public QueueTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndOfLastItem, FollowsTheRepeatMode) {
    auto c = GetParam();
    // Two 2 s tracks. Playback starts on item 0 and then jumps to the last item, which plays from
    // 0.
    all_ = tracks(2, 2);
    player->addItems(all_, true);
    player->jumpToIndex(1);
    player->setRepeatMode(c.mode);
    advance(1);
    events.clear();
    // The clock is now 2.01 s into the last item, past its end at 2.0.
    advance(1.01);  // the item ends
    EXPECT_EQ(events.count("end playedUntilEnd"), 1u);
    EXPECT_EQ(player->currentIndex(), c.expectedIndex);
    if (c.mode == RepeatMode::track) {
        EXPECT_TRUE(events.with("seek").empty());
        advance(0.02);  // the item ended at 2.0: the restart is due at 2.032
        EXPECT_TRUE(events.with("seek").empty());
        // Now at 2.033 s, past the 2.032 restart, so the seek to 0 appears.
        advance(0.003);
        EXPECT_EQ(events.with("seek"), std::vector<std::string>{"seek 0 finished"});
        advance(0.5);
    }
    EXPECT_EQ(player->playerState(), c.expectedState);
    // An end on its own never counts as a skip, even when the queue wraps.
    EXPECT_TRUE(events.with("end skippedToNext").empty());
}

// Off stays on index 1 in the ended state. Track replays 1 and keeps playing. Queue wraps to 0 and
// plays it.
INSTANTIATE_TEST_SUITE_P(Modes, EndOfLastItem,
                         ::testing::Values(EndCase{RepeatMode::off, 1, State::ended}, EndCase{RepeatMode::track, 1, State::playing},
                                           EndCase{RepeatMode::queue, 0, State::playing}));

// Changes of the current entry reported from two threads at once: each report's last entry is the
// one the report before it named current, so that no entry is reported as left twice.
TEST_F(QueueTest, ChangesFromTwoThreadsAtOnceChainTheirLastEntries) {
    fill(2);
    constexpr int kJumps = 200;
    std::atomic<int> arrived{0};
    // Each thread bumps arrived and spins until both have, so their jumps overlap. One alternates
    // 0,1 and the other 1,0, so they compete for the same indexes.
    auto jumps = [&](std::int64_t first) {
        arrived.fetch_add(1);
        while (arrived.load() < 2) std::this_thread::yield();
        for (int i = 0; i < kJumps; ++i) player->jumpToIndex(i % 2 == 0 ? first : 1 - first);
    };
    std::thread one(jumps, 0);
    std::thread other(jumps, 1);
    one.join();
    other.join();
    settle();
    // fill() left index 0 current and cleared the log, so the chain starts at 0.
    std::string current = "0";
    for (const auto& report : events.with("current ")) {
        // "current <index> last <index> position <seconds>"
        std::istringstream words(report);
        std::string word, index, last;
        // Reads the words current, index, last and the last index. The position is not read.
        words >> word >> index >> word >> last;
        EXPECT_EQ(last, current) << report;
        current = index;
    }
}

TEST_F(QueueTest, ArmedSleepAtTheEndIgnoresTheRepeatMode) {
    // Two 2 s tracks. After 3 s item 0 has ended, and the armed sleep keeps queue mode from moving
    // on to item 1.
    all_ = tracks(2, 2);
    player->addItems(all_, true);
    player->setRepeatMode(RepeatMode::queue);
    player->sleepWhenCurrentItemReachesEnd();
    advance(3);
    EXPECT_EQ(player->currentIndex(), 0);
    EXPECT_EQ(player->playerState(), State::ended);
    EXPECT_FALSE(player->playWhenReady());
    EXPECT_EQ(events.count("slept"), 1u);
}

TEST_F(QueueTest, AFailedOperationLeavesTheQueueUsableFromAnotherThread) {
    fill(3);
    // The failing move and the later removal run on two different threads, one after the other.
    // The removal must still take effect.
    std::thread failing([&] { EXPECT_THROW(player->moveItem(7, 0), QueueError); });
    failing.join();
    std::thread other([&] { player->removeItem(2); });
    other.join();
    EXPECT_EQ(player->items().size(), 2u);
}

}  // namespace

namespace {

// Moves never load, seek or report anything, whichever item they carry across the current one.
TEST_F(QueueTest, AMoveLeavesPlaybackAloneEvenForTheOnlyItem) {
    const struct {
        int size;
        std::int64_t current, from, to;
    } rows[] = {{1, 0, 0, 0}, {1, 0, 0, 5}, {3, 1, 1, 0}, {3, 1, 0, 2}, {3, 1, 2, 0}, {3, 0, 0, 10}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.size << " items, current " << row.current << ", move " << row.from
                                          << " to " << row.to);
        player->clear();
        fill(row.size, row.current);
        player->play();
        advance(5);
        events.clear();
        player->moveItem(row.from, row.to);
        settle();
        // The time stays near 5 s and then reaches 6 s, so the move neither restarted nor paused
        // playback.
        EXPECT_NEAR(player->currentTime(), 5, 0.01);
        // The index may now name another item; what plays stays what it was.
        EXPECT_EQ(player->currentItem(), player->items()[static_cast<std::size_t>(player->currentIndex())]);
        // The whole log must be empty, not only the current reports.
        EXPECT_EQ(events.all(), std::vector<std::string>{});
        advance(1);
        EXPECT_NEAR(player->currentTime(), 6, 0.01);
    }
}

// A reader of the current item on another thread sees an operation either not started or done.
TEST(QueueSnapshot, ReadersNeverSeeAnOperationHalfDone) {
    auto queue = QueueManager<std::string>::create();
    auto a = std::make_shared<std::string>("a"), b = std::make_shared<std::string>("b"),
         c = std::make_shared<std::string>("c"), x = std::make_shared<std::string>("x");
    queue->addItems({a, b, c});
    // b at index 1 becomes current. The loop below must never let the reader see anything else.
    queue->jump(1);
    std::atomic<bool> done{false};
    std::atomic<int> strays{0};
    std::thread reader([&] {
        while (!done)
            if (queue->currentSnapshot() != b) ++strays;
    });
    // Each pass nets to no change: inserting x at 0 pushes b to 2, removing 0 brings it back to 1,
    // and the two moves take b to 2 and back.
    for (int i = 0; i < 20000; ++i) {
        // Holding recursiveLock across the four calls makes them a single step for the reader,
        // which counts every snapshot that is not b.
        std::lock_guard lock(queue->recursiveLock());
        queue->insertItems({x}, 0);
        queue->removeItem(0);
        queue->moveItem(1, 2);
        queue->moveItem(2, 1);
    }
    done = true;
    reader.join();
    EXPECT_EQ(strays, 0);
    EXPECT_EQ(queue->currentSnapshot(), b);
}

}  // namespace
