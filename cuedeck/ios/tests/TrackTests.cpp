/*
 * Tests how MediaURL reads a location value and how Track reads a track dictionary. The Track
 * tests cover which fields it takes, how metadata updates change it, the pitch algorithm, asset
 * options by system version and artwork loading. The location cases run as a parameterised suite
 * in which each row is named by its name field. The artwork tests run in a platform environment
 * with temporary PPM files or a local HTTP server, and they settle before checking remote results.
 * The last test reads a track from a second thread while the test thread updates it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestImages.h"
#include "cuedeck/MediaURL.h"
#include "cuedeck/Track.h"
#include "platform/AVFoundation/AVAsset.h"
#include "platform/Foundation/ProcessInfo.h"
#include "platform/Testing/LocalHTTPServer.h"
#include "platform/Testing/Testing.h"

using namespace cuedeck;
using platform::Dictionary;
using platform::List;
using platform::Value;

namespace {

// One row of the table: the input value, whether it resolves, whether it counts as local, and the
// resolved URL's text.
struct LocationCase {
    const char* name;
    Value value;
    bool resolves;
    bool isLocal;
    std::string absolute;  // the resolved URL's text
};

// Lets gtest name a failing case by its name field.
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class MediaURLLocations : public ::testing::TestWithParam<LocationCase> {};

TEST_P(MediaURLLocations, ResolveWithTheLocalityRuleOfTheirForm) {
    const auto& c = GetParam();
    // A resolved result also keeps the input value unchanged as originalObject.
    auto media = MediaURL::from(std::optional<Value>(c.value));
    ASSERT_EQ(media.has_value(), c.resolves);
    if (!media) return;
    EXPECT_EQ(media->isLocal, c.isLocal);
    EXPECT_EQ(media->value.absoluteString(), c.absolute);
    EXPECT_EQ(media->originalObject, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaURLLocations,
    ::testing::Values(
        LocationCase{"httpText", "http://example.com/a.mp3", true, false, "http://example.com/a.mp3"},
        LocationCase{"secureTextAnyCase", "HTTPS://example.com/a.mp3", true, false, "HTTPS://example.com/a.mp3"},
        LocationCase{"fileText", "file:///music/a.mp3", true, true, "file:///music/a.mp3"},
        LocationCase{"anyCaseFileText", "FILE:///music/a.mp3", true, true, "FILE:///music/a.mp3"},
        // A bare path is a file URL to the runtime but not local in the text form...
        LocationCase{"barePathText", "/music/a.mp3", true, false, "file:///music/a.mp3"},
        // ...while under "uri" everything but "http" is local.
        LocationCase{"barePathUri", Dictionary{{"uri", "/music/a.mp3"}}, true, true, "file:///music/a.mp3"},
        LocationCase{"otherSchemeUri", Dictionary{{"uri", "asset://a"}}, true, true, "asset://a"},
        LocationCase{"httpUri", Dictionary{{"uri", "http://example.com/a"}}, true, false, "http://example.com/a"},
        LocationCase{"uriBeforeUrl", Dictionary{{"url", "http://b/"}, {"uri", "http://a/"}}, true, false, "http://a/"},
        LocationCase{"numberUriFallsBackToUrl", Dictionary{{"uri", 3}, {"url", "http://example.com/b"}}, true, false,
                     "http://example.com/b"},
        LocationCase{"bundlePrefix", Dictionary{{"uri", "/a.mp3"}, {"bundle", "/Res"}}, true, true,
                     "file:///Res.bundle//a.mp3"},
        LocationCase{"bundleMadeRemote", Dictionary{{"uri", "x.mp3"}, {"bundle", "https://h/b"}}, true, false,
                     "https://h/b.bundle/x.mp3"},
        LocationCase{"nullUri", Dictionary{{"uri", nullptr}}, false, false, ""},
        LocationCase{"emptyDictionary", Dictionary{}, false, false, ""},
        LocationCase{"emptyText", "", false, false, ""},
        LocationCase{"number", 42, false, false, ""},
        LocationCase{"list", List{Value("http://a/")}, false, false, ""},
        LocationCase{"null", nullptr, false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Both the empty optional and the null pointer give nothing.
TEST(MediaURL, AbsentValueGivesNothing) {
    EXPECT_FALSE(MediaURL::from(std::optional<Value>()).has_value());
    EXPECT_FALSE(MediaURL::from(static_cast<const Value*>(nullptr)).has_value());
}

TEST(Track, RemoteTrackReadsAsStreamAndKeepsTheWholeDictionary) {
    Dictionary dictionary{{"url", "https://example.com/a.mp3"}, {"title", "T"}, {"artist", "A"}, {"album", "L"},
                          {"custom", List{Value(1)}}};
    auto track = Track::create(dictionary);
    ASSERT_NE(track, nullptr);
    // A remote url makes a stream source, and the whole input, custom keys included, is kept as
    // originalObject.
    EXPECT_EQ(track->sourceType(), sonquill::SourceType::stream);
    EXPECT_EQ(track->sourceUrl(), "https://example.com/a.mp3");
    EXPECT_EQ(track->title(), "T");
    EXPECT_EQ(track->artist(), "A");
    EXPECT_EQ(track->albumTitle(), "L");
    EXPECT_EQ(*track->originalObject(), dictionary);
}

TEST(Track, LocalTrackGivesTheDecodedPathWithoutScheme) {
    // A file uri gives a file source whose path is percent-decoded and has no scheme, so %20
    // becomes a blank.
    auto track = Track::create(Dictionary{{"url", Dictionary{{"uri", "file:///tmp/My%20Song.mp3"}}}});
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->sourceType(), sonquill::SourceType::file);
    EXPECT_EQ(track->sourceUrl(), "/tmp/My Song.mp3");
}

TEST(Track, IsRefusedWithoutAUsableUrl) {
    // No url, a null url, an empty location dictionary, a number and a dictionary with only a
    // title all make create return null.
    for (const auto& dictionary : {Dictionary{}, Dictionary{{"url", nullptr}}, Dictionary{{"url", Dictionary{}}},
                                   Dictionary{{"url", 7}}, Dictionary{{"title", "no url"}}}) {
        EXPECT_EQ(Track::create(dictionary), nullptr);
    }
}

TEST(Track, ReadsFieldsOfTheirKindOnly) {
    // Each field is read only when its value has the expected kind. Text duration, text headers, a
    // numeric user agent, 1 for a Boolean and a numeric artwork are all dropped, while the text
    // fields are kept.
    auto track = Track::create(Dictionary{{"url", "http://a/"},
                                          {"duration", "12"},
                                          {"headers", "not a dictionary"},
                                          {"userAgent", 5},
                                          {"isLiveStream", 1},
                                          {"artwork", 3},
                                          {"date", "2020"},
                                          {"genre", "Jazz"},
                                          {"description", "d"}});
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->duration(), std::nullopt);
    EXPECT_EQ(track->headers(), std::nullopt);
    EXPECT_EQ(track->userAgent(), std::nullopt);
    EXPECT_EQ(track->isLiveStream(), std::nullopt);  // a number is never a Boolean
    EXPECT_FALSE(track->artworkURL().has_value());
    EXPECT_EQ(track->date(), "2020");
    EXPECT_EQ(track->genre(), "Jazz");
    EXPECT_EQ(track->desc(), "d");
    EXPECT_EQ(track->artwork(), nullptr);
}

TEST(Track, MetadataUpdateKeepsTitleAndArtistButClearsTheRest) {
    auto track = Track::create(Dictionary{{"url", "http://a/"},
                                          {"title", "Old"},
                                          {"artist", "Artist"},
                                          {"album", "Album"},
                                          {"duration", 30},
                                          {"isLiveStream", true},
                                          {"artwork", "http://a/art.png"},
                                          {"userAgent", "UA"}});
    ASSERT_NE(track, nullptr);
    // Traced: the title 5 is not text, so Old stays. album, duration, the live flag and artwork
    // are absent from the update and become unset, while genre becomes Rock. url and userAgent
    // keep their construction values.
    track->applyMetadata(Dictionary{{"title", 5}, {"genre", "Rock"}, {"url", "http://elsewhere/"}});

    EXPECT_EQ(track->title(), "Old");
    EXPECT_EQ(track->artist(), "Artist");
    EXPECT_EQ(track->albumTitle(), std::nullopt);
    EXPECT_EQ(track->duration(), std::nullopt);
    EXPECT_EQ(track->isLiveStream(), std::nullopt);
    EXPECT_FALSE(track->artworkURL().has_value());
    EXPECT_EQ(track->genre(), "Rock");
    // Set at construction only.
    EXPECT_EQ(track->sourceUrl(), "http://a/");
    EXPECT_EQ(track->userAgent(), "UA");
    // What the bundle reads back only ever grows.
    const auto& original = *track->originalObject();
    // originalObject merges the update over the old dictionary: old keys stay, and named keys take
    // the raw update values, even values the track itself ignored.
    EXPECT_EQ(original.get("album"), Value("Album"));
    EXPECT_EQ(original.get("title"), Value(5));
    EXPECT_EQ(original.get("url"), Value("http://elsewhere/"));
    EXPECT_EQ(original.get("genre"), Value("Rock"));

    // A text title does replace the old one.
    track->applyMetadata(Dictionary{{"title", "New"}});
    EXPECT_EQ(track->title(), "New");
    track->setArtist(std::nullopt);
    EXPECT_EQ(track->artist(), std::nullopt);
}

TEST(Track, PitchAlgorithmMatchesExactly) {
    // Only the exact lowercase names linear and music select varispeed and spectral; voice, a
    // different case, an empty text and no entry all give time domain.
    const std::vector<std::pair<std::optional<std::string>, platform::AVAudioTimePitchAlgorithm>> cases{
        {std::nullopt, platform::AVAudioTimePitchAlgorithmTimeDomain},
        {"linear", platform::AVAudioTimePitchAlgorithmVarispeed},
        {"music", platform::AVAudioTimePitchAlgorithmSpectral},
        {"voice", platform::AVAudioTimePitchAlgorithmTimeDomain},
        {"Linear", platform::AVAudioTimePitchAlgorithmTimeDomain},
        {"", platform::AVAudioTimePitchAlgorithmTimeDomain},
    };
    for (const auto& [text, expected] : cases) {
        Dictionary dictionary{{"url", "http://a/"}};
        if (text) dictionary.set("pitchAlgorithm", *text);
        EXPECT_EQ(Track::create(dictionary)->pitchAlgorithmType(), expected) << text.value_or("(none)");
    }
}

TEST(Track, AssetOptionsPassTheUserAgentFromVersion16) {
    const Dictionary headers{{"Authorization", "Bearer x"}};
    auto track = Track::create(Dictionary{{"url", "http://a/"}, {"headers", headers}, {"userAgent", "Agent/1"}});
    ASSERT_NE(track, nullptr);

    // Below 16 only the headers are passed; from 16.0 the user agent is added under its own key.
    platform::ProcessInfo::setSystemVersionForTesting("15.7");
    EXPECT_EQ(track->assetOptions(), (Dictionary{{platform::AVURLAssetHTTPHeaderFieldsKey, headers}}));

    platform::ProcessInfo::setSystemVersionForTesting("16.0");
    EXPECT_EQ(track->assetOptions(), (Dictionary{{platform::AVURLAssetHTTPHeaderFieldsKey, headers},
                                                 {platform::AVURLAssetHTTPUserAgentKey, "Agent/1"}}));

    // With neither headers nor a user agent the options are empty.
    EXPECT_TRUE(Track::create(Dictionary{{"url", "http://a/"}})->assetOptions().empty());
}

class TrackArtwork : public ::testing::Test {
protected:
    // Collects what the handler receives and how often it is called.
    struct Received {
        // Atomic so the test thread can read the count without taking the lock.
        std::atomic<int> calls{0};
        std::mutex mutex;
        std::shared_ptr<platform::UIImage> image;
    };
    // Each call stores the latest image under the mutex and counts itself, so a handler called
    // twice shows as 2.
    static sonquill::ArtworkHandler collect(const std::shared_ptr<Received>& received) {
        return [received](std::shared_ptr<platform::UIImage> image) {
            std::lock_guard lock(received->mutex);
            received->image = std::move(image);
            received->calls++;
        };
    }

    platform::testing::Environment environment;
};

TEST_F(TrackArtwork, AbsentOrLocalArtworkIsHandedOverAtOnce) {
    // The blank in the file name makes url() escape it as %20, so loading must decode the escape
    // to find the file.
    fixtures::TempFile file("art work.ppm", fixtures::ppm(3, 2));
    // Null or empty artwork and a missing file give no image; a file URL text or a bare path under
    // uri gives the 3 by 2 image.
    const std::vector<std::pair<Value, std::optional<platform::CGSize>>> cases{
        {nullptr, std::nullopt},
        {Dictionary{}, std::nullopt},
        {Value(file.url()), platform::CGSize{3, 2}},
        {Dictionary{{"uri", file.path()}}, platform::CGSize{3, 2}},
        {Value("file:///no/such/artwork.png"), std::nullopt},
    };
    for (const auto& [artwork, size] : cases) {
        auto track = Track::create(Dictionary{{"url", "http://a/"}, {"artwork", artwork}});
        auto received = std::make_shared<Received>();
        track->loadArtwork(collect(received));
        // Called before loadArtwork returned, on this thread.
        ASSERT_EQ(received->calls.load(), 1);
        // An image must be present exactly when a size is expected.
        ASSERT_EQ(received->image != nullptr, size.has_value());
        if (size) {
            EXPECT_EQ(received->image->size(), *size);
        }
    }
}

TEST_F(TrackArtwork, RemoteArtworkIsDownloadedAndFailuresGiveNoImage) {
    platform::testing::LocalHTTPServer server;
    server.respond("/art.ppm", {200, fixtures::ppm(4, 5)});
    server.respond("/broken.ppm", {200, "not an image"});
    const std::vector<std::pair<std::string, bool>> cases{
        {server.url("/art.ppm"), true},
        {server.url("/broken.ppm"), false},
        {server.url("/missing.ppm"), false},  // 404
    };
    for (const auto& [url, expectImage] : cases) {
        auto track = Track::create(Dictionary{{"url", "http://a/"}, {"artwork", url}});
        auto received = std::make_shared<Received>();
        track->loadArtwork(collect(received));
        // Remote artwork arrives later, so the handler is checked only after settle.
        platform::testing::settle();
        ASSERT_EQ(received->calls.load(), 1) << url;
        // The lock guards the image because the handler may have written it on another thread.
        std::lock_guard lock(received->mutex);
        EXPECT_EQ(received->image != nullptr, expectImage) << url;
        if (expectImage) {
            EXPECT_EQ(received->image->size(), (platform::CGSize{4, 5}));
        }
    }
}

// The engine reads a track on its own threads while the bundle updates its metadata.
TEST(Track, MetadataUpdatesAndEngineReadsDoNotRace) {
    // The reader calls four getters 200 times while this thread applies 200 updates; the final
    // title is the last one written, 199.
    auto track = Track::create(Dictionary{{"url", "http://a/"}, {"title", "0"}});
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i) {
            (void)track->title();
            (void)track->albumTitle();
            (void)track->assetOptions();
            (void)track->pitchAlgorithmType();
        }
    });
    for (int i = 0; i < 200; ++i) track->applyMetadata(Dictionary{{"title", std::to_string(i)}, {"album", "x"}});
    reader.join();
    EXPECT_EQ(track->title(), "199");
}

}  // namespace
