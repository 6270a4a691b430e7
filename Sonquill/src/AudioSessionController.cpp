/*
 * Wraps an audio session so the player can activate it, change its category and learn of
 * interruptions. create() builds the controller and registers it for the system interruption
 * notification, and the registered closure holds only a weak pointer. handleInterruption turns
 * each notification into a began or ended(shouldResume) value and passes it to the delegate, if
 * one is still alive. One mutex guards the observing flag together with registration and removal.
 * The active flag is atomic and is written only after the session call succeeds.
 */
#include "Sonquill/AudioSessionController.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace sonquill {
namespace {

// The value as an unsigned integer when it holds one exactly: a non-negative integer, or a whole
// non-negative floating number in range. Booleans, texts and fractions do not convert.
std::optional<std::uint64_t> exactUnsigned(const platform::Value& value) {
    using Kind = platform::Value::Kind;
    // For the signed and floating kinds, asInteger covers values that fit a signed 64-bit integer.
    // The double check below catches whole values from 2^63 up to just under 2^64; for example,
    // 1e19 gives 10000000000000000000. Negative numbers fall through to nullopt.
    switch (value.kind()) {
        case Kind::Int:
        case Kind::Double:
        case Kind::Float:
            if (auto i = value.asInteger(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
            if (auto d = value.asNumber(); d && *d >= 0x1p63 && *d < 0x1p64) return static_cast<std::uint64_t>(*d);
            return std::nullopt;
        case Kind::UInt: {
            if (auto i = value.asInteger()) return static_cast<std::uint64_t>(*i);
            // Above the signed range the value is only readable rounded to a double; the exact one
            // lies within the rounding step (2048 up there), so find it by exact comparison.
            const double rounded = *value.asNumber();
            // The rounded value can reach 2^64 itself, because UINT64_MAX rounds up to it, and
            // 2^64 does not fit the type. It is therefore clamped to the maximum, and delta 0 then
            // matches UINT64_MAX at once.
            const std::uint64_t near =
                rounded >= 0x1p64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(rounded);
            // Searches outward from near, trying the lower value first. near is at least 2^63
            // here, so near - delta cannot wrap, and the guard on the upward step keeps near +
            // delta from overflowing.
            for (std::uint64_t delta = 0; delta <= 2048; ++delta) {
                if (value == platform::Value(near - delta)) return near - delta;
                if (delta && near <= std::numeric_limits<std::uint64_t>::max() - delta &&
                    value == platform::Value(near + delta))
                    return near + delta;
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

// Registration needs shared_from_this, which works only once a shared_ptr owns the object. It is
// therefore done here, after construction, rather than in the constructor, and every controller
// built by create starts out observing.
std::shared_ptr<AudioSessionController> AudioSessionController::create(std::shared_ptr<AudioSession> audioSession) {
    std::shared_ptr<AudioSessionController> controller(new AudioSessionController(std::move(audioSession)));
    controller->startObservingInterruptions();
    return controller;
}

const std::shared_ptr<AudioSessionController>& AudioSessionController::shared() {
    // A function-local static: built once even under concurrent first access, and visible to other
    // threads only after create() returned, that is after it started observing.
    static const std::shared_ptr<AudioSessionController> instance = create(SystemAudioSession::create());
    return instance;
}

AudioSessionController::AudioSessionController(std::shared_ptr<AudioSession> audioSession)
    : audioSession(std::move(audioSession)), notificationCenter(platform::NSNotificationCenter::defaultCenter()) {}

// Unregisters by raw pointer. A notification that arrived after destruction would find the weak
// pointer expired in any case, and would be dropped.
AudioSessionController::~AudioSessionController() {
    notificationCenter->removeObserver(this, std::string(platform::AVAudioSessionInterruptionNotification));
}

// Registers without checking the flag, so it suits a fresh controller such as the one create() has
// just built. setIsObservingForInterruptions is the path that guards against a second
// registration.
void AudioSessionController::startObservingInterruptions() {
    platform::MutexLock lock(observingMutex_);
    registerForInterruptions();
    isObservingForInterruptions_ = true;
}

void AudioSessionController::registerForInterruptions() {
    auto self = std::static_pointer_cast<AudioSessionController>(shared_from_this());
    std::weak_ptr<AudioSessionController> weak = self;
    // Any sender: the notification comes from the system's session, not from audioSession.
    notificationCenter->addObserver(
        self,
        [weak](const platform::NSNotification& notification) {
            // The weak pointer lets the notification center's copy of the closure outlive the
            // controller without keeping it alive.
            if (auto controller = weak.lock()) controller->handleInterruption(notification);
        },
        platform::AVAudioSessionInterruptionNotification, nullptr);
}

bool AudioSessionController::isOtherAudioPlaying() const { return audioSession->isOtherAudioPlaying(); }

bool AudioSessionController::audioSessionIsActive() const { return audioSessionIsActive_.load(); }

void AudioSessionController::setAudioSessionIsActive(bool active) { audioSessionIsActive_.store(active); }

bool AudioSessionController::isObservingForInterruptions() const {
    platform::MutexLock lock(observingMutex_);
    return isObservingForInterruptions_;
}

void AudioSessionController::setIsObservingForInterruptions(bool observing) {
    // Held across the (un)registration so that two writers cannot both register.
    platform::MutexLock lock(observingMutex_);
    // Setting the current value again does nothing, so setting true twice cannot register two
    // observers.
    if (observing == isObservingForInterruptions_) return;
    if (observing) {
        registerForInterruptions();
    } else {
        notificationCenter->removeObserver(this, std::string(platform::AVAudioSessionInterruptionNotification));
    }
    isObservingForInterruptions_ = observing;
}

// Null when no delegate was set or the delegate has been destroyed.
std::shared_ptr<AudioSessionControllerDelegate> AudioSessionController::delegate() const { return delegate_.get().lock(); }

void AudioSessionController::setDelegate(std::weak_ptr<AudioSessionControllerDelegate> delegate) {
    delegate_.set(std::move(delegate));
}

// The flag changes only on success. On failure the session fills *error, and
// audioSessionIsActive() keeps its old value.
bool AudioSessionController::activateSession(std::shared_ptr<platform::NSError>* error) {
    if (!audioSession->setActive(true, 0, error)) return false;
    setAudioSessionIsActive(true);
    return true;
}

bool AudioSessionController::deactivateSession(std::shared_ptr<platform::NSError>* error) {
    if (!audioSession->setActive(false, 0, error)) return false;
    setAudioSessionIsActive(false);
    return true;
}

// Only the category changes: the session's current mode and options are read and passed back
// unchanged.
bool AudioSessionController::setCategory(const platform::AVAudioSessionCategory& category,
                                         std::shared_ptr<platform::NSError>* error) {
    const auto mode = audioSession->mode();
    const auto options = audioSession->categoryOptions();
    return audioSession->setCategory(category, mode, options, error);
}

void AudioSessionController::handleInterruption(const platform::NSNotification& notification) {
    // Malformed notifications are dropped silently: no user info, no type entry, or a type that is
    // not an exact non-negative integer.
    if (!notification.userInfo) return;
    const auto* typeValue = notification.userInfo->find(platform::AVAudioSessionInterruptionTypeKey);
    if (!typeValue) return;
    const auto type = exactUnsigned(*typeValue);
    if (!type) return;

    std::optional<InterruptionType> result;
    if (*type == platform::AVAudioSessionInterruptionTypeBegan) {
        // A began interruption carries no options worth reading.
        result = InterruptionType::began();
    } else if (*type == platform::AVAudioSessionInterruptionTypeEnded) {
        // An ended notification with no options entry, or with one that is not an exact unsigned
        // integer, reports shouldResume as false.
        bool shouldResume = false;
        if (const auto* optionValue = notification.userInfo->find(platform::AVAudioSessionInterruptionOptionKey))
            if (const auto options = exactUnsigned(*optionValue))
                shouldResume = (*options & platform::AVAudioSessionInterruptionOptionShouldResume) != 0;
        result = InterruptionType::ended(shouldResume);
    } else {
        // Type values other than began and ended never reach the delegate.
        return;
    }

    if (auto receiver = delegate()) receiver->handleInterruption(*result);
}

}  // namespace sonquill
