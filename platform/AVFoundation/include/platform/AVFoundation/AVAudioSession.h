#pragma once
// The process's audio session: its category, mode, category options, route-sharing policy and
// activation, and the interruption notification the system posts when another audio client takes
// the hardware. Operations that may fail answer false and hand their error through an optional
// out-parameter, as the platform's own error-returning calls do.
//
// The system's part is played by the simulator (the bundle runner) and by tests: make the next
// activation, deactivation or category change fail, post an interruption with any user info
// (well-formed or not) on the calling thread, and read back what the session was told.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/ThreadSafety.h"
#include "platform/Foundation/Value.h"

namespace platform {

using AVAudioSessionCategory = std::string;
inline constexpr char AVAudioSessionCategoryAmbient[] = "AVAudioSessionCategoryAmbient";
inline constexpr char AVAudioSessionCategorySoloAmbient[] = "AVAudioSessionCategorySoloAmbient";
inline constexpr char AVAudioSessionCategoryPlayback[] = "AVAudioSessionCategoryPlayback";
inline constexpr char AVAudioSessionCategoryRecord[] = "AVAudioSessionCategoryRecord";
inline constexpr char AVAudioSessionCategoryPlayAndRecord[] = "AVAudioSessionCategoryPlayAndRecord";
inline constexpr char AVAudioSessionCategoryMultiRoute[] = "AVAudioSessionCategoryMultiRoute";

using AVAudioSessionMode = std::string;
inline constexpr char AVAudioSessionModeDefault[] = "AVAudioSessionModeDefault";
inline constexpr char AVAudioSessionModeGameChat[] = "AVAudioSessionModeGameChat";
inline constexpr char AVAudioSessionModeMeasurement[] = "AVAudioSessionModeMeasurement";
inline constexpr char AVAudioSessionModeMoviePlayback[] = "AVAudioSessionModeMoviePlayback";
inline constexpr char AVAudioSessionModeSpokenAudio[] = "AVAudioSessionModeSpokenAudio";
inline constexpr char AVAudioSessionModeVideoChat[] = "AVAudioSessionModeVideoChat";
inline constexpr char AVAudioSessionModeVideoRecording[] = "AVAudioSessionModeVideoRecording";
inline constexpr char AVAudioSessionModeVoiceChat[] = "AVAudioSessionModeVoiceChat";
inline constexpr char AVAudioSessionModeVoicePrompt[] = "AVAudioSessionModeVoicePrompt";

// A bit set; values are the platform's.
using AVAudioSessionCategoryOptions = unsigned long;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionMixWithOthers = 0x1;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionDuckOthers = 0x2;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionAllowBluetooth = 0x4;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionDefaultToSpeaker = 0x8;
// Carries the mix-with-others bit as well.
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionInterruptSpokenAudioAndMixWithOthers = 0x11;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionAllowBluetoothA2DP = 0x20;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionAllowAirPlay = 0x40;

enum AVAudioSessionRouteSharingPolicy : unsigned long {
    AVAudioSessionRouteSharingPolicyDefault = 0,
    AVAudioSessionRouteSharingPolicyLongFormAudio = 1,
    AVAudioSessionRouteSharingPolicyIndependent = 2,
    AVAudioSessionRouteSharingPolicyLongFormVideo = 3,
};

using AVAudioSessionSetActiveOptions = unsigned long;
inline constexpr AVAudioSessionSetActiveOptions AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation = 0x1;

// Posted by the session (as sender) on the thread where the interruption is reported.
inline constexpr char AVAudioSessionInterruptionNotification[] = "AVAudioSessionInterruptionNotification";
// User-info keys: the interruption type, and for an ended interruption its option bits.
inline constexpr char AVAudioSessionInterruptionTypeKey[] = "AVAudioSessionInterruptionTypeKey";
inline constexpr char AVAudioSessionInterruptionOptionKey[] = "AVAudioSessionInterruptionOptionKey";

enum AVAudioSessionInterruptionType : unsigned long {
    AVAudioSessionInterruptionTypeEnded = 0,
    AVAudioSessionInterruptionTypeBegan = 1,
};

using AVAudioSessionInterruptionOptions = unsigned long;
// The system suggests resuming playback now that the interruption is over.
inline constexpr AVAudioSessionInterruptionOptions AVAudioSessionInterruptionOptionShouldResume = 0x1;

// The domain and code of the errors the stand-in fails with unless a test supplies its own.
inline constexpr char NSOSStatusErrorDomain[] = "NSOSStatusErrorDomain";
inline constexpr long AVAudioSessionErrorCodeIsBusy = 0x21616374;  // '!act'

class AVAudioSession : public NSObject {
public:
    static std::shared_ptr<AVAudioSession> sharedInstance();

