#pragma once
// Stream metadata for the bundle (from the engine's metadata events) and the bundle's now-playing
// metadata for the system (with artwork downloaded by URL).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AVFoundation/AVMetadataItem.h"
#include "platform/Foundation/Value.h"

namespace sonquill {
class AudioPlayer;
}

namespace cuedeck {

class MetadataAdapter {
public:
    using Items = std::vector<std::shared_ptr<platform::AVMetadataItem>>;
    using Groups = std::vector<std::shared_ptr<platform::AVTimedMetadataGroup>>;

    // The text of the first item with that identifier; nothing when none matches or when that
    // first match holds no text (later matches are not consulted).
    static std::optional<std::string> firstStringValue(const Items& items, const platform::AVMetadataIdentifier& identifier);
    // "title", "artist", "albumName", ... each only when one of its identifiers yields a text;
    // "raw" (every item's raw entry) unless skipRaw.
    static platform::Dictionary commonMetadata(const Items& items, bool skipRaw = false);
    // One dictionary per item: "time" always; "value", "key", "commonKey", "keySpace" when present.
    static platform::List rawEntries(const Items& items);
    // One common-metadata dictionary (raw entries included) per group.
    static platform::List groupedMetadata(const Groups& groups);
    // "id3", "icy", "quicktime" or "unknown", by the first item's key space.
    static std::string metadataSource(const Items& items);
    // The body of "playback-metadata-received": "title", "url", "artist", "album", "date", "genre"
    // always (a non-empty text or null), then "source" when any of them holds a text.
    static platform::Dictionary streamInfo(const Items& items);

    MetadataAdapter() = delete;
};

// Writes the bundle's metadata ("title", "artist", "album", "duration", "elapsedTime",
// "isLiveStream", "artwork"; entries of another kind are skipped) into the player's now-playing
// information. Cancels the artwork download still in flight from the previous call; a new artwork
// is downloaded and written when it arrives, holding the player weakly. Call it from one thread
// (the module's method queue).
void applyNowPlayingMetadata(const std::shared_ptr<sonquill::AudioPlayer>& player, const platform::Dictionary& metadata);

}  // namespace cuedeck
