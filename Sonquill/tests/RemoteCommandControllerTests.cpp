/*
 * Checks RemoteCommandController against the test platform's shared command center. Enabling a
 * list replaces the previous one: each listed command is enabled with one freshly registered
 * target, and each command left out is disabled and loses its target. A target keeps the handler
 * that was set when it was enabled, so setting a handler later takes effect only after the next
 * enable. Handler slots start with defaults until written. Descriptor ids are checked to be
 * distinct and different from the descriptions.
 */
#include <gtest/gtest.h>

#include <set>

#include "Sonquill/RemoteCommandController.h"
#include "platform/Testing/Testing.h"

using namespace sonquill;
using platform::MPRemoteCommandCenter;
using platform::MPRemoteCommandEvent;
using Status = platform::MPRemoteCommandHandlerStatus;

namespace {

class RemoteCommandControllerTest : public ::testing::Test {
protected:
    platform::testing::Environment env;
    std::shared_ptr<MPRemoteCommandCenter> center = MPRemoteCommandCenter::sharedCommandCenter();
    std::shared_ptr<RemoteCommandController> controller = RemoteCommandController::create(center);

    // Builds a handler that returns a fixed status and, when given a counter, counts its calls.
    static RemoteCommandHandler answering(Status s, int* calls = nullptr) {
        return [s, calls](const auto&) {
            if (calls) ++*calls;
            return s;
        };
    }
    // Returns one status per registered target, so a vector of one entry means exactly one target
    // answered.
    std::vector<Status> press(const std::shared_ptr<platform::MPRemoteCommand>& command) {
        return command->press(MPRemoteCommandEvent::create(command));
    }
};

TEST_F(RemoteCommandControllerTest, ReEnablingAListDisablesWhatDroppedOutAndRegistersAgain) {
    controller->enableCommands({RemoteCommand::play(), RemoteCommand::pause()});
    // Kept to show below that enabling again registers a new target rather than reusing this one.
    auto pauseToken = controller->commandTargetPointer("Pause");
    ASSERT_TRUE(pauseToken);
    controller->enableCommands({RemoteCommand::pause()});
    EXPECT_FALSE(center->playCommand()->isEnabled());
    EXPECT_EQ(center->playCommand()->targetCount(), 0u);
    // Dropped from the list, play loses both its enabled flag and its target pointer.
    EXPECT_EQ(controller->commandTargetPointer("Play"), nullptr);
    EXPECT_TRUE(center->pauseCommand()->isEnabled());
    EXPECT_EQ(center->pauseCommand()->targetCount(), 1u);  // the old target went away
    EXPECT_NE(controller->commandTargetPointer("Pause"), pauseToken);
    ASSERT_EQ(controller->enabledCommands().size(), 1u);
    EXPECT_EQ(controller->enabledCommands()[0].description(), "pause");
}

TEST_F(RemoteCommandControllerTest, EmptyListDisablesEverything) {
    controller->enableCommands({RemoteCommand::play(), RemoteCommand::next(), RemoteCommand::skipForward({15})});
    EXPECT_TRUE(controller->commandTargetPointer("NextTrackCommand"));
    controller->enableCommands({});
    for (const auto& c : center->allCommands()) {
        EXPECT_FALSE(c->isEnabled()) << c->name();
        EXPECT_EQ(c->targetCount(), 0u) << c->name();
    }
    EXPECT_EQ(center->skipForwardCommand()->preferredIntervals(), std::vector<double>{15});  // settings stay
}

TEST_F(RemoteCommandControllerTest, FeedbackSettingsFollowTheLatestEnable) {
    controller->enableCommands({RemoteCommand::like(false, "Like", "L")});
    // The second enable replaces the active flag and both titles, and it still leaves only one
    // target.
    controller->enableCommands({RemoteCommand::like(true, "Loved", "♥")});
    auto like = center->likeCommand();
    EXPECT_TRUE(like->isEnabled());
    EXPECT_TRUE(like->isActive());
    EXPECT_EQ(like->localizedTitle(), "Loved");
    EXPECT_EQ(like->localizedShortTitle(), "♥");
    EXPECT_EQ(like->targetCount(), 1u);
}

TEST_F(RemoteCommandControllerTest, TargetKeepsTheHandlerOfTheMomentOfEnabling) {
    int oldCalls = 0, newCalls = 0;
    controller->setHandlePlayCommand(answering(Status::success, &oldCalls));
    controller->enableCommands({RemoteCommand::play()});
    controller->setHandlePlayCommand(answering(Status::commandFailed, &newCalls));
    // The handler was replaced after enabling, yet the press still reaches the old one, which
    // returns success.
    EXPECT_EQ(press(center->playCommand()), std::vector<Status>{Status::success});
    controller->enableCommands({RemoteCommand::play()});
    // Enabling again captures the current handler, so this press fails and reaches only the new
    // one.
    EXPECT_EQ(press(center->playCommand()), std::vector<Status>{Status::commandFailed});
    EXPECT_EQ(oldCalls, 1);
    EXPECT_EQ(newCalls, 1);
}

TEST_F(RemoteCommandControllerTest, EmptySlotFillsWithItsDefaultOnceAndAWriteReplacesIt) {
    auto like = controller->handleLikeCommand();
    // The default like handler answers success on its own.
    EXPECT_EQ(like(MPRemoteCommandEvent::create(center->likeCommand())), Status::success);
    // With no player, a default that needs one fails.
    EXPECT_EQ(controller->handlePlayCommand()(MPRemoteCommandEvent::create(center->playCommand())), Status::commandFailed);
    controller->setHandleLikeCommand(answering(Status::commandFailed));
    EXPECT_EQ(controller->handleLikeCommand()(MPRemoteCommandEvent::create(center->likeCommand())), Status::commandFailed);
}

TEST_F(RemoteCommandControllerTest, DescriptorIdsAreDistinctAndNoneIsADescription) {
    namespace D = RemoteCommandDescriptors;
    // All twelve descriptors are listed, so a set size of 12 proves no two share an id.
    std::vector<std::string> ids{D::play().id,        D::pause().id,       D::stop().id,
                                 D::togglePlayPause().id, D::next().id,    D::previous().id,
                                 D::changePlaybackPosition().id, D::skipForward().id, D::skipBackward().id,
                                 D::like().id,        D::dislike().id,     D::bookmark().id};
    std::set<std::string> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), 12u);
    EXPECT_EQ(D::next().id, "NextTrackCommand");
    // The ids are not spelled the same way as the descriptions, for example NextTrackCommand for
    // the next command.
    EXPECT_EQ(D::previous().id, "PreviousTrack");
    // No id may equal any description string, so the two kinds of name cannot be mixed up.
    for (auto d : {"play", "pause", "stop", "togglePlayPause", "nextTrack", "previousTrack", "changePlaybackPosition",
                   "skipForward", "skipBackward", "like", "dislike", "bookmark"})
        EXPECT_EQ(unique.count(d), 0u) << d;
}

}  // namespace
