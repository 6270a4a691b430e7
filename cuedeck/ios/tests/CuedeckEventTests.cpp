// The engine's events as the bundle receives them.
#include "CuedeckTestSupport.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"

using namespace cuedeck;
using namespace cuedeck::testing;
using platform::testing::advance;
using platform::testing::settle;
using State = sonquill::AVPlayerWrapperState;

namespace {

// Each test starts from a module whose setup call has resolved. bodies lists the bodies of one
// event name in order, putting a "<no body>" marker where an event had none so it still counts;
// states pulls the "state" string out of each playback-state body.
class EventForwardingTest : public ModuleTest {
protected:
    void SetUp() override { ASSERT_TRUE(setup().resolved); }
    std::vector<Value> bodies(const std::string& name) {
        std::vector<Value> out;
        for (auto& e : events_.named(name)) out.push_back(e.body.value_or(Value("<no body>")));
        return out;
    }
    std::vector<std::string> states() {
        std::vector<std::string> out;
        for (auto& b : bodies("playback-state")) out.push_back(b.asDictionary()->find("state")->asString().value_or(""));
        return out;
    }
    void play() { call([&](auto res, auto rej) { module->play(res, rej); }); }
};

TEST_F(EventForwardingTest, PlayingATrackToTheEndReportsTrackChangesStatesAndTheQueueEnd) {
    platform::SimulatedSource source;
    // The source lasts 3 seconds and the clock moves 4, so playback runs past the end and the
    // queue-ended event must report position 3 for track 0.
    source.duration = 3;
    backend->describe("https://a.test/0.mp3", source);
    add(tracks(1));
    play();
    advance(4);

    auto track0 = Value(track("https://a.test/0.mp3", "T0"));
    // Exactly one active-track change is expected, from nothing to index 0 with lastPosition 0 and
    // no last index or track.
    EXPECT_EQ(bodies("playback-active-track-changed"),
              std::vector<Value>{Value(Dictionary{{"lastPosition", 0.0}, {"index", 0}, {"track", track0}})});
    EXPECT_EQ(bodies("playback-track-changed"), std::vector<Value>{Value(Dictionary{{"position", 0.0}, {"nextTrack", 0}})});
    auto seen = states();
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "playing"), seen.end());
    EXPECT_EQ(seen.back(), "ended");
    auto ended = bodies("playback-queue-ended");
    ASSERT_EQ(ended.size(), 1u) << "only the end of the queue sends it";
    EXPECT_EQ(ended[0].asDictionary()->find("track")->asInteger(), 0);
    EXPECT_NEAR(*ended[0].asDictionary()->find("position")->asNumber(), 3, 1e-6);
    EXPECT_EQ(bodies("playback-play-when-ready-changed"), std::vector<Value>{Value(Dictionary{{"playWhenReady", true}})});
}

TEST_F(EventForwardingTest, MovingOnAndClearingCarryThePreviousTrack) {
    add(tracks(3));
    play();
    advance(2);
    // After 2 seconds on track 0, older events are dropped so only those of the skip and the reset
    // are inspected.
    events_.clear();
    // Skipping straight to index 2 must report index 0 as last, at about 2 seconds in.
    call([&](auto res, auto rej) { module->skip(2, -1, res, rej); });
    settle();
    auto moved = bodies("playback-active-track-changed");
    ASSERT_EQ(moved.size(), 1u);
    auto* d = moved[0].asDictionary();
    EXPECT_NEAR(*d->find("lastPosition")->asNumber(), 2, 0.01);
    EXPECT_EQ(d->find("lastIndex")->asInteger(), 0);
    EXPECT_EQ(d->find("index")->asInteger(), 2);
    EXPECT_TRUE(d->contains("lastTrack") && d->contains("track"));

    events_.clear();
    call([&](auto res, auto rej) { module->reset(res, rej); });
    settle();
    auto cleared = bodies("playback-active-track-changed");
    ASSERT_EQ(cleared.size(), 1u);
    std::vector<std::string> keys;
    for (auto& [key, value] : *cleared[0].asDictionary()) keys.push_back(key);
    // Clearing the queue sends only the last-track keys, in this order, with no current index or
    // track.
    EXPECT_EQ(keys, (std::vector<std::string>{"lastPosition", "lastIndex", "lastTrack"}));
    EXPECT_EQ(cleared[0].asDictionary()->find("lastIndex")->asInteger(), 2);
    auto changed = bodies("playback-track-changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_FALSE(changed[0].asDictionary()->contains("nextTrack"));
    EXPECT_EQ(states().back(), "none") << "idle reaches the bundle as none";
}

TEST_F(EventForwardingTest, AFailedStateCarriesTheErrorBody) {
    platform::SimulatedSource offline;
    // The source fails with code -1009; the expected state shows it mapped to a named code with
    // the system's message.
    offline.failWithCode = -1009;
    backend->describe("https://a.test/0.mp3", offline);
    auto state = [&] { return call([&](auto res, auto rej) { module->getPlaybackState(res, rej); }).value; };
    EXPECT_EQ(state(), Value(Dictionary{{"state", "none"}}));
    // The intent first: played after the failure, the track would load and fail once more.
    play();
    add(tracks(1));
    advance(1);
    ASSERT_EQ(player->playerState(), State::failed);
    EXPECT_EQ(state(), Value(Dictionary{{"state", "error"},
                                        {"error", Dictionary{{"code", "ios_not_connected_to_internet"},
                                                             {"message",
                                                              "A network resource was requested, but an internet connection has not "
                                                              "been established and can\u2019t be established automatically."}}}}));
    auto failures = bodies("playback-error");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].asDictionary()->find("error")->stringPtr()) << "the error's description";
    auto seen = states();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "error"), seen.end());
}

