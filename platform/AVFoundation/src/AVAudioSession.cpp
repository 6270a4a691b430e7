#include "platform/AVFoundation/AVAudioSession.h"

#include <utility>

#include "platform/Foundation/NotificationCenter.h"

namespace platform {
namespace {
// What a process starts with before anyone configures its session.
AVAudioSession::State initialState() {
    return {AVAudioSessionCategorySoloAmbient, AVAudioSessionModeDefault, AVAudioSessionRouteSharingPolicyDefault, 0,
            false};
}

// Hands out a pending failure once; the caller holds the session's lock.
bool failIfPending(std::shared_ptr<NSError>& pending, std::shared_ptr<NSError>* error) {
    if (!pending) return false;
    if (error) *error = pending;
    pending.reset();
    return true;
}
}  // namespace

AVAudioSession::AVAudioSession() : state_(initialState()) {}

std::shared_ptr<AVAudioSession> AVAudioSession::sharedInstance() {
    static const std::shared_ptr<AVAudioSession> session(new AVAudioSession());
    return session;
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
    if (failIfPending(active ? failActivate_ : failDeactivate_, error)) return false;
    state_.active = active;
    lastSetActiveOptions_ = options;
    return true;
}

std::optional<AVAudioSession::Operation> AVAudioSession::operationFromString(const std::string& text) {
    if (text == "activate") return Operation::activate;
    if (text == "deactivate") return Operation::deactivate;
    if (text == "category") return Operation::category;
    return std::nullopt;
}

void AVAudioSession::failNext(Operation operation, std::shared_ptr<NSError> error) {
    if (!error) error = NSError::create(NSOSStatusErrorDomain, AVAudioSessionErrorCodeIsBusy);
    MutexLock lock(mutex_);
    switch (operation) {
        case Operation::activate: failActivate_ = std::move(error); break;
        case Operation::deactivate: failDeactivate_ = std::move(error); break;
        case Operation::category: failCategory_ = std::move(error); break;
    }
}

void AVAudioSession::setOtherAudioPlaying(bool playing) {
    MutexLock lock(mutex_);
    otherAudioPlaying_ = playing;
}

void AVAudioSession::postInterruption(std::optional<Dictionary> userInfo) {
    NSNotificationCenter::defaultCenter()->post(AVAudioSessionInterruptionNotification, shared_from_this(),
                                                std::move(userInfo));
}

AVAudioSession::State AVAudioSession::state() const {
    MutexLock lock(mutex_);
    return state_;
}

AVAudioSessionSetActiveOptions AVAudioSession::lastSetActiveOptions() const {
    MutexLock lock(mutex_);
    return lastSetActiveOptions_;
}

void AVAudioSession::resetForTesting() {
    MutexLock lock(mutex_);
    state_ = initialState();
    lastSetActiveOptions_ = 0;
    otherAudioPlaying_ = false;
    failActivate_.reset();
    failDeactivate_.reset();
    failCategory_.reset();
}

}  // namespace platform
