#pragma once
// The ads service: one shared instance whose flags say how its ads may use sound.
#include <atomic>
#include <memory>

#include "platform/Foundation/NSObject.h"

namespace platform {

// How the service's video ads treat the audio session.
class AdAudioVideoManager : public NSObject {
public:
    // True: the application runs the audio session itself, and ads leave it alone.
    bool audioSessionIsApplicationManaged() const { return applicationManaged_.load(); }
    void setAudioSessionIsApplicationManaged(bool managed) { applicationManaged_.store(managed); }

private:
    std::atomic<bool> applicationManaged_{false};
};

class AdService : public NSObject {
public:
    static std::shared_ptr<AdService> sharedInstance();

    // True: the application is muted, so ads play without sound.
    bool applicationMuted() const { return applicationMuted_.load(); }
    void setApplicationMuted(bool muted) { applicationMuted_.store(muted); }

    std::shared_ptr<AdAudioVideoManager> audioVideoManager() const { return audioVideoManager_; }

    // Test control: how often sharedInstance() was asked for.
    static int sharedInstanceRequestCountForTesting();

    AdService() = default;

private:
    std::atomic<bool> applicationMuted_{false};
    const std::shared_ptr<AdAudioVideoManager> audioVideoManager_ = std::make_shared<AdAudioVideoManager>();
};

}  // namespace platform