    bool isOtherAudioPlaying() const;
    AVAudioSessionCategory category() const;
    AVAudioSessionMode mode() const;
    AVAudioSessionCategoryOptions categoryOptions() const;
    AVAudioSessionRouteSharingPolicy routeSharingPolicy() const;

    // setCategory:mode:options:error: -- keeps the route-sharing policy.
    bool setCategory(const AVAudioSessionCategory& category, const AVAudioSessionMode& mode,
                     AVAudioSessionCategoryOptions options, std::shared_ptr<NSError>* error = nullptr);
    // setCategory:mode:routeSharingPolicy:options:error:
    bool setCategory(const AVAudioSessionCategory& category, const AVAudioSessionMode& mode,
                     AVAudioSessionRouteSharingPolicy policy, AVAudioSessionCategoryOptions options,
                     std::shared_ptr<NSError>* error = nullptr);
    // setActive:withOptions:error:
    bool setActive(bool active, AVAudioSessionSetActiveOptions options, std::shared_ptr<NSError>* error = nullptr);

    // The system's output volume, 0 (silent) to 1, which every player of the process plays under.
    // Observable as "outputVolume"; the application reads it but cannot set it.
    float outputVolume() const;
    Value valueForKey(const std::string& key) const override;

    // ---- The system's side of the output volume ----

    // Sets the output volume as the system's own volume control does: NaN is refused (false),
    // anything else is clamped to 0..1. Observers hear a change on the calling thread.
    bool setSystemOutputVolume(double volume);
    // For the media backends and the desktop: the observer is called with the output volume after
    // each change, on the thread that made it, while the answered token lives and is not removed.
    std::shared_ptr<NSObject> addOutputVolumeObserver(std::function<void(float)> observer);
    void removeOutputVolumeObserver(const std::shared_ptr<NSObject>& token);

    // ---- The system's part, for the simulator and tests ----

    enum class Operation { activate, deactivate, category };
    // "activate", "deactivate", "category"; nothing for any other text.
    static std::optional<Operation> operationFromString(const std::string& text);

    // The next call of that operation fails with the error (a busy error when none is given) and
    // changes nothing; the call after it behaves normally again. Either setCategory counts.
    void failNext(Operation operation, std::shared_ptr<NSError> error = nullptr);
    // Posts AVAudioSessionInterruptionNotification through the default center, from this session,
    // on the calling thread, with the user info exactly as given (none, empty or malformed too).
    void postInterruption(std::optional<Dictionary> userInfo);

    struct State {
        AVAudioSessionCategory category;
        AVAudioSessionMode mode;
        AVAudioSessionRouteSharingPolicy policy;
        AVAudioSessionCategoryOptions options;
        bool active;
        bool operator==(const State&) const = default;
    };
    State state() const;

    // ---- Test controls ----

    void setOtherAudioPlayingForTesting(bool playing);
    // The options of the last successful setActive call, activation or deactivation.
    AVAudioSessionSetActiveOptions lastSetActiveOptionsForTesting() const;
    // Back to the state of a freshly started process (output volume 1), pending failures dropped. Shared-instance
    // state would otherwise leak between tests that share a process.
    void resetForTesting();

protected:
    AVAudioSession();

private:
    mutable Mutex mutex_;
    State state_ GUARDED_BY(mutex_);
    AVAudioSessionSetActiveOptions lastSetActiveOptions_ GUARDED_BY(mutex_) = 0;
    bool otherAudioPlaying_ GUARDED_BY(mutex_) = false;
    float outputVolume_ GUARDED_BY(mutex_) = 1;
    // The error the next call of each operation fails with; null when none is pending.
    std::shared_ptr<NSError> failActivate_ GUARDED_BY(mutex_);
    std::shared_ptr<NSError> failDeactivate_ GUARDED_BY(mutex_);
    std::shared_ptr<NSError> failCategory_ GUARDED_BY(mutex_);
};

}  // namespace platform
