#pragma once
// The thirteen reports of the player wrapper to its owner. Each comes on the thread named at it;
// reports on different threads keep no order among themselves.
#include <memory>
#include <optional>
#include <vector>

#include "Sonquill/AVPlayerWrapperState.h"
#include "Sonquill/AudioPlayerError.h"
#include "platform/AVFoundation/AVMetadataItem.h"

namespace sonquill {

class AVPlayerWrapperDelegate {
public:
    virtual ~AVPlayerWrapperDelegate() = default;

    // On the wrapper's state queue, one at a time, in write order. Reading the wrapper's state from
    // here would wait for this very report. For failed, error is the failure's own error, taken with
    // the state in the one write (playbackError may already name a later failure, or none); for the
    // other states it is none.
    virtual void didChangeState(AVPlayerWrapperState state,
                                const std::optional<AudioPlayerError::PlaybackError>& error) = 0;
    // Main queue.
    virtual void secondsElapsed(double seconds) = 0;
    // After every move to failed, with the same value as playbackError; on the detecting thread.
    virtual void failedWithError(const AudioPlayerError::PlaybackError& error) = 0;
    // From the completion of a seek that reached the system player.
    virtual void seekTo(double seconds, bool didFinish) = 0;
    virtual void didUpdateDuration(double seconds) = 0;
    // Once per loaded asset, on the asset's loading thread.
    virtual void receiveCommonMetadata(const std::vector<std::shared_ptr<platform::AVMetadataItem>>& metadata) = 0;
    // Once per chapter title locale of the asset.
    virtual void receiveChapterMetadata(const std::vector<std::shared_ptr<platform::AVTimedMetadataGroup>>& metadata) = 0;
    // Once per metadata format of an asset without chapters; and per batch of the item's timed metadata.
    virtual void receiveTimedMetadata(const std::vector<std::shared_ptr<platform::AVTimedMetadataGroup>>& metadata) = 0;
    // On the writer's thread, after a write that changed the play intent.
    virtual void didChangePlayWhenReady(bool playWhenReady) = 0;
    virtual void itemDidPlayToEndTime() = 0;
    // After failedWithError.
    virtual void itemFailedToPlayToEndTime() = 0;
    virtual void itemPlaybackStalled() = 0;
    // The last step of recreateAVPlayer.
    virtual void didRecreateAVPlayer() = 0;
};

}  // namespace sonquill
