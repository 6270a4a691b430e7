/*
 * Drives AudioPlayer through the shared player fixture against a simulated backend. Tests describe
 * sources, load items, advance simulated time, and then check the player state, the recorded event
 * strings, the now-playing dictionary and the remote command center. Stop and clear are checked
 * from every wrapper state through a parameter table. The other tests cover play intent across
 * loads, the dictionary's contents over an item's life, artwork, rate and buffer settings,
 * time-event intervals and failure paths. settle drains pending work, while advance also moves the
 * simulated clock.
 */
#include "PlayerTestSupport.h"

using namespace sonquill;
using namespace sonquill::testing;
using platform::Dictionary;
using platform::testing::advance;
using platform::testing::settle;
using State = AVPlayerWrapperState;

namespace {

using AudioPlayerTest = PlayerFixture<AudioPlayer>;

// One row of the state table: the state the wrapper is forced into, and whether stop and clear
// from it must each emit one playback-end event.
struct EndCase {
    State from;
    bool emitsEnd;
};

class StopAndClearFromEveryState : public PlayerFixture<AudioPlayer>, public ::testing::WithParamInterface<EndCase> {};

// The state is forced again before clear because the stop call may have moved the player away from
// it. Settling and then clearing the log first means events from setState itself are not counted.
TEST_P(StopAndClearFromEveryState, EmitPlaybackEndOnlyFromActiveStates) {
    auto [from, emitsEnd] = GetParam();
    player->wrapper()->setState(from);
    settle();
    events.clear();
    player->stop();
    settle();
    EXPECT_EQ(events.count("end playerStopped"), emitsEnd ? 1u : 0u);

    player->wrapper()->setState(from);
    settle();
    events.clear();
    player->clear();
    settle();
    EXPECT_EQ(events.count("end cleared"), emitsEnd ? 1u : 0u);
    // Clear must leave the player idle and the default center empty whatever state it started
    // from, including the inactive ones that emit no end event.
    EXPECT_EQ(player->playerState(), State::idle);
    EXPECT_EQ(platform::MPNowPlayingInfoCenter::defaultCenter()->nowPlayingInfo(), std::nullopt);
}

// The five states from loading to playing must report an end. stopped, idle, failed and ended must
// report none.
INSTANTIATE_TEST_SUITE_P(States, StopAndClearFromEveryState,
                         ::testing::Values(EndCase{State::loading, true}, EndCase{State::ready, true},
                                           EndCase{State::buffering, true}, EndCase{State::paused, true},
                                           EndCase{State::playing, true}, EndCase{State::stopped, false},
                                           EndCase{State::idle, false}, EndCase{State::failed, false},
                                           EndCase{State::ended, false}));

// Clearing an idle player emits no event but still removes a dictionary that something else left
// in the default center.
TEST_F(AudioPlayerTest, ClearWhileIdleEmitsNothingButEmptiesTheCenter) {
    platform::MPNowPlayingInfoCenter::defaultCenter()->setNowPlayingInfo(Dictionary{{"x", 1}});
    player->clear();
    settle();
    EXPECT_TRUE(events.all().empty());
    EXPECT_EQ(center(), std::nullopt);
}

// A load without a play flag keeps the current intent. After play() the first item plays, and
// after pause() the second does not. Passing true on the third load turns the intent back on.
TEST_F(AudioPlayerTest, LoadKeepsTheIntentWhenNoneIsGiven) {
    backend->describe("https://a.test/one.mp3", source(30));
    backend->describe("https://a.test/two.mp3", source(30));
    player->play();
    player->load(item("https://a.test/one.mp3"));
    advance(1);
    EXPECT_EQ(player->playerState(), State::playing);
    player->pause();
    player->load(item("https://a.test/two.mp3"));
    advance(1);
    EXPECT_NE(player->playerState(), State::playing);
    EXPECT_FALSE(player->playWhenReady());
    player->load(item("https://a.test/one.mp3"), true);
    advance(1);
    EXPECT_EQ(player->playerState(), State::playing);
    // Exactly three intent changes are expected: play, pause and the explicit true. The two loads
    // given no flag emit none.
    EXPECT_EQ(events.with("playWhenReady"), (std::vector<std::string>{"playWhenReady true", "playWhenReady false", "playWhenReady true"}));
}

// Keeps every dictionary pushed to it.
class PushLog : public NowPlayingInfoCenter {
public:
    // Reports the latest push, so a pushed nullopt reads back as nullopt, just as when nothing was
    // pushed.
    std::optional<Dictionary> nowPlayingInfo() const override {
        std::lock_guard l(m);
        return pushes.empty() ? std::nullopt : pushes.back();
    }
    void setNowPlayingInfo(std::optional<Dictionary> info) override {
        std::lock_guard l(m);
        pushes.push_back(std::move(info));
    }
    // Returns a copy taken under the lock, so the test reads a fixed snapshot while the player may
    // still push.
    std::vector<std::optional<Dictionary>> all() const {
        std::lock_guard l(m);
        return pushes;
    }
    mutable std::mutex m;
    std::vector<std::optional<Dictionary>> pushes;
};

// A player with its own controller and logging center lets the test see each push in order, not
// only the final dictionary.
TEST_F(AudioPlayerTest, NowPlayingEntriesOverAnItemsLife) {
    auto log = std::make_shared<PushLog>();
    auto controller = NowPlayingInfoController::create(log);
    auto own = AudioPlayer::create(controller, commands);
    EventRecorder ownEvents(own->event());
    backend->describe("https://a.test/one.mp3", source(120));
    // A dictionary left by an earlier item.
    controller->setKeyValues({NowPlayingInfoProperty::playbackRate(1.0).share(),
                              NowPlayingInfoProperty::elapsedPlaybackTime(5.0).share(),
                              MediaItemProperty::duration(9.0).share()});
    settle();
    // Pushes before this index come from the seeded dictionary, so only later ones belong to the
    // new item.
    std::size_t before = log->all().size();

    own->load(item("https://a.test/one.mp3"), true);
    advance(2);
    auto pushes = log->all();
    // More than one push is needed: the first carries only metadata, and later ones add duration,
    // rate and elapsed time.
    ASSERT_GT(pushes.size(), before + 1);
    // The first push after load carries the item's metadata and none of the old playback keys.
    const Dictionary& first = *pushes[before];
    EXPECT_EQ(first, (Dictionary{{platform::MPMediaItemPropertyArtist, "Artist"},
                                 {platform::MPMediaItemPropertyTitle, "Title"},
                                 {platform::MPMediaItemPropertyAlbumTitle, "Album"}}));
    // Playing: duration, rate and elapsed time are there.
    auto now = *log->nowPlayingInfo();
    EXPECT_EQ(*now.find(platform::MPMediaItemPropertyPlaybackDuration), platform::Value(120.0));
    EXPECT_EQ(*now.find(platform::MPNowPlayingInfoPropertyPlaybackRate), platform::Value(1.0));
    EXPECT_TRUE(now.contains(platform::MPNowPlayingInfoPropertyElapsedPlaybackTime));
    EXPECT_FALSE(now.contains(platform::MPMediaItemPropertyArtwork));  // the item has none

    // seekTo(42) must rewrite the elapsed time to 42.0 and produce a single seek event that
    // finished.
    own->seekTo(42);
    settle();
    EXPECT_EQ(*log->nowPlayingInfo()->find(platform::MPNowPlayingInfoPropertyElapsedPlaybackTime), platform::Value(42.0));
    EXPECT_EQ(ownEvents.with("seek"), std::vector<std::string>{"seek 42 finished"});

    own->clear();
    settle();
    EXPECT_EQ(log->nowPlayingInfo(), std::nullopt);
}

TEST_F(AudioPlayerTest, ArtworkPresentAndAbsent) {
    backend->describe("https://a.test/one.mp3", source(30));
    // A 1x1 PNG.
    const platform::Data png{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
                             0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F,
                             0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00,
                             0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49,
                             0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    auto image = platform::UIImage::imageWithData(png);
    ASSERT_TRUE(image);
    // An item built with an image must put an MPMediaItemArtwork in the center. Its bounds equal
    // the image size, and it returns that same image when asked for a 10x10 size.
    auto withArt = DefaultAudioItem::create("https://a.test/one.mp3", "A", "T", "B", SourceType::stream, image);
    player->load(withArt, false);
    auto artwork = center()->find(platform::MPMediaItemPropertyArtwork)->asObject<platform::MPMediaItemArtwork>();
    ASSERT_TRUE(artwork);
    EXPECT_EQ(artwork->bounds(), image->size());
    EXPECT_EQ(artwork->imageWithSize({10, 10}), image);

    // Loading an item without artwork must remove the previous item's artwork entry rather than
    // keep it.
    player->load(item("https://a.test/one.mp3"), false);
    EXPECT_FALSE(center()->contains(platform::MPMediaItemPropertyArtwork));
}

// With automatic updates off the dictionary is never written, but the play command is still
// enabled once an item is loaded.
TEST_F(AudioPlayerTest, AutomaticUpdatesOffWriteNothingButStillEnableCommands) {
    backend->describe("https://a.test/one.mp3", source(30));
    player->setAutomaticallyUpdateNowPlayingInfo(false);
    player->setRemoteCommands({RemoteCommand::play()});
    EXPECT_FALSE(commands->center()->playCommand()->isEnabled());  // no item yet
    player->load(item("https://a.test/one.mp3"), true);
    advance(1);
    EXPECT_EQ(center(), std::nullopt);
    EXPECT_TRUE(commands->center()->playCommand()->isEnabled());
}

TEST_F(AudioPlayerTest, RateAndBufferSettings) {
    // The rate is stored before any play intent exists, and the underlying player stays at 0 until
    // playback starts.
    player->setRate(1.5f);
    EXPECT_EQ(player->rate(), 1.5f);
    EXPECT_EQ(player->wrapper()->avPlayer()->rate(), 0.0f);  // no play intent yet

    // The buffer duration and the waiting flag move together. A duration of 0 turns waiting on and
    // 5 turns it off. Turning waiting off keeps the 5, and turning it on resets the duration to 0.
    player->setBufferDuration(0);
    EXPECT_TRUE(player->automaticallyWaitsToMinimizeStalling());
    player->setBufferDuration(5);
    EXPECT_FALSE(player->automaticallyWaitsToMinimizeStalling());
    player->setAutomaticallyWaitsToMinimizeStalling(false);
    EXPECT_EQ(player->bufferDuration(), 5);
    player->setAutomaticallyWaitsToMinimizeStalling(true);
    EXPECT_EQ(player->bufferDuration(), 0);

    backend->describe("https://a.test/one.mp3", source(30));
    player->load(item("https://a.test/one.mp3"), true);
    advance(1);
    // Once playing, the underlying player and the center's playback rate both show the stored 1.5.
    EXPECT_EQ(player->wrapper()->avPlayer()->rate(), 1.5f);
    EXPECT_EQ(*center()->find(platform::MPNowPlayingInfoPropertyPlaybackRate), platform::Value(1.5));
}

TEST_F(AudioPlayerTest, TimeEventFrequencyReRegistersOnlyForANewInterval) {
    backend->describe("https://a.test/one.mp3", source(30));
    player->load(item("https://a.test/one.mp3"), true);
    advance(0.5);
    auto observer = std::dynamic_pointer_cast<AVPlayerWrapper>(player->wrapper())->playerTimeObserver();
    auto token = observer->periodicTimeObserverToken();
    // A one-second custom interval leaves the observer token unchanged, so it equals the interval
    // already in use. A quarter second then replaces the registration.
    player->setTimeEventFrequency(TimeEventFrequency::custom(platform::CMTimeMake(1, 1)));
    EXPECT_EQ(observer->periodicTimeObserverToken(), token);
    player->setTimeEventFrequency(TimeEventFrequency::everyQuarterSecond());
    EXPECT_NE(observer->periodicTimeObserverToken(), token);
    events.clear();
    advance(1);
    // With a quarter-second interval, one simulated second yields four time events.
    EXPECT_EQ(events.with("second").size(), 4u);
}

TEST_F(AudioPlayerTest, FailingToPlayToTheEndReportsFailTwice) {
    platform::SimulatedSource breaks = source(30);
    // The simulated source stops short of its end at 2 seconds, which the player reports as code
    // 3, playbackFailed.
    breaks.failToPlayToEndAt = 2;
    backend->describe("https://a.test/breaks.mp3", breaks);
    player->load(item("https://a.test/breaks.mp3"), true);
    advance(3);
    // Two of each; the two channels keep no order between them.
    EXPECT_EQ(events.with("fail"), (std::vector<std::string>{"fail 3", "fail 3"}));
    EXPECT_EQ(events.with("end"), (std::vector<std::string>{"end failed", "end failed"}));
    EXPECT_EQ(player->playerState(), State::failed);
}

TEST_F(AudioPlayerTest, ItemEndsAndTogglePlayPause) {
    backend->describe("https://a.test/one.mp3", source(3));
    player->load(item("https://a.test/one.mp3"), false);
    advance(1);
    // Toggling a loaded, not-yet-playing 3-second item turns the intent on, and the 5 further
    // seconds run past its end.
    player->togglePlayPause();
    EXPECT_TRUE(player->playWhenReady());
    advance(5);
    EXPECT_EQ(events.count("end playedUntilEnd"), 1u);
    EXPECT_EQ(player->playerState(), State::ended);
}

TEST_F(AudioPlayerTest, InvalidSourceFailsDuringLoad) {
    // The malformed URL fails inside load with no time advanced: code 0 (invalidSourceUrl), one
    // failed end, and the stored error of that case.
    player->load(item("not a url"), true);
    settle();
    EXPECT_EQ(events.with("fail"), std::vector<std::string>{"fail 0"});
    EXPECT_EQ(events.count("end failed"), 1u);
    EXPECT_EQ(player->playbackError()->kind(), AudioPlayerError::PlaybackError::Case::invalidSourceUrl);
}

TEST_F(AudioPlayerTest, ReloadOfALiveStreamDoesNotSeek) {
    platform::SimulatedSource live;
    live.live = true;
    backend->describe("https://a.test/live", live);
    player->load(item("https://a.test/live"), true);
    advance(5);
    // Reloading a live source must issue no seek and must keep playing.
    player->reload(true);
    advance(1);
    EXPECT_TRUE(events.with("seek").empty());
    EXPECT_EQ(player->playerState(), State::playing);
}

}  // namespace
