/*
 * Tests the AVPlayerWrapper against a simulated media backend that each fixture installs and
 * uninstalls. Each test describes sources to the backend by location, with a duration, load delay,
 * stall, failure or metadata. It loads them through the wrapper, then moves simulated time with
 * advance or lets queued work finish with settle. A RecordingDelegate turns every delegate call
 * into a line of text, and the tests compare those lines, the wrapper's state and the system
 * player's position with what they expect. Table tests call renew for each row, so rows share the
 * backend but not the wrapper or the log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Sonquill/AVPlayerWrapper.h"
#include "platform/AVFoundation/SimulatedBackend.h"
#include "platform/Testing/Testing.h"

using namespace sonquill;
using namespace platform;
using platform::testing::advance;
using platform::testing::settle;
using State = AVPlayerWrapperState;
using PlaybackError = AudioPlayerError::PlaybackError;

namespace {

// Default stream formatting drops a zero fraction, so 200.0 prints as 200 and 42.5 as 42.5, the
// forms the expected strings use.
std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Only invalidSourceUrl carries its text, so a wrong text shows in the log. The trailing return
// covers values outside the listed cases.
std::string name(const PlaybackError& error) {
    switch (error.kind()) {
        case PlaybackError::Case::invalidSourceUrl: return "invalidSourceUrl(" + error.text() + ")";
        case PlaybackError::Case::failedToLoadKeyValue: return "failedToLoadKeyValue";
        case PlaybackError::Case::notConnectedToInternet: return "notConnectedToInternet";
        case PlaybackError::Case::playbackFailed: return "playbackFailed";
        case PlaybackError::Case::itemWasUnplayable: return "itemWasUnplayable";
    }
    return "?";
}

// Example: two groups of one item over 0-100 and 100-200 give "2 group(s): 1 item(s) 0-100 1
// item(s) 100-200". Each end is the range's start plus its duration.
std::string groups(const std::vector<std::shared_ptr<AVTimedMetadataGroup>>& groups) {
    std::string text = std::to_string(groups.size()) + " group(s):";
    for (const auto& g : groups)
        text += " " + std::to_string(g->items().size()) + " item(s) " + number(g->timeRange().start.seconds()) + "-" +
                number(g->timeRange().end().seconds());
    return text;
}

// Records every report as text, in arrival order, with the thread it arrived on.
class RecordingDelegate : public AVPlayerWrapperDelegate {
public:
    // The error argument is ignored; failures are logged through failedWithError.
    void didChangeState(State state, const std::optional<PlaybackError>&) override {
        add("state " + std::string(toString(state)));
    }
    void secondsElapsed(double seconds) override {
        // The suffix marks ticks delivered off the main thread, so an expected plain "elapsed 1"
        // fails for them.
        add("elapsed " + number(seconds) + (isMainThread() ? "" : " off main"));
    }
    void failedWithError(const PlaybackError& error) override { add("fail " + name(error)); }
    void seekTo(double seconds, bool didFinish) override {
        add("seek " + number(seconds) + (didFinish ? " finished" : " unfinished"));
    }
    void didUpdateDuration(double seconds) override { add("duration " + number(seconds)); }
    void receiveCommonMetadata(const std::vector<std::shared_ptr<AVMetadataItem>>& items) override {
        std::string text = "common";
        // An item with no string value is logged as ?.
        for (const auto& item : items) text += " " + item->stringValue().value_or("?");
        add(text);
    }
    void receiveChapterMetadata(const std::vector<std::shared_ptr<AVTimedMetadataGroup>>& g) override {
        add("chapters " + groups(g));
    }
    void receiveTimedMetadata(const std::vector<std::shared_ptr<AVTimedMetadataGroup>>& g) override {
        add("timed " + groups(g));
    }
    void didChangePlayWhenReady(bool playWhenReady) override {
        add(std::string("playWhenReady ") + (playWhenReady ? "true" : "false"));
        // The hook runs after add has released the log's mutex. It may therefore settle and cause
        // further reports without deadlocking on the non-recursive std::mutex.
        if (onPlayWhenReady) onPlayWhenReady();
    }
    void itemDidPlayToEndTime() override { add("end"); }
    void itemFailedToPlayToEndTime() override { add("failedToEnd"); }
    void itemPlaybackStalled() override { add("stalled"); }
    void didRecreateAVPlayer() override { add("recreated"); }

    // Runs after a play-intent report, on the writer's thread (set it before the wrapper runs).
    std::function<void()> onPlayWhenReady;

    // Clears entries_ too, so madeOn after take sees only later reports.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        entries_.clear();
        return std::exchange(log_, {});
    }
    // Reports that start with the prefix, in order.
    std::vector<std::string> matching(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        // rfind from position 0 is a starts-with test, so an empty prefix matches every report.
        for (const auto& entry : log_)
            if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
        return out;
    }
    // Reports made on one thread, in order.
    std::vector<std::string> madeOn(std::thread::id thread) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [entry, id] : entries_)
            if (id == thread) out.push_back(entry);
        return out;
    }

private:
    // Both lists are appended under one lock, so they keep the same order.
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        log_.push_back(entry);
        entries_.emplace_back(std::move(entry), std::this_thread::get_id());
    }
    std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<std::pair<std::string, std::thread::id>> entries_;
};

// Only the duration is set; every other field keeps its default.
SimulatedSource lasting(double seconds) {
    SimulatedSource source;
    source.duration = seconds;
    return source;
}

class WrapperTest : public ::testing::Test {
public:  // the table rows of a test act on the fixture
    // Members are initialised before this body in declaration order, so the backend is installed
    // before the wrapper is created.
    WrapperTest() { wrapper->setDelegate(delegate); }
    // Uninstalls the backend so it does not outlive the test.
    ~WrapperTest() override { MediaBackend::install(nullptr); }

    // Returns the location so a call can be nested inside load.
    std::string describe(const std::string& url, SimulatedSource source) {
        backend->describe(url, std::move(source));
        return url;
    }
    // Always loads as a stream; the file case calls loadSource directly.
    void load(const std::string& url, bool playWhenReady = true, std::optional<double> initialTime = std::nullopt) {
        wrapper->loadSource(url, SourceType::stream, playWhenReady, initialTime);
    }
    // Reads the system player's clock, not a value the wrapper keeps.
    double position() { return wrapper->avPlayer()->currentTime().seconds(); }
    // A fresh wrapper and delegate, for tables whose rows each need their own.
    void renew() {
        // The backend is kept, so its described sources and request record carry across rows.
        wrapper = AVPlayerWrapper::create();
        delegate = std::make_shared<RecordingDelegate>();
        wrapper->setDelegate(delegate);
    }

    platform::testing::Environment env;
    // A backend of the test's own, so that its record of requests starts empty.
    std::shared_ptr<SimulatedBackend> backend = [] {
        auto b = SimulatedBackend::create();
        MediaBackend::install(b);
        return b;
    }();
    std::shared_ptr<AVPlayerWrapper> wrapper = AVPlayerWrapper::create();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(WrapperTest, ConstructionReportsNothingAndSetsUpTheSystemPlayer) {
    settle();
    EXPECT_TRUE(delegate->take().empty());
    EXPECT_EQ(wrapper->state(), State::idle);
    EXPECT_FALSE(wrapper->playWhenReady());
    EXPECT_EQ(wrapper->rate(), 1.0f);
    EXPECT_EQ(wrapper->timeEventFrequency().kind(), TimeEventFrequency::Case::everySecond);
    auto player = wrapper->avPlayer();
    EXPECT_FALSE(player->allowsExternalPlayback());
    EXPECT_EQ(player->rate(), 0.0f);
    // Expects one key-value observation each for status and timeControlStatus and two time
    // observers. The recreate test checks the fresh player for the same counts.
    EXPECT_EQ(player->observationCountForTesting("status"), 1u);
    EXPECT_EQ(player->observationCountForTesting("timeControlStatus"), 1u);
    EXPECT_EQ(player->timeObserverCountForTesting(), 2u);
    EXPECT_EQ(wrapper->stateQueue()->label(), "AVPlayerWrapper.stateQueue");
    EXPECT_TRUE(wrapper->stateQueue()->isConcurrent());
}

TEST_F(WrapperTest, PlayingALocationReportsItsWayThroughTheStatesAndTheElapsedTimeOnMain) {
    const auto url = describe("https://example.com/song.mp3", lasting(200));
    load(url);
    settle();
    // The player waits from the moment it is asked to play; whether that wait is reported after the
    // asset is set (and so as buffering) depends on which thread gets there first.
    auto states = delegate->matching("state");
    std::erase(states, "state buffering");
    EXPECT_EQ(states, (std::vector<std::string>{"state loading", "state ready", "state playing"}));
    EXPECT_EQ(delegate->matching("duration"), (std::vector<std::string>{"duration 200", "duration 200"}))
        << "the item's duration, then the length of its first loaded range";
    EXPECT_EQ(delegate->matching("playWhenReady"), std::vector<std::string>{"playWhenReady true"});
    delegate->take();
    // Elapsed reports come only at whole seconds under the everySecond frequency, so 2.5 s gives
    // two reports while the system player's position is 2.5.
    advance(2.5);
    EXPECT_EQ(delegate->take(), (std::vector<std::string>{"elapsed 1", "elapsed 2"}));
    EXPECT_DOUBLE_EQ(position(), 2.5);
    EXPECT_EQ(wrapper->duration(), 200);
    EXPECT_EQ(wrapper->item()->asset(), wrapper->asset());
}

TEST_F(WrapperTest, EveryStateIsWrittenWhenItsConditionHolds) {
    SimulatedSource slow = lasting(60);
    // A 5 s load delay with no advance keeps the first row in loading.
    slow.loadDelay = 5;
    describe("https://example.com/slow.mp3", slow);
    SimulatedSource stalling = lasting(60);
    // Stalls 2 s in for 10 s, so advance(3) in its row lands inside the stall.
    stalling.stallAt = 2;
    stalling.stallFor = 10;
    describe("https://example.com/stalling.mp3", stalling);
    SimulatedSource breaking = lasting(60);
    // Fails to play to its end at 1 s; its rows advance 2 s to pass that point.
    breaking.failToPlayToEndAt = 1;
    describe("https://example.com/breaking.mp3", breaking);
    describe("https://example.com/plain.mp3", lasting(60));

    const struct Row {
        const char* name;
        std::function<void(WrapperTest&)> act;
        State expected;
    } rows[] = {
        {"a source is being loaded", [](WrapperTest& t) { t.load("https://example.com/slow.mp3", false); }, State::loading},
        {"likely to keep up", [](WrapperTest& t) { t.load("https://example.com/plain.mp3", false); }, State::ready},
        {"waiting to play", [](WrapperTest& t) { t.load("https://example.com/stalling.mp3"); advance(3); },
         State::buffering},
        {"playing", [](WrapperTest& t) { t.load("https://example.com/plain.mp3"); }, State::playing},
        {"paused with the intent off",
         [](WrapperTest& t) {
             t.load("https://example.com/plain.mp3");
             settle();
             t.wrapper->setPlayWhenReady(false);
         },
         State::paused},
        {"paused without an asset",
         [](WrapperTest& t) {
             t.load("https://example.com/plain.mp3");
             settle();
             // unload drops the asset, so the pause that follows lands in idle rather than paused.
             t.wrapper->unload();
             t.wrapper->setPlayWhenReady(false);
         },
         State::idle},
        {"stopped",
         [](WrapperTest& t) {
             t.load("https://example.com/plain.mp3");
             settle();
             t.wrapper->stop();
         },
         State::stopped},
        {"failed", [](WrapperTest& t) { t.load("https://example.com/breaking.mp3"); advance(2); }, State::failed},
        {"ended, by the players", [](WrapperTest& t) { t.wrapper->setState(State::ended); }, State::ended},
        {"failed, then likely to keep up",
         [](WrapperTest& t) {
             t.load("https://example.com/breaking.mp3");
             advance(2);
             t.wrapper->didUpdatePlaybackLikelyToKeepUp(true);
         },
         State::ready},
        {"failed, then waiting to play",
         [](WrapperTest& t) {
             t.load("https://example.com/breaking.mp3");
             advance(2);
             // After a failure, waiting to play leaves the state failed, while likely to keep up
             // in the row above moves it to ready.
             t.wrapper->timeControlStatusDidChange(AVPlayerTimeControlStatusWaitingToPlayAtSpecifiedRate);
         },
         State::failed},
        {"failed, then paused without an asset",
         [](WrapperTest& t) {
             // An invalid location fails without creating an asset, so the later pause finds none
             // and writes idle.
             t.load("not a location");
             settle();
             t.wrapper->timeControlStatusDidChange(AVPlayerTimeControlStatusPaused);
         },
         State::idle},
        {"stopped, then paused without an asset",
         [](WrapperTest& t) {
             // There is no load in this row: stop on a fresh wrapper, and the later pause keeps it
             // stopped.
             t.wrapper->stop();
             settle();
             t.wrapper->timeControlStatusDidChange(AVPlayerTimeControlStatusPaused);
         },
         State::stopped},
    };
    // Each row gets a fresh wrapper and delegate. settle then runs queued work before both the
    // state getter and the last reported state are checked.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        renew();
        row.act(*this);
        settle();
        EXPECT_EQ(wrapper->state(), row.expected);
        const auto states = delegate->matching("state");
        // ASSERT ends the whole test, so rows after one that reported no state do not run.
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back(), "state " + std::string(toString(row.expected)));
    }
}

TEST_F(WrapperTest, LikelyToKeepUpMovesAnyStateButPlayingToReadyAndEqualWritesReportOnce) {
    wrapper->setState(State::paused);
    // The repeated write of an equal state is not reported.
    wrapper->setState(State::paused);
    wrapper->didUpdatePlaybackLikelyToKeepUp(true);
    settle();
    EXPECT_EQ(delegate->take(), (std::vector<std::string>{"state paused", "state ready"}));
    wrapper->setState(State::playing);
    // While playing, neither likely-to-keep-up value changes the state, so only the playing write
    // is reported.
    wrapper->didUpdatePlaybackLikelyToKeepUp(true);
    wrapper->didUpdatePlaybackLikelyToKeepUp(false);
    settle();
    EXPECT_EQ(delegate->take(), std::vector<std::string>{"state playing"});
    EXPECT_EQ(wrapper->state(), State::playing);
}

TEST_F(WrapperTest, EveryFailureEndsInFailedWithItsErrorReportedOnce) {
    SimulatedSource keyFails = lasting(60);
    keyFails.failPlayableKey = true;
    SimulatedSource unplayable = lasting(60);
    unplayable.playable = false;
    SimulatedSource offline = lasting(60);
    offline.failWithCode = NSURLErrorNotConnectedToInternet;
    SimulatedSource timedOut = lasting(60);
    // A code other than NSURLErrorNotConnectedToInternet has no case of its own and maps to
    // playbackFailed.
    timedOut.failWithCode = -1001;
    SimulatedSource breaks = lasting(60);
    breaks.failToPlayToEndAt = 5;

    const struct Row {
        const char* url;
        SimulatedSource source;
        PlaybackError expected;
        std::vector<std::string> reportsFromFailureOn;
    } rows[] = {
        {"https://example.com/key-fails.mp3", keyFails, PlaybackError::failedToLoadKeyValue(),
         {"fail failedToLoadKeyValue"}},
        {"https://example.com/unplayable.mp3", unplayable, PlaybackError::itemWasUnplayable(),
         {"fail itemWasUnplayable"}},
        {"https://example.com/offline.mp3", offline, PlaybackError::notConnectedToInternet(),
         {"fail notConnectedToInternet"}},
        {"https://example.com/timed-out.mp3", timedOut, PlaybackError::playbackFailed(), {"fail playbackFailed"}},
        {"https://example.com/breaks.mp3", breaks, PlaybackError::playbackFailed(),
         {"fail playbackFailed", "failedToEnd"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        renew();
        describe(row.url, row.source);
        load(row.url);
        // Ten seconds pass the failure at 5 s in the breaking row.
        advance(10);
        EXPECT_EQ(wrapper->state(), State::failed);
        EXPECT_EQ(wrapper->playbackError(), row.expected);
        std::vector<std::string> failureReports;
        for (const auto& entry : delegate->take())
            if (entry.rfind("fail", 0) == 0) failureReports.push_back(entry);
        EXPECT_EQ(failureReports, row.reportsFromFailureOn);
        EXPECT_TRUE(wrapper->asset()) << "the asset stays after a failure";
    }
}

TEST_F(WrapperTest, AFailedStatusBeforeAnyItemIsAPlainPlaybackFailure) {
    wrapper->statusDidChange(AVPlayerStatusFailed);
    // The later statuses neither clear the error nor add reports, so there is one failure and one
    // failed state.
    wrapper->statusDidChange(AVPlayerStatusReadyToPlay);
    wrapper->statusDidChange(AVPlayerStatusUnknown);
    settle();
    EXPECT_EQ(delegate->matching("fail"), std::vector<std::string>{"fail playbackFailed"});
    EXPECT_EQ(delegate->matching("state"), std::vector<std::string>{"state failed"});
    EXPECT_EQ(wrapper->playbackError(), PlaybackError::playbackFailed());
}

TEST_F(WrapperTest, AnInvalidStreamTextFailsAtOnceAndKeepsThePreviousLocation) {
    const auto url = describe("https://example.com/kept.mp3", lasting(60));
    load(url, false);
    settle();
    delegate->take();

    // The first location was loaded without the intent. This call asks to play, yet the intent is
    // expected to stay off.
    load("not a location", true);
    EXPECT_EQ(delegate->matching("fail"), std::vector<std::string>{"fail invalidSourceUrl(not a location)"})
        << "reported before the call returns";
    settle();
    EXPECT_EQ(wrapper->state(), State::failed);
    EXPECT_EQ(wrapper->playbackError(), PlaybackError::invalidSourceUrl("not a location"));
    // The location stays the previous one while the asset and the item are cleared.
    EXPECT_EQ(wrapper->url()->absoluteString(), url);
    EXPECT_FALSE(wrapper->playWhenReady());
    EXPECT_FALSE(wrapper->asset());
    EXPECT_FALSE(wrapper->avPlayer()->currentItem());

    // Any path text is a file location.
    wrapper->loadSource("not a location", SourceType::file, false);
    EXPECT_TRUE(wrapper->url()->isFileURL());
}

TEST_F(WrapperTest, WantingToPlayAgainRecoversFromFailedAndStopped) {
    SimulatedSource breaks = lasting(200);
    breaks.failToPlayToEndAt = 30;
    SimulatedSource liveBreaks;
    liveBreaks.live = true;
    liveBreaks.failToPlayToEndAt = 30;
    const struct Row {
        const char* name;
        SimulatedSource source;
        bool stop;
        double resumesAt;
        std::vector<std::string> seekReports;
    } rows[] = {
        {"failed mid-item: the position is carried over", breaks, false, 30, {"seek 30 finished"}},
        {"failed live item: from its start", liveBreaks, false, 0, {}},
        {"stopped: from the start", lasting(200), true, 0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        renew();
        const std::string url = std::string("https://example.com/recover-") + (row.source.live ? "live" : "file");
        describe(url, row.source);
        load(url);
        advance(30);
        if (row.stop) wrapper->stop();
        settle();
        // The same location is described again without its failure, so the reload that the intent
        // starts plays on; a live source stays live.
        describe(url, row.source.live ? [] { SimulatedSource s; s.live = true; return s; }() : lasting(200));
        auto failedPlayer = wrapper->avPlayer();
        delegate->take();

        // The failure rows expect no intent report, so the intent was still on after the failure.
        // stop turned it off, so that row reports it.
        wrapper->setPlayWhenReady(true);
        settle();
        EXPECT_EQ(delegate->matching("seek"), row.seekReports);
        EXPECT_EQ(wrapper->state(), State::playing);
        EXPECT_DOUBLE_EQ(position(), row.resumesAt);
        EXPECT_EQ(!delegate->matching("recreated").empty(), !row.stop) << "only a failure replaces the system player";
        EXPECT_EQ(wrapper->avPlayer() != failedPlayer, !row.stop);
        EXPECT_EQ(delegate->matching("playWhenReady"),
                  row.stop ? std::vector<std::string>{"playWhenReady true"} : std::vector<std::string>{})
            << "a write of the same value reports nothing";
        EXPECT_FALSE(wrapper->playbackError());
        // One more second moves the position by exactly one from where it resumed.
        advance(1);
        EXPECT_DOUBLE_EQ(position(), row.resumesAt + 1);
    }
}

TEST_F(WrapperTest, APendingSeekAccumulatesSurvivesUnloadingAndIsTakenByTheNextItem) {
    wrapper->seekBy(5);
    wrapper->seekBy(3);
    // seekBy adds to a pending seek: 5 + 3 = 8.
    EXPECT_EQ(wrapper->timeToSeekToAfterLoading(), 8);
    // seekTo replaces the pending seek instead of adding to it.
    wrapper->seekTo(20);
    EXPECT_EQ(wrapper->timeToSeekToAfterLoading(), 20);
    wrapper->stop();
    wrapper->unload();
    wrapper->load();  // no location yet: nothing happens
    settle();
    EXPECT_EQ(wrapper->timeToSeekToAfterLoading(), 20);

    SimulatedSource slow = lasting(60);
    slow.loadDelay = 1;
    load(describe("https://example.com/pending.mp3", slow), false);
    settle();
    EXPECT_EQ(wrapper->timeToSeekToAfterLoading(), 20) << "loading keeps it; only the item takes it";
    EXPECT_TRUE(delegate->matching("seek").empty());
    // The item appears after the 1 s load delay and takes the pending seek, clearing it.
    advance(1);
    EXPECT_FALSE(wrapper->timeToSeekToAfterLoading());
    EXPECT_EQ(delegate->matching("seek"), std::vector<std::string>{"seek 20 finished"});
    EXPECT_EQ(position(), 20);

    // With an item, seeks reach the system player at once.
    wrapper->seekBy(-5);
    settle();
    // 20 - 5 = 15, measured from the current position now that an item exists.
    EXPECT_EQ(position(), 15);
    wrapper->seekTo(42.5);
    settle();
    EXPECT_EQ(position(), 42.5);
    EXPECT_EQ(delegate->matching("seek"),
              (std::vector<std::string>{"seek 20 finished", "seek 15 finished", "seek 42.5 finished"}));
    EXPECT_FALSE(wrapper->timeToSeekToAfterLoading());
}

TEST_F(WrapperTest, AnInitialTimeStartsTheNewItemThere) {
    SimulatedSource source = lasting(60);
    source.loadDelay = 0.5;
    load(describe("https://example.com/initial.mp3", source), true, 12);
    // The initial time is pending as soon as loadSource returns, before the asset loads.
    EXPECT_EQ(wrapper->timeToSeekToAfterLoading(), 12);
    advance(0.5);
    EXPECT_EQ(delegate->matching("seek"), std::vector<std::string>{"seek 12 finished"});
    advance(1);
    // Playing 1 s after the seek to 12 gives 13.
    EXPECT_DOUBLE_EQ(position(), 13);
}

TEST_F(WrapperTest, OfTwoQuickLoadsOnlyTheSecondAssetReportsAndBecomesTheItem) {
    auto titled = [](const char* title) {
        SimulatedSource source = lasting(60);
        source.loadDelay = 1;
        source.commonMetadata = {AVMetadataItem::create(AVMetadataCommonIdentifierTitle, Value(title))};
        return source;
    };
    const auto first = describe("https://example.com/first.mp3", titled("first"));
    const auto second = describe("https://example.com/second.mp3", titled("second"));
    load(first);
    // The second load comes before the first asset's 1 s delay ends.
    load(second);
    advance(1);
    EXPECT_EQ(delegate->matching("common"), std::vector<std::string>{"common second"});
    EXPECT_EQ(wrapper->item()->asset(), wrapper->asset());
    EXPECT_EQ(wrapper->asset()->url().absoluteString(), second);
    std::vector<std::string> opened;
    // The backend's request record shows an open request only for the second location.
    for (const auto& request : backend->requestsForTesting())
        if (request.kind == SimulatedBackend::Request::Kind::open) opened.push_back(request.url);
    EXPECT_EQ(opened, std::vector<std::string>{second});
    EXPECT_EQ(wrapper->state(), State::playing);
}

TEST_F(WrapperTest, ChaptersAreReportedPerLocaleAndOtherwiseOneGroupPerMetadataFormat) {
    auto chapter = [](double start, double length) {
        return AVTimedMetadataGroup::create({AVMetadataItem::create(AVMetadataCommonIdentifierTitle, Value("c"))},
                                            CMTimeRangeMake(CMTimeMake(start, 1), CMTimeMake(length, 1)));
    };
    const std::vector<std::pair<std::string, std::vector<std::shared_ptr<AVMetadataItem>>>> formats = {
        {"org.id3", {AVMetadataItem::create(AVMetadataIdentifierID3MetadataComposer, Value("x")),
                     AVMetadataItem::create(AVMetadataIdentifierID3MetadataYear, Value("2001"))}},
        {"org.empty", {}},
    };
    SimulatedSource withChapters = lasting(200);
    withChapters.commonMetadata = {AVMetadataItem::create(AVMetadataCommonIdentifierArtist, Value("A"))};
    // Chapters in two locales give one chapters report per locale, with two groups for en and one
    // for fr.
    withChapters.chapters = {{"en", {chapter(0, 100), chapter(100, 100)}}, {"fr", {chapter(0, 200)}}};
    withChapters.metadataFormats = formats;
    SimulatedSource withoutChapters = lasting(200);
    // Without chapters, each metadata format gives a timed report of one group spanning 0-200,
    // even the format with no items.
    withoutChapters.metadataFormats = formats;

    const struct Row {
        const char* url;
        SimulatedSource source;
        std::vector<std::string> expected;
    } rows[] = {
        {"https://example.com/chapters.mp3", withChapters,
         {"common A", "chapters 2 group(s): 1 item(s) 0-100 1 item(s) 100-200", "chapters 1 group(s): 1 item(s) 0-200"}},
        {"https://example.com/formats.mp3", withoutChapters,
         {"common", "timed 1 group(s): 2 item(s) 0-200", "timed 1 group(s): 0 item(s) 0-200"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        renew();
        load(describe(row.url, row.source), false);
        settle();
        std::vector<std::string> metadata;
        for (const auto& entry : delegate->take())
            if (entry.rfind("common", 0) == 0 || entry.rfind("chapters", 0) == 0 || entry.rfind("timed", 0) == 0)
                metadata.push_back(entry);
        EXPECT_EQ(metadata, row.expected);
    }
}

TEST_F(WrapperTest, TimedMetadataOfTheItemReachesTheDelegate) {
    SimulatedSource radio;
    radio.live = true;
    // Of the two groups, only the one with an item and a 1 s range at 2 s is reported, as 2-3; the
    // empty group with an invalid duration is not.
    radio.timedMetadata = {AVTimedMetadataGroup::create({}, CMTimeRangeMake(CMTimeMake(1, 1), kCMTimeInvalid)),
                           AVTimedMetadataGroup::create({AVMetadataItem::create(AVMetadataCommonIdentifierTitle, Value("t"))},
                                                        CMTimeRangeMake(CMTimeMake(2, 1), CMTimeMake(1, 1)))};
    load(describe("https://example.com/radio", radio));
    advance(3);
    EXPECT_EQ(delegate->matching("timed"), std::vector<std::string>{"timed 1 group(s): 1 item(s) 2-3"});
}

TEST_F(WrapperTest, APauseFromOutsideTurnsTheIntentOffOnlyInTheMiddleOfAnItem) {
    const struct Row {
        const char* name;
        double playFor;
        bool pauseFromOutside;  // otherwise the item's end pauses the system player
        bool intentAfter;
    } rows[] = {
        {"at 0 s", 0, true, true},
        {"at 30 s of 200", 30, true, false},
        {"at the end", 201, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        renew();
        load(describe("https://example.com/paused.mp3", lasting(200)));
        settle();
        delegate->take();
        // advance(201) passes the 200 s end, so in that row the item's end pauses the system
        // player.
        advance(row.playFor);
        // Pauses the system player directly, not through the wrapper.
        if (row.pauseFromOutside) wrapper->avPlayer()->pause();
        settle();
        EXPECT_EQ(wrapper->playWhenReady(), row.intentAfter);
        EXPECT_EQ(delegate->matching("playWhenReady"),
                  row.intentAfter ? std::vector<std::string>{} : std::vector<std::string>{"playWhenReady false"});
        EXPECT_TRUE(delegate->matching("state").empty()) << "the report writes no state";
        EXPECT_EQ(wrapper->state(), State::playing);
        EXPECT_EQ(!delegate->matching("end").empty(), !row.pauseFromOutside);
    }
}

// Another location replaces the item while the intent is on: the old item's stop is no pause from
// outside, so the intent stays on and the new one plays without being asked again.
TEST_F(WrapperTest, LeavingAnItemForAnotherKeepsTheIntentOn) {
    const struct Row {
        const char* name;
        SimulatedSource first;
        double playFor;
    } rows[] = {
        {"in the middle of playing", lasting(200), 30},
        {"while it still loads", [] { auto s = lasting(200); s.loadDelay = 5; return s; }(), 1},
        {"after it failed to play to its end", [] { auto s = lasting(200); s.failToPlayToEndAt = 20; return s; }(), 30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        renew();
        load(describe("https://example.com/first.mp3", row.first));
        advance(row.playFor);
        delegate->take();
        // Loads with the intent on through loadUrl, which takes a URL rather than text.
        wrapper->loadUrl(*URL::URLWithString(describe("https://example.com/second.mp3", lasting(60))), true);
        advance(1);
        EXPECT_TRUE(wrapper->playWhenReady());
        // The message prints the whole log, since an empty prefix matches every report.
        EXPECT_TRUE(delegate->matching("playWhenReady").empty()) << ::testing::PrintToString(delegate->matching(""));
        EXPECT_TRUE(delegate->matching("state paused").empty());
        EXPECT_EQ(wrapper->state(), State::playing);
        EXPECT_GT(position(), 0.5) << "the new item plays";
    }
}

TEST_F(WrapperTest, StallsAreReportedWithoutAStateOfTheirOwn) {
    SimulatedSource stalling = lasting(60);
    stalling.stallAt = 2;
    stalling.stallFor = 3;
    load(describe("https://example.com/stall.mp3", stalling));
    settle();
    delegate->take();
    // Six seconds cover the stall from 2 s to 5 s and the recovery after it.
    advance(6);
    EXPECT_EQ(delegate->matching("stalled"), std::vector<std::string>{"stalled"});
    EXPECT_EQ(delegate->matching("state"),
              (std::vector<std::string>{"state buffering", "state ready", "state playing"}));
}

TEST_F(WrapperTest, RecreatingClearsTheErrorAndSetsUpAFreshPlayerReportingItLast) {
    SimulatedSource offline = lasting(60);
    offline.failWithCode = NSURLErrorNotConnectedToInternet;
    load(describe("https://example.com/recreate.mp3", offline));
    settle();
    ASSERT_TRUE(wrapper->playbackError());
    auto old = wrapper->avPlayer();
    delegate->take();

    wrapper->recreateAVPlayer();
    // Only reports made on this thread are taken, so recreated must be reported during the call
    // and as the last of them.
    const auto onCaller = delegate->madeOn(std::this_thread::get_id());
    ASSERT_FALSE(onCaller.empty());
    EXPECT_EQ(onCaller.back(), "recreated");
    settle();
    EXPECT_FALSE(wrapper->playbackError());
    EXPECT_FALSE(wrapper->asset());
    auto fresh = wrapper->avPlayer();
    ASSERT_NE(fresh, old);
    EXPECT_FALSE(fresh->allowsExternalPlayback());
    // The two observations are on the fresh player, and the old one keeps none.
    EXPECT_EQ(fresh->observationCountForTesting("status") + fresh->observationCountForTesting("timeControlStatus"), 2u);
    EXPECT_EQ(old->observationCountForTesting("status") + old->observationCountForTesting("timeControlStatus"), 0u);
    EXPECT_EQ(fresh->timeObserverCountForTesting(), 2u);
    EXPECT_EQ(old->timeObserverCountForTesting(), 0u);
    EXPECT_EQ(wrapper->state(), State::failed) << "recreating writes no state";
}

TEST_F(WrapperTest, LoadUrlWritesTheIntentBeforeTheLocationSoAFailedLocationIsReloadedFirst) {
    SimulatedSource keyFails = lasting(60);
    keyFails.failPlayableKey = true;
    keyFails.loadDelay = 1;  // so that the reload is still loading when the new location replaces it
    const auto failing = describe("https://example.com/failing.mp3", keyFails);
    const auto next = describe("https://example.com/next.mp3", lasting(60));
    load(failing, false);
    advance(1);
    ASSERT_EQ(wrapper->state(), State::failed);

    wrapper->loadUrl(*URL::URLWithString(next), true);
    advance(1);
    std::vector<std::string> inspected;
    for (const auto& request : backend->requestsForTesting())
        if (request.kind == SimulatedBackend::Request::Kind::inspect) inspected.push_back(request.url);
    // Expects three inspections: the first load, the reload of the failed location, and the new
    // location. Exactly one recreated report is expected with them.
    EXPECT_EQ(inspected, (std::vector<std::string>{failing, failing, next}));
    EXPECT_EQ(delegate->matching("recreated").size(), 1u);
    EXPECT_EQ(wrapper->state(), State::playing);
    EXPECT_EQ(wrapper->asset()->url().absoluteString(), next);
}

TEST_F(WrapperTest, AnotherLocationLoadedAfterAFailureStartsAtItsBeginning) {
    SimulatedSource breaks = lasting(200);
    breaks.failToPlayToEndAt = 30;
    load(describe("https://example.com/breaks.mp3", breaks));
    advance(30);
    ASSERT_EQ(wrapper->state(), State::failed);

    // The reload of the failed location carries its position over; the new location leaves it.
    wrapper->loadUrl(*URL::URLWithString(describe("https://example.com/after.mp3", lasting(60))), true);
    settle();
    EXPECT_EQ(wrapper->state(), State::playing);
    EXPECT_FALSE(wrapper->timeToSeekToAfterLoading());
    EXPECT_TRUE(delegate->matching("seek").empty());
    EXPECT_DOUBLE_EQ(position(), 0);
}

TEST_F(WrapperTest, AFailedLocationReloadedOnTheWayToAnotherIsNotReportedAgain) {
    SimulatedSource keyFails = lasting(60);
    keyFails.failPlayableKey = true;
    const auto failing = describe("https://example.com/failing.mp3", keyFails);
    const auto next = describe("https://example.com/next.mp3", lasting(60));
    load(failing, false);
    settle();
    ASSERT_EQ(wrapper->state(), State::failed);
    delegate->take();

    // The reload of the failed location finishes before the new location replaces it.
    delegate->onPlayWhenReady = [] { settle(); };
    // The hook runs when the intent is reported during loadUrl, so its settle drains the work
    // queued by then.
    wrapper->loadUrl(*URL::URLWithString(next), true);
    // Cleared before the next settle, so the hook fires only within loadUrl.
    delegate->onPlayWhenReady = nullptr;
    settle();
    // Even though the reload meets the same failing key, no failure is reported and the state
    // never returns to failed.
    EXPECT_TRUE(delegate->matching("fail").empty()) << ::testing::PrintToString(delegate->matching(""));
    EXPECT_TRUE(delegate->matching("state failed").empty());
    EXPECT_EQ(wrapper->state(), State::playing);
    EXPECT_EQ(wrapper->asset()->url().absoluteString(), next);
}

TEST_F(WrapperTest, WritingTheSameIntentReportsNothingButStillSetsTheRate) {
    wrapper->setRate(1.5f);
    wrapper->setPlayWhenReady(true);
    // The system player's rate is changed without the wrapper; the equal intent write below sets
    // it back to the wrapper's 1.5.
    wrapper->avPlayer()->setRate(0.25f);
    wrapper->setPlayWhenReady(true);
    EXPECT_EQ(wrapper->avPlayer()->rate(), 1.5f);
    wrapper->setPlayWhenReady(false);
    wrapper->setPlayWhenReady(false);
    // Turning the intent off leaves the system player at rate 0, and the second equal write adds
    // no report.
    EXPECT_EQ(wrapper->avPlayer()->rate(), 0.0f);
    EXPECT_EQ(delegate->take(), (std::vector<std::string>{"playWhenReady true", "playWhenReady false"}));
}

TEST_F(WrapperTest, DurationFallsBackFromTheAssetToTheItemToTheLastSeekableRange) {
    EXPECT_EQ(wrapper->duration(), 0) << "no item";
    SimulatedSource live;
    live.live = true;
    live.liveWindow = 30;
    load(describe("https://example.com/live-window", live), false);
    settle();
    // For the live source the duration is its 30 s window, taken from the last seekable range.
    EXPECT_EQ(wrapper->duration(), 30);
    load(describe("https://example.com/finite.mp3", lasting(90)), false);
    settle();
    EXPECT_EQ(wrapper->duration(), 90);
}

}  // namespace
