/*
 * Converts platform metadata items into plain dictionaries and lists, and pushes track details to
 * a player's now-playing info. commonMetadata walks a fixed table of output keys, each backed by
 * one or more platform identifiers, and can append raw per-item entries; groupedMetadata applies
 * it to each timed group. streamInfo reads the key space of the first item to choose extra sources
 * for url, date and genre, and fills a fixed set of six keys. applyNowPlayingMetadata writes text
 * and number entries at once and then fetches artwork asynchronously, with one shared slot holding
 * the newest download so that an older one can be cancelled.
 */
#include "cuedeck/Metadata.h"

#include <utility>

#include "Sonquill/AudioPlayer.h"
#include "Sonquill/NowPlayingInfo.h"
#include "Sonquill/NowPlayingInfoController.h"
#include "cuedeck/MediaURL.h"
#include "platform/AVFoundation/AVMetadataIdentifiers.h"
#include "platform/CoreMedia/CMTime.h"
#include "platform/Foundation/ThreadSafety.h"
#include "platform/Foundation/URLSession.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"
#include "platform/UIKit/UIImage.h"

namespace cuedeck {

using platform::AVMetadataIdentifier;

namespace {

// One output key and the identifiers that can supply it, in order of preference.
struct CommonKey {
    const char* key;
    std::vector<AVMetadataIdentifier> identifiers;
};

// Built once on first use; the order of identifiers in each row decides which wins when the items
// carry several, e.g. an ID3 composer is taken before an iTunes one.
const std::vector<CommonKey>& commonKeys() {
    static const std::vector<CommonKey> keys{
        {"title", {platform::AVMetadataCommonIdentifierTitle}},
        {"artist", {platform::AVMetadataCommonIdentifierArtist}},
        {"albumName", {platform::AVMetadataCommonIdentifierAlbumName}},
        {"subtitle", {platform::AVMetadataIdentifierID3MetadataSetSubtitle, platform::AVMetadataIdentifieriTunesMetadataTrackSubTitle}},
        {"description", {platform::AVMetadataCommonIdentifierDescription}},
        {"artworkUri", {platform::AVMetadataCommonIdentifierArtwork}},
        {"trackNumber", {platform::AVMetadataIdentifierID3MetadataTrackNumber, platform::AVMetadataIdentifieriTunesMetadataTrackNumber}},
        {"composer",
         {platform::AVMetadataIdentifierID3MetadataComposer, platform::AVMetadataIdentifieriTunesMetadataComposer,
          platform::AVMetadataIdentifierQuickTimeMetadataComposer}},
        {"conductor", {platform::AVMetadataIdentifierID3MetadataConductor, platform::AVMetadataIdentifieriTunesMetadataConductor}},
        {"genre", {platform::AVMetadataIdentifierQuickTimeMetadataGenre}},
        {"compilation", {platform::AVMetadataIdentifieriTunesMetadataDiscCompilation}},
        {"station", {platform::AVMetadataIdentifierID3MetadataInternetRadioStationName}},
        {"mediaType", {platform::AVMetadataIdentifierID3MetadataMediaType}},
        {"creationDate", {platform::AVMetadataCommonIdentifierCreationDate}},
        {"creationYear", {platform::AVMetadataIdentifierID3MetadataYear, platform::AVMetadataIdentifierQuickTimeMetadataYear}},
    };
    return keys;
}

// Empty text stands for a missing or non-string value, which streamInfo later turns into null.
std::string textOf(const MetadataAdapter::Items& items, const AVMetadataIdentifier& identifier) {
    return MetadataAdapter::firstStringValue(items, identifier).value_or("");
}

}  // namespace

// Only the first item matching the identifier is read; if it has no string value the result is
// empty even when a later match has one.
std::optional<std::string> MetadataAdapter::firstStringValue(const Items& items, const AVMetadataIdentifier& identifier) {
    auto matches = platform::AVMetadataItem::metadataItemsFromArrayFilteredByIdentifier(items, identifier);
    if (matches.empty() || !matches.front()) return std::nullopt;
    return matches.front()->stringValue();
}

// Keys with no matching text are left out rather than set to empty; with skipRaw false the
// dictionary also gets "raw", one entry per non-null item.
platform::Dictionary MetadataAdapter::commonMetadata(const Items& items, bool skipRaw) {
    platform::Dictionary metadata;
    for (const auto& entry : commonKeys()) {
        for (const auto& identifier : entry.identifiers) {
            if (auto text = firstStringValue(items, identifier)) {
                metadata.set(entry.key, std::move(*text));
                break;
            }
        }
    }
    if (!skipRaw) metadata.set("raw", rawEntries(items));
    return metadata;
}

// Null items are skipped, so the list can be shorter than the input; each entry always has the
// item's time in seconds and only the other fields the item actually has.
platform::List MetadataAdapter::rawEntries(const Items& items) {
    platform::List entries;
    entries.reserve(items.size());
    for (const auto& item : items) {
        if (!item) continue;
        platform::Dictionary entry{{"time", platform::CMTimeGetSeconds(item->time())}};
        if (item->value()) entry.set("value", *item->value());
        if (item->key()) entry.set("key", *item->key());
        if (item->commonKey()) entry.set("commonKey", *item->commonKey());
        if (item->keySpace()) entry.set("keySpace", *item->keySpace());
        entries.emplace_back(std::move(entry));
    }
    return entries;
}

platform::List MetadataAdapter::groupedMetadata(const Groups& groups) {
    platform::List grouped;
    grouped.reserve(groups.size());
    for (const auto& group : groups) {
        // A null group still yields an entry, built from no items, so the output keeps the same
        // length and order as the groups.
        grouped.emplace_back(commonMetadata(group ? group->items() : Items{}));
    }
    return grouped;
}

std::string MetadataAdapter::metadataSource(const Items& items) {
    // Only the first item's key space is looked at, so a mixed list is classified by whichever
    // item comes first; an empty list, a null first item or one without key space gives "unknown".
    if (items.empty() || !items.front() || !items.front()->keySpace()) return "unknown";
    const auto& keySpace = *items.front()->keySpace();
    if (keySpace == platform::AVMetadataKeySpaceID3) return "id3";
    if (keySpace == platform::AVMetadataKeySpaceIcy) return "icy";
    if (keySpace == platform::AVMetadataKeySpaceQuickTimeMetadata) return "quicktime";
    return "unknown";
}

platform::Dictionary MetadataAdapter::streamInfo(const Items& items) {
    auto album = textOf(items, platform::AVMetadataCommonIdentifierAlbumName);
    auto artist = textOf(items, platform::AVMetadataCommonIdentifierArtist);
    auto title = textOf(items, platform::AVMetadataCommonIdentifierTitle);
    auto date = textOf(items, platform::AVMetadataCommonIdentifierCreationDate);
    std::string url;
    std::string genre;
    const auto source = metadataSource(items);
    if (source == "icy") {
        url = textOf(items, platform::AVMetadataIdentifierIcyMetadataStreamURL);
    } else if (source == "id3") {
        // For ID3 the common creation date is preferred and the ID3 date is only a fallback; the
        // three web page identifiers are tried in order until one gives text.
        if (date.empty()) date = textOf(items, platform::AVMetadataIdentifierID3MetadataDate);
        genre = textOf(items, platform::AVMetadataIdentifierID3MetadataContentType);
        url = textOf(items, platform::AVMetadataIdentifierID3MetadataOfficialAudioSourceWebpage);
        if (url.empty()) url = textOf(items, platform::AVMetadataIdentifierID3MetadataOfficialAudioFileWebpage);
        if (url.empty()) url = textOf(items, platform::AVMetadataIdentifierID3MetadataOfficialArtistWebpage);
    } else if (source == "quicktime") {
        genre = textOf(items, platform::AVMetadataIdentifierQuickTimeMetadataGenre);
    }
    // Radio streams often put "Artist - Song" in the title alone.
    if ((source == "unknown" || source == "icy") && !title.empty() && artist.empty()) {
        // Splits at the first separator: "Band - Live - Edit" with no artist gives artist "Band"
        // and title "Live - Edit"; a title without " - " stays whole.
        if (auto separator = title.find(" - "); separator != std::string::npos) {
            artist = title.substr(0, separator);
            title = title.substr(separator + 3);
        }
    }
    platform::Dictionary info;
    bool anyText = false;
    // Each of the six keys is always set, null when its text is empty, so readers can rely on the
    // shape; "source" is added only when at least one value is non-empty.
    for (auto& [key, text] : std::initializer_list<std::pair<const char*, std::string*>>{
             {"title", &title}, {"url", &url}, {"artist", &artist}, {"album", &album}, {"date", &date}, {"genre", &genre}}) {
        anyText = anyText || !text->empty();
        info.set(key, text->empty() ? platform::Value::null() : platform::Value(*text));
    }
    if (anyText) info.set("source", source);
    return info;
}

namespace {

// The artwork download last started; each update cancels it before starting the next. Taken and
// replaced in one step each time, so that of two updates at once neither leaves the other's
// download running to write its artwork late.
platform::Guarded<std::shared_ptr<platform::NSURLSessionDataTask>> currentArtworkTask;

// Runs on the session's completion and does nothing when there is no data, the data does not
// decode to an image or an error came back. The player is only weakly held, so a download never
// keeps it alive, and the artwork provider ignores the requested size and always hands back the
// same image.
void onArtworkDownloaded(const std::weak_ptr<sonquill::AudioPlayer>& weakPlayer, const std::optional<platform::Data>& data,
                         const std::shared_ptr<platform::NSError>& error) {
    if (!data) return;
    auto image = platform::UIImage::imageWithData(*data);
    if (!image) return;
    if (error) return;
    auto artwork = platform::MPMediaItemArtwork::create(image->size(), [image](platform::CGSize) { return image; });
    auto player = weakPlayer.lock();
    if (!player) return;
    player->nowPlayingInfoController()->setKeyValue(sonquill::MediaItemProperty::artwork(artwork).share());
}

}  // namespace

void applyNowPlayingMetadata(const std::shared_ptr<sonquill::AudioPlayer>& player, const platform::Dictionary& metadata) {
    if (!player) return;
    // Cancelling first keeps an earlier download from landing its artwork after the text set
    // below.
    if (auto previous = currentArtworkTask.exchange(nullptr)) previous->cancel();
    auto text = [&](const char* key) -> std::optional<std::string> {
        const auto* value = metadata.find(key);
        return value ? value->asString() : std::nullopt;
    };
    auto number = [&](const char* key) -> std::optional<double> {
        const auto* value = metadata.find(key);
        return value ? value->asNumber() : std::nullopt;
    };
    sonquill::NowPlayingInfoKeyValues entries;
    if (auto title = text("title")) entries.push_back(sonquill::MediaItemProperty::title(title).share());
    if (auto artist = text("artist")) entries.push_back(sonquill::MediaItemProperty::artist(artist).share());
    if (auto album = text("album")) entries.push_back(sonquill::MediaItemProperty::albumTitle(album).share());
    // A key holding the wrong type reads as empty here and is simply not written.
    if (auto duration = number("duration")) entries.push_back(sonquill::MediaItemProperty::duration(duration).share());
    if (auto elapsed = number("elapsedTime")) {
        entries.push_back(sonquill::NowPlayingInfoProperty::elapsedPlaybackTime(elapsed).share());
    }
    // asBool yields an optional, so this passes whenever the value is a boolean, true or false,
    // and the entry carries that value; a missing or non-boolean value writes nothing.
    if (const auto* live = metadata.find("isLiveStream"); live && live->asBool()) {
        entries.push_back(sonquill::NowPlayingInfoProperty::isLiveStream(live->asBool()).share());
    }
    const auto& controller = player->nowPlayingInfoController();
    controller->setKeyValues(std::move(entries));

    auto artworkURL = MediaURL::from(metadata.find("artwork"));
    if (!artworkURL) {
        // Without an artwork URL any earlier artwork is cleared, so the previous track's image
        // does not linger.
        controller->setKeyValue(sonquill::MediaItemProperty::artwork(nullptr).share());
        return;
    }
    // The callback holds only a weak reference, so a player released before the download ends is
    // left alone.
    std::weak_ptr<sonquill::AudioPlayer> weakPlayer = player;
    auto task = platform::NSURLSession::sharedSession()->dataTaskWithURL(
        artworkURL->value, [weakPlayer](std::optional<platform::Data> data, std::shared_ptr<platform::NSURLResponse>,
                                        std::shared_ptr<platform::NSError> error) {
            onArtworkDownloaded(weakPlayer, data, error);
        });
    // Exchanged again because another call may have stored its own task since the slot was emptied
    // above; whichever task is displaced is cancelled before this one starts.
    if (auto previous = currentArtworkTask.exchange(task)) previous->cancel();
    task->resume();
}

}  // namespace cuedeck
