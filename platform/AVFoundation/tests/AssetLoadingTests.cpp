/*
 * Tests for asynchronous key loading on a URL asset, run against a fresh simulated backend per
 * test. A SimulatedSource describes what a URL yields: delay, playability, failure code and
 * metadata. advance() moves the manual clock so a load completes at an exact moment, and settle()
 * waits for queued work to run. The tests cover key status from loading to loaded, failed or
 * cancelled, and the thread completions run on. They also check that loaded keys are reused
 * without another inspection, and that SimulatedSource::fromDictionary reads a dictionary and
 * skips values of the wrong kind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "platform/AVFoundation/AVAsset.h"
#include "platform/AVFoundation/SimulatedBackend.h"
#include "platform/Testing/Testing.h"

using namespace platform;
using platform::testing::advance;
using platform::testing::settle;

namespace {

class AssetLoadingTest : public ::testing::Test {
protected:
    // Uninstalls the backend so the next test does not inherit it. Members are destroyed only
    // after this body runs, so the backend is still alive when it is taken out.
    ~AssetLoadingTest() override { MediaBackend::install(nullptr); }

    // Declared before the backend, so it is constructed first and the backend is installed inside
    // it.
    platform::testing::Environment env;
    // A backend of the test's own, so that its record of requests starts empty.
    std::shared_ptr<SimulatedBackend> backend = [] {
        auto b = SimulatedBackend::create();
        MediaBackend::install(b);
        return b;
    }();
};

TEST_F(AssetLoadingTest, KeysLoadAfterTheDelayOnAPlatformThreadWithTheDescribedValues) {
    SimulatedSource source;
    source.duration = 200;
    // With a two-second delay, the completion fires at exactly 2.0 seconds on the clock: none at
    // 1.999, one after the further 0.001.
    source.loadDelay = 2;
    source.commonMetadata = {AVMetadataItem::create(AVMetadataCommonIdentifierTitle, Value("Song"))};
    // Chapters are a list of locale and group pairs. "fr" has no groups, yet it must still be
    // listed as an available locale.
    source.chapters = {{"en", {AVTimedMetadataGroup::create({AVMetadataItem::create(AVMetadataCommonIdentifierTitle, Value("Intro"))},
                                                            CMTimeRangeMake(kCMTimeZero, CMTimeMake(10, 1)))}},
                       {"fr", {}}};
    source.metadataFormats = {{"org.id3", {AVMetadataItem::create(AVMetadataIdentifierID3MetadataComposer, Value("C"))}}};
    backend->describe("https://example.com/a.mp3", source);

    auto asset = AVURLAsset::create(*URL::URLWithString("https://example.com/a.mp3"));
    std::atomic<int> completions{0};
    std::atomic<bool> onCallerOrMain{false};
    const auto caller = std::this_thread::get_id();
    // Records whether the completion ran on the caller's thread or the main thread; the test
    // expects neither.
    asset->loadValuesAsynchronouslyForKeys({"playable", "duration"}, [&] {
        if (std::this_thread::get_id() == caller || isMainThread()) onCallerOrMain = true;
        ++completions;
    });
    // Lets the load begin without moving the clock, so the key is seen while still loading.
    settle();
    EXPECT_EQ(asset->statusOfValueForKey("playable"), AVKeyValueStatusLoading);
    EXPECT_FALSE(asset->isPlayable()) << "nothing is known before the key loads";
    advance(1.999);
    EXPECT_EQ(completions, 0);
    advance(0.001);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(onCallerOrMain);
    EXPECT_EQ(asset->statusOfValueForKey("playable"), AVKeyValueStatusLoaded);
    EXPECT_TRUE(asset->isPlayable());
    EXPECT_EQ(asset->duration(), CMTimeMake(200, 1));
    EXPECT_EQ(asset->commonMetadata().size(), 1u);
    EXPECT_EQ(asset->availableChapterLocales(), (std::vector<std::string>{"en", "fr"}));
    EXPECT_EQ(asset->chapterMetadataGroupsWithTitleLocale("en", std::nullopt).size(), 1u);
    // Asking for the "artist" common key keeps the group but drops its title item, leaving it with
    // no items.
    EXPECT_TRUE(asset->chapterMetadataGroupsWithTitleLocale("en", std::vector<std::string>{"artist"})[0]->items().empty());
    EXPECT_EQ(asset->availableMetadataFormats(), std::vector<std::string>{"org.id3"});
    EXPECT_EQ(asset->metadataForFormat("org.id3").size(), 1u);

    // Later loads of loaded keys complete without another inspection.
    asset->loadValuesAsynchronouslyForKeys({"commonMetadata"}, [&] { ++completions; });
    settle();
    EXPECT_EQ(completions, 2);
    int inspections = 0;
    // A bool added to an int counts 1 per inspect request, so the two loads must have caused a
    // single inspection between them.
    for (const auto& r : backend->requestsForTesting()) inspections += r.kind == SimulatedBackend::Request::Kind::inspect;
    EXPECT_EQ(inspections, 1);
}

TEST_F(AssetLoadingTest, PlayableKeyOfSourcesDescribedAndNot) {
    // One file per process: tests run in parallel.
    const std::string existing = ::testing::TempDir() + "asset-loading-" + std::to_string(::getpid()) + ".mp3";
    // The file holds a byte so that it exists; its content is never checked.
    std::ofstream(existing) << "x";
    SimulatedSource failing;
    failing.failPlayableKey = true;
    failing.failWithCode = NSURLErrorNotConnectedToInternet;
    backend->describe("https://example.com/failing.mp3", failing);
    SimulatedSource unplayable;
    unplayable.playable = false;
    backend->describe("https://example.com/unplayable.mp3", unplayable);

    struct Case {
        URL url;
        AVKeyValueStatus status;
        bool playable;
        long errorCode;  // for a failed key
    };
    // Expected outcomes per URL: a missing file fails with the file-not-found code, and an
    // existing file loads as playable. An undescribed https URL is treated as playable. ftp loads
    // but is not playable. The failing source fails with its described code, and the unplayable
    // one loads as not playable.
    const Case cases[] = {
        {URL::fileURLWithPath("/nonexistent/dir/missing.mp3"), AVKeyValueStatusFailed, false, NSURLErrorFileDoesNotExist},
        {URL::fileURLWithPath(existing), AVKeyValueStatusLoaded, true, 0},
        {*URL::URLWithString("https://example.com/undescribed.mp3"), AVKeyValueStatusLoaded, true, 0},
        {*URL::URLWithString("ftp://example.com/a.mp3"), AVKeyValueStatusLoaded, false, 0},
        {*URL::URLWithString("https://example.com/failing.mp3"), AVKeyValueStatusFailed, false, NSURLErrorNotConnectedToInternet},
        {*URL::URLWithString("https://example.com/unplayable.mp3"), AVKeyValueStatusLoaded, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.absoluteString());
        auto asset = AVURLAsset::create(c.url);
        asset->loadValuesAsynchronouslyForKeys({"playable"}, [] {});
        settle();
        std::shared_ptr<NSError> error;
        EXPECT_EQ(asset->statusOfValueForKey("playable", &error), c.status);
        EXPECT_EQ(asset->isPlayable(), c.playable);
        // The error is only checked for failed keys; loaded keys are not required to leave it
        // empty.
        if (c.status == AVKeyValueStatusFailed) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), c.errorCode);
        }
    }
    std::remove(existing.c_str());
}

TEST_F(AssetLoadingTest, CancelLoadingCancelsPendingKeysRunsTheirCompletionsAndIgnoresTheLateResult) {
    SimulatedSource slow;
    slow.loadDelay = 5;
    backend->describe("https://example.com/slow.mp3", slow);
    auto asset = AVURLAsset::create(*URL::URLWithString("https://example.com/slow.mp3"));
    std::atomic<int> completions{0};
    // Two separate loads are pending at once, and cancelLoading must run both completions: that
    // makes 2 at the first check.
    asset->loadValuesAsynchronouslyForKeys({"commonMetadata"}, [&] { ++completions; });
    asset->loadValuesAsynchronouslyForKeys({"playable"}, [&] { ++completions; });
    settle();
    asset->cancelLoading();
    settle();
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(asset->statusOfValueForKey("playable"), AVKeyValueStatusCancelled);
    // Moving past the five-second delay must neither overwrite the cancelled status nor run a
    // completion a second time.
    advance(5);
    EXPECT_EQ(asset->statusOfValueForKey("playable"), AVKeyValueStatusCancelled);
    EXPECT_EQ(completions, 2);
    // A key never requested stays Unknown rather than taking the cancelled state.
    EXPECT_EQ(asset->statusOfValueForKey("neverAsked"), AVKeyValueStatusUnknown);
}

TEST(SimulatedSourceTest, FromDictionaryReadsEveryKeyAndIgnoresEntriesOfTheWrongKind) {
    const Dictionary item{{"identifier", Value(AVMetadataCommonIdentifierTitle)}, {"value", Value("T")}};
    // Time 5 and duration 2 are seconds, giving the range 5 to 7 checked below.
    const Dictionary group{{"time", Value(5)}, {"duration", Value(2)}, {"items", Value(List{Value(item)})}};
    const Dictionary d{
        {"duration", Value(123.5)},
        {"live", Value(true)},
        {"liveWindow", Value(30)},
        {"playable", Value(false)},
        {"failPlayableKey", Value(true)},
        {"loadDelay", Value(0.5)},
        {"failWithCode", Value(-1009)},
        {"failToPlayToEndAt", Value(40)},
        {"stallAt", Value(10)},
        {"stallFor", Value(3)},
        {"loadedRanges", Value(List{Value(List{Value(10), Value(25)})})},
        {"commonMetadata", Value(List{Value(item), Value("not an item")})},
        {"chapters", Value(Dictionary{{"en", Value(List{Value(group)})}})},
        {"metadataFormats", Value(Dictionary{{"org.id3", Value(List{Value(item)})}})},
        {"timedMetadata", Value(List{Value(group)})},
    };
    // Each key in d is set to something other than its default, so a key that is not read would
    // show up as a mismatch.
    const auto s = SimulatedSource::fromDictionary(d);
    EXPECT_EQ(s.duration, 123.5);
    EXPECT_TRUE(s.live);
    EXPECT_EQ(s.liveWindow, 30);
    EXPECT_FALSE(s.playable);
    EXPECT_TRUE(s.failPlayableKey);
    EXPECT_EQ(s.loadDelay, 0.5);
    EXPECT_EQ(s.failWithCode, -1009);
    EXPECT_EQ(s.failToPlayToEndAt, 40);
    EXPECT_EQ(s.stallAt, 10);
    EXPECT_EQ(s.stallFor, 3);
    ASSERT_TRUE(s.loadedRanges);
    EXPECT_EQ(*s.loadedRanges, (std::vector<std::pair<double, double>>{{10, 25}}));
    // "not an item" in commonMetadata is dropped, leaving only the one item.
    ASSERT_EQ(s.commonMetadata.size(), 1u);
    EXPECT_EQ(s.commonMetadata[0]->commonKey(), AVMetadataCommonKeyTitle);
    ASSERT_EQ(s.chapters.size(), 1u);
    EXPECT_EQ(s.chapters[0].first, "en");
    EXPECT_EQ(s.chapters[0].second[0]->timeRange(), CMTimeRangeMake(CMTimeMake(5, 1), CMTimeMake(2, 1)));
    ASSERT_EQ(s.metadataFormats.size(), 1u);
    ASSERT_EQ(s.timedMetadata.size(), 1u);
    EXPECT_EQ(s.timedMetadata[0]->items().size(), 1u);

    // Values of the wrong kind leave the defaults: duration stays 60, and a number is not taken as
    // a Boolean, so playable stays true and live stays false.
    const auto wrongKinds = SimulatedSource::fromDictionary(
        Dictionary{{"duration", Value("long")}, {"playable", Value(0)}, {"live", Value(1)}});
    EXPECT_EQ(wrongKinds.duration, 60);
    EXPECT_TRUE(wrongKinds.playable) << "a number is not a Boolean";
    EXPECT_FALSE(wrongKinds.live);
}

}  // namespace
