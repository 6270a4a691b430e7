/*
 * Tests how MetadataAdapter turns timed metadata items into dictionaries for the bundle: common
 * fields, raw entries, groups, the source name and stream info. It also tests how
 * applyNowPlayingMetadata writes into the process-wide now-playing center. The adapter tests are
 * pure functions over items built with the item helper. The NowPlayingMetadata fixture clears the
 * center, builds a real queued player and reads the center only after settling. Artwork comes from
 * temporary files or from a local HTTP server whose hold and release decide when a download
 * completes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Sonquill/NowPlayingInfoController.h"
#include "Sonquill/QueuedAudioPlayer.h"
#include "Sonquill/RemoteCommandController.h"
#include "TestImages.h"
#include "cuedeck/Metadata.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"
#include "platform/Testing/LocalHTTPServer.h"
#include "platform/Testing/Testing.h"

using namespace cuedeck;
using namespace platform;

namespace {

std::shared_ptr<AVMetadataItem> item(const AVMetadataIdentifier& identifier, Value value) {
    return AVMetadataItem::create(identifier, std::move(value));
}

TEST(CommonMetadata, OfNoItemsHoldsOnlyTheRawList) {
    // The second argument controls the raw list: true leaves it out, so no items give an empty
    // dictionary, while false adds raw, here an empty list.
    EXPECT_TRUE(MetadataAdapter::commonMetadata({}, true).empty());
    EXPECT_EQ(MetadataAdapter::commonMetadata({}, false), (Dictionary{{"raw", List{}}}));
}

TEST(CommonMetadata, TheFirstMatchingItemOfTheFirstIdentifierWithATextDecides) {
    const Data bytes{1, 2, 3};
    // Traced: the byte-valued title has no text and the later title is never read, so there is no
    // title. subtitle comes out empty although the iTunes subtitle precedes the empty ID3 one, so
    // the ID3 identifier is tried first. The number 7 comes out as the text "7".
    auto metadata = MetadataAdapter::commonMetadata(
        {
            item(AVMetadataCommonIdentifierTitle, bytes),          // no text: no title...
            item(AVMetadataCommonIdentifierTitle, "Later title"),  // ...even though a later item has one
            item(AVMetadataIdentifieriTunesMetadataTrackSubTitle, "iTunes subtitle"),
            item(AVMetadataIdentifierID3MetadataSetSubtitle, ""),  // an empty text still stops the fallback
            item(AVMetadataIdentifierQuickTimeMetadataComposer, "QuickTime composer"),
            item(AVMetadataIdentifieriTunesMetadataConductor, "iTunes conductor"),
            item(AVMetadataIdentifierID3MetadataTrackNumber, 7),  // numbers read as text
            item(AVMetadataIdentifierQuickTimeMetadataYear, "1999"),
        },
        true);
    // Fields that found no text, such as title, are absent rather than null, and there is no raw
    // key because true was passed.
    EXPECT_EQ(metadata, (Dictionary{{"subtitle", ""},
                                    {"trackNumber", "7"},
                                    {"composer", "QuickTime composer"},
                                    {"conductor", "iTunes conductor"},
                                    {"creationYear", "1999"}}));
    // Keys come in their fixed order, not in item order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : metadata) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"subtitle", "trackNumber", "composer", "conductor", "creationYear"}));

    // ID3 wins over QuickTime for composer even though its item comes later in the list.
    auto withId3Composer = MetadataAdapter::commonMetadata(
        {item(AVMetadataIdentifierQuickTimeMetadataComposer, "QuickTime"), item(AVMetadataIdentifierID3MetadataComposer, "ID3")},
        true);
    EXPECT_EQ(withId3Composer.get("composer"), Value("ID3"));
}

TEST(CommonMetadata, RawEntriesCarryWhatEachItemHas) {
    // An icy item with key, value and a time of 3/2, which reads back as 1.5 seconds.
    AVMetadataItemProperties timed;
    timed.keySpace = AVMetadataKeySpaceIcy;
    timed.key = Value("StreamTitle");
    timed.value = Value("A - B");
    timed.time = CMTimeMake(3, 2);
    AVMetadataItemProperties bare;  // no key, no value, no time
    auto metadata = MetadataAdapter::commonMetadata({AVMetadataItem::create(timed), AVMetadataItem::create(bare)}, false);
    const auto* raw = metadata.find("raw") ? metadata.find("raw")->asList() : nullptr;
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(raw->size(), 2u);
    // The raw entry carries time, value, key and keySpace, with the icy key space as the text icy.
    EXPECT_EQ((*raw)[0], Value(Dictionary{{"time", 1.5}, {"value", "A - B"}, {"key", "StreamTitle"}, {"keySpace", "icy"}}));
    const auto* second = (*raw)[1].asDictionary();
    ASSERT_NE(second, nullptr);
    // A bare item still gets a time entry, NaN because its time is unset, and nothing else.
    ASSERT_EQ(second->size(), 1u);
    EXPECT_TRUE(std::isnan(*second->get("time")->asNumber()));

    // Each group becomes the dictionary commonMetadata makes with raw included; an empty group
    // becomes just an empty raw list.
    auto grouped = MetadataAdapter::groupedMetadata(
        {AVTimedMetadataGroup::create({item(AVMetadataCommonIdentifierTitle, "One")}, kCMTimeRangeInvalid),
         AVTimedMetadataGroup::create({}, kCMTimeRangeInvalid)});
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_EQ(grouped[0].asDictionary()->get("title"), Value("One"));
    EXPECT_EQ(grouped[0].asDictionary()->get("raw")->asList()->size(), 1u);
    EXPECT_EQ(grouped[1], Value(Dictionary{{"raw", List{}}}));
}

TEST(MetadataSource, IsNamedByTheFirstItemsKeySpace) {
    AVMetadataItemProperties noKeySpace;
    noKeySpace.value = Value("x");
    // Only the first item counts: a leading ID3 item wins over a later icy one, and a first item
    // without a key space gives unknown even when an ID3 item follows. Common and iTunes key
    // spaces also read as unknown.
    const std::vector<std::pair<MetadataAdapter::Items, std::string>> cases{
        {{}, "unknown"},
        {{item(AVMetadataIdentifierID3MetadataYear, "1"), item(AVMetadataIdentifierIcyMetadataStreamURL, "u")}, "id3"},
        {{item(AVMetadataIdentifierIcyMetadataStreamURL, "u")}, "icy"},
        {{item(AVMetadataIdentifierQuickTimeMetadataGenre, "g")}, "quicktime"},
        {{item(AVMetadataCommonIdentifierTitle, "t")}, "unknown"},
        {{item(AVMetadataIdentifieriTunesMetadataComposer, "c")}, "unknown"},
        {{AVMetadataItem::create(noKeySpace), item(AVMetadataIdentifierID3MetadataYear, "1")}, "unknown"},
    };
    for (const auto& [items, source] : cases) EXPECT_EQ(MetadataAdapter::metadataSource(items), source);
}

TEST(StreamInfo, SplitsArtistOutOfRadioTitlesOnly) {
    // Builds an icy StreamTitle item, the raw form of a stream's title.
    auto icyTitle = [](const std::string& title) {
        AVMetadataItemProperties p;
        p.keySpace = AVMetadataKeySpaceIcy;
        p.key = Value("StreamTitle");
        p.value = Value(title);
        return AVMetadataItem::create(p);
    };
    // An icy item first, then the common title the stream's title maps to.
    auto icy = [&](const std::string& title, MetadataAdapter::Items more = {}) {
        MetadataAdapter::Items items{icyTitle(title), item(AVMetadataCommonIdentifierTitle, title),
                                     item(AVMetadataIdentifierIcyMetadataStreamURL, "http://radio/")};
        items.insert(items.end(), more.begin(), more.end());
        return MetadataAdapter::streamInfo(items);
    };
    // "Band - Song" splits at " - " into artist Band and title Song. url comes from the stream URL
    // item, and the fields with no value are present as null.
    EXPECT_EQ(icy("Band - Song"), (Dictionary{{"title", "Song"},
                                               {"url", "http://radio/"},
                                               {"artist", "Band"},
                                               {"album", nullptr},
                                               {"date", nullptr},
                                               {"genre", nullptr},
                                               {"source", "icy"}}));
    // Only the first separator splits; the rest stays in the title.
    auto twice = icy("Band - Song - Live");
    EXPECT_EQ(twice.get("artist"), Value("Band"));
    EXPECT_EQ(twice.get("title"), Value("Song - Live"));
    // A common artist item turns the split off, so the whole text stays the title.
    auto withArtist = icy("Band - Song", {item(AVMetadataCommonIdentifierArtist, "Other")});
    EXPECT_EQ(withArtist.get("title"), Value("Band - Song"));
    EXPECT_EQ(withArtist.get("artist"), Value("Other"));
    // Without blanks around the hyphen there is no split, and artist stays null.
    EXPECT_EQ(icy("Band-Song").get("artist"), Value(nullptr));

    // With an ID3 source the same title text is not split.
    auto id3 = MetadataAdapter::streamInfo({item(AVMetadataIdentifierID3MetadataYear, "2001"),
                                            item(AVMetadataCommonIdentifierTitle, "Band - Song")});
    EXPECT_EQ(id3.get("title"), Value("Band - Song"));
    EXPECT_EQ(id3.get("artist"), Value(nullptr));
    EXPECT_EQ(id3.get("source"), Value("id3"));
}

TEST(StreamInfo, Id3FillsDateGenreAndTheFirstNonEmptyWebpage) {
    // The empty source webpage is skipped, so url takes the audio file webpage, which precedes the
    // artist webpage.
    auto info = MetadataAdapter::streamInfo({item(AVMetadataIdentifierID3MetadataDate, "0101"),
                                             item(AVMetadataIdentifierID3MetadataContentType, "Jazz"),
                                             item(AVMetadataIdentifierID3MetadataOfficialAudioSourceWebpage, ""),
                                             item(AVMetadataIdentifierID3MetadataOfficialAudioFileWebpage, "http://file/"),
                                             item(AVMetadataIdentifierID3MetadataOfficialArtistWebpage, "http://artist/")});
    EXPECT_EQ(info, (Dictionary{{"title", nullptr},
                                {"url", "http://file/"},
                                {"artist", nullptr},
                                {"album", nullptr},
                                {"date", "0101"},
                                {"genre", "Jazz"},
                                {"source", "id3"}}));
}

TEST(StreamInfo, WithoutAnyTextHasNoSource) {
    auto info = MetadataAdapter::streamInfo({item(AVMetadataCommonIdentifierTitle, "")});
    // An empty text counts as none, so title is null and the source key is left out entirely,
    // unlike the null fields.
    EXPECT_EQ(info, (Dictionary{{"title", nullptr}, {"url", nullptr}, {"artist", nullptr}, {"album", nullptr},
                                {"date", nullptr}, {"genre", nullptr}}));
}

// applyNowPlayingMetadata against a real player and the platform's now-playing center.
class NowPlayingMetadata : public ::testing::Test {
protected:
    NowPlayingMetadata() {
        // The center is the process's; a repeated run must not see an earlier test's artwork.
        MPNowPlayingInfoCenter::defaultCenter()->setNowPlayingInfo(std::nullopt);
        // Each test gets its own player built from fresh now-playing and remote command
        // controllers.
        player = sonquill::QueuedAudioPlayer::create(sonquill::NowPlayingInfoController::create(),
                                                     sonquill::RemoteCommandController::create());
    }

    Dictionary info() {
        // Settles first so queued writes to the center, including finished downloads, are visible.
        settle();
        return MPNowPlayingInfoCenter::defaultCenter()->nowPlayingInfo().value_or(Dictionary{});
    }
    // Gives the artwork bounds, or nullopt when the entry is missing or is not an artwork object;
    // along the way it checks that the artwork can render an image.
    std::optional<CGSize> artworkSize() {
        auto entries = info();
        const auto* value = entries.find(MPMediaItemPropertyArtwork);
        if (!value) return std::nullopt;
        auto artwork = value->asObject<MPMediaItemArtwork>();
        if (!artwork) return std::nullopt;
        EXPECT_NE(artwork->imageWithSize({1, 1}), nullptr);
        return artwork->bounds();
    }
    static void settle() { platform::testing::settle(); }

    platform::testing::Environment environment;
    std::shared_ptr<sonquill::QueuedAudioPlayer> player;
};

TEST_F(NowPlayingMetadata, WritesOnlyEntriesOfTheirKindAndRemovesArtworkWhenNoneIsGiven) {
    fixtures::TempFile art("art.ppm", fixtures::ppm(2, 2));
    // Numbers and Booleans are written, and the file URL artwork is set with the image's 2 by 2
    // size.
    applyNowPlayingMetadata(player, Dictionary{{"elapsedTime", 12.5}, {"isLiveStream", true}, {"artwork", art.url()}});
    ASSERT_EQ(artworkSize(), (CGSize{2, 2}));

    // artist as a number, duration as text and isLiveStream as 1 have the wrong kinds and are not
    // written, and unrelated is ignored. Because this update names no artwork, the earlier artwork
    // is removed.
    applyNowPlayingMetadata(player, Dictionary{{"title", "T"}, {"artist", 4}, {"duration", "60"}, {"isLiveStream", 1},
                                               {"album", "L"}, {"unrelated", "x"}});
    auto entries = info();
    EXPECT_EQ(entries.get(MPMediaItemPropertyTitle), Value("T"));
    EXPECT_EQ(entries.get(MPMediaItemPropertyAlbumTitle), Value("L"));
    EXPECT_FALSE(entries.contains(MPMediaItemPropertyArtist));
    EXPECT_FALSE(entries.contains(MPMediaItemPropertyPlaybackDuration));
    EXPECT_FALSE(entries.contains(MPMediaItemPropertyArtwork));
    // Untouched by an update that does not name them.
    EXPECT_EQ(entries.get(MPNowPlayingInfoPropertyElapsedPlaybackTime)->asNumber(), 12.5);
    EXPECT_EQ(entries.get(MPNowPlayingInfoPropertyIsLiveStream)->asBool(), true);
}

TEST_F(NowPlayingMetadata, AFailedDownloadKeepsThePreviousArtwork) {
    platform::testing::LocalHTTPServer server;
    // /text answers 200 with bytes that do not decode as an image.
    server.respond("/a.ppm", {200, fixtures::ppm(3, 1)});
    server.respond("/text", {200, "not an image"});
    applyNowPlayingMetadata(player, Dictionary{{"artwork", Dictionary{{"uri", server.url("/a.ppm")}}}});
    ASSERT_EQ(artworkSize(), (CGSize{3, 1}));
    // An unknown path, an undecodable body and a missing file each leave the 3 by 1 artwork in
    // place.
    for (const auto& failing : {server.url("/missing"), server.url("/text"), std::string("file:///no/such.ppm")}) {
        applyNowPlayingMetadata(player, Dictionary{{"artwork", failing}});
        EXPECT_EQ(artworkSize(), (CGSize{3, 1})) << failing;
    }
}

TEST_F(NowPlayingMetadata, ANewUpdateCancelsTheDownloadInFlight) {
    platform::testing::LocalHTTPServer server;
    server.respond("/first.ppm", {200, fixtures::ppm(1, 1)});
    server.respond("/second.ppm", {200, fixtures::ppm(5, 5)});
    // The first download cannot finish until release, so the second request overtakes it.
    server.hold("/first.ppm");
    applyNowPlayingMetadata(player, Dictionary{{"artwork", server.url("/first.ppm")}});
    applyNowPlayingMetadata(player, Dictionary{{"artwork", server.url("/second.ppm")}});
    EXPECT_EQ(artworkSize(), (CGSize{5, 5}));
    // Letting the stale download finish afterwards must not overwrite the newer 5 by 5 artwork.
    server.release("/first.ppm");
    EXPECT_EQ(artworkSize(), (CGSize{5, 5}));
}

TEST_F(NowPlayingMetadata, ADownloadDoesNotKeepThePlayerAlive) {
    platform::testing::LocalHTTPServer server;
    server.respond("/late.ppm", {200, fixtures::ppm(2, 3)});
    server.hold("/late.ppm");
    applyNowPlayingMetadata(player, Dictionary{{"title", "Gone"}, {"artwork", server.url("/late.ppm")}});
    // The download in flight must not keep a strong reference, so resetting the only owner frees
    // the player.
    std::weak_ptr<sonquill::QueuedAudioPlayer> weak = player;
    player.reset();
    EXPECT_TRUE(weak.expired());
    server.release("/late.ppm");
    // With the player gone, the late image is never written to the center.
    EXPECT_FALSE(info().contains(MPMediaItemPropertyArtwork));
}

}  // namespace
