#pragma once
// The bridge's queue entry, built from the bundle's track dictionary. The engine reads it through
// its item interfaces; the bundle gets back `originalObject`, every dictionary given for the track
// merged into one.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Sonquill/AudioItem.h"
#include "cuedeck/MediaURL.h"
#include "platform/Foundation/Value.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"

namespace cuedeck {

class Track final : public sonquill::AudioItem,
                    public sonquill::TimePitching,
                    public sonquill::AssetOptionsProviding,
                    public std::enable_shared_from_this<Track> {
public:
    // nullptr when the "url" entry gives no MediaURL. The shared form keeps the bundle's dictionary
    // as it is, without a copy.
    static std::shared_ptr<Track> create(const platform::Dictionary& dictionary);
    static std::shared_ptr<Track> create(std::shared_ptr<const platform::Dictionary> dictionary);

    // Title and artist keep their values unless the update holds texts for them; the other
    // metadata fields are replaced (a missing key clears them). `originalObject` only grows.
    void applyMetadata(const platform::Dictionary& dictionary);

    // The fields. Reads return copies: the engine reads from its own threads while the bundle's
    // metadata updates write from the module's method queue.
    MediaURL url() const;
    std::optional<std::string> date() const;
    std::optional<std::string> desc() const;
    std::optional<std::string> genre() const;
    std::optional<double> duration() const;
    std::optional<MediaURL> artworkURL() const;
    std::optional<platform::Dictionary> headers() const;
    std::optional<std::string> userAgent() const;
    std::optional<std::string> pitchAlgorithm() const;
    std::optional<bool> isLiveStream() const;
    std::optional<std::string> album() const;
    // Nothing ever sets it.
    std::shared_ptr<platform::MPMediaItemArtwork> artwork() const;
    // Never nullptr. Shared and never changed: a metadata update replaces it with a merged copy.
    std::shared_ptr<const platform::Dictionary> originalObject() const;

    // The object-runtime property setters; none clears the field.
    void setTitle(std::optional<std::string> title);
    void setArtist(std::optional<std::string> artist);

    // AudioItem
    std::string sourceUrl() const override;
    std::optional<std::string> artist() const override;
    std::optional<std::string> title() const override;
    std::optional<std::string> albumTitle() const override;
    sonquill::SourceType sourceType() const override;
    // Local artwork is read at once on the calling thread; remote artwork arrives on the shared
    // session's callback queue.
    void loadArtwork(sonquill::ArtworkHandler handler) const override;

    // TimePitching: "linear" and "music" (exactly) pick their algorithms, anything else time domain.
    platform::AVAudioTimePitchAlgorithm pitchAlgorithmType() const override;

    // AssetOptionsProviding: the headers; the user agent only from system 16.0 on.
    platform::Dictionary assetOptions() const override;

    explicit Track(MediaURL url);  // use create()

private:
    // The fields that the dictionary sets; the caller holds the lock.
    void readMetadataLocked(const platform::Dictionary& dictionary, std::optional<MediaURL> artworkURL);

    mutable std::mutex mutex_;
    const MediaURL url_;
    std::optional<std::string> title_;
    std::optional<std::string> artist_;
    std::optional<std::string> date_;
    std::optional<std::string> desc_;
    std::optional<std::string> genre_;
    std::optional<double> duration_;
    // Held out of line: most tracks have no headers, and a queue holds many tracks.
    std::shared_ptr<const MediaURL> artworkURL_;
    std::shared_ptr<const platform::Dictionary> headers_;
    std::optional<std::string> userAgent_;
    std::optional<std::string> pitchAlgorithm_;
    std::optional<bool> isLiveStream_;
    std::optional<std::string> album_;
    std::shared_ptr<platform::MPMediaItemArtwork> artwork_;
    std::shared_ptr<const platform::Dictionary> originalObject_;
};

}  // namespace cuedeck
