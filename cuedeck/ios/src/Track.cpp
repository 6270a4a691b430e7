/*
 * Represents one queue entry built from a source dictionary: the URL it was made from is resolved
 * once and kept with its locality, while title, artist, metadata, artwork and the merged source
 * object sit behind a mutex because applyMetadata and the setters can change them. Getters such as
 * date, genre or duration take a snapshot of the metadata under the lock and read it afterwards,
 * while headers, user agent and pitch algorithm read the unchanging source without locking.
 * Artwork is read from a local file or downloaded, and asset options come from the source's
 * headers and user agent.
 */
#include "cuedeck/Track.h"

#include "platform/AVFoundation/AVAsset.h"
#include "platform/Foundation/ProcessInfo.h"
#include "platform/Foundation/URLSession.h"
#include "platform/UIKit/UIImage.h"

namespace cuedeck {

namespace {

std::optional<std::string> textEntry(const platform::Dictionary& dictionary, const std::string& key) {
    const auto* value = dictionary.find(key);
    return value ? value->asString() : std::nullopt;
}

}  // namespace

Track::Track(std::string sourceUrl, bool urlIsLocal, std::shared_ptr<const platform::Dictionary> source)
    : sourceUrl_(std::move(sourceUrl)),
      urlIsLocal_(urlIsLocal),
      source_(source),
      title_(textEntry(*source, "title")),
      artist_(textEntry(*source, "artist")),
      metadata_(source),
      originalObject_(std::move(source)) {}

// Rejects a dictionary without a "url" key before copying it; the key being present does not yet
// ensure a usable URL, which the shared overload checks.
std::shared_ptr<Track> Track::create(const platform::Dictionary& dictionary) {
    if (!dictionary.contains("url")) return nullptr;
    return create(std::make_shared<const platform::Dictionary>(dictionary));
}

std::shared_ptr<Track> Track::create(std::shared_ptr<const platform::Dictionary> shared) {
    auto url = MediaURL::from(shared->find("url"));
    if (!url) return nullptr;
    return std::make_shared<Track>(url->isLocal ? url->value.path() : url->value.absoluteString(), url->isLocal,
                                   std::move(shared));
}

// Title and artist are replaced only when the new dictionary has them as text, while the metadata
// snapshot is always replaced, even by an empty one; copying and parsing happen before locking so
// the lock is held briefly.
void Track::applyMetadata(const platform::Dictionary& dictionary) {
    auto metadata = std::make_shared<const platform::Dictionary>(dictionary);
    auto title = textEntry(dictionary, "title");
    auto artist = textEntry(dictionary, "artist");
    platform::MutexLock lock(mutex_);
    if (title) title_ = std::move(title);
    if (artist) artist_ = std::move(artist);
    metadata_ = std::move(metadata);
    // An empty dictionary leaves the original object untouched; otherwise a fresh copy is merged
    // with the new keys winning, so readers holding the old pointer keep seeing the old contents.
    if (dictionary.empty()) return;
    auto merged = std::make_shared<platform::Dictionary>(*originalObject_);
    for (const auto& [key, value] : dictionary) merged->set(key, value);
    originalObject_ = std::move(merged);
}

std::shared_ptr<const platform::Dictionary> Track::metadata() const {
    platform::MutexLock lock(mutex_);
    return metadata_;
}

// The source made a track only when it gave a URL, and it never changes.
MediaURL Track::url() const { return *MediaURL::from(source_->find("url")); }
std::optional<std::string> Track::date() const { return textEntry(*metadata(), "date"); }
std::optional<std::string> Track::desc() const { return textEntry(*metadata(), "description"); }
std::optional<std::string> Track::genre() const { return textEntry(*metadata(), "genre"); }
std::optional<double> Track::duration() const {
    const auto* duration = metadata()->find("duration");
    return duration ? duration->asNumber() : std::nullopt;
}
// Resolved at each read, outside the lock: the conversion may consult the main bundle.
std::optional<MediaURL> Track::artworkURL() const { return MediaURL::from(metadata()->find("artwork")); }
std::optional<platform::Dictionary> Track::headers() const {
    const auto* headers = source_->find("headers");
    const auto* dictionary = headers ? headers->asDictionary() : nullptr;
    return dictionary ? std::optional<platform::Dictionary>(*dictionary) : std::nullopt;
}
std::optional<std::string> Track::userAgent() const { return textEntry(*source_, "userAgent"); }
std::optional<std::string> Track::pitchAlgorithm() const { return textEntry(*source_, "pitchAlgorithm"); }
std::optional<bool> Track::isLiveStream() const {
    const auto* isLiveStream = metadata()->find("isLiveStream");
    return isLiveStream ? isLiveStream->asBool() : std::nullopt;
}
std::optional<std::string> Track::album() const { return textEntry(*metadata(), "album"); }
std::shared_ptr<platform::MPMediaItemArtwork> Track::artwork() const { platform::MutexLock lock(mutex_); return artwork_; }
std::shared_ptr<const platform::Dictionary> Track::originalObject() const { platform::MutexLock lock(mutex_); return originalObject_; }

void Track::setTitle(std::optional<std::string> title) { platform::MutexLock lock(mutex_); title_ = std::move(title); }
void Track::setArtist(std::optional<std::string> artist) { platform::MutexLock lock(mutex_); artist_ = std::move(artist); }

std::string Track::sourceUrl() const { return sourceUrl_; }

std::optional<std::string> Track::artist() const { platform::MutexLock lock(mutex_); return artist_; }
std::optional<std::string> Track::title() const { platform::MutexLock lock(mutex_); return title_; }
std::optional<std::string> Track::albumTitle() const { return album(); }

sonquill::SourceType Track::sourceType() const {
    return urlIsLocal_ ? sonquill::SourceType::file : sonquill::SourceType::stream;
}

void Track::loadArtwork(sonquill::ArtworkHandler handler) const {
    auto artworkURL = this->artworkURL();
    if (!artworkURL) {
        handler(nullptr);
        return;
    }
    // Local artwork is read from disk and the handler runs on the calling thread before this
    // returns.
    if (artworkURL->isLocal) {
        handler(platform::UIImage::imageWithContentsOfFile(artworkURL->value.path()));
        return;
    }
    // The task is neither kept nor cancelled: the handler must be called exactly once.
    auto task = platform::NSURLSession::sharedSession()->dataTaskWithURL(
        artworkURL->value, [handler = std::move(handler)](std::optional<platform::Data> data,
                                                          std::shared_ptr<platform::NSURLResponse>,
                                                          std::shared_ptr<platform::NSError> error) {
            // A failed or empty download gives the handler nullptr; otherwise it gets whatever the
            // decoder makes of the data.
            if (!data || error) {
                handler(nullptr);
                return;
            }
            handler(platform::UIImage::imageWithData(*data));
        });
    task->resume();
}

// "linear" maps to varispeed and "music" to spectral; any other text, or none, falls back to time
// domain.
platform::AVAudioTimePitchAlgorithm Track::pitchAlgorithmType() const {
    auto algorithm = pitchAlgorithm();
    if (algorithm == "linear") return platform::AVAudioTimePitchAlgorithmVarispeed;
    if (algorithm == "music") return platform::AVAudioTimePitchAlgorithmSpectral;
    return platform::AVAudioTimePitchAlgorithmTimeDomain;
}

platform::Dictionary Track::assetOptions() const {
    platform::Dictionary options;
    // Headers are passed on only when they are a dictionary, and the user agent only on OS version
    // 16 or later.
    if (const auto* headers = source_->find("headers"); headers && headers->asDictionary()) {
        options.set(platform::AVURLAssetHTTPHeaderFieldsKey, headers->sharedDictionary());
    }
    auto userAgent = this->userAgent();
    if (userAgent && platform::ProcessInfo::isOperatingSystemAtLeastVersion(16)) {
        options.set(platform::AVURLAssetHTTPUserAgentKey, *userAgent);
    }
    return options;
}

}  // namespace cuedeck
