/*
 * Tests the default remote-command handlers that the controller in `commands` hands out. Each
 * handler is called with an event made from the shared command center, and the test checks the
 * returned status and the player events it causes. `playAt` builds a playing queue at a known
 * position and empties the event log, so later checks see only what the handlers cause. Failures
 * are covered for the wrong kind of event, empty preferred intervals, a destroyed player and a
 * plain `AudioPlayer` that has no queue.
 */
#include "PlayerTestSupport.h"
#include "Sonquill/QueuedAudioPlayer.h"

using namespace sonquill;
using namespace sonquill::testing;
using platform::MPChangePlaybackPositionCommandEvent;
using platform::MPRemoteCommandEvent;
using platform::MPSkipIntervalCommandEvent;
using platform::testing::advance;
using platform::testing::settle;
using Status = platform::MPRemoteCommandHandlerStatus;

namespace {

class DefaultHandlerTest : public PlayerFixture<QueuedAudioPlayer> {
protected:
    // Fetched once per fixture, so the events and the preferred intervals set in the tests belong
    // to the same command objects the handlers read.
    std::shared_ptr<platform::MPRemoteCommandCenter> center = commands->center();

    void playAt(double seconds) {
        // Both URLs are described as 60-second sources before the items are added, so either track
        // can take a seek to 33 seconds.
        for (int i = 0; i < 2; ++i) backend->describe("https://a.test/" + std::to_string(i) + ".mp3", source(60));
        player->addItems({item("https://a.test/0.mp3"), item("https://a.test/1.mp3")}, true);
        // The simulated clock moves `seconds` forward, which sets the starting position. With 3
        // seconds and a forward interval of 30, the skip case expects 3 + 30 = 33.
        advance(seconds);
        // Setup emits events of its own; clearing the log keeps them out of every later count.
        events.clear();
    }
};

TEST_F(DefaultHandlerTest, EveryDefaultAgainstAPresentPlayer) {
    playAt(3);
    // If the event's 99 were used, the target would be 3 + 99 = 102 instead of the expected 33.
    center->skipForwardCommand()->setPreferredIntervals({30});
    center->skipBackwardCommand()->setPreferredIntervals({15});
    struct Case {
        RemoteCommandHandler handler;
        std::shared_ptr<MPRemoteCommandEvent> event;
        std::string expect;  // an event the handler must cause
    };
    // The cases share one player and run in order, so each sees the state the previous one left.
    // Toggle expects `playWhenReady false` because the play case set it true and nothing since has
    // paused. Stop comes last so every earlier case runs against a live player.
    std::vector<Case> cases{
        {commands->handlePauseCommand(), MPRemoteCommandEvent::create(center->pauseCommand()), "playWhenReady false"},
        {commands->handlePlayCommand(), MPRemoteCommandEvent::create(center->playCommand()), "playWhenReady true"},
        // The command's interval counts, not the event's.
        {commands->handleSkipForwardCommand(), MPSkipIntervalCommandEvent::create(center->skipForwardCommand(), 99), "seek 33"},
        {commands->handleChangePlaybackPositionCommand(), MPChangePlaybackPositionCommandEvent::create(center->changePlaybackPositionCommand(), 7), "seek 7 finished"},
        {commands->handleNextTrackCommand(), MPRemoteCommandEvent::create(center->nextTrackCommand()), "end skippedToNext"},
        {commands->handlePreviousTrackCommand(), MPRemoteCommandEvent::create(center->previousTrackCommand()), "end skippedToPrevious"},
        {commands->handleTogglePlayPauseCommand(), MPRemoteCommandEvent::create(center->togglePlayPauseCommand()), "playWhenReady false"},
        {commands->handleStopCommand(), MPRemoteCommandEvent::create(center->stopCommand()), "state stopped"},
    };
    for (auto& c : cases) {
        events.clear();
        // The status is returned at once, but the player's events arrive later on other queues, so
        // they are checked only after the clock advances.
        EXPECT_EQ(c.handler(c.event), Status::success) << c.expect;
        advance(0.5);
        // Exactly one match is required, so a handler that triggered its action twice would also
        // fail.
        EXPECT_EQ(events.with(c.expect).size(), 1u) << c.expect;
    }
    // The like, dislike and bookmark handlers all succeed even when handed an event that came from
    // the like command.
    for (auto h : {commands->handleLikeCommand(), commands->handleDislikeCommand(), commands->handleBookmarkCommand()})
        EXPECT_EQ(h(MPRemoteCommandEvent::create(center->likeCommand())), Status::success);
}

// Starting at 3 seconds with a 15-second backward interval gives 3 − 15 = −12. The handler passes
// this target on without clamping it to zero.
TEST_F(DefaultHandlerTest, BackwardSkipNearTheStartSeeksBelowZero) {
    playAt(3);
    center->skipBackwardCommand()->setPreferredIntervals({15});
    EXPECT_EQ(commands->handleSkipBackwardCommand()(MPSkipIntervalCommandEvent::create(center->skipBackwardCommand(), 15)),
              Status::success);
    settle();
    auto seeks = events.with("seek");
    ASSERT_EQ(seeks.size(), 1u);
    // Only the first 8 characters are compared, because the rest of the seek entry is not fixed
    // here.
    EXPECT_EQ(seeks[0].substr(0, 8), "seek -12");
}

// `playAt` is not called, so the player exists but has nothing queued.
TEST_F(DefaultHandlerTest, WrongEventsEmptyIntervalsAndAMissingPlayerFail) {
    // With no preferred intervals, skip forward fails even though its event carries 10.
    center->skipForwardCommand()->setPreferredIntervals({});
    auto plain = MPRemoteCommandEvent::create(center->playCommand());
    // Checked before the player is looked at.
    EXPECT_EQ(commands->handleSkipForwardCommand()(MPSkipIntervalCommandEvent::create(center->skipForwardCommand(), 10)),
              Status::commandFailed);
    // A plain command event is the wrong event type for both skip backward and change position, so
    // both fail.
    EXPECT_EQ(commands->handleSkipBackwardCommand()(plain), Status::commandFailed);
    EXPECT_EQ(commands->handleChangePlaybackPositionCommand()(plain), Status::commandFailed);
    settle();
    // None of the failed calls led to a seek.
    EXPECT_TRUE(events.with("seek").empty());

    player.reset();  // the controller's weak player is gone now
    // The interval is restored, so any failure below can only come from the missing player.
    center->skipForwardCommand()->setPreferredIntervals({10});
    std::vector<RemoteCommandHandler> needPlayer{
        commands->handlePlayCommand(),       commands->handlePauseCommand(),      commands->handleStopCommand(),
        commands->handleTogglePlayPauseCommand(), commands->handleSkipForwardCommand(), commands->handleNextTrackCommand(),
        commands->handlePreviousTrackCommand()};
    // One skip event serves all seven handlers. Pause accepts events from other commands (see the
    // plain-player test), so the failures here come from the player being gone.
    auto skipEvent = MPSkipIntervalCommandEvent::create(center->skipForwardCommand(), 10);
    for (auto& h : needPlayer) EXPECT_EQ(h(skipEvent), Status::commandFailed);
    // Even a correctly typed position event fails without a player.
    EXPECT_EQ(commands->handleChangePlaybackPositionCommand()(
                  MPChangePlaybackPositionCommandEvent::create(center->changePlaybackPositionCommand(), 1)),
              Status::commandFailed);
    // Like needs no player and still succeeds.
    EXPECT_EQ(commands->handleLikeCommand()(plain), Status::success);
}

// The `AudioPlayer` is registered with the controller but has no queue. Next and previous fail
// against it while pause succeeds, so the failure comes from the player's type and not from its
// absence.
TEST(DefaultHandlerPlainPlayer, NextAndPreviousNeedAQueuedPlayer) {
    platform::testing::Environment env;
    auto controller = RemoteCommandController::create();
    // Kept in a local variable so the player stays alive for the whole test.
    auto plain = AudioPlayer::create(NowPlayingInfoController::create(), controller);
    auto event = MPRemoteCommandEvent::create(controller->center()->nextTrackCommand());
    EXPECT_EQ(controller->handleNextTrackCommand()(event), Status::commandFailed);
    EXPECT_EQ(controller->handlePreviousTrackCommand()(event), Status::commandFailed);
    EXPECT_EQ(controller->handlePauseCommand()(event), Status::success);
}

}  // namespace
