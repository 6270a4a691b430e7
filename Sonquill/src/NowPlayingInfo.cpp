/*
 * Turns typed now-playing fields into key and value pairs for the system now-playing center. Each
 * property object stores a case and an optional value: getKey maps the case to the platform key,
 * and getValue yields the value. An absent value later means that the key is removed. SystemCenter
 * forwards reads and writes of the info dictionary to the platform center.
 */
#include "Sonquill/NowPlayingInfo.h"

namespace sonquill {

using platform::Value;

std::string MediaItemProperty::getKey() const {
    switch (case_) {
        case Case::artist: return platform::MPMediaItemPropertyArtist;
        case Case::title: return platform::MPMediaItemPropertyTitle;
        case Case::albumTitle: return platform::MPMediaItemPropertyAlbumTitle;
        case Case::duration: return platform::MPMediaItemPropertyPlaybackDuration;
        case Case::artwork: return platform::MPMediaItemPropertyArtwork;
    }
    // Reached only for a case value outside the listed enumerators; the caller then gets an empty
    // key.
    return {};
}

std::optional<Value> MediaItemProperty::getValue() const {
    // The payload alternatives are tried in turn. Any alternative other than string, double or
    // artwork gives no value.
    if (auto s = std::get_if<std::string>(&payload_)) return Value(*s);
    if (auto d = std::get_if<double>(&payload_)) return Value(*d);
    if (auto a = std::get_if<std::shared_ptr<platform::MPMediaItemArtwork>>(&payload_)) return Value(*a);
    return std::nullopt;
}

namespace {
// Keeps absence: an empty optional stays empty rather than becoming a null value, so a property
// built from nullopt removes its key when merged.
template <class T, class F>
std::optional<Value> mapped(const std::optional<T>& v, F f) {
    if (!v) return std::nullopt;
    return f(*v);
}
// Turns a present vector of object pointers into one List value, with one element per pointer in
// the same order. An empty vector gives an empty list, not absence.
template <class T>
std::optional<Value> objects(const std::optional<std::vector<std::shared_ptr<T>>>& v) {
    return mapped(v, [](const auto& list) {
        platform::List out;
        for (const auto& o : list) out.emplace_back(o);
        return Value(std::move(out));
    });
}
auto asIs = [](const auto& x) { return Value(x); };
}  // namespace

using P = NowPlayingInfoProperty;
// Each factory pairs its case with the converted value. For example, chapterCount(3) holds the
// integer value 3, and chapterCount(std::nullopt) holds none.
P P::collectionIdentifier(std::optional<std::string> v) { return {Case::collectionIdentifier, mapped(v, asIs)}; }
P P::availableLanguageOptions(std::optional<LanguageOptionGroups> v) { return {Case::availableLanguageOptions, objects(v)}; }
P P::assetUrl(std::optional<platform::URL> v) { return {Case::assetUrl, mapped(v, asIs)}; }
P P::chapterCount(std::optional<std::uint64_t> v) { return {Case::chapterCount, mapped(v, asIs)}; }
P P::chapterNumber(std::optional<std::uint64_t> v) { return {Case::chapterNumber, mapped(v, asIs)}; }
P P::currentLanguageOptions(std::optional<LanguageOptions> v) { return {Case::currentLanguageOptions, objects(v)}; }
P P::defaultPlaybackRate(std::optional<double> v) { return {Case::defaultPlaybackRate, mapped(v, asIs)}; }
P P::elapsedPlaybackTime(std::optional<double> v) { return {Case::elapsedPlaybackTime, mapped(v, asIs)}; }
// These two take a ready Value and store it without conversion.
P P::externalContentIdentifier(std::optional<Value> v) { return {Case::externalContentIdentifier, std::move(v)}; }
P P::externalUserProfileIdentifier(std::optional<Value> v) { return {Case::externalUserProfileIdentifier, std::move(v)}; }
P P::isLiveStream(std::optional<bool> v) { return {Case::isLiveStream, mapped(v, asIs)}; }
P P::mediaType(std::optional<platform::MPNowPlayingInfoMediaType> v) {
    // The enumeration is stored as its underlying number, widened to an unsigned 64-bit integer.
    return {Case::mediaType, mapped(v, [](auto t) { return Value(static_cast<std::uint64_t>(t)); })};
}
P P::playbackProgress(std::optional<float> v) { return {Case::playbackProgress, mapped(v, asIs)}; }
P P::playbackQueueCount(std::optional<std::uint64_t> v) { return {Case::playbackQueueCount, mapped(v, asIs)}; }
P P::playbackQueueIndex(std::optional<std::uint64_t> v) { return {Case::playbackQueueIndex, mapped(v, asIs)}; }
P P::playbackRate(std::optional<double> v) { return {Case::playbackRate, mapped(v, asIs)}; }
P P::serviceIdentifier(std::optional<std::string> v) { return {Case::serviceIdentifier, mapped(v, asIs)}; }

std::string NowPlayingInfoProperty::getKey() const {
    switch (case_) {
        case Case::collectionIdentifier: return platform::MPNowPlayingInfoCollectionIdentifier;
        case Case::availableLanguageOptions: return platform::MPNowPlayingInfoPropertyAvailableLanguageOptions;
        case Case::assetUrl: return platform::MPNowPlayingInfoPropertyAssetURL;
        case Case::chapterCount: return platform::MPNowPlayingInfoPropertyChapterCount;
        case Case::chapterNumber: return platform::MPNowPlayingInfoPropertyChapterNumber;
        case Case::currentLanguageOptions: return platform::MPNowPlayingInfoPropertyCurrentLanguageOptions;
        case Case::defaultPlaybackRate: return platform::MPNowPlayingInfoPropertyDefaultPlaybackRate;
        case Case::elapsedPlaybackTime: return platform::MPNowPlayingInfoPropertyElapsedPlaybackTime;
        case Case::externalContentIdentifier: return platform::MPNowPlayingInfoPropertyExternalContentIdentifier;
        case Case::externalUserProfileIdentifier: return platform::MPNowPlayingInfoPropertyExternalUserProfileIdentifier;
        case Case::isLiveStream: return platform::MPNowPlayingInfoPropertyIsLiveStream;
        case Case::mediaType: return platform::MPNowPlayingInfoPropertyMediaType;
        case Case::playbackProgress: return platform::MPNowPlayingInfoPropertyPlaybackProgress;
        case Case::playbackQueueCount: return platform::MPNowPlayingInfoPropertyPlaybackQueueCount;
        case Case::playbackQueueIndex: return platform::MPNowPlayingInfoPropertyPlaybackQueueIndex;
        case Case::playbackRate: return platform::MPNowPlayingInfoPropertyPlaybackRate;
        case Case::serviceIdentifier: return platform::MPNowPlayingInfoPropertyServiceIdentifier;
    }
    // Same fallback as MediaItemProperty::getKey: an unknown case gives an empty key.
    return {};
}

namespace {
class SystemCenter final : public NowPlayingInfoCenter {
public:
    explicit SystemCenter(std::shared_ptr<platform::MPNowPlayingInfoCenter> c) : center_(std::move(c)) {}
    // Nothing is cached: each read and write goes to the wrapped platform center.
    std::optional<platform::Dictionary> nowPlayingInfo() const override { return center_->nowPlayingInfo(); }
    void setNowPlayingInfo(std::optional<platform::Dictionary> info) override { center_->setNowPlayingInfo(std::move(info)); }

private:
    std::shared_ptr<platform::MPNowPlayingInfoCenter> center_;
};
}  // namespace

std::shared_ptr<NowPlayingInfoCenter> NowPlayingInfoCenter::from(std::shared_ptr<platform::MPNowPlayingInfoCenter> center) {
    return std::make_shared<SystemCenter>(std::move(center));
}

}  // namespace sonquill