TEST_F(EventForwardingTest, ProgressIsSentOnlyWhenAskedForAndWhileAnItemIsCurrent) {
    add(tracks(1));
    play();
    // Three seconds of playback with no interval set must send no progress at all.
    advance(3);
    EXPECT_TRUE(events_.named("playback-progress-updated").empty());

    call([&](auto res, auto rej) { module->updateOptions(Dictionary{{"progressUpdateEventInterval", 0.5}}, res, rej); });
    events_.clear();
    // With a 0.5 second interval, 2 more seconds should give at least three updates, the last at
    // about 5 seconds: the 3 already played plus 2.
    advance(2);
    auto progress = bodies("playback-progress-updated");
    EXPECT_GE(progress.size(), 3u);
    ASSERT_FALSE(progress.empty());
    std::vector<std::string> keys;
    for (auto& [key, value] : *progress.back().asDictionary()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"position", "duration", "buffered", "track"}));
    EXPECT_NEAR(*progress.back().asDictionary()->find("position")->asNumber(), 5, 0.01);
}

TEST_F(EventForwardingTest, TheLiveFlagIsWrittenForEveryNewItem) {
    // Only the first track sets isLiveStream, so moving to the second checks that the flag is
    // rewritten instead of staying true.
    auto live = Dictionary{{"url", "https://a.test/live"}, {"isLiveStream", true}};
    add(List{Value(live), Value(track("https://a.test/1.mp3"))});
    settle();
    auto flag = [] {
        auto info = platform::MPNowPlayingInfoCenter::defaultCenter()->nowPlayingInfo();
        const Value* v = info ? info->find(platform::MPNowPlayingInfoPropertyIsLiveStream) : nullptr;
        return v ? v->asBool() : std::nullopt;
    };
    EXPECT_EQ(flag(), true);
    call([&](auto res, auto rej) { module->skipToNext(-1, res, rej); });
    settle();
    EXPECT_EQ(flag(), false) << "no isLiveStream counts as not live";
}

TEST_F(EventForwardingTest, SleepTimerChangesPassTheDictionaryThroughAndClearingSendsNoBody) {
    add(tracks(1));
    settle();
    events_.clear();
    // Two calls give two changes: setting the end-of-track timer echoes its dictionary, and
    // clearing sends an event without a body.
    call([&](auto res, auto rej) { module->sleepWhenActiveTrackReachesEnd(res, rej); });
    call([&](auto res, auto rej) { module->clearSleepTimer(res, rej); });
    settle();
    auto changes = events_.named("sleep-timer-changed");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].body, Value(Dictionary{{"sleepWhenPlayedToEnd", true}}));
    EXPECT_FALSE(changes[1].body.has_value());
}

TEST_F(EventForwardingTest, ASleepTimerThatRunsOutIsReported) {
    add(tracks(1));
    play();
    // A 2 second timer within a 3 second advance must fire once, without a body, and stop playback
    // by dropping playWhenReady.
    call([&](auto res, auto rej) { module->setSleepTimer(2, res, rej); });
    advance(3);
    EXPECT_EQ(events_.named("sleep-timer-complete").size(), 1u);
    EXPECT_FALSE(events_.named("sleep-timer-complete")[0].body.has_value());
    EXPECT_FALSE(player->playWhenReady());
}

