#pragma once
// What the engine needs from an audio session, so that the controller can work on the system's
// session or on any other. Operations that may fail answer false and hand the session's error,
// unchanged, through the optional out-parameter.
#include <memory>

#include "platform/AVFoundation/AVAudioSession.h"
#include "platform/Foundation/Error.h"

namespace sonquill {

class AudioSession {
public:
    virtual ~AudioSession() = default;

    virtual bool isOtherAudioPlaying() const = 0;
    virtual platform::AVAudioSessionMode mode() const = 0;
    virtual platform::AVAudioSessionCategoryOptions categoryOptions() const = 0;
    virtual bool setCategory(const platform::AVAudioSessionCategory& category, const platform::AVAudioSessionMode& mode,
                             platform::AVAudioSessionCategoryOptions options,
                             std::shared_ptr<platform::NSError>* error = nullptr) = 0;
    virtual bool setActive(bool active, platform::AVAudioSessionSetActiveOptions options,
                           std::shared_ptr<platform::NSError>* error = nullptr) = 0;
};

// The system's session seen as an AudioSession: every requirement is the session's own call.
class SystemAudioSession final : public AudioSession {
public:
    static std::shared_ptr<SystemAudioSession> create(
        std::shared_ptr<platform::AVAudioSession> session = platform::AVAudioSession::sharedInstance()) {
        return std::shared_ptr<SystemAudioSession>(new SystemAudioSession(std::move(session)));
    }

    const std::shared_ptr<platform::AVAudioSession>& session() const { return session_; }

    bool isOtherAudioPlaying() const override { return session_->isOtherAudioPlaying(); }
    platform::AVAudioSessionMode mode() const override { return session_->mode(); }
    platform::AVAudioSessionCategoryOptions categoryOptions() const override { return session_->categoryOptions(); }
    bool setCategory(const platform::AVAudioSessionCategory& category, const platform::AVAudioSessionMode& mode,
                     platform::AVAudioSessionCategoryOptions options,
                     std::shared_ptr<platform::NSError>* error = nullptr) override {
        return session_->setCategory(category, mode, options, error);
    }
    bool setActive(bool active, platform::AVAudioSessionSetActiveOptions options,
                   std::shared_ptr<platform::NSError>* error = nullptr) override {
        return session_->setActive(active, options, error);
    }

private:
    explicit SystemAudioSession(std::shared_ptr<platform::AVAudioSession> session) : session_(std::move(session)) {}

    std::shared_ptr<platform::AVAudioSession> session_;
};

}  // namespace sonquill
