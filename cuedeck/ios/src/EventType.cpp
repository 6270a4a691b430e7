/*
 * Gives each event type the dash-separated name the bundle sees, using one table whose entry i
 * must hold case i; a compile-time check enforces this. With that order in place, rawValue indexes
 * the table directly, while the reverse lookup, the list of all types and the list of supported
 * names walk it in order. The constants exported to the bundle are built here as well: player
 * state names, track-ended reasons, pitch algorithms, capability names and repeat modes.
 */
#include "cuedeck/EventType.h"

#include "Sonquill/RepeatMode.h"

namespace cuedeck {

namespace {

// The array has exactly kEventTypeCount entries. A missing initializer would be value-initialized
// to case zero with an empty name and would fail the check below.
constexpr std::array<std::pair<EventType, std::string_view>, kEventTypeCount> kNames{{
    {EventType::RemoteDuck, "remote-duck"},
    {EventType::RemoteSeek, "remote-seek"},
    {EventType::RemoteNext, "remote-next"},
    {EventType::RemotePrevious, "remote-previous"},
    {EventType::RemoteStop, "remote-stop"},
    {EventType::RemotePause, "remote-pause"},
    {EventType::RemotePlay, "remote-play"},
    {EventType::RemoteJumpForward, "remote-jump-forward"},
    {EventType::RemoteJumpBackward, "remote-jump-backward"},
    {EventType::RemoteLike, "remote-like"},
    {EventType::RemoteDislike, "remote-dislike"},
    {EventType::RemoteBookmark, "remote-bookmark"},
    {EventType::PlaybackMetadataReceived, "playback-metadata-received"},
    {EventType::PlaybackError, "playback-error"},
    {EventType::PlaybackQueueEnded, "playback-queue-ended"},
    {EventType::PlaybackTrackChanged, "playback-track-changed"},
    {EventType::PlaybackActiveTrackChanged, "playback-active-track-changed"},
    {EventType::PlaybackState, "playback-state"},
    {EventType::PlaybackProgressUpdated, "playback-progress-updated"},
    {EventType::PlaybackPlayWhenReadyChanged, "playback-play-when-ready-changed"},
    {EventType::SleepTimerChanged, "sleep-timer-changed"},
    {EventType::SleepTimerComplete, "sleep-timer-complete"},
    {EventType::EqualizerChanged, "equalizer-changed"},
    {EventType::MetadataChapterReceived, "metadata-chapter-received"},
    {EventType::MetadataTimedReceived, "metadata-timed-received"},
    {EventType::MetadataCommonReceived, "metadata-common-received"},
}};

// The table is indexed by the case, so a case out of place would send the wrong name.
constexpr bool tableFollowsDeclarationOrder() {
    // Compares each entry's case, as an integer, with its position. The first mismatch makes the
    // static_assert fail to compile.
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (static_cast<std::size_t>(kNames[i].first) != i) return false;
    }
    return true;
}
static_assert(tableFollowsDeclarationOrder());

}  // namespace

// The event must be a declared case, because the index is not range-checked.
std::string_view rawValue(EventType event) { return kNames[static_cast<std::size_t>(event)].second; }

// Exact, case-sensitive match in table order. "remote-play" gives RemotePlay, while "Remote-Play"
// or an unknown name gives nullopt.
std::optional<EventType> eventTypeFromRawValue(std::string_view name) {
    for (const auto& [event, text] : kNames) {
        if (text == name) return event;
    }
    return std::nullopt;
}

const std::array<EventType, kEventTypeCount>& allEventTypes() {
    // Built once, on the first call, by the initializer of a function-local static; every later
    // call returns the same array.
    static const auto all = [] {
        std::array<EventType, kEventTypeCount> events{};
        for (std::size_t i = 0; i < kNames.size(); ++i) events[i] = kNames[i].first;
        return events;
    }();
    return all;
}

// Names come in table order, so they line up with allEventTypes position by position.
std::vector<std::string> supportedEvents() {
    std::vector<std::string> names;
    names.reserve(kNames.size());
    for (const auto& entry : kNames) names.emplace_back(entry.second);
    return names;
}

