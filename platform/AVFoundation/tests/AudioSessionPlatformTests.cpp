/*
 * Tests for the process-wide audio session as recorded state. They check that category, mode,
 * route sharing policy, options and activation are remembered as given. They check that an
 * injected failure hits only the next call of its operation, returns its error and leaves the
 * state unchanged. They also check that interruptions are posted synchronously from the session on
 * the posting thread. Every test starts from a reset, because the session instance is shared by
 * the whole process.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/AVFoundation/AVAudioSession.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/Foundation/NotificationCenter.h"
#include "platform/Testing/Testing.h"

using namespace platform;
using platform::testing::settle;

namespace {

class AudioSessionPlatformTest : public ::testing::Test {
protected:
    // The shared session outlives each test, so it is reset here to the defaults checked at the
    // start of the first test.
    AudioSessionPlatformTest() { session->resetForTesting(); }

    platform::testing::Environment env;
    std::shared_ptr<AVAudioSession> session = AVAudioSession::sharedInstance();
};

TEST_F(AudioSessionPlatformTest, RecordsWhatItIsToldAndTheCategoryCallWithoutPolicyKeepsThePolicy) {
    EXPECT_EQ(session, AVAudioSession::sharedInstance());
    // The defaults: SoloAmbient, the default mode and policy, no options, inactive.
    EXPECT_EQ(session->state(), (AVAudioSession::State{AVAudioSessionCategorySoloAmbient, AVAudioSessionModeDefault,
                                                       AVAudioSessionRouteSharingPolicyDefault, 0, false}));

    ASSERT_TRUE(session->setCategory(AVAudioSessionCategoryPlayback, AVAudioSessionModeSpokenAudio,
                                     AVAudioSessionRouteSharingPolicyLongFormAudio,
                                     AVAudioSessionCategoryOptionInterruptSpokenAudioAndMixWithOthers));
    // This overload takes no route sharing policy, so the LongFormAudio policy from the call
    // before survives while category, mode and options are replaced.
    ASSERT_TRUE(session->setCategory(AVAudioSessionCategoryAmbient, AVAudioSessionModeMoviePlayback,
                                     AVAudioSessionCategoryOptionDuckOthers));
    ASSERT_TRUE(session->setActive(true, 0));
    EXPECT_EQ(session->state(), (AVAudioSession::State{AVAudioSessionCategoryAmbient, AVAudioSessionModeMoviePlayback,
                                                       AVAudioSessionRouteSharingPolicyLongFormAudio,
                                                       AVAudioSessionCategoryOptionDuckOthers, true}));
    EXPECT_EQ(session->category(), AVAudioSessionCategoryAmbient);
    EXPECT_EQ(session->mode(), AVAudioSessionModeMoviePlayback);
    EXPECT_EQ(session->categoryOptions(), AVAudioSessionCategoryOptionDuckOthers);
    EXPECT_EQ(session->routeSharingPolicy(), AVAudioSessionRouteSharingPolicyLongFormAudio);

    ASSERT_TRUE(session->setActive(false, AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation));
    EXPECT_FALSE(session->state().active);
    // Records the options of the most recent setActive call, since the deactivation notice to
    // others only shows there.
    EXPECT_EQ(session->lastSetActiveOptionsForTesting(), AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation);

    EXPECT_FALSE(session->isOtherAudioPlaying());
    // Other audio is reported only as the test sets it.
    session->setOtherAudioPlayingForTesting(true);
    EXPECT_TRUE(session->isOtherAudioPlaying());
}

// Each injected failure hits exactly the next call of its operation, hands out the error, leaves the
// session untouched, and is spent afterwards.
TEST_F(AudioSessionPlatformTest, InjectedFailureHitsOnlyTheNextCallOfItsOperation) {
    struct Case {
        const char* operation;
        // Captureless lambdas convert to this plain function pointer, which lets each case hold a
        // differently shaped call.
        bool (*call)(AVAudioSession&, std::shared_ptr<NSError>*);
    };
    // The two "category" cases cover both setCategory overloads, with and without a route sharing
    // policy, so both consume the category failure.
    const Case cases[] = {
        {"activate", [](AVAudioSession& s, std::shared_ptr<NSError>* e) { return s.setActive(true, 0, e); }},
        {"deactivate", [](AVAudioSession& s, std::shared_ptr<NSError>* e) { return s.setActive(false, 0, e); }},
        {"category",
         [](AVAudioSession& s, std::shared_ptr<NSError>* e) {
             return s.setCategory(AVAudioSessionCategoryPlayback, AVAudioSessionModeVoiceChat, 1, e);
         }},
        {"category",
         [](AVAudioSession& s, std::shared_ptr<NSError>* e) {
             return s.setCategory(AVAudioSessionCategoryPlayback, AVAudioSessionModeVoiceChat,
                                  AVAudioSessionRouteSharingPolicyIndependent, 1, e);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        session->resetForTesting();
        // Start active so that a failed deactivation is visible too.
        ASSERT_TRUE(session->setActive(true, 0));
        const auto before = session->state();
        // Names map exactly; "Activate" with a capital letter is rejected below.
        auto operation = AVAudioSession::operationFromString(c.operation);
        ASSERT_TRUE(operation);

        // A failure pending for another operation must not be taken by this one.
        for (auto other : {AVAudioSession::Operation::activate, AVAudioSession::Operation::deactivate,
                           AVAudioSession::Operation::category})
            if (other != *operation) session->failNext(other);
        auto injected = NSError::create("TestDomain", 7);
        session->failNext(*operation, injected);

        std::shared_ptr<NSError> error;
        // The call fails, hands out the very error object that was injected, and must leave the
        // state captured before it untouched.
        EXPECT_FALSE(c.call(*session, &error));
        EXPECT_EQ(error, injected);
        EXPECT_EQ(session->state(), before);
        // Passing nullptr for the error also checks that a call without an error pointer is
        // accepted.
        EXPECT_TRUE(c.call(*session, nullptr)) << "the failure must be spent after one call";
    }
    EXPECT_FALSE(AVAudioSession::operationFromString("Activate"));

    // Without an error of the test's own, the busy error.
    session->failNext(AVAudioSession::Operation::deactivate);
    std::shared_ptr<NSError> error;
    EXPECT_FALSE(session->setActive(false, 0, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NSOSStatusErrorDomain);
    EXPECT_EQ(error->code(), AVAudioSessionErrorCodeIsBusy);
}

TEST_F(AudioSessionPlatformTest, InterruptionIsPostedFromTheSessionOnTheCallingThreadWithTheUserInfoAsGiven) {
    struct Heard {
        std::thread::id thread;
        std::shared_ptr<NSObject> sender;
        std::optional<Dictionary> userInfo;
    };
    std::mutex mutex;
    std::vector<Heard> heard;
    auto observer = std::make_shared<NSObject>();
    // A null object means notifications from any sender are heard. The sender is still recorded,
    // so the session must be the one posting.
    NSNotificationCenter::defaultCenter()->addObserver(
        observer,
        [&](const NSNotification& n) {
            std::lock_guard lock(mutex);
            heard.push_back({std::this_thread::get_id(), n.object, n.userInfo});
        },
        AVAudioSessionInterruptionNotification, nullptr);

    // A string where a type is expected, passed on unchecked: the user info arrives exactly as
    // posted.
    const Dictionary malformed{{AVAudioSessionInterruptionTypeKey, Value("began")}};
    std::thread::id poster;
    auto queue = DispatchQueue::create("test.interrupter");
    queue->async([&] {
        poster = std::this_thread::get_id();
        // Both posts happen on the queue's thread, and observers run within each call there, so
        // the recorded thread is the poster's.
        session->postInterruption(malformed);
        // With no user info the notification carries none, rather than an empty dictionary.
        session->postInterruption(std::nullopt);
    });
    settle();

    // Observers append from the queue's thread, so the log is read under the same mutex.
    std::lock_guard lock(mutex);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].thread, poster);
    EXPECT_NE(poster, std::this_thread::get_id());
    EXPECT_EQ(heard[0].sender, session);
    EXPECT_EQ(heard[0].userInfo, malformed);
    EXPECT_FALSE(heard[1].userInfo.has_value());
}

}  // namespace
