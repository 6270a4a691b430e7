/*
 * Tests the event name table, the exported constants, the state text mapping and the shared event
 * emitter singleton. The emitter tests use a minimal RuntimeEventEmitter subclass that only
 * reports the supported names. They check that the singleton keeps the last registered module
 * alive and releases the one before it. They also check that emits are dropped when nothing usable
 * is registered, and that emits racing with registration do not fail.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "cuedeck/EventEmitter.h"
#include "cuedeck/EventType.h"

using namespace cuedeck;
using platform::Value;

namespace {

TEST(EventType, NamesRoundTripInDeclarationOrder) {
    const auto events = supportedEvents();
    // The count, the two ends and one middle name pin the table; the set comparison rejects
    // duplicate names.
    ASSERT_EQ(events.size(), 26u);
    EXPECT_EQ(events.front(), "remote-duck");
    EXPECT_EQ(events.back(), "metadata-common-received");
    EXPECT_NE(std::find(events.begin(), events.end(), "equalizer-changed"), events.end());
    EXPECT_EQ(std::set<std::string>(events.begin(), events.end()).size(), events.size());
    // Each enumerator's integer value equals its position, and rawValue and eventTypeFromRawValue
    // invert each other.
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto event = allEventTypes()[i];
        EXPECT_EQ(static_cast<std::size_t>(event), i);
        EXPECT_EQ(rawValue(event), events[i]);
        EXPECT_EQ(eventTypeFromRawValue(events[i]), event);
    }
    // Lookup is exact: case and trailing blanks are not normalised.
    EXPECT_EQ(eventTypeFromRawValue("Remote-Duck"), std::nullopt);
    EXPECT_EQ(eventTypeFromRawValue("remote-duck "), std::nullopt);
}

TEST(ExportedConstants, HoldTheBundlesVocabulary) {
    const auto constants = exportedConstants();
    EXPECT_EQ(constants.size(), 34u);
    // Two calls give equal dictionaries.
    EXPECT_EQ(constants, exportedConstants());

    // Four different capabilities all map to the same text NOOP.
    const std::vector<std::pair<const char*, Value>> expected{
        {"STATE_NONE", "none"},
        {"STATE_ERROR", "error"},
        {"STATE_BUFFERING", "buffering"},
        {"TRACK_PLAYBACK_ENDED_REASON_END", "playedUntilEnd"},
        {"TRACK_PLAYBACK_ENDED_REASON_JUMPED", "jumpedToIndex"},
        {"TRACK_PLAYBACK_ENDED_REASON_STOPPED", "playerStopped"},
        {"PITCH_ALGORITHM_VOICE", "voice"},
        {"CAPABILITY_SEEK_TO", "seek"},
        {"CAPABILITY_JUMP_BACKWARD", "jumpBackward"},
        {"CAPABILITY_PLAY_FROM_ID", "NOOP"},
        {"CAPABILITY_PLAY_FROM_SEARCH", "NOOP"},
        {"CAPABILITY_SKIP", "NOOP"},
        {"CAPABILITY_SET_RATING", "NOOP"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(constants.get(name), value) << name;

    // Integers, not texts.
    for (const auto& [name, raw] : {std::pair{"REPEAT_OFF", 0}, {"REPEAT_TRACK", 1}, {"REPEAT_QUEUE", 2}}) {
        // find gives null for a missing name, and the ASSERT stops there before the kind is read.
        const auto* value = constants.find(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(value->kind(), Value::Kind::Int) << name;
        EXPECT_EQ(value->asInteger(), raw) << name;
    }
    // Every one of the 34 entries must carry one of the five prefixes.
    for (const auto& [name, value] : constants) {
        const bool prefixed = name.starts_with("STATE_") || name.starts_with("TRACK_PLAYBACK_ENDED_REASON_") ||
                              name.starts_with("PITCH_ALGORITHM_") || name.starts_with("CAPABILITY_") ||
                              name.starts_with("REPEAT_");
        EXPECT_TRUE(prefixed) << name;
    }
}

TEST(StateText, RenamesIdleAndFailedOnly) {
    using S = sonquill::AVPlayerWrapperState;
    // idle and failed become none and error, the same texts exported as STATE_NONE and STATE_ERROR
    // above.
    EXPECT_EQ(stateText(S::idle), "none");
    EXPECT_EQ(stateText(S::failed), "error");
    EXPECT_EQ(stateText(S::playing), "playing");
    EXPECT_EQ(stateText(S::ended), "ended");
}

// Minimal emitter that only reports the supported names; no runtime ever sets it up.
class Module : public platform::RuntimeEventEmitter {
public:
    std::vector<std::string> supportedEvents() override { return cuedeck::supportedEvents(); }
};

TEST(EventEmitter, HoldsTheModuleRegisteredLast) {
    auto& shared = EventEmitter::shared();
    EXPECT_EQ(&shared, &EventEmitter::shared());
    // Nothing registered yet: the event is dropped.
    shared.emit(EventType::RemotePlay);

    std::weak_ptr<Module> first;
    {
        auto module = std::make_shared<Module>();
        first = module;
        shared.setEventEmitter(module);
    }
    EXPECT_FALSE(first.expired());
    EXPECT_EQ(shared.eventEmitter(), first.lock());

    auto second = std::make_shared<Module>();
    shared.setEventEmitter(second);
    // Registering a second module drops the singleton's reference to the first, which frees it.
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(shared.eventEmitter(), second);
    // A module the runtime never set up drops what it is asked to send.
    shared.emit(EventType::PlaybackState, Value(platform::Dictionary{{"state", "none"}}));
}

// Registration happens on the main thread while listeners emit from the engine's queues.
TEST(EventEmitter, RegistrationAndEmitsFromOtherThreadsDoNotRace) {
    auto& shared = EventEmitter::shared();
    std::thread emitter([&] {
        for (int i = 0; i < 200; ++i) shared.emit(EventType::PlaybackProgressUpdated, Value(platform::Dictionary{{"position", i}}));
    });
    // Each new module replaces and frees the previous one while the other thread keeps emitting.
    for (int i = 0; i < 20; ++i) shared.setEventEmitter(std::make_shared<Module>());
    emitter.join();
    EXPECT_NE(shared.eventEmitter(), nullptr);
}

}  // namespace
