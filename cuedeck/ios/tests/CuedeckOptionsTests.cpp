// updateOptions: the remote commands the engine is asked to offer, and the progress rate.
#include "CuedeckTestSupport.h"

using namespace cuedeck;
using namespace cuedeck::testing;

namespace {

// Every test in this fixture starts from a resolved setupPlayer, so updateOptions is never refused
// for lack of setup.
class OptionsTest : public ModuleTest {
protected:
    void SetUp() override { ASSERT_TRUE(setup().resolved); }
    // Runs updateOptions and requires it to resolve with exactly a null value. Any rejection or
    // non-null answer fails at once.
    void update(const Dictionary& options) {
        auto answer = call([&](auto res, auto rej) { module->updateOptions(options, res, rej); });
        ASSERT_TRUE(answer.resolved);
        EXPECT_EQ(answer.value, Value::null());
    }
    // Each command as "description", "description [intervals]" or "description active title/short".
    std::vector<std::string> commands() {
        std::vector<std::string> out;
        // Walks the engine's remote commands in their stored order. The capability cases compare
        // the whole list exactly, so order and repeats both count.
        for (const auto& c : player->remoteCommands()) {
            std::string text = c.description();
            // Each interval is truncated to int before printing, so 15.0 prints as "15" and 10.0
            // as "10".
            if (auto intervals = c.preferredIntervals())
                for (double i : *intervals) text += " " + std::to_string(static_cast<int>(i));
            // Only commands with feedback add this suffix, for example like, dislike and bookmark.
            // The result reads as "like active Like/Like".
            if (auto f = c.feedback()) text += std::string(f->isActive ? " active " : " inactive ") + f->localizedTitle + "/" + f->localizedShortTitle;
            out.push_back(text);
        }
        return out;
    }
};

// One case holds the dictionary given to updateOptions and the exact command strings expected
// afterwards. The name is used both for the test name and for PrintTo.
struct CapabilityCase {
    const char* name;
    Dictionary options;
    std::vector<std::string> commands;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const CapabilityCase& c, std::ostream* os) { *os << c.name; }

class CapabilityTest : public OptionsTest, public ::testing::WithParamInterface<CapabilityCase> {};

// The comparison is exact and ordered. Extra, missing or reordered commands all fail.
TEST_P(CapabilityTest, CapabilitiesBecomeEngineCommandsInOrder) {
    update(GetParam().options);
    EXPECT_EQ(commands(), GetParam().commands);
}

// Some cases need a note. Play and pause together add a togglePlayPause, and naming the toggle as
// well gives two. Unknown or wrongly cased names are dropped while the rest are kept, but a single
// non-text entry drops the whole list. Jumps default to 15, and a lone backwardJumpInterval of 10
// also sets the forward jump to 10. Feedback titles default to the command's own word, and a
// non-text title or non-Boolean isActive falls back to that default.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapabilityTest,
    ::testing::Values(
        CapabilityCase{"playAndPauseAddToggle", {{"capabilities", List{"play", "pause"}}}, {"play", "pause", "togglePlayPause"}},
        CapabilityCase{"playAlone", {{"capabilities", List{"play"}}}, {"play"}},
        CapabilityCase{"toggleTwice",
                       {{"capabilities", List{"play", "pause", "togglePlayPause"}}},
                       {"play", "pause", "togglePlayPause", "togglePlayPause"}},
        CapabilityCase{"unknownNamesDropped", {{"capabilities", List{"play", "NOOP", "Pause"}}}, {"play"}},
        CapabilityCase{"notAllTexts", {{"capabilities", List{"play", 1}}}, {}},
        CapabilityCase{"none", {}, {}},
        CapabilityCase{"transport",
                       {{"capabilities", List{"stop", "next", "previous", "seek"}}},
                       {"stop", "nextTrack", "previousTrack", "changePlaybackPosition"}},
        CapabilityCase{"jumpsDefault", {{"capabilities", List{"jumpForward", "jumpBackward"}}}, {"skipForward 15", "skipBackward 15"}},
        CapabilityCase{"jumpsShareOneInterval",
                       {{"capabilities", List{"jumpForward", "jumpBackward"}}, {"backwardJumpInterval", 10}},
                       {"skipForward 10", "skipBackward 10"}},
        CapabilityCase{"likeActive", {{"capabilities", List{"like"}}, {"likeOptions", Dictionary{{"isActive", true}}}}, {"like active Like/Like"}},
        CapabilityCase{"dislikeTitled",
                       {{"capabilities", List{"dislike"}}, {"dislikeOptions", Dictionary{{"title", "Meh"}}}},
                       {"dislike inactive Meh/Meh"}},
        CapabilityCase{"bookmarkBadTitle",
                       {{"capabilities", List{"bookmark"}}, {"bookmarkOptions", Dictionary{{"title", 3}, {"isActive", "yes"}}}},
                       {"bookmark inactive Bookmark/Bookmark"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first call stores forward 30 and backward 5 without enabling any jump. The second enables
// both jumps but passes the forward interval as the text "45", which is ignored, so 30 stays.
// Commands follow the order of the capabilities list: backward before forward.
TEST_F(OptionsTest, JumpIntervalsPersistAcrossCalls) {
    update({{"forwardJumpInterval", 30}, {"backwardJumpInterval", 5}});
    update({{"capabilities", List{"jumpBackward", "jumpForward"}}, {"forwardJumpInterval", "45"}});
    EXPECT_EQ(commands(), (std::vector<std::string>{"skipBackward 5", "skipForward 30"}));
}

// A positive interval turns progress events on and sets a custom engine frequency of that many
// seconds. Zero, a negative value or no key turns events off and returns the engine to
// everySecond. Each off case first re-enables 0.5, so the check shows the off value switching it
// back.
TEST_F(OptionsTest, TheProgressIntervalSetsTheEventsAndTheEngineRate) {
    update({{"progressUpdateEventInterval", 0.5}});
    EXPECT_TRUE(module->shouldEmitProgressEvent());
    EXPECT_EQ(player->timeEventFrequency().kind(), sonquill::TimeEventFrequency::Case::custom);
    EXPECT_DOUBLE_EQ(platform::CMTimeGetSeconds(player->timeEventFrequency().getTime()), 0.5);
    for (const Dictionary& off : {Dictionary{{"progressUpdateEventInterval", 0}}, Dictionary{{"progressUpdateEventInterval", -1}}, Dictionary{}}) {
        update({{"progressUpdateEventInterval", 0.5}});
        update(off);
        EXPECT_FALSE(module->shouldEmitProgressEvent());
        EXPECT_EQ(player->timeEventFrequency().kind(), sonquill::TimeEventFrequency::Case::everySecond);
    }
}

// The system command center only sees the options once an item is current, hence add and settle
// first. Pause was not among the capabilities, so its command stays disabled.
TEST_F(OptionsTest, EnabledCommandsReachTheSystemOnceAnItemIsCurrent) {
    update({{"capabilities", List{"play", "jumpForward"}}, {"forwardJumpInterval", 20}});
    add(tracks(1));
    platform::testing::settle();
    auto center = platform::MPRemoteCommandCenter::sharedCommandCenter();
    EXPECT_TRUE(center->playCommand()->isEnabled());
    EXPECT_EQ(center->skipForwardCommand()->preferredIntervals(), std::vector<double>{20});
    EXPECT_FALSE(center->pauseCommand()->isEnabled());
    // The system's press reaches the module's handler.
    events_.clear();
    // The press carries an interval of 5, but the body sent to the bundle uses the configured 20.
    auto statuses = center->skipForwardCommand()->press(platform::MPSkipIntervalCommandEvent::create(center->skipForwardCommand(), 5));
    platform::testing::settle();
    EXPECT_EQ(statuses, std::vector<platform::MPRemoteCommandHandlerStatus>{platform::MPRemoteCommandHandlerStatus::success});
    ASSERT_EQ(events_.names(), std::vector<std::string>{"remote-jump-forward"});
    EXPECT_EQ(events_.all()[0].body, Value(Dictionary{{"interval", 20}}));
}

}  // namespace
