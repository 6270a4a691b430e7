/*
 * Gives the player tests one way to watch a player. EventRecorder turns each event into a short
 * text line, kept under a mutex, so tests compare plain string vectors. PlayerFixture builds a
 * fresh player for each test, with its own now-playing and remote-command controllers. Members
 * initialize in declaration order, so the recorder subscribes right after the player exists. Tests
 * then run queued work with settle or advance and read the log, and TearDown settles once more
 * before the members are destroyed.
 */
#pragma once
// Shared by the player tests: a recorder that listens on every channel of a player, and a
// fixture with a player over the simulated backend and the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "Sonquill/AudioPlayer.h"
#include "Sonquill/DefaultAudioItem.h"
#include "platform/AVFoundation/SimulatedBackend.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"
#include "platform/Testing/Testing.h"

namespace sonquill::testing {

// Prints with %g, which gives up to six significant digits and drops trailing zeros: 4 gives "4"
// and 0.0004 gives "0.0004". NaN is spelled out so the text does not depend on how the C library
// prints it, which may include a sign.
inline std::string formatSeconds(double s) {
    if (std::isnan(s)) return "nan";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", s);
    return buf;
}

// Records every event of a player as text, e.g. "state playing", "end failed", "fail 3".
class EventRecorder {
public:
    // Every listener formats its payload and appends it through add(). Empty optionals print as
    // "none", so a first load reads "current 0 last none position 0".
    explicit EventRecorder(const EventHolder& e) {
        e.stateChange->addListener(token_, [this](const StateChangeEventData& s) { add("state " + std::string(toString(s.state))); });
        e.playWhenReadyChange->addListener(token_, [this](const bool& b) { add(std::string("playWhenReady ") + (b ? "true" : "false")); });
        e.playbackEnd->addListener(token_, [this](const PlaybackEndedReason& r) { add("end " + std::string(toString(r))); });
        e.secondElapse->addListener(token_, [this](const double& s) { add("second " + formatSeconds(s)); });
        // A null error logs "fail none" instead of a code.
        e.fail->addListener(token_, [this](const FailEventData& err) { add("fail " + (err ? std::to_string(err->code()) : std::string("none"))); });
        e.seek->addListener(token_, [this](const SeekEventData& s) {
            add("seek " + formatSeconds(s.seconds) + (s.didFinish ? " finished" : " unfinished"));
        });
        e.updateDuration->addListener(token_, [this](const double& s) { add("duration " + formatSeconds(s)); });
        e.didRecreateAVPlayer->addListener(token_, [this] { add("recreated"); });
        e.currentItem->addListener(token_, [this](const CurrentItemEventData& c) {
            add("current " + (c.index ? std::to_string(*c.index) : std::string("none")) + " last " +
                (c.lastIndex ? std::to_string(*c.lastIndex) : std::string("none")) + " position " +
                (c.lastPosition ? formatSeconds(*c.lastPosition) : std::string("none")));
        });
        e.sleepTimerChange->addListener(token_, [this](const SleepTimerEventData& d) {
            std::string text = "sleep none";
            if (d && d->find("time")) text = "sleep time " + std::to_string(*d->find("time")->asInteger());
            // Checked after the time key, so a timer that holds both keys is logged as "sleep
            // atEnd".
            if (d && d->find("sleepWhenPlayedToEnd")) text = "sleep atEnd";
            add(text);
        });
        e.sleepTimerComplete->addListener(token_, [this] { add("slept"); });
    }

    // Returns a copy taken under the lock, so callers can iterate while listeners on other threads
    // keep appending.
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // Entries with the given prefix, in order.
    std::vector<std::string> with(const std::string& prefix) const {
        std::vector<std::string> out;
        // rfind starting at position 0 can only match at the start, so this is a prefix test:
        // "end" matches "end skippedToNext".
        for (auto& e : all())
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    // Counts exact matches of the whole entry, not prefixes.
    std::size_t count(const std::string& entry) const {
        auto l = all();
        return static_cast<std::size_t>(std::count(l.begin(), l.end(), entry));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        log_.clear();
    }

private:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
    }
    // One token shared by all of the recorder's listener registrations.
    std::shared_ptr<int> token_ = std::make_shared<int>(0);
    // Mutable so the const all() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
};

// The title defaults to "Title". Passing std::nullopt makes an item with no title.
inline std::shared_ptr<DefaultAudioItem> item(const std::string& url, std::optional<std::string> title = "Title") {
    return DefaultAudioItem::create(url, "Artist", std::move(title), "Album", SourceType::stream, nullptr);
}

inline platform::SimulatedSource source(double duration) {
    platform::SimulatedSource s;
    s.duration = duration;
    return s;
}

template <class Player>
class PlayerFixture : public ::testing::Test {
protected:
    // Declared first, so it is built before every member below and torn down after them.
    platform::testing::Environment env;
    std::shared_ptr<platform::SimulatedBackend> backend = platform::SimulatedBackend::shared();
    std::shared_ptr<NowPlayingInfoController> nowPlaying = NowPlayingInfoController::create();
    std::shared_ptr<RemoteCommandController> commands = RemoteCommandController::create();
    std::shared_ptr<Player> player = Player::create(nowPlaying, commands);
    // Declared after player, so the player already exists when the recorder subscribes to its
    // events.
    EventRecorder events{player->event()};

    void TearDown() override { platform::testing::settle(); }

    // Settles first, so that updates the player has queued reach the now-playing center before it
    // is read.
    std::optional<platform::Dictionary> center() {
        platform::testing::settle();
        return platform::MPNowPlayingInfoCenter::defaultCenter()->nowPlayingInfo();
    }
};

}  // namespace sonquill::testing
