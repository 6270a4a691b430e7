/*
 * Tests the session controller against the platform's simulated AVAudioSession and default
 * notification center. Interruptions are posted with hand-built user-info dictionaries, and a
 * recording delegate logs each report with the thread it ran on. A table fixes which type and
 * option values are accepted. Other tests check that failed session calls pass on the session's
 * error without touching the controller's active flag, and that setCategory keeps mode, options
 * and routing policy. They also check that the delegate is held weakly, and that the shared
 * controller is one instance whose observation registers at most once, also under concurrent use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <latch>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Sonquill/AudioSessionController.h"
#include "platform/AVFoundation/AVAudioSession.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/Foundation/NotificationCenter.h"
#include "platform/Testing/Testing.h"

using namespace platform;
using platform::testing::settle;
using sonquill::AudioSessionController;
using sonquill::AudioSessionControllerDelegate;
using sonquill::InterruptionType;
using sonquill::SystemAudioSession;

namespace {

// Turns a report into the strings the table compares: began, ended, or ended(resume) when
// shouldResume is set.
std::string describe(const InterruptionType& t) {
    if (t.kind() == InterruptionType::Case::began) return "began";
    return t.shouldResume() ? "ended(resume)" : "ended";
}

// Records each interruption with the delivering thread. The mutex lets reports arrive on a
// dispatch queue while the test thread reads them.
class RecordingDelegate : public AudioSessionControllerDelegate {
public:
    struct Report {
        InterruptionType type;
        std::thread::id thread;
    };

    void handleInterruption(InterruptionType type) override {
        std::lock_guard lock(mutex_);
        reports_.push_back({type, std::this_thread::get_id()});
    }
    std::vector<Report> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    // Formats one locked snapshot from reports(), so the test compares plain strings.
    std::vector<std::string> heard() const {
        std::vector<std::string> out;
        for (const auto& r : reports()) out.push_back(describe(r.type));
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        reports_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

// The system's session as a fresh process has it, and a delegate that records what it hears.
class AudioSessionTestBase : public ::testing::Test {
protected:
    // The session object is shared across tests, so its category, activity and pending failures
    // are reset before each one.
    AudioSessionTestBase() { system->resetForTesting(); }

    platform::testing::Environment env;
    std::shared_ptr<AVAudioSession> system = AVAudioSession::sharedInstance();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

// A controller of the test's own, so that state left on the shared one cannot leak between tests.
class AudioSessionControllerTest : public AudioSessionTestBase {
protected:
    // The fixture delegate is set once here, and tests that swap it do so only on this private
    // controller.
    AudioSessionControllerTest() { controller->setDelegate(delegate); }

    std::shared_ptr<AudioSessionController> controller =
        AudioSessionController::create(SystemAudioSession::create(system));
};

// The largest 64-bit unsigned value: as an option it still has bit 0 set, and as a type it matches
// neither known value.
const Value kMaxUnsigned = Value(std::numeric_limits<std::uint64_t>::max());

TEST_F(AudioSessionControllerTest, InterruptionTable) {
    const char* typeKey = AVAudioSessionInterruptionTypeKey;
    const char* optionKey = AVAudioSessionInterruptionOptionKey;
    const auto began = AVAudioSessionInterruptionTypeBegan;
    const auto ended = AVAudioSessionInterruptionTypeEnded;
    struct Case {
        const char* name;
        std::optional<Dictionary> userInfo;
        std::optional<std::string> expected;  // nothing: the delegate hears nothing
    };
    // Type 1 means began and 0 means ended, given as unsigned, signed or whole double; any other
    // value or kind is dropped. The option is read only for ended, and it resumes when it is a
    // whole number with bit 0 set: 1, 3, 1.0 and the maximum resume, while 2, 0, text, -1, true,
    // null and 1.5 do not.
    const Case cases[] = {
        {"began", Dictionary{{typeKey, began}}, "began"},
        {"began ignores a resume option", Dictionary{{typeKey, began}, {optionKey, 1u}}, "began"},
        {"began ignores a malformed option", Dictionary{{typeKey, began}, {optionKey, "x"}}, "began"},
        {"ended with resume", Dictionary{{typeKey, ended}, {optionKey, 1u}}, "ended(resume)"},
        {"ended with option 0", Dictionary{{typeKey, ended}, {optionKey, 0u}}, "ended"},
        {"ended without option", Dictionary{{typeKey, ended}}, "ended"},
        {"ended, only bit 0 counts (3)", Dictionary{{typeKey, ended}, {optionKey, 3u}}, "ended(resume)"},
        {"ended, only bit 0 counts (2)", Dictionary{{typeKey, ended}, {optionKey, 2u}}, "ended"},
        {"ended, option as text", Dictionary{{typeKey, ended}, {optionKey, "1"}}, "ended"},
        {"ended, negative option", Dictionary{{typeKey, ended}, {optionKey, -1}}, "ended"},
        {"ended, Boolean option", Dictionary{{typeKey, ended}, {optionKey, true}}, "ended"},
        {"ended, null option", Dictionary{{typeKey, ended}, {optionKey, Value::null()}}, "ended"},
        {"ended, whole double option", Dictionary{{typeKey, ended}, {optionKey, 1.0}}, "ended(resume)"},
        {"ended, fractional option", Dictionary{{typeKey, ended}, {optionKey, 1.5}}, "ended"},
        {"ended, largest unsigned option", Dictionary{{typeKey, ended}, {optionKey, kMaxUnsigned}}, "ended(resume)"},
        {"type as a whole double", Dictionary{{typeKey, 1.0}}, "began"},
        {"type as a signed integer", Dictionary{{typeKey, 0}, {optionKey, 1}}, "ended(resume)"},
        {"no user info", std::nullopt, std::nullopt},
        {"empty user info", Dictionary{}, std::nullopt},
        {"no type key", Dictionary{{optionKey, 1u}}, std::nullopt},
        {"unknown type 2", Dictionary{{typeKey, 2u}, {optionKey, 1u}}, std::nullopt},
        {"largest unsigned type", Dictionary{{typeKey, kMaxUnsigned}}, std::nullopt},
        {"type as text", Dictionary{{typeKey, "1"}}, std::nullopt},
        {"negative type", Dictionary{{typeKey, -1}}, std::nullopt},
        {"fractional type", Dictionary{{typeKey, 0.5}}, std::nullopt},
        {"Boolean type", Dictionary{{typeKey, true}}, std::nullopt},
        {"null type", Dictionary{{typeKey, Value::null()}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->clear();
        // No settle follows, so each report must already be recorded when postInterruption
        // returns.
        system->postInterruption(c.userInfo);
        const auto heard = delegate->heard();
        if (c.expected) {
            EXPECT_EQ(heard, std::vector<std::string>{*c.expected});
        } else {
            EXPECT_TRUE(heard.empty());
        }
    }
}

// The controller changes no thread: the delegate runs inside the post, on the posting thread, and
// hears interruptions from any sender.
TEST_F(AudioSessionControllerTest, ReportsSynchronouslyOnThePostingThreadFromAnySender) {
    std::thread::id poster;
    std::size_t heardInsidePost = 0;
    // The post runs on a dispatch queue. heardInsidePost is read before the block returns, so
    // delivery must happen inside the post call.
    DispatchQueue::create("test.system")->async([&] {
        poster = std::this_thread::get_id();
        NSNotificationCenter::defaultCenter()->post(AVAudioSessionInterruptionNotification, nullptr,
                                                    Dictionary{{AVAudioSessionInterruptionTypeKey, 1u}});
        heardInsidePost = delegate->reports().size();
    });
    settle();

    EXPECT_EQ(heardInsidePost, 1u);
    const auto reports = delegate->reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].thread, poster);
    // This confirms the poster really was another thread; otherwise the thread check would prove
    // nothing.
    EXPECT_NE(poster, std::this_thread::get_id());
}

TEST_F(AudioSessionControllerTest, DelegateIsHeldWeaklyAndAMissingOneDropsTheReport) {
    auto shortLived = std::make_shared<RecordingDelegate>();
    controller->setDelegate(shortLived);
    EXPECT_EQ(controller->delegate(), shortLived);
    // Dropping the only strong reference expires the weak one, so delegate() reads null and the
    // next began interruption goes nowhere.
    shortLived.reset();
    EXPECT_EQ(controller->delegate(), nullptr);
    system->postInterruption(Dictionary{{AVAudioSessionInterruptionTypeKey, 1u}});

    controller->setDelegate({});
    system->postInterruption(Dictionary{{AVAudioSessionInterruptionTypeKey, 0u}});
    // The fixture delegate was replaced before both posts, so it must have heard neither.
    EXPECT_TRUE(delegate->heard().empty());
}

// A failed operation hands on the session's own error and leaves both the controller's flag and the
// session as they were; the next attempt goes through.
TEST_F(AudioSessionControllerTest, FailuresArePassedOnWithTheFlagUnchanged) {
    using Call = std::function<bool(AudioSessionController&, std::shared_ptr<NSError>*)>;
    // Each case names the operation made to fail, a call running it through the controller, the
    // starting active flag, and the flag expected after a later success.
    struct Case {
        const char* name;
        bool startActive;
        AVAudioSession::Operation failing;
        Call call;
        bool activeAfterSuccess;
    };
    const Case cases[] = {
        {"activation", false, AVAudioSession::Operation::activate,
         [](AudioSessionController& c, std::shared_ptr<NSError>* e) { return c.activateSession(e); }, true},
        {"deactivation", true, AVAudioSession::Operation::deactivate,
         [](AudioSessionController& c, std::shared_ptr<NSError>* e) { return c.deactivateSession(e); }, false},
        {"category while active", true, AVAudioSession::Operation::category,
         [](AudioSessionController& c, std::shared_ptr<NSError>* e) {
             return c.setCategory(AVAudioSessionCategoryPlayback, e);
         },
         true},
        {"category while inactive", false, AVAudioSession::Operation::category,
         [](AudioSessionController& c, std::shared_ptr<NSError>* e) {
             return c.setCategory(AVAudioSessionCategoryPlayback, e);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system->resetForTesting();
        // The start state is reached through the controller itself, so its flag and the session
        // agree before any failure.
        ASSERT_TRUE(c.startActive ? controller->activateSession() : controller->deactivateSession());
        const auto before = system->state();

        auto injected = NSError::create("TestDomain", 42);
        // failNext affects only the next call of that operation; the third call below succeeds
        // with nothing injected.
        system->failNext(c.failing, injected);
        std::shared_ptr<NSError> error;
        EXPECT_FALSE(c.call(*controller, &error));
        // The returned error is the injected object itself, since shared_ptr equality compares
        // pointers.
        EXPECT_EQ(error, injected);
        EXPECT_EQ(controller->audioSessionIsActive(), c.startActive);
        EXPECT_EQ(system->state(), before);

        // Without an out-parameter the failure is still reported.
        system->failNext(c.failing);
        EXPECT_FALSE(c.call(*controller, nullptr));
        EXPECT_EQ(controller->audioSessionIsActive(), c.startActive);

        error.reset();
        EXPECT_TRUE(c.call(*controller, &error));
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(controller->audioSessionIsActive(), c.activeAfterSuccess);
        EXPECT_EQ(system->state().active, c.activeAfterSuccess);
        // Activation changes never ask the system to notify other applications.
        EXPECT_EQ(system->lastSetActiveOptionsForTesting(), 0u);
    }
}

// Mode, routing policy and the duck and AirPlay options are set directly on the session first. The
// controller's setCategory must change only the category and leave the session inactive.
TEST_F(AudioSessionControllerTest, SetCategoryKeepsTheSessionsModeOptionsAndPolicy) {
    const auto options = AVAudioSessionCategoryOptionDuckOthers | AVAudioSessionCategoryOptionAllowAirPlay;
    ASSERT_TRUE(system->setCategory(AVAudioSessionCategoryAmbient, AVAudioSessionModeSpokenAudio,
                                    AVAudioSessionRouteSharingPolicyLongFormAudio, options));

    ASSERT_TRUE(controller->setCategory(AVAudioSessionCategoryPlayback));
    EXPECT_EQ(system->state(), (AVAudioSession::State{AVAudioSessionCategoryPlayback, AVAudioSessionModeSpokenAudio,
                                                      AVAudioSessionRouteSharingPolicyLongFormAudio, options, false}));
    EXPECT_FALSE(controller->audioSessionIsActive());
}

// isOtherAudioPlaying reads the session on each call, whereas setAudioSessionIsActive only changes
// the controller's own flag.
TEST_F(AudioSessionControllerTest, ReadsAreLiveAndWritingTheActiveFlagLeavesTheSessionAlone) {
    EXPECT_FALSE(controller->isOtherAudioPlaying());
    system->setOtherAudioPlayingForTesting(true);
    EXPECT_TRUE(controller->isOtherAudioPlaying());

    controller->setAudioSessionIsActive(true);
    EXPECT_TRUE(controller->audioSessionIsActive());
    EXPECT_FALSE(system->state().active);
}

// Interruptions arrive on a system thread while the client changes its delegate on another.
TEST_F(AudioSessionControllerTest, DelegateMayChangeWhileInterruptionsArrive) {
    auto other = std::make_shared<RecordingDelegate>();
    constexpr int kPosts = 200;
    DispatchQueue::create("test.system")->async([&] {
        for (int i = 0; i < kPosts; ++i) system->postInterruption(Dictionary{{AVAudioSessionInterruptionTypeKey, 1u}});
    });
    for (int i = 0; i < kPosts; ++i) {
        // The delegate cycles through empty, the fixture one and other, one per iteration.
        controller->setDelegate(i % 3 == 0 ? std::weak_ptr<AudioSessionControllerDelegate>() : i % 3 == 1 ? delegate : other);
    }
    settle();
    // Only an upper bound is checked: each post reaches at most one delegate, and posts made while
    // the empty one is set reach none.
    EXPECT_LE(delegate->reports().size() + other->reports().size(), static_cast<std::size_t>(kPosts));
}

class SharedAudioSessionControllerTest : public AudioSessionTestBase {
protected:
    // Counts what the shared controller reports for one began interruption.
    std::size_t reportsForOneInterruption() {
        // Clearing first keeps earlier posts out of the count.
        delegate->clear();
        system->postInterruption(Dictionary{{AVAudioSessionInterruptionTypeKey, 1u}});
        return delegate->reports().size();
    }
};

TEST_F(SharedAudioSessionControllerTest, IsOneInstanceOnTheSystemSessionObservingFromTheStart) {
    // First access from several threads at once.
    std::vector<std::shared_ptr<AudioSessionController>> seen(4);
    std::vector<std::thread> threads;
    // Four threads make the first call to shared() at the same time, and each must receive the
    // same instance.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = AudioSessionController::shared(); });
    for (auto& t : threads) t.join();
    const auto& shared = AudioSessionController::shared();
    for (const auto& s : seen) EXPECT_EQ(s, shared);
    // The shared controller observes from creation, on the default notification center.
    EXPECT_TRUE(shared->isObservingForInterruptions());
    EXPECT_EQ(shared->notificationCenter, NSNotificationCenter::defaultCenter());

    // Before a delegate is set the interruption is parsed and dropped.
    system->postInterruption(Dictionary{{AVAudioSessionInterruptionTypeKey, 1u}});
    shared->setDelegate(delegate);
    EXPECT_EQ(reportsForOneInterruption(), 1u);

    // Activation through the shared controller reaches the real system session in both directions.
    ASSERT_TRUE(shared->activateSession());
    EXPECT_TRUE(system->state().active);
    ASSERT_TRUE(shared->deactivateSession());
    EXPECT_FALSE(system->state().active);
}

TEST_F(SharedAudioSessionControllerTest, ObservationFlagRegistersAtMostOnce) {
    const auto& shared = AudioSessionController::shared();
    shared->setDelegate(delegate);

    shared->setIsObservingForInterruptions(true);  // already observing: nothing changes
    EXPECT_TRUE(shared->isObservingForInterruptions());
    EXPECT_EQ(reportsForOneInterruption(), 1u);

    // Turning observation off twice leaves nothing registered. Turning it on again must register
    // once, so one post gives exactly one report.
    shared->setIsObservingForInterruptions(false);
    EXPECT_FALSE(shared->isObservingForInterruptions());
    EXPECT_EQ(reportsForOneInterruption(), 0u);
    shared->setIsObservingForInterruptions(false);
    EXPECT_EQ(reportsForOneInterruption(), 0u);

    shared->setIsObservingForInterruptions(true);
    EXPECT_TRUE(shared->isObservingForInterruptions());
    EXPECT_EQ(reportsForOneInterruption(), 1u);

    // Writers racing on two threads still leave a single registration behind.
    std::latch start(2);
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 500; ++i) {
                shared->setIsObservingForInterruptions(false);
                shared->setIsObservingForInterruptions(true);
            }
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_TRUE(shared->isObservingForInterruptions());
    EXPECT_EQ(reportsForOneInterruption(), 1u);
}

}  // namespace
