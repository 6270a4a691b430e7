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
#include "platform/Foundation/ThreadSafety.h"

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

    // Use create(). sourceUrl: the location as the player opens it.
    Track(std::string sourceUrl, bool urlIsLocal, std::shared_ptr<const platform::Dictionary> source);

private:
    // The dictionary the replaced metadata fields are read from.
    std::shared_ptr<const platform::Dictionary> metadata() const;

    // A queue holds many tracks, so a track keeps the bundle's dictionaries themselves (shared,
    // never changed) and reads its fields from them, rather than a parsed copy of each field.
    mutable platform::Mutex mutex_;
    // The parsed location is read again from the source when asked for; the player only needs this.
    const std::string sourceUrl_;
    const bool urlIsLocal_;
    // The dictionary the track was made from: the location, headers, user agent and pitch algorithm.
    const std::shared_ptr<const platform::Dictionary> source_;
    std::optional<std::string> title_ GUARDED_BY(mutex_);
    std::optional<std::string> artist_ GUARDED_BY(mutex_);
    // The last dictionary given (at first the source): date, album, genre, description, duration,
    // artwork and live stream.
    std::shared_ptr<const platform::Dictionary> metadata_ GUARDED_BY(mutex_);
    std::shared_ptr<platform::MPMediaItemArtwork> artwork_ GUARDED_BY(mutex_);
    std::shared_ptr<const platform::Dictionary> originalObject_ GUARDED_BY(mutex_);
};

}  // namespace cuedeck
