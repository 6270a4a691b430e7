#pragma once
// What the player holds of its wrapper: the state, the play intent and the rate, the wrapper's
// settings, and the operations that load, seek, stop and replace the system player.
#include <memory>
#include <optional>
#include <string>

#include "Sonquill/AVPlayerWrapperDelegate.h"
#include "Sonquill/AVPlayerWrapperState.h"
#include "Sonquill/AudioPlayerError.h"
#include "Sonquill/SourceType.h"
#include "Sonquill/TimeEventFrequency.h"
#include "platform/AVFoundation/AVPlayer.h"
#include "platform/Foundation/URL.h"
#include "platform/Foundation/Value.h"

namespace sonquill {

class AVPlayerWrapperProtocol {
public:
    virtual ~AVPlayerWrapperProtocol() = default;

    // Waits for every state write issued before it; must not be called from didChangeState.
    virtual AVPlayerWrapperState state() const = 0;
    // Returns at once; the change and its report happen later on the state queue.
    virtual void setState(AVPlayerWrapperState state) = 0;
    // Seconds: the asset's duration, else the item's, else the length of the last seekable range, else 0.
    virtual double duration() const = 0;

    virtual bool playWhenReady() const = 0;
    // Every write runs the play-intent reaction, changed or not.
    virtual void setPlayWhenReady(bool playWhenReady) = 0;
    // The rate to play at while the play intent is on; storing it does not apply it.
    virtual float rate() const = 0;
    virtual void setRate(float rate) = 0;
    // Sets the system player's rate to the rate while the intent is on, else to 0, reading both and
    // writing it in one step.
    virtual void applyRate() = 0;
    // Preferred forward buffer of the next item created.
    virtual double bufferDuration() const = 0;
    virtual void setBufferDuration(double seconds) = 0;
    virtual TimeEventFrequency timeEventFrequency() const = 0;
    virtual void setTimeEventFrequency(TimeEventFrequency frequency) = 0;
    virtual std::optional<AudioPlayerError::PlaybackError> playbackError() const = 0;
    // The current system player; replaced only by recreateAVPlayer.
    virtual std::shared_ptr<platform::AVPlayer> avPlayer() const = 0;
    virtual std::shared_ptr<AVPlayerWrapperDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<AVPlayerWrapperDelegate> delegate) = 0;

    virtual void stop() = 0;
    virtual void seekTo(double seconds) = 0;
    virtual void seekBy(double seconds) = 0;
    // Loads the stored location with the stored options.
    virtual void load() = 0;
    virtual void loadUrl(const platform::URL& url, bool playWhenReady,
                         std::optional<platform::Dictionary> options = std::nullopt) = 0;
    virtual void loadSource(const std::string& source, SourceType type, bool playWhenReady,
                            std::optional<double> initialTime = std::nullopt,
                            std::optional<platform::Dictionary> options = std::nullopt) = 0;
    virtual void stopObservingAVPlayerItem() = 0;
    virtual void recreateAVPlayer() = 0;
    virtual void setupAVPlayer() = 0;
    virtual void unload() = 0;
};

}  // namespace sonquill
