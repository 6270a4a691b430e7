/*
 * Holds the process's audio session: category, mode, route-sharing policy, options, activity and
 * the system output volume, each read and written under one mutex. Setters take their lock, first
 * hand out a failure queued by `failNext` (once, then forgotten), and otherwise store the new
 * state. Output volume changes are clamped to 0..1 and announced by key-value observation of
 * "outputVolume" outside the lock; `addOutputVolumeObserver` wraps a callback in an observer
 * object whose token removes it. `resetForTesting` restores the starting state and a full output
 * volume.
 */
#include "platform/AVFoundation/AVAudioSession.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/Foundation/NotificationCenter.h"

namespace platform {
namespace {
// What a process starts with before anyone configures its session.
AVAudioSession::State initialState() {
    // The session starts inactive with no category options.
    return {AVAudioSessionCategorySoloAmbient, AVAudioSessionModeDefault, AVAudioSessionRouteSharingPolicyDefault, 0,
            false};
}

// Hands out a pending failure once; the caller holds the session's lock.
bool failIfPending(std::shared_ptr<NSError>& pending, std::shared_ptr<NSError>* error) {
    // A queued failure is consumed by the first matching call, so only that call fails and the
    // next one succeeds.
    if (!pending) return false;
    if (error) *error = pending;
    pending.reset();
    return true;
}
constexpr char kOutputVolumeKey[] = "outputVolume";

// Hears the session's output volume for one observer of addOutputVolumeObserver.
class OutputVolumeObserver final : public NSObject {
public:
    explicit OutputVolumeObserver(std::function<void(float)> observer) : observer_(std::move(observer)) {}
    void observeValueForKeyPath(const std::string& keyPath, const std::shared_ptr<NSObject>& object,
                                const KeyValueChange& change, void* context) override {
        auto volume = change.newValue ? change.newValue->asNumber() : std::nullopt;
        // Changes of other keys, or without a numeric new value, are passed on to the base class
        // instead of calling the callback.
        if (keyPath != kOutputVolumeKey || !volume) return NSObject::observeValueForKeyPath(keyPath, object, change, context);
        observer_(static_cast<float>(*volume));
    }

private:
    const std::function<void(float)> observer_;
};
}  // namespace

AVAudioSession::AVAudioSession() : state_(initialState()) {}

std::shared_ptr<AVAudioSession> AVAudioSession::sharedInstance() {
    // Never destroyed: streams that outlive main() still stop following its output volume.
    static const auto* session = new std::shared_ptr<AVAudioSession>(new AVAudioSession());
    return *session;
}

bool AVAudioSession::isOtherAudioPlaying() const {
    MutexLock lock(mutex_);
    return otherAudioPlaying_;
}

AVAudioSessionCategory AVAudioSession::category() const {
    MutexLock lock(mutex_);
    return state_.category;
}

AVAudioSessionMode AVAudioSession::mode() const {
    MutexLock lock(mutex_);
    return state_.mode;
}

AVAudioSessionCategoryOptions AVAudioSession::categoryOptions() const {
    MutexLock lock(mutex_);
    return state_.options;
}

AVAudioSessionRouteSharingPolicy AVAudioSession::routeSharingPolicy() const {
    MutexLock lock(mutex_);
    return state_.policy;
}

bool AVAudioSession::setCategory(const AVAudioSessionCategory& category, const AVAudioSessionMode& mode,
                                 AVAudioSessionCategoryOptions options, std::shared_ptr<NSError>* error) {
    MutexLock lock(mutex_);
    if (failIfPending(failCategory_, error)) return false;
    state_.category = category;
    state_.mode = mode;
    state_.options = options;
    return true;
}

bool AVAudioSession::setCategory(const AVAudioSessionCategory& category, const AVAudioSessionMode& mode,
                                 AVAudioSessionRouteSharingPolicy policy, AVAudioSessionCategoryOptions options,
                                 std::shared_ptr<NSError>* error) {
    MutexLock lock(mutex_);
    if (failIfPending(failCategory_, error)) return false;
    state_.category = category;
    state_.mode = mode;
    state_.policy = policy;
    state_.options = options;
    return true;
}

bool AVAudioSession::setActive(bool active, AVAudioSessionSetActiveOptions options, std::shared_ptr<NSError>* error) {
    MutexLock lock(mutex_);
    // Activating and deactivating have separate queued failures; a failing call leaves the active
    // flag and the last options unchanged.
    if (failIfPending(active ? failActivate_ : failDeactivate_, error)) return false;
    state_.active = active;
    lastSetActiveOptions_ = options;
    return true;
}

float AVAudioSession::outputVolume() const {
    MutexLock lock(mutex_);
    return outputVolume_;
}

Value AVAudioSession::valueForKey(const std::string& key) const {
    // Reads through `outputVolume()` so key-value observers get the locked value, as a double.
    if (key == kOutputVolumeKey) return Value(static_cast<double>(outputVolume()));
    return NSObject::valueForKey(key);
}

bool AVAudioSession::setSystemOutputVolume(double volume) {
    // NaN is refused outright; other values are clamped, so 1.7 stores 1.0 and -0.2 stores 0.0.
    if (std::isnan(volume)) return false;
    const auto clamped = static_cast<float>(std::clamp(volume, 0.0, 1.0));
    {
        MutexLock lock(mutex_);
        // An unchanged volume reports success without notifying observers.
        if (clamped == outputVolume_) return true;
        outputVolume_ = clamped;
    }
    // Notified after the lock is released, so observers may read `outputVolume()` without
    // deadlocking.
    didChangeValueForKey(kOutputVolumeKey);
    return true;
}

std::shared_ptr<NSObject> AVAudioSession::addOutputVolumeObserver(std::function<void(float)> observer) {
    auto token = std::make_shared<OutputVolumeObserver>(std::move(observer));
    // The "new" option is what fills `change.newValue`, which the observer needs to get a volume.
    addObserver(token, kOutputVolumeKey, NSKeyValueObservingOptionNew, nullptr);
    return token;
}

void AVAudioSession::removeOutputVolumeObserver(const std::shared_ptr<NSObject>& token) {
    // A null token is ignored.
    if (token) removeObserver(token.get(), kOutputVolumeKey);
}

std::optional<AVAudioSession::Operation> AVAudioSession::operationFromString(const std::string& text) {
    if (text == "activate") return Operation::activate;
    if (text == "deactivate") return Operation::deactivate;
    if (text == "category") return Operation::category;
    return std::nullopt;
}

void AVAudioSession::failNext(Operation operation, std::shared_ptr<NSError> error) {
    // With no error given, the next call fails with the session-busy code in
    // NSOSStatusErrorDomain; a second `failNext` for the same operation replaces the first.
    if (!error) error = NSError::create(NSOSStatusErrorDomain, AVAudioSessionErrorCodeIsBusy);
    MutexLock lock(mutex_);
    switch (operation) {
        case Operation::activate: failActivate_ = std::move(error); break;
        case Operation::deactivate: failDeactivate_ = std::move(error); break;
        case Operation::category: failCategory_ = std::move(error); break;
    }
}

void AVAudioSession::setOtherAudioPlayingForTesting(bool playing) {
    MutexLock lock(mutex_);
    otherAudioPlaying_ = playing;
}

void AVAudioSession::postInterruption(std::optional<Dictionary> userInfo) {
    // The session itself is the notification's object, so observers can filter on the shared
    // session.
    NSNotificationCenter::defaultCenter()->post(AVAudioSessionInterruptionNotification, shared_from_this(),
                                                std::move(userInfo));
}

AVAudioSession::State AVAudioSession::state() const {
    MutexLock lock(mutex_);
    return state_;
}

AVAudioSessionSetActiveOptions AVAudioSession::lastSetActiveOptionsForTesting() const {
    MutexLock lock(mutex_);
    return lastSetActiveOptions_;
}

void AVAudioSession::resetForTesting() {
    // Called before taking the lock because it locks and notifies observers itself; observers hear
    // the return to full volume.
    setSystemOutputVolume(1);
    MutexLock lock(mutex_);
    state_ = initialState();
    lastSetActiveOptions_ = 0;
    otherAudioPlaying_ = false;
    failActivate_.reset();
    failDeactivate_.reset();
    failCategory_.reset();
}

}  // namespace platform
