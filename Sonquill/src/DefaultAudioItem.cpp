/*
 * Holds the metadata a player needs for one track: URL, artist, title, album title, source type
 * and artwork. Each field is read and written through accessors that lock one mutex, so another
 * thread sees either the old or the new value of a field. Three subclasses each add one field (a
 * time-pitch algorithm, an initial time or a dictionary of asset options), guarded by the same
 * inherited mutex. Each subclass also offers a short create() that fills the extra field with a
 * default. Getters return copies, so a caller keeps a stable value after later writes.
 */
#include "Sonquill/DefaultAudioItem.h"

namespace sonquill {

using platform::UIImage;

// Fields are set straight from the moved arguments. No locking is needed, because no other thread
// can reach the object before construction ends.
DefaultAudioItem::DefaultAudioItem(std::string audioUrl, std::optional<std::string> artist,
                                   std::optional<std::string> title, std::optional<std::string> albumTitle,
                                   SourceType sourceType, std::shared_ptr<UIImage> artwork)
    : audioUrl_(std::move(audioUrl)),
      artist_(std::move(artist)),
      title_(std::move(title)),
      albumTitle_(std::move(albumTitle)),
      sourceType_(sourceType),
      artwork_(std::move(artwork)) {}

// Returns a shared_ptr owning a fresh item. Arguments are moved through, so passing rvalues avoids
// copying the strings.
std::shared_ptr<DefaultAudioItem> DefaultAudioItem::create(std::string audioUrl, std::optional<std::string> artist,
                                                           std::optional<std::string> title,
                                                           std::optional<std::string> albumTitle, SourceType sourceType,
                                                           std::shared_ptr<UIImage> artwork) {
    return std::shared_ptr<DefaultAudioItem>(new DefaultAudioItem(std::move(audioUrl), std::move(artist),
                                                                  std::move(title), std::move(albumTitle), sourceType,
                                                                  std::move(artwork)));
}

// The copy is made while the lock is held, so a concurrent setAudioUrl cannot change the string
// while it is being read.
std::string DefaultAudioItem::audioUrl() const {
    platform::MutexLock lock(fieldsMutex_);
    return audioUrl_;
}

// Taking the value by copy and moving it in keeps the work done under the lock down to a move.
void DefaultAudioItem::setAudioUrl(std::string audioUrl) {
    platform::MutexLock lock(fieldsMutex_);
    audioUrl_ = std::move(audioUrl);
}

// An empty optional is returned as it is, not replaced by an empty string.
std::optional<std::string> DefaultAudioItem::artist() const {
    platform::MutexLock lock(fieldsMutex_);
    return artist_;
}

void DefaultAudioItem::setArtist(std::optional<std::string> artist) {
    platform::MutexLock lock(fieldsMutex_);
    artist_ = std::move(artist);
}

std::optional<std::string> DefaultAudioItem::title() const {
    platform::MutexLock lock(fieldsMutex_);
    return title_;
}

void DefaultAudioItem::setTitle(std::optional<std::string> title) {
    platform::MutexLock lock(fieldsMutex_);
    title_ = std::move(title);
}

std::optional<std::string> DefaultAudioItem::albumTitle() const {
    platform::MutexLock lock(fieldsMutex_);
    return albumTitle_;
}

void DefaultAudioItem::setAlbumTitle(std::optional<std::string> albumTitle) {
    platform::MutexLock lock(fieldsMutex_);
    albumTitle_ = std::move(albumTitle);
}

SourceType DefaultAudioItem::sourceType() const {
    platform::MutexLock lock(fieldsMutex_);
    return sourceType_;
}

void DefaultAudioItem::setSourceType(SourceType sourceType) {
    platform::MutexLock lock(fieldsMutex_);
    sourceType_ = sourceType;
}

// Copies the pointer, not the image: the caller shares the same image object. A later setArtwork
// replaces the field but leaves the caller's pointer unchanged.
std::shared_ptr<UIImage> DefaultAudioItem::artwork() const {
    platform::MutexLock lock(fieldsMutex_);
    return artwork_;
}

void DefaultAudioItem::setArtwork(std::shared_ptr<UIImage> artwork) {
    platform::MutexLock lock(fieldsMutex_);
    artwork_ = std::move(artwork);
}

// Defined through the audioUrl() getter, so it returns the same string and takes the same lock.
std::string DefaultAudioItem::sourceUrl() const { return audioUrl(); }

void DefaultAudioItem::loadArtwork(ArtworkHandler handler) const {
    // Read through artwork() so that a subclass overriding it is honoured; the lock is released by
    // then, so the handler may write the item.
    auto image = artwork();
    // A null handler is skipped. The image, which may itself be null, is handed over synchronously
    // on the calling thread.
    if (handler) handler(std::move(image));
}

// DefaultAudioItemTimePitching

DefaultAudioItemTimePitching::DefaultAudioItemTimePitching(std::string audioUrl, std::optional<std::string> artist,
                                                           std::optional<std::string> title,
                                                           std::optional<std::string> albumTitle, SourceType sourceType,
                                                           std::shared_ptr<UIImage> artwork,
                                                           platform::AVAudioTimePitchAlgorithm pitchAlgorithmType)
    : DefaultAudioItem(std::move(audioUrl), std::move(artist), std::move(title), std::move(albumTitle), sourceType,
                       std::move(artwork)),
      pitchAlgorithmType_(std::move(pitchAlgorithmType)) {}

// Defaults the algorithm to the time-domain one and forwards to the full overload.
std::shared_ptr<DefaultAudioItemTimePitching> DefaultAudioItemTimePitching::create(
    std::string audioUrl, std::optional<std::string> artist, std::optional<std::string> title,
    std::optional<std::string> albumTitle, SourceType sourceType, std::shared_ptr<UIImage> artwork) {
    return create(std::move(audioUrl), std::move(artist), std::move(title), std::move(albumTitle), sourceType,
                  std::move(artwork), platform::AVAudioTimePitchAlgorithmTimeDomain);
}

std::shared_ptr<DefaultAudioItemTimePitching> DefaultAudioItemTimePitching::create(
    std::string audioUrl, std::optional<std::string> artist, std::optional<std::string> title,
    std::optional<std::string> albumTitle, SourceType sourceType, std::shared_ptr<UIImage> artwork,
    platform::AVAudioTimePitchAlgorithm pitchAlgorithmType) {
    return std::shared_ptr<DefaultAudioItemTimePitching>(new DefaultAudioItemTimePitching(
        std::move(audioUrl), std::move(artist), std::move(title), std::move(albumTitle), sourceType, std::move(artwork),
        std::move(pitchAlgorithmType)));
}

// Uses fieldsMutex_ from the base class, so this field and the base fields share one lock. While
// any accessor holds it, every other accessor on the item waits.
platform::AVAudioTimePitchAlgorithm DefaultAudioItemTimePitching::pitchAlgorithmType() const {
    platform::MutexLock lock(fieldsMutex_);
    return pitchAlgorithmType_;
}

void DefaultAudioItemTimePitching::setPitchAlgorithmType(platform::AVAudioTimePitchAlgorithm pitchAlgorithmType) {
    platform::MutexLock lock(fieldsMutex_);
    pitchAlgorithmType_ = std::move(pitchAlgorithmType);
}

// DefaultAudioItemInitialTime

DefaultAudioItemInitialTime::DefaultAudioItemInitialTime(std::string audioUrl, std::optional<std::string> artist,
                                                         std::optional<std::string> title,
                                                         std::optional<std::string> albumTitle, SourceType sourceType,
                                                         std::shared_ptr<UIImage> artwork, double initialTime)
    : DefaultAudioItem(std::move(audioUrl), std::move(artist), std::move(title), std::move(albumTitle), sourceType,
                       std::move(artwork)),
      initialTime_(initialTime) {}

// Defaults the initial time to 0.0 and forwards to the full overload.
std::shared_ptr<DefaultAudioItemInitialTime> DefaultAudioItemInitialTime::create(
    std::string audioUrl, std::optional<std::string> artist, std::optional<std::string> title,
    std::optional<std::string> albumTitle, SourceType sourceType, std::shared_ptr<UIImage> artwork) {
    return create(std::move(audioUrl), std::move(artist), std::move(title), std::move(albumTitle), sourceType,
                  std::move(artwork), 0.0);
}

std::shared_ptr<DefaultAudioItemInitialTime> DefaultAudioItemInitialTime::create(
    std::string audioUrl, std::optional<std::string> artist, std::optional<std::string> title,
    std::optional<std::string> albumTitle, SourceType sourceType, std::shared_ptr<UIImage> artwork,
    double initialTime) {
    return std::shared_ptr<DefaultAudioItemInitialTime>(
        new DefaultAudioItemInitialTime(std::move(audioUrl), std::move(artist), std::move(title), std::move(albumTitle),
                                        sourceType, std::move(artwork), initialTime));
}

// The value is stored as given, with no sign or range check; for example, -5.0 is kept as -5.0.
double DefaultAudioItemInitialTime::initialTime() const {
    platform::MutexLock lock(fieldsMutex_);
    return initialTime_;
}

void DefaultAudioItemInitialTime::setInitialTime(double initialTime) {
    platform::MutexLock lock(fieldsMutex_);
    initialTime_ = initialTime;
}

// DefaultAudioItemAssetOptionsProviding

DefaultAudioItemAssetOptionsProviding::DefaultAudioItemAssetOptionsProviding(
    std::string audioUrl, std::optional<std::string> artist, std::optional<std::string> title,
    std::optional<std::string> albumTitle, SourceType sourceType, std::shared_ptr<UIImage> artwork,
    platform::Dictionary options)
    : DefaultAudioItem(std::move(audioUrl), std::move(artist), std::move(title), std::move(albumTitle), sourceType,
                       std::move(artwork)),
      options_(std::move(options)) {}

// Defaults to an empty dictionary, so an item built this way provides no asset options.
std::shared_ptr<DefaultAudioItemAssetOptionsProviding> DefaultAudioItemAssetOptionsProviding::create(
    std::string audioUrl, std::optional<std::string> artist, std::optional<std::string> title,
    std::optional<std::string> albumTitle, SourceType sourceType, std::shared_ptr<UIImage> artwork) {
    return create(std::move(audioUrl), std::move(artist), std::move(title), std::move(albumTitle), sourceType,
                  std::move(artwork), platform::Dictionary{});
}

std::shared_ptr<DefaultAudioItemAssetOptionsProviding> DefaultAudioItemAssetOptionsProviding::create(
    std::string audioUrl, std::optional<std::string> artist, std::optional<std::string> title,
    std::optional<std::string> albumTitle, SourceType sourceType, std::shared_ptr<UIImage> artwork,
    platform::Dictionary options) {
    return std::shared_ptr<DefaultAudioItemAssetOptionsProviding>(new DefaultAudioItemAssetOptionsProviding(
        std::move(audioUrl), std::move(artist), std::move(title), std::move(albumTitle), sourceType, std::move(artwork),
        std::move(options)));
}

// Returns the whole dictionary by value. Editing the copy does not change the item until the copy
// goes back through setOptions.
platform::Dictionary DefaultAudioItemAssetOptionsProviding::options() const {
    platform::MutexLock lock(fieldsMutex_);
    return options_;
}

void DefaultAudioItemAssetOptionsProviding::setOptions(platform::Dictionary options) {
    platform::MutexLock lock(fieldsMutex_);
    options_ = std::move(options);
}

// The same copy as options(), taken under the same lock.
platform::Dictionary DefaultAudioItemAssetOptionsProviding::assetOptions() const { return options(); }

}  // namespace sonquill
