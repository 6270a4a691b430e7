// The module's life before and after setupPlayer: the refusals, the setup keys, the audio session,
// interruptions and the remote-command handlers.
#include "CuedeckTestSupport.h"
#include "platform/Foundation/ProcessInfo.h"
#include "platform/MediaPlayer/MPRemoteCommandCenter.h"

using namespace cuedeck;
using namespace cuedeck::testing;
using platform::testing::advance;
using platform::testing::settle;
using Session = platform::AVAudioSession;
using Status = platform::MPRemoteCommandHandlerStatus;

namespace {

// The exact message every refused call carries before setupPlayer.
constexpr char kNotInitialized[] = "The player is not initialized. Call setupPlayer first.";

// Each listed method rejects with the code player_already_initialized paired with the
// not-initialized message below. The methods are a sample across options, queue, playback, state
// and sleep timer.
TEST_F(ModuleTest, BeforeSetupEveryMethodButTheServiceCheckIsRefused) {
    ASSERT_NE(module, nullptr) << "the module registers itself and the runtime creates it";
    using Call = std::function<void(Cuedeck&, Cuedeck::Resolve, Cuedeck::Reject)>;
    const std::vector<std::pair<const char*, Call>> calls = {
        {"updateOptions", [](Cuedeck& m, auto res, auto rej) { m.updateOptions({}, res, rej); }},
        {"add", [](Cuedeck& m, auto res, auto rej) { m.add(tracks(1), -1, res, rej); }},
        {"play", [](Cuedeck& m, auto res, auto rej) { m.play(res, rej); }},
        {"getQueue", [](Cuedeck& m, auto res, auto rej) { m.getQueue(res, rej); }},
        {"getPlaybackState", [](Cuedeck& m, auto res, auto rej) { m.getPlaybackState(res, rej); }},
        {"getSleepTimer", [](Cuedeck& m, auto res, auto rej) { m.getSleepTimer(res, rej); }},
    };
    for (const auto& [name, method] : calls) {
        auto answer = call([&](auto res, auto rej) { method(*module, res, rej); });
        EXPECT_TRUE(answer.rejected) << name;
        EXPECT_EQ(answer.code, "player_already_initialized") << name;
        EXPECT_EQ(answer.message, kNotInitialized) << name;
    }
    // The refused add must not have inserted its one track.
    EXPECT_TRUE(player->items().empty()) << "the refused add inserted nothing";

    // skip checks its index first, and before setup the queue is empty.
    auto skip = call([&](auto res, auto rej) { module->skip(0, -1, res, rej); });
    EXPECT_EQ(skip.code, "index_out_of_bounds");
    EXPECT_EQ(skip.message, "The track index is out of bounds");

    // isServiceRunning resolves true even before setup.
    auto running = call([&](auto res, auto rej) { module->isServiceRunning(res, rej); });
    ASSERT_TRUE(running.resolved);
    EXPECT_EQ(running.value, Value(true));
}

// The buffer and category are captured before setup, and now-playing auto-update is turned off.
// Setup with no keys leaves the buffer and category untouched and turns auto-update back on. A
// second setup is rejected with a different message, and its keys, an ambient category and a 5 s
// buffer, are not applied.
TEST_F(ModuleTest, SetupWithNothingGivenTakesTheDefaultsAndASecondSetupChangesNothing) {
    double buffer = player->bufferDuration();
    auto initialCategory = Session::sharedInstance()->state().category;
    player->setAutomaticallyUpdateNowPlayingInfo(false);
    Session::sharedInstance()->failNext(Session::Operation::deactivate);  // ignored

    auto first = setup();
    ASSERT_TRUE(first.resolved);
    EXPECT_EQ(first.answers, 1);
    EXPECT_EQ(first.value, Value::null());
    EXPECT_EQ(player->bufferDuration(), buffer);
    EXPECT_FALSE(module->shouldResumePlaybackAfterInterruptionEnds());
    EXPECT_TRUE(player->automaticallyUpdateNowPlayingInfo());
    EXPECT_EQ(module->sessionConfiguration(), Cuedeck::SessionConfiguration{});
    // With no item yet, setup stores the configuration but never applies a category to the
    // session.
    EXPECT_EQ(Session::sharedInstance()->state().category, initialCategory) << "no item: no category is set";

    auto second = setup(Dictionary{{"iosCategory", "ambient"}, {"minBuffer", 5.0}});
    EXPECT_EQ(second.code, "player_already_initialized");
    EXPECT_EQ(second.message, "The player has already been initialized via setupPlayer.");
    EXPECT_EQ(module->sessionConfiguration().category, platform::AVAudioSessionCategoryPlayback);
    EXPECT_EQ(player->bufferDuration(), buffer);
}

TEST_F(ModuleTest, SetupReadsItsKeysLeniently) {
    ASSERT_TRUE(setup(Dictionary{{"minBuffer", 7.5},
                                 {"autoHandleInterruptions", true},
                                 {"waitForBuffer", "yes"},  // not a Boolean: ignored
                                 {"autoUpdateMetadata", "no"},  // not a Boolean: counts as missing, so on
                                 {"iosCategory", "Ambient"},  // letter case differs: ignored
                                 {"iosCategoryMode", "spokenAudio"},
                                 {"iosCategoryPolicy", "independent"},
                                 {"iosCategoryOptions", List{"mixWithOthers", "interruptSpokenAudioAndMixWithOthers", "bogus"}}})
                    .resolved);
    // A numeric minBuffer becomes the engine's buffer duration.
    EXPECT_EQ(player->bufferDuration(), 7.5);
    // autoHandleInterruptions true turns on resuming when an interruption ends.
    EXPECT_TRUE(module->shouldResumePlaybackAfterInterruptionEnds());
    EXPECT_TRUE(player->automaticallyUpdateNowPlayingInfo());
    auto c = module->sessionConfiguration();
    // The category stays at the playback default because "Ambient" did not match in case.
    EXPECT_EQ(c.category, platform::AVAudioSessionCategoryPlayback);
    EXPECT_EQ(c.mode, platform::AVAudioSessionModeSpokenAudio);
    EXPECT_EQ(c.policy, platform::AVAudioSessionRouteSharingPolicyIndependent);
    // The union of the two recognised option names, with "bogus" adding nothing.
    EXPECT_EQ(c.options, 17u);
}

// given may be any value, and expected is the option bits it should produce.
struct OptionsCase {
    const char* name;
    Value given;
    platform::AVAudioSessionCategoryOptions expected;
};

void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class SetupOptionsTest : public ModuleTest, public ::testing::WithParamInterface<OptionsCase> {};

// Each recognised name ORs in its option. Any non-text entry, or a value that is not a list,
// yields 0 rather than a partial union.
TEST_P(SetupOptionsTest, CategoryOptionsAreTheUnionOfTheNamesFound) {
    ASSERT_TRUE(setup(Dictionary{{"iosCategoryOptions", GetParam().given}}).resolved);
    EXPECT_EQ(module->sessionConfiguration().options, GetParam().expected);
}

// For example, routes gives 4 | 64 | 8 = 76, and duckAndA2DP gives 2 | 32 = 34.
INSTANTIATE_TEST_SUITE_P(Cases, SetupOptionsTest,
                         ::testing::Values(OptionsCase{"routes", List{"allowBluetooth", "allowAirPlay", "defaultToSpeaker"}, 4 | 64 | 8},
                                           OptionsCase{"duckAndA2DP", List{"duckOthers", "allowBluetoothA2DP"}, 2 | 32},
                                           OptionsCase{"unknownName", List{"bogus"}, 0},
                                           OptionsCase{"notAllTexts", List{"mixWithOthers", 1}, 0},
                                           OptionsCase{"notAList", Value("mixWithOthers"), 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleTest, LongFormVideoRoutingFallsBackToLongFormAudioBeforeSystem13) {
    // The system version is set before setup because setup reads it when choosing the policy.
    platform::ProcessInfo::setSystemVersionForTesting("12.4");
    ASSERT_TRUE(setup(Dictionary{{"iosCategoryPolicy", "longFormVideo"}}).resolved);
    EXPECT_EQ(module->sessionConfiguration().policy, platform::AVAudioSessionRouteSharingPolicyLongFormAudio);
}

TEST_F(ModuleTest, LongFormVideoRoutingFromSystem13On) {
    platform::ProcessInfo::setSystemVersionForTesting("13.0");
    ASSERT_TRUE(setup(Dictionary{{"iosCategoryPolicy", "longFormVideo"}}).resolved);
    EXPECT_EQ(module->sessionConfiguration().policy, platform::AVAudioSessionRouteSharingPolicyLongFormVideo);
}

// Adding items without a play intent leaves the session inactive. On the first play, activation
// still happens while the failed category change is ignored. Reset empties the queue and
// deactivates the session.
TEST_F(ModuleTest, TheSessionIsConfiguredWhenAnItemIsCurrentAndMeantToPlayAndReleasedWhenTheQueueEmpties) {
    ASSERT_TRUE(setup(Dictionary{{"iosCategory", "ambient"}, {"iosCategoryMode", "moviePlayback"},
                                 {"iosCategoryOptions", List{"duckOthers"}}})
                    .resolved);
    auto initialCategory = Session::sharedInstance()->state().category;
    add(tracks(2));
    settle();
    EXPECT_FALSE(Session::sharedInstance()->state().active) << "an item without the play intent leaves the session alone";

    Session::sharedInstance()->failNext(Session::Operation::category);
    call([&](auto res, auto rej) { module->play(res, rej); });
    settle();
    EXPECT_TRUE(Session::sharedInstance()->state().active);
    EXPECT_EQ(Session::sharedInstance()->state().category, initialCategory) << "the failed category change is ignored";

    // The stored configuration is tried again at the next chance.
    call([&](auto res, auto rej) { module->pause(res, rej); });
    // Pausing and playing again applies the stored ambient category, movie mode and duck option.
    call([&](auto res, auto rej) { module->play(res, rej); });
    settle();
    auto state = Session::sharedInstance()->state();
    EXPECT_EQ(state.category, platform::AVAudioSessionCategoryAmbient);
    EXPECT_EQ(state.mode, platform::AVAudioSessionModeMoviePlayback);
    EXPECT_EQ(state.options, platform::AVAudioSessionCategoryOptionDuckOthers);

    call([&](auto res, auto rej) { module->reset(res, rej); });
    settle();
    EXPECT_FALSE(Session::sharedInstance()->state().active);
}

// autoHandle is passed as autoHandleInterruptions, and userInfo is the posted notification
// payload. body is the expected remote-duck body, and resumes is the expected play intent
// afterwards.
struct InterruptionCase {
    const char* name;
    bool autoHandle;
    Dictionary userInfo;
    Dictionary body;
    bool resumes;
};

void PrintTo(const InterruptionCase& c, std::ostream* os) { *os << c.name; }

class InterruptionTest : public ModuleTest, public ::testing::WithParamInterface<InterruptionCase> {};

TEST_P(InterruptionTest, EveryInterruptionIsReportedAsADuck) {
    const auto& c = GetParam();
    // The one track is added but never played, so the play intent is false before the
    // interruption.
    ASSERT_TRUE(setup(Dictionary{{"autoHandleInterruptions", c.autoHandle}}).resolved);
    add(tracks(1));
    settle();
    events_.clear();
    Session::sharedInstance()->postInterruption(c.userInfo);
    settle();
    auto ducks = events_.named("remote-duck");
    ASSERT_EQ(ducks.size(), 1u);
    EXPECT_EQ(ducks[0].body, Value(c.body));
    // The play intent only turns true when an ended interruption carries the resume option and
    // autoHandle is on.
    EXPECT_EQ(player->playWhenReady(), c.resumes);
}

const unsigned long kEnded = platform::AVAudioSessionInterruptionTypeEnded;
const unsigned long kBegan = platform::AVAudioSessionInterruptionTypeBegan;

// A began interruption reports paused. An end carrying option 1, the should-resume flag, reports
// not paused and resumes only when auto-handled. An end with option 0 reports paused and
// permanent.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptionTest,
    ::testing::Values(
        InterruptionCase{"began", true, Dictionary{{platform::AVAudioSessionInterruptionTypeKey, kBegan}}, Dictionary{{"paused", true}}, false},
        InterruptionCase{"endedResumeHandled", true,
                         Dictionary{{platform::AVAudioSessionInterruptionTypeKey, kEnded},
                                    {platform::AVAudioSessionInterruptionOptionKey, 1ul}},
                         Dictionary{{"paused", false}}, true},
        InterruptionCase{"endedResumeNotHandled", false,
                         Dictionary{{platform::AVAudioSessionInterruptionTypeKey, kEnded},
                                    {platform::AVAudioSessionInterruptionOptionKey, 1ul}},
                         Dictionary{{"paused", false}}, false},
        InterruptionCase{"endedForGood", true,
                         Dictionary{{platform::AVAudioSessionInterruptionTypeKey, kEnded},
                                    {platform::AVAudioSessionInterruptionOptionKey, 0ul}},
                         Dictionary{{"paused", true}, {"permanent", true}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Remote commands

using Slot = sonquill::RemoteCommandHandler (sonquill::RemoteCommandController::*)();

// slot points to the controller member that returns the handler, and event is the single event
// name expected.
struct PlainCommandCase {
    const char* name;
    Slot slot;
    const char* event;
};

void PrintTo(const PlainCommandCase& c, std::ostream* os) { *os << c.name; }

class PlainRemoteCommandTest : public ModuleTest, public ::testing::WithParamInterface<PlainCommandCase> {};

TEST_P(PlainRemoteCommandTest, TellsTheBundleAndLeavesThePlayerAlone) {
    ASSERT_TRUE(setup().resolved);
    auto controller = player->remoteCommandController();
    // Calls the member through its pointer to fetch the handler for this case.
    auto handler = ((*controller).*(GetParam().slot))();
    auto command = platform::MPRemoteCommandCenter::sharedCommandCenter()->playCommand();
    // Every slot gets a play-command event, and each still succeeds.
    EXPECT_EQ(handler(platform::MPRemoteCommandEvent::create(command)), Status::success);
    settle();
    auto names = events_.names();
    ASSERT_EQ(names, std::vector<std::string>{GetParam().event});
    EXPECT_FALSE(events_.all()[0].body.has_value()) << "sent without a body";
    // Handlers only notify the bundle, so the play intent stays false even for play.
    EXPECT_FALSE(player->playWhenReady());
}

using RCC = sonquill::RemoteCommandController;
INSTANTIATE_TEST_SUITE_P(Slots, PlainRemoteCommandTest,
                         ::testing::Values(PlainCommandCase{"next", &RCC::handleNextTrackCommand, "remote-next"},
                                           PlainCommandCase{"pause", &RCC::handlePauseCommand, "remote-pause"},
                                           PlainCommandCase{"play", &RCC::handlePlayCommand, "remote-play"},
                                           PlainCommandCase{"previous", &RCC::handlePreviousTrackCommand, "remote-previous"},
                                           PlainCommandCase{"stop", &RCC::handleStopCommand, "remote-stop"},
                                           PlainCommandCase{"like", &RCC::handleLikeCommand, "remote-like"},
                                           PlainCommandCase{"dislike", &RCC::handleDislikeCommand, "remote-dislike"},
                                           PlainCommandCase{"bookmark", &RCC::handleBookmarkCommand, "remote-bookmark"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The forward command's preferred interval is 30 while the event carries 10. The body reports 30.
TEST_F(ModuleTest, SkipCommandsReportTheConfiguredIntervalNotTheEventsOwn) {
    ASSERT_TRUE(setup().resolved);
    auto center = platform::MPRemoteCommandCenter::sharedCommandCenter();
    auto controller = player->remoteCommandController();
    center->skipForwardCommand()->setPreferredIntervals({30});
    center->skipBackwardCommand()->setPreferredIntervals({});

    EXPECT_EQ(controller->handleSkipForwardCommand()(platform::MPSkipIntervalCommandEvent::create(center->skipForwardCommand(), 10)),
              Status::success);
    // No interval configured, or not a skip command at all: the command fails and nothing is sent.
    EXPECT_EQ(controller->handleSkipBackwardCommand()(platform::MPSkipIntervalCommandEvent::create(center->skipBackwardCommand(), 10)),
              Status::commandFailed);
    // A plain event sent to the skip-backward handler fails in the same way.
    EXPECT_EQ(controller->handleSkipBackwardCommand()(platform::MPRemoteCommandEvent::create(center->playCommand())),
              Status::commandFailed);
    settle();
    // Only the forward press produced an event.
    ASSERT_EQ(events_.names(), std::vector<std::string>{"remote-jump-forward"});
    EXPECT_EQ(events_.all()[0].body, Value(Dictionary{{"interval", 30}}));
}

// A position event of 42.5 succeeds and is forwarded as remote-seek with that position. A plain
// event on the same command fails without sending anything.
TEST_F(ModuleTest, SeekCommandsCarryThePositionAndRefuseOtherEvents) {
    ASSERT_TRUE(setup().resolved);
    auto center = platform::MPRemoteCommandCenter::sharedCommandCenter();
    auto handler = player->remoteCommandController()->handleChangePlaybackPositionCommand();
    EXPECT_EQ(handler(platform::MPChangePlaybackPositionCommandEvent::create(center->changePlaybackPositionCommand(), 42.5)),
              Status::success);
    EXPECT_EQ(handler(platform::MPRemoteCommandEvent::create(center->changePlaybackPositionCommand())), Status::commandFailed);
    settle();
    ASSERT_EQ(events_.names(), std::vector<std::string>{"remote-seek"});
    EXPECT_EQ(events_.all()[0].body, Value(Dictionary{{"position", 42.5}}));
}

// Toggle sends remote-pause when idle and when playing, and remote-play only from paused. It never
// changes the player's state itself.
TEST_F(ModuleTest, TogglePlaysOnlyFromPaused) {
    ASSERT_TRUE(setup().resolved);
    auto toggle = [&] {
        auto command = platform::MPRemoteCommandCenter::sharedCommandCenter()->togglePlayPauseCommand();
        EXPECT_EQ(player->remoteCommandController()->handleTogglePlayPauseCommand()(platform::MPRemoteCommandEvent::create(command)),
                  Status::success);
        settle();
        auto names = events_.names();
        events_.clear();
        // Returns the last event name, or an empty string when nothing was sent.
        return names.empty() ? std::string() : names.back();
    };
    EXPECT_EQ(toggle(), "remote-pause") << "idle";
    add(tracks(1));
    call([&](auto res, auto rej) { module->play(res, rej); });
    advance(1);
    ASSERT_EQ(player->playerState(), sonquill::AVPlayerWrapperState::playing);
    // Clears the events from add and play so toggle sees only its own.
    events_.clear();
    EXPECT_EQ(toggle(), "remote-pause");
    call([&](auto res, auto rej) { module->pause(res, rej); });
    settle();
    ASSERT_EQ(player->playerState(), sonquill::AVPlayerWrapperState::paused);
    events_.clear();
    EXPECT_EQ(toggle(), "remote-play");
    EXPECT_EQ(player->playerState(), sonquill::AVPlayerWrapperState::paused) << "handlers never drive the player";
}

}  // namespace
