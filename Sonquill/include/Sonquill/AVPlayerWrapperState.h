#pragma once
// The wrapper's playback state and the reasons an item's playback ends; both travel in events.
#include <optional>
#include <string_view>

namespace sonquill {

enum class AVPlayerWrapperState { loading, ready, buffering, paused, stopped, playing, idle, failed, ended };

// The textual value of a state is its case name.
std::string_view toString(AVPlayerWrapperState state);
std::optional<AVPlayerWrapperState> avPlayerWrapperStateFromString(std::string_view text);
// loading, ready, buffering, paused and playing; stop, clear, next and previous decide by this
// whether playback of an item ends.
bool isActive(AVPlayerWrapperState state);

enum class PlaybackEndedReason { playedUntilEnd, playerStopped, skippedToNext, skippedToPrevious, jumpedToIndex, cleared, failed };

std::string_view toString(PlaybackEndedReason reason);
std::optional<PlaybackEndedReason> playbackEndedReasonFromString(std::string_view text);

}  // namespace sonquill
