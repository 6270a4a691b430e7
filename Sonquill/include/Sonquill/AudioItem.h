#pragma once
// What a queue entry must supply (AudioItem) and what it may supply besides (the four companion
// interfaces). The companions are independent of AudioItem and of each other; the player finds them
// on an entry with std::dynamic_pointer_cast.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sonquill/RemoteCommand.h"
#include "Sonquill/SourceType.h"
#include "platform/AVFoundation/AVAudioTimePitchAlgorithm.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIImage.h"

namespace sonquill {

// Receives the item's artwork, or nullptr when it has none.
using ArtworkHandler = std::function<void(std::shared_ptr<platform::UIImage>)>;

class AudioItem {
public:
    virtual ~AudioItem() = default;

    // URL text for a `stream`, a file path for a `file`.
    virtual std::string sourceUrl() const = 0;
    virtual std::optional<std::string> artist() const = 0;
    virtual std::optional<std::string> title() const = 0;
    virtual std::optional<std::string> albumTitle() const = 0;
    virtual SourceType sourceType() const = 0;
    // Calls the handler once, either at once on the calling thread or later on any thread.
    virtual void loadArtwork(ArtworkHandler handler) const = 0;
};

// Replaces the player's own time-pitch algorithm for this entry.
class TimePitching {
public:
    virtual ~TimePitching() = default;
    virtual platform::AVAudioTimePitchAlgorithm pitchAlgorithmType() const = 0;
};

// Where playback of this entry starts, in seconds.
class InitialTiming {
public:
    virtual ~InitialTiming() = default;
    virtual double initialTime() const = 0;
};

// Options for the URL asset made for this entry.
class AssetOptionsProviding {
public:
    virtual ~AssetOptionsProviding() = default;
    virtual platform::Dictionary assetOptions() const = 0;
};

// Remote commands to enable for this entry instead of the player's own list.
class RemoteCommandable {
public:
    virtual ~RemoteCommandable() = default;
    virtual std::vector<RemoteCommand> commands() const = 0;
};

}  // namespace sonquill