TEST_F(EventForwardingTest, StreamMetadataReachesTheBundleInItsThreeForms) {
    // The same title item serves as common metadata and as the single item of one timed group at 1
    // second.
    Dictionary title{{"identifier", "common/title"}, {"keySpace", "comn"}, {"commonKey", "title"}, {"key", "title"}, {"value", "Song"}};
    backend->describe("https://a.test/0.mp3",
                      platform::SimulatedSource::fromDictionary(Dictionary{
                          {"duration", 10},
                          {"commonMetadata", List{title}},
                          {"timedMetadata", List{Dictionary{{"time", 1}, {"items", List{title}}}}}}));
    add(tracks(1));
    play();
    advance(2);
    auto common = bodies("metadata-common-received");
    ASSERT_EQ(common.size(), 1u);
    const Dictionary* commonMetadata = common[0].asDictionary()->find("metadata")->asDictionary();
    ASSERT_NE(commonMetadata, nullptr);
    EXPECT_EQ(commonMetadata->find("title")->asString(), "Song");
    EXPECT_FALSE(commonMetadata->contains("raw")) << "the common event goes without raw entries";

    // The timed event carries one entry per group, and the stream info that follows it has all six
    // keys.
    auto timed = bodies("metadata-timed-received");
    ASSERT_EQ(timed.size(), 1u);
    EXPECT_EQ(timed[0].asDictionary()->find("metadata")->asList()->size(), 1u);
    auto info = bodies("playback-metadata-received");
    ASSERT_EQ(info.size(), 1u) << "sent right after the timed metadata";
    for (const char* key : {"title", "url", "artist", "album", "date", "genre"})
        EXPECT_TRUE(info[0].asDictionary()->contains(key)) << key;
}

// A stream whose title changes faster than the bundle takes its events: the bundle hears the title
// it was busy with and then a bounded backlog of the newest ones, not every title in between.
TEST_F(EventForwardingTest, StreamTitlesGiveWayToNewerOnesOnlyBeyondABacklog) {
    // Builds one timed group holding a title item "Band - Song n"; with no key space given, stream
    // info splits it into artist "Band" and title "Song n".
    auto titled = [](int n) {
        platform::AVMetadataItemProperties p;
        p.identifier = "common/title";
        p.value = Value("Band - Song " + std::to_string(n));
        return sonquill::TimedMetadataGroups{platform::AVTimedMetadataGroup::create(
            {platform::AVMetadataItem::create(std::move(p))}, platform::CMTimeRangeMake(platform::kCMTimeZero, platform::kCMTimeInvalid))};
    };
    settle();
    events_.clear();
    // The first event is held at delivery while 999 more titles queue behind it.
    events_.holdNext();
    module->onTimedMetadata(titled(0));
    events_.waitUntilHeld();
    for (int n = 1; n < 1000; ++n) module->onTimedMetadata(titled(n));
    events_.release();
    settle();
    auto title = [](const Value& info) { return info.asDictionary()->find("title")->asString().value_or("?"); };
    const auto backlog = platform::RuntimeHandle::kLatestEventBacklog;
    auto info = bodies("playback-metadata-received");
    // Only the newest backlog of stream info events survive, ending at title 999; timed events
    // count the held one plus the backlog, and the last still carries the unsplit title.
    ASSERT_EQ(info.size(), backlog);
    EXPECT_EQ(title(info.front()), "Song " + std::to_string(1000 - backlog));
    EXPECT_EQ(title(info.back()), "Song 999");
    auto timed = bodies("metadata-timed-received");
    ASSERT_EQ(timed.size(), 1 + backlog);
    const Value* group = &(*timed.back().asDictionary()->find("metadata")->asList())[0];
    EXPECT_EQ(group->asDictionary()->find("title")->asString(), "Band - Song 999");

    // A bundle that keeps up hears every title, also a few that wait while it is busy.
    events_.clear();
    events_.holdNext();
    module->onTimedMetadata(titled(0));
    events_.waitUntilHeld();
    module->onTimedMetadata(titled(1));
    module->onTimedMetadata(titled(2));
    events_.release();
    settle();
    info = bodies("playback-metadata-received");
    // Two titles waiting behind a held one fit within the backlog, so all three arrive in order
    // with their timed events.
    ASSERT_EQ(info.size(), 3u);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(title(info[n]), "Song " + std::to_string(n));
    EXPECT_EQ(bodies("metadata-timed-received").size(), 3u);
}

}  // namespace
