#pragma once
// The engine's one contact with the audio session: activation, deactivation, category changes that
// keep the session's mode and options, and the system's interruption notifications turned into
// InterruptionType values for a delegate. The controller never reacts to an interruption itself.
//
// Failures are the session's own errors, handed on unchanged through the optional out-parameter;
// the call then answers false and no flag of the controller changes.
#include <atomic>
#include <memory>

#include "Sonquill/AudioSession.h"
#include "Sonquill/InterruptionType.h"
#include "platform/Foundation/NotificationCenter.h"
#include "platform/Foundation/ThreadSafety.h"

namespace sonquill {

class AudioSessionControllerDelegate {
public:
    virtual ~AudioSessionControllerDelegate() = default;
    // Called synchronously on the thread that posted the interruption.
    virtual void handleInterruption(InterruptionType type) = 0;
};

// An NSObject only because the notification center registers objects.
class AudioSessionController : public platform::NSObject {
public:
    // Observes interruptions from the moment it is returned.
    static std::shared_ptr<AudioSessionController> create(std::shared_ptr<AudioSession> audioSession);
    // The process's controller, on the system's shared session. Built once, thread-safely, and only
    // handed out once it observes interruptions; those arriving before a delegate is set are dropped.
    static const std::shared_ptr<AudioSessionController>& shared();
    ~AudioSessionController() override;

    const std::shared_ptr<AudioSession> audioSession;
    const std::shared_ptr<platform::NSNotificationCenter> notificationCenter;

    // Asks the session at each call.
    virtual bool isOtherAudioPlaying() const;

    // Follows the last successful activation change made through this controller. Writing it only
    // stores the value; the session is not touched.
    virtual bool audioSessionIsActive() const;
    virtual void setAudioSessionIsActive(bool active);

    // Writing false unregisters, writing true registers again; writing the current value does
    // nothing, so the controller is never registered twice.
    virtual bool isObservingForInterruptions() const;
    virtual void setIsObservingForInterruptions(bool observing);

    // Held weakly; reports to a delegate that is gone are dropped.
    virtual std::shared_ptr<AudioSessionControllerDelegate> delegate() const;
    virtual void setDelegate(std::weak_ptr<AudioSessionControllerDelegate> delegate);

    // No activation options: in particular other applications are not told of a deactivation.
    virtual bool activateSession(std::shared_ptr<platform::NSError>* error = nullptr);
    virtual bool deactivateSession(std::shared_ptr<platform::NSError>* error = nullptr);
    // Keeps the session's current mode and options; audioSessionIsActive does not change.
    virtual bool setCategory(const platform::AVAudioSessionCategory& category,
                             std::shared_ptr<platform::NSError>* error = nullptr);

    // handleInterruptionWithNotification: -- what the notification center calls. Malformed
    // notifications are ignored without a report.
    virtual void handleInterruption(const platform::NSNotification& notification);

protected:
    explicit AudioSessionController(std::shared_ptr<AudioSession> audioSession);
    // The last steps of construction, once the object is owned: register, then raise the flag.
    // A subclass's factory calls it exactly once.
    void startObservingInterruptions();

private:
    void registerForInterruptions() REQUIRES(observingMutex_);

    std::atomic<bool> audioSessionIsActive_{false};
    // Guards the flag together with the (un)registration it stands for.
    mutable platform::Mutex observingMutex_;
    bool isObservingForInterruptions_ GUARDED_BY(observingMutex_) = false;
    platform::Guarded<std::weak_ptr<AudioSessionControllerDelegate>> delegate_;
};

}  // namespace sonquill
