// The queue and playback methods as the bundle calls them, over the simulated backend.
#include "CuedeckTestSupport.h"

using namespace cuedeck;
using namespace cuedeck::testing;
using platform::testing::advance;
using platform::testing::settle;
using State = sonquill::AVPlayerWrapperState;

namespace {

// Fixture for the queue tests: setup always resolves first, so no method here is refused as
// uninitialised.
class QueueMethodsTest : public ModuleTest {
protected:
    void SetUp() override { ASSERT_TRUE(setup().resolved); }
    // A queue of n tracks titled T0...; the first one current, not playing.
    void fill(int n) {
        // Requires the add to resolve. Settle lets the first item become current, and clearing
        // events leaves each test only its own events.
        ASSERT_TRUE(add(tracks(n)).resolved);
        settle();
        events_.clear();
    }
    // Forwards the list unchanged, so tests can pass non-integer or repeated indexes.
    Answer remove(const List& indexes) {
        return call([&](auto res, auto rej) { module->remove(indexes, res, rej); });
    }
    Answer move(std::int64_t from, std::int64_t to) {
        return call([&](auto res, auto rej) { module->move(from, to, res, rej); });
    }
};

// resolvesWith is the index a successful add answers with, and code is the rejection code
// otherwise. queue is the full list of titles expected afterwards in either case.
struct AddCase {
    const char* name;
    std::int64_t index;
    List objects;
    std::optional<std::int64_t> resolvesWith;  // none: rejects
    std::string code;
    std::vector<std::string> queue;
};

void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

class AddTest : public QueueMethodsTest, public ::testing::WithParamInterface<AddCase> {};

// On top of a three-track queue, every call must answer exactly once. A rejected add leaves the
// queue as it was, with no partial insertion.
TEST_P(AddTest, InsertsBeforeTheIndexOrRefusesTheWholeCall) {
    fill(3);
    const auto& c = GetParam();
    auto answer = add(c.objects, c.index);
    if (c.resolvesWith) {
        ASSERT_TRUE(answer.resolved);
        EXPECT_EQ(answer.value, Value(*c.resolvesWith));
    } else {
        ASSERT_TRUE(answer.rejected);
        EXPECT_EQ(answer.code, c.code);
    }
    EXPECT_EQ(answer.answers, 1);
    EXPECT_EQ(queueTitles(), c.queue);
}

const List kNew = {Value(Dictionary{{"url", "https://b.test/x.mp3"}, {"title", "X"}})};
// The second object lacks a url. A valid first track beside it shows that no track from a refused
// call is inserted.
const List kSecondBroken = {Value(Dictionary{{"url", "https://b.test/x.mp3"}, {"title", "X"}}), Value(Dictionary{{"title", "no url"}})};

// Both -1 and an index equal to the length (3) append, and the call resolves with the insertion
// index, 3. An empty list at 2 resolves with 2 and changes nothing. Index 4 on three tracks and
// any negative index other than -1 are rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddTest,
    ::testing::Values(AddCase{"endBySentinel", -1, kNew, 3, "", {"T0", "T1", "T2", "X"}},
                      AddCase{"endByLength", 3, kNew, 3, "", {"T0", "T1", "T2", "X"}},
                      AddCase{"middle", 1, kNew, 1, "", {"T0", "X", "T1", "T2"}},
                      AddCase{"nothing", 2, {}, 2, "", {"T0", "T1", "T2"}},
                      AddCase{"pastTheEnd", 4, kNew, std::nullopt, "index_out_of_bounds", {"T0", "T1", "T2"}},
                      AddCase{"negative", -2, kNew, std::nullopt, "index_out_of_bounds", {"T0", "T1", "T2"}},
                      AddCase{"brokenTrack", 1, kSecondBroken, std::nullopt, "invalid_track_object", {"T0", "T1", "T2"}},
                      // The index is checked before the tracks.
                      AddCase{"brokenTrackBadIndex", 9, kSecondBroken, std::nullopt, "index_out_of_bounds", {"T0", "T1", "T2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With five tracks, index 5 is out of bounds, and index 0 is not removed either because every
// index is checked before any removal.
TEST_F(QueueMethodsTest, RemoveChecksEveryIndexFirstThenRemovesHighestFirst) {
    fill(5);
    auto refused = remove(List{0, 5});
    EXPECT_EQ(refused.code, "index_out_of_bounds");
    EXPECT_EQ(refused.message, "One or more of the indexes were out of bounds.");
    EXPECT_EQ(queueTitles().size(), 5u);

    EXPECT_EQ(remove(List{}).value, Value::null());
    // Highest first: removing 3 and then 1 from T0..T4 leaves T0 T2 T4. Removing 1 first would
    // have shifted T4 into index 3.
    EXPECT_EQ(remove(List{3, 1}).value, Value::null());
    EXPECT_EQ(queueTitles(), (std::vector<std::string>{"T0", "T2", "T4"}));
    // A repeated index removes whatever moved into its place.
    EXPECT_TRUE(remove(List{1, 1}).resolved);
    // From T0 T2 T4, the first 1 removes T2, T4 moves into index 1, and the second 1 removes T4.
    EXPECT_EQ(queueTitles(), (std::vector<std::string>{"T0"}));
}

// fromIndex must lie within [0, count), so 3 of 3 fails. toIndex is only rejected when negative. A
// toIndex of 10 on three tracks moves T0 to the end.
TEST_F(QueueMethodsTest, MoveChecksFromFullyButToOnlyBelow) {
    fill(3);
    EXPECT_EQ(move(3, 0).message, "The fromIndex is out of bounds");
    EXPECT_EQ(move(0, -1).message, "The toIndex is out of bounds");
    EXPECT_EQ(move(0, -1).code, "index_out_of_bounds");
    EXPECT_EQ(move(0, 10).value, Value::null());
    EXPECT_EQ(queueTitles(), (std::vector<std::string>{"T1", "T2", "T0"}));
}

// A single invalid track refuses the whole setQueue and keeps the old queue.
TEST_F(QueueMethodsTest, SetQueueReplacesTheQueueOnlyWhenEveryTrackIsValid) {
    fill(2);
    auto refused = call([&](auto res, auto rej) { module->setQueue(kSecondBroken, res, rej); });
    EXPECT_EQ(refused.code, "invalid_track_object");
    EXPECT_EQ(refused.message, "Track is missing a required key");
    EXPECT_EQ(queueTitles(), (std::vector<std::string>{"T0", "T1"}));

    // The play intent set here survives the queue replacement.
    call([&](auto res, auto rej) { module->setPlayWhenReady(true, res, rej); });
    EXPECT_TRUE(call([&](auto res, auto rej) { module->setQueue(tracks(3, "https://c.test/"), res, rej); }).resolved);
    EXPECT_EQ(queueTitles(), (std::vector<std::string>{"T0", "T1", "T2"}));
    // The new source shows the items were replaced, not just retitled.
    EXPECT_EQ(player->items()[0]->sourceUrl(), "https://c.test/0.mp3");
    EXPECT_TRUE(player->playWhenReady()) << "the intent is kept";
}

// load swaps the current entry at index 0 in place, resolves with that index and sets the play
// intent. A track without a url is rejected.
TEST_F(QueueMethodsTest, LoadReplacesTheCurrentEntryAndPlays) {
    fill(3);
    auto answer = call([&](auto res, auto rej) { module->load(track("https://b.test/x.mp3", "X"), res, rej); });
    EXPECT_EQ(answer.value, Value(0));
    EXPECT_EQ(queueTitles(), (std::vector<std::string>{"X", "T1", "T2"}));
    EXPECT_TRUE(player->playWhenReady());
    EXPECT_EQ(call([&](auto res, auto rej) { module->load(Dictionary{{"title", "X"}}, res, rej); }).code, "invalid_track_object");
}

// Skip prints its target to stdout. An initial time of -1 means no seek, while 0 or more seeks to
// that time. The play intent stays false when skipping while not playing.
TEST_F(QueueMethodsTest, SkipWritesItsLineKeepsThePlayIntentOnlyWhenPlayingAndSeeksForATimeOfZeroOrMore) {
    fill(3);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(call([&](auto res, auto rej) { module->skip(2, -1, res, rej); }).value, Value::null());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Skipping to track: 2\n");
    settle();
    EXPECT_EQ(player->currentIndex(), 2);
    EXPECT_FALSE(player->playWhenReady());
    EXPECT_EQ(player->currentTime(), 0);

    call([&](auto res, auto rej) { module->play(res, rej); });
    advance(1);
    ASSERT_EQ(player->playerState(), State::playing);
    // Skipping while playing keeps the play intent true.
    call([&](auto res, auto rej) { module->skip(1, -1, res, rej); });
    settle();
    EXPECT_EQ(player->currentIndex(), 1);
    EXPECT_TRUE(player->playWhenReady());

    // Seeks within 0.1 s of the requested 12.5 s on the new track.
    call([&](auto res, auto rej) { module->skip(0, 12.5, res, rej); });
    settle();
    EXPECT_EQ(player->currentIndex(), 0);
    EXPECT_NEAR(player->currentTime(), 12.5, 0.1);

    // Index 3 of three tracks is rejected.
    EXPECT_EQ(call([&](auto res, auto rej) { module->skip(3, 0, res, rej); }).code, "index_out_of_bounds");
}

// The engine reports such a skip as a jump, but that report has no listener in the module: the
// bundle sees the playhead go back and no track change.
TEST_F(QueueMethodsTest, SkipToTheActiveTrackRestartsItWithoutATrackChange) {
    fill(3);
    call([&](auto res, auto rej) { module->skip(1, -1, res, rej); });
    call([&](auto res, auto rej) { module->play(res, rej); });
    advance(5);
    ASSERT_EQ(player->playerState(), State::playing);
    // Counted here so the check below ignores changes caused by the first skip to track 1.
    const auto changesBefore = events_.named("playback-active-track-changed").size();
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(call([&](auto res, auto rej) { module->skip(1, -1, res, rej); }).resolved);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Skipping to track: 1\n");
    settle();
    EXPECT_EQ(player->currentIndex(), 1);
    // The playhead returns to the start of the same track after five seconds of play.
    EXPECT_NEAR(player->currentTime(), 0, 0.01);
    EXPECT_TRUE(player->playWhenReady());
    EXPECT_EQ(events_.named("playback-active-track-changed").size(), changesBefore);
    advance(1);
    EXPECT_EQ(player->playerState(), State::playing);
}

// With an empty queue, the active-track reads resolve with null and getQueue with an empty list.
// After filling, getTrack resolves with null for 2 or -1 rather than rejecting. Only
// updateMetadataForTrack rejects an out-of-range index.
TEST_F(QueueMethodsTest, QueueReadsAnswerNullOutsideTheQueueButMetadataUpdatesReject) {
    auto activeTrack = [&] { return call([&](auto res, auto rej) { module->getActiveTrack(res, rej); }); };
    auto activeIndex = [&] { return call([&](auto res, auto rej) { module->getActiveTrackIndex(res, rej); }); };
    EXPECT_EQ(activeTrack().value, Value::null());
    EXPECT_EQ(activeIndex().value, Value::null());
    EXPECT_EQ(call([&](auto res, auto rej) { module->getQueue(res, rej); }).value, Value(List{}));

    fill(2);
    EXPECT_EQ(activeTrack().value, Value(track("https://a.test/0.mp3", "T0")));
    EXPECT_EQ(activeIndex().value, Value(0));
    EXPECT_EQ(call([&](auto res, auto rej) { module->getTrack(1, res, rej); }).value, Value(track("https://a.test/1.mp3", "T1")));
    EXPECT_EQ(call([&](auto res, auto rej) { module->getTrack(2, res, rej); }).value, Value::null());
    EXPECT_EQ(call([&](auto res, auto rej) { module->getTrack(-1, res, rej); }).value, Value::null());

    auto update = [&](std::int64_t index) {
        return call([&](auto res, auto rej) { module->updateMetadataForTrack(index, Dictionary{{"title", "New"}}, res, rej); });
    };
    auto refused = update(2);
    EXPECT_EQ(refused.code, "index_out_of_bounds");
    EXPECT_EQ(refused.message, "The track index is out of bounds");
    EXPECT_EQ(update(1).value, Value::null());
    EXPECT_EQ(queueTitles(), (std::vector<std::string>{"T0", "New"}));
}

// Volume and rate come back as floats, matching Value(0.25f) exactly.
TEST_F(QueueMethodsTest, PropertiesPassThroughAndComeBackWithTheirKinds) {
    fill(1);
    call([&](auto res, auto rej) { module->setVolume(0.25f, res, rej); });
    call([&](auto res, auto rej) { module->setRate(1.5f, res, rej); });
    EXPECT_EQ(call([&](auto res, auto rej) { module->getVolume(res, rej); }).value, Value(0.25f));
    EXPECT_EQ(call([&](auto res, auto rej) { module->getRate(res, rej); }).value, Value(1.5f));

    auto repeatMode = [&] { return call([&](auto res, auto rej) { module->getRepeatMode(res, rej); }).value; };
    // Repeat modes 0, 1 and 2 are kept, and any other value, such as 7 or -1, reads back as 0. The
    // first 2 after 7 shows the reset is not sticky.
    for (auto [given, expected] : std::vector<std::pair<std::int64_t, int>>{{2, 2}, {1, 1}, {7, 0}, {2, 2}, {-1, 0}}) {
        call([&](auto res, auto rej) { module->setRepeatMode(given, res, rej); });
        EXPECT_EQ(repeatMode(), Value(expected)) << given;
    }

    auto progress = call([&](auto res, auto rej) { module->getProgress(res, rej); }).value;
    ASSERT_TRUE(progress && progress->asDictionary());
    std::vector<std::string> keys;
    // The expected key order is position, duration, buffered, so the dictionary keeps insertion
    // order here.
    for (auto& [key, value] : *progress->asDictionary()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"position", "duration", "buffered"}));
}

// With no timer set, getSleepTimer resolves with no value at all, not a null value.
TEST_F(QueueMethodsTest, SleepTimerReadsAnswerNothingWhileNoTimerIsSet) {
    fill(1);
    auto get = [&] { return call([&](auto res, auto rej) { module->getSleepTimer(res, rej); }); };
    auto none = get();
    EXPECT_TRUE(none.resolved);
    EXPECT_FALSE(none.value.has_value());

    auto atEnd = call([&](auto res, auto rej) { module->sleepWhenActiveTrackReachesEnd(res, rej); });
    EXPECT_EQ(atEnd.value, Value(Dictionary{{"sleepWhenPlayedToEnd", true}}));

    // The wall clock is read before the call. The expected time is (now + 30) seconds in
    // milliseconds, so now = 100.25 gives 130250.
    double now = platform::wallNow();
    auto timed = call([&](auto res, auto rej) { module->setSleepTimer(30, res, rej); });
    ASSERT_TRUE(timed.value && timed.value->asDictionary());
    EXPECT_EQ(timed.value->asDictionary()->find("time")->asInteger(), static_cast<std::int64_t>((now + 30) * 1000));

    EXPECT_EQ(call([&](auto res, auto rej) { module->clearSleepTimer(res, rej); }).value, Value::null());
    // After clearing, the read again resolves with no value.
    EXPECT_FALSE(get().value.has_value());
}

}  // namespace
