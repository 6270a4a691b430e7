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

Track::Track(MediaURL url) : url_(std::move(url)) {}

std::shared_ptr<Track> Track::create(const platform::Dictionary& dictionary) {
    if (!dictionary.contains("url")) return nullptr;
    return create(std::make_shared<const platform::Dictionary>(dictionary));
}

std::shared_ptr<Track> Track::create(std::shared_ptr<const platform::Dictionary> shared) {
    const platform::Dictionary& dictionary = *shared;
    auto url = MediaURL::from(dictionary.find("url"));
    if (!url) return nullptr;
    auto track = std::make_shared<Track>(std::move(*url));
    auto artworkURL = MediaURL::from(dictionary.find("artwork"));
    std::lock_guard lock(track->mutex_);
    if (const auto* headers = dictionary.find("headers"); headers && headers->asDictionary()) {
        track->headers_ = headers->sharedDictionary();
    }
    track->userAgent_ = textEntry(dictionary, "userAgent");
    track->pitchAlgorithm_ = textEntry(dictionary, "pitchAlgorithm");
    track->readMetadataLocked(dictionary, std::move(artworkURL));
    track->originalObject_ = std::move(shared);
    return track;
}

void Track::applyMetadata(const platform::Dictionary& dictionary) {
    // Resolved outside the lock: the conversion may consult the main bundle.
    auto artworkURL = MediaURL::from(dictionary.find("artwork"));
    std::lock_guard lock(mutex_);
    readMetadataLocked(dictionary, std::move(artworkURL));
    if (dictionary.empty()) return;
    auto merged = std::make_shared<platform::Dictionary>(*originalObject_);
    for (const auto& [key, value] : dictionary) merged->set(key, value);
    originalObject_ = std::move(merged);
}

void Track::readMetadataLocked(const platform::Dictionary& dictionary, std::optional<MediaURL> artworkURL) {
    if (auto title = textEntry(dictionary, "title")) title_ = std::move(title);
    if (auto artist = textEntry(dictionary, "artist")) artist_ = std::move(artist);
    date_ = textEntry(dictionary, "date");
    album_ = textEntry(dictionary, "album");
    genre_ = textEntry(dictionary, "genre");
    desc_ = textEntry(dictionary, "description");
    const auto* duration = dictionary.find("duration");
    duration_ = duration ? duration->asNumber() : std::nullopt;
    artworkURL_ = artworkURL ? std::make_shared<const MediaURL>(std::move(*artworkURL)) : nullptr;
    const auto* isLiveStream = dictionary.find("isLiveStream");
    isLiveStream_ = isLiveStream ? isLiveStream->asBool() : std::nullopt;
}

MediaURL Track::url() const { return url_; }
std::optional<std::string> Track::date() const { std::lock_guard lock(mutex_); return date_; }
std::optional<std::string> Track::desc() const { std::lock_guard lock(mutex_); return desc_; }
std::optional<std::string> Track::genre() const { std::lock_guard lock(mutex_); return genre_; }
std::optional<double> Track::duration() const { std::lock_guard lock(mutex_); return duration_; }
std::optional<MediaURL> Track::artworkURL() const {
    std::lock_guard lock(mutex_);
    return artworkURL_ ? std::optional<MediaURL>(*artworkURL_) : std::nullopt;
}
std::optional<platform::Dictionary> Track::headers() const {
    std::lock_guard lock(mutex_);
    return headers_ ? std::optional<platform::Dictionary>(*headers_) : std::nullopt;
}
std::optional<std::string> Track::userAgent() const { std::lock_guard lock(mutex_); return userAgent_; }
std::optional<std::string> Track::pitchAlgorithm() const { std::lock_guard lock(mutex_); return pitchAlgorithm_; }
std::optional<bool> Track::isLiveStream() const { std::lock_guard lock(mutex_); return isLiveStream_; }
std::optional<std::string> Track::album() const { std::lock_guard lock(mutex_); return album_; }
std::shared_ptr<platform::MPMediaItemArtwork> Track::artwork() const { std::lock_guard lock(mutex_); return artwork_; }
std::shared_ptr<const platform::Dictionary> Track::originalObject() const { std::lock_guard lock(mutex_); return originalObject_; }

void Track::setTitle(std::optional<std::string> title) { std::lock_guard lock(mutex_); title_ = std::move(title); }
void Track::setArtist(std::optional<std::string> artist) { std::lock_guard lock(mutex_); artist_ = std::move(artist); }

std::string Track::sourceUrl() const {
    return url_.isLocal ? url_.value.path() : url_.value.absoluteString();
}

std::optional<std::string> Track::artist() const { std::lock_guard lock(mutex_); return artist_; }
std::optional<std::string> Track::title() const { std::lock_guard lock(mutex_); return title_; }
std::optional<std::string> Track::albumTitle() const { std::lock_guard lock(mutex_); return album_; }

sonquill::SourceType Track::sourceType() const {
    return url_.isLocal ? sonquill::SourceType::file : sonquill::SourceType::stream;
}

void Track::loadArtwork(sonquill::ArtworkHandler handler) const {
    auto artworkURL = this->artworkURL();
    if (!artworkURL) {
        handler(nullptr);
        return;
    }
    if (artworkURL->isLocal) {
        handler(platform::UIImage::imageWithContentsOfFile(artworkURL->value.path()));
        return;
    }
    // The task is neither kept nor cancelled: the handler must be called exactly once.
    auto task = platform::NSURLSession::sharedSession()->dataTaskWithURL(
        artworkURL->value, [handler = std::move(handler)](std::optional<platform::Data> data,
                                                          std::shared_ptr<platform::NSURLResponse>,
                                                          std::shared_ptr<platform::NSError> error) {
            if (!data || error) {
                handler(nullptr);
                return;
            }
            handler(platform::UIImage::imageWithData(*data));
        });
    task->resume();
}

platform::AVAudioTimePitchAlgorithm Track::pitchAlgorithmType() const {
    auto algorithm = pitchAlgorithm();
    if (algorithm == "linear") return platform::AVAudioTimePitchAlgorithmVarispeed;
    if (algorithm == "music") return platform::AVAudioTimePitchAlgorithmSpectral;
    return platform::AVAudioTimePitchAlgorithmTimeDomain;
}

platform::Dictionary Track::assetOptions() const {
    std::lock_guard lock(mutex_);
    platform::Dictionary options;
    if (headers_) options.set(platform::AVURLAssetHTTPHeaderFieldsKey, *headers_);
    if (userAgent_ && platform::ProcessInfo::isOperatingSystemAtLeastVersion(16)) {
        options.set(platform::AVURLAssetHTTPUserAgentKey, *userAgent_);
    }
    return options;
}

}  // namespace cuedeck