// Two states are renamed for the bundle, idle as "none" and failed as "error"; every other state
// uses the engine's own text.
std::string_view stateText(sonquill::AVPlayerWrapperState state) {
    switch (state) {
        case sonquill::AVPlayerWrapperState::idle: return "none";
        case sonquill::AVPlayerWrapperState::failed: return "error";
        default: return sonquill::toString(state);
    }
}

platform::Dictionary exportedConstants() {
    using sonquill::AVPlayerWrapperState;
    using sonquill::PlaybackEndedReason;
    // STATE_* values go through stateText, so STATE_NONE is "none" and STATE_ERROR is "error",
    // which match what stateText returns for the engine's states.
    auto state = [](AVPlayerWrapperState s) { return platform::Value(std::string(stateText(s))); };
    // Ended reasons use the engine's own text unchanged.
    auto reason = [](PlaybackEndedReason r) { return platform::Value(std::string(sonquill::toString(r))); };
    // Capability names as the bundle passes them to updateOptions; "NOOP" names no capability.
    return platform::Dictionary{
        {"STATE_NONE", state(AVPlayerWrapperState::idle)},
        {"STATE_READY", state(AVPlayerWrapperState::ready)},
        {"STATE_PLAYING", state(AVPlayerWrapperState::playing)},
        {"STATE_PAUSED", state(AVPlayerWrapperState::paused)},
        {"STATE_STOPPED", state(AVPlayerWrapperState::stopped)},
        {"STATE_BUFFERING", state(AVPlayerWrapperState::buffering)},
        {"STATE_LOADING", state(AVPlayerWrapperState::loading)},
        {"STATE_ERROR", state(AVPlayerWrapperState::failed)},
        {"TRACK_PLAYBACK_ENDED_REASON_END", reason(PlaybackEndedReason::playedUntilEnd)},
        {"TRACK_PLAYBACK_ENDED_REASON_JUMPED", reason(PlaybackEndedReason::jumpedToIndex)},
        {"TRACK_PLAYBACK_ENDED_REASON_NEXT", reason(PlaybackEndedReason::skippedToNext)},
        {"TRACK_PLAYBACK_ENDED_REASON_PREVIOUS", reason(PlaybackEndedReason::skippedToPrevious)},
        {"TRACK_PLAYBACK_ENDED_REASON_STOPPED", reason(PlaybackEndedReason::playerStopped)},
        {"PITCH_ALGORITHM_LINEAR", "linear"},
        {"PITCH_ALGORITHM_MUSIC", "music"},
        {"PITCH_ALGORITHM_VOICE", "voice"},
        {"CAPABILITY_PLAY", "play"},
        {"CAPABILITY_PLAY_FROM_ID", "NOOP"},
        {"CAPABILITY_PLAY_FROM_SEARCH", "NOOP"},
        {"CAPABILITY_PAUSE", "pause"},
        {"CAPABILITY_STOP", "stop"},
        {"CAPABILITY_SEEK_TO", "seek"},
        {"CAPABILITY_SKIP", "NOOP"},
        {"CAPABILITY_SKIP_TO_NEXT", "next"},
        {"CAPABILITY_SKIP_TO_PREVIOUS", "previous"},
        {"CAPABILITY_SET_RATING", "NOOP"},
        {"CAPABILITY_JUMP_FORWARD", "jumpForward"},
        {"CAPABILITY_JUMP_BACKWARD", "jumpBackward"},
        {"CAPABILITY_LIKE", "like"},
        {"CAPABILITY_DISLIKE", "dislike"},
        {"CAPABILITY_BOOKMARK", "bookmark"},
        {"REPEAT_OFF", sonquill::rawValue(sonquill::RepeatMode::off)},
        {"REPEAT_TRACK", sonquill::rawValue(sonquill::RepeatMode::track)},
        {"REPEAT_QUEUE", sonquill::rawValue(sonquill::RepeatMode::queue)},
    };
}

}  // namespace cuedeck
