/*
 * Converts player states and playback-ended reasons to and from their text names using two
 * constant tables of enum-name pairs. Both directions use the same pair of linear-search
 * templates, which return the first matching row. The file also sorts states into active and
 * inactive.
 */
#include "Sonquill/AVPlayerWrapperState.h"

#include <array>
#include <utility>

namespace sonquill {
namespace {

constexpr std::array<std::pair<AVPlayerWrapperState, std::string_view>, 9> kStates{{
    {AVPlayerWrapperState::loading, "loading"},
    {AVPlayerWrapperState::ready, "ready"},
    {AVPlayerWrapperState::buffering, "buffering"},
    {AVPlayerWrapperState::paused, "paused"},
    {AVPlayerWrapperState::stopped, "stopped"},
    {AVPlayerWrapperState::playing, "playing"},
    {AVPlayerWrapperState::idle, "idle"},
    {AVPlayerWrapperState::failed, "failed"},
    {AVPlayerWrapperState::ended, "ended"},
}};

constexpr std::array<std::pair<PlaybackEndedReason, std::string_view>, 7> kReasons{{
    {PlaybackEndedReason::playedUntilEnd, "playedUntilEnd"},
    {PlaybackEndedReason::playerStopped, "playerStopped"},
    {PlaybackEndedReason::skippedToNext, "skippedToNext"},
    {PlaybackEndedReason::skippedToPrevious, "skippedToPrevious"},
    {PlaybackEndedReason::jumpedToIndex, "jumpedToIndex"},
    {PlaybackEndedReason::cleared, "cleared"},
    {PlaybackEndedReason::failed, "failed"},
}};

// Scans the table in order and returns the name of the first matching row, or a
// default-constructed view when the value has no row.
template <class E, std::size_t N>
std::string_view textOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [e, text] : table)
        if (e == value) return text;
    return {};
}

// Names must match exactly, including case: "Playing" finds nothing and yields nullopt, as does
// any name not in the table.
template <class E, std::size_t N>
std::optional<E> valueOf(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
    for (const auto& [e, t] : table)
        if (t == text) return e;
    return std::nullopt;
}

}  // namespace

std::string_view toString(AVPlayerWrapperState state) { return textOf(kStates, state); }
std::optional<AVPlayerWrapperState> avPlayerWrapperStateFromString(std::string_view text) { return valueOf(kStates, text); }

// Loading, ready, buffering, paused and playing count as active; every other state falls to the
// default and is inactive. The player's stop and clear use this to decide whether to emit a
// playback-ended event.
bool isActive(AVPlayerWrapperState state) {
    switch (state) {
        case AVPlayerWrapperState::loading:
        case AVPlayerWrapperState::ready:
        case AVPlayerWrapperState::buffering:
        case AVPlayerWrapperState::paused:
        case AVPlayerWrapperState::playing: return true;
        default: return false;
    }
}

std::string_view toString(PlaybackEndedReason reason) { return textOf(kReasons, reason); }
std::optional<PlaybackEndedReason> playbackEndedReasonFromString(std::string_view text) { return valueOf(kReasons, text); }

}  // namespace sonquill
