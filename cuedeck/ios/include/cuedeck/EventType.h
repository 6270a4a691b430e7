#pragma once
// The only event names the module sends, in the order of its supported-events list, and the
// constants it exports to the bundle.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Sonquill/AVPlayerWrapperState.h"
#include "platform/Foundation/Value.h"

namespace cuedeck {

enum class EventType {
    RemoteDuck,
    RemoteSeek,
    RemoteNext,
    RemotePrevious,
    RemoteStop,
    RemotePause,
    RemotePlay,
    RemoteJumpForward,
    RemoteJumpBackward,
    RemoteLike,
    RemoteDislike,
    RemoteBookmark,
    PlaybackMetadataReceived,
    PlaybackError,
    PlaybackQueueEnded,
    PlaybackTrackChanged,
    PlaybackActiveTrackChanged,
    PlaybackState,
    PlaybackProgressUpdated,
    PlaybackPlayWhenReadyChanged,
    SleepTimerChanged,
    SleepTimerComplete,
    EqualizerChanged,  // declared and listed as supported, never sent
    MetadataChapterReceived,
    MetadataTimedReceived,
    MetadataCommonReceived,
};

inline constexpr std::size_t kEventTypeCount = 26;

// The event name ("remote-duck", ...).
std::string_view rawValue(EventType event);
// Exact, case-sensitive match of a name.
std::optional<EventType> eventTypeFromRawValue(std::string_view name);
// Every case in declaration order.
const std::array<EventType, kEventTypeCount>& allEventTypes();

// The 26 event names in declaration order, built anew on each call.
std::vector<std::string> supportedEvents();

// The text a player state has for the bundle: the case name, except idle "none" and failed "error".
std::string_view stateText(sonquill::AVPlayerWrapperState state);

// The 34 constants of the module, built anew on each call. "REPEAT_" values are integers.
platform::Dictionary exportedConstants();

}  // namespace cuedeck
