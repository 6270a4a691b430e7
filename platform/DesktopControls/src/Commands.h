#pragma once
// Which remote command a call from the desktop presses, and what the desktop is answered: the
// rules alone, with no bus and no thread of their own.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "NowPlaying.h"
#include "platform/MediaPlayer/MPRemoteCommandCenter.h"

namespace platform::mpris {

// What a desktop call asks for, with what the publisher knew when it came in.
struct Request {
    enum class Verb { play, pause, playPause, stop, next, previous, seek, setPosition } verb;
    double seconds = 0;  // seek: the offset; setPosition: the position
    // What the press starts from: the status and playhead the presses before it asked for, or
    // where playback is when they are answered.
    PlaybackStatus status = PlaybackStatus::stopped;
    double position = 0;
    std::optional<double> length;
    std::size_t readPush = 0;  // the now-playing center's last write seen when `position` was read
};

struct Press {
    std::shared_ptr<MPRemoteCommand> command;
    std::shared_ptr<MPRemoteCommandEvent> event;
};
struct Refusal {
    std::string message;
};
struct NoEffect {};
using Decision = std::variant<Press, Refusal, NoEffect>;

// Runs on the main thread right before the press, so that a command disabled in the meantime is
// refused and never reaches its targets.
Decision decide(const Request& request, const MPRemoteCommandCenter& center);

struct Outcome {
    bool success = true;
    const char* errorName = nullptr;
    std::string message;
};

// A press succeeds when it had targets and every one of them succeeded.
Outcome outcomeOf(const Press& press, const std::vector<MPRemoteCommandHandlerStatus>& statuses);

// The status a successful press asks for, when it asks for one.
std::optional<PlaybackStatus> statusAfter(const Press& press, const MPRemoteCommandCenter& center, PlaybackStatus before);

// Where a successful press asks the playhead to go, when it asks for a place in the track.
std::optional<double> positionAfter(const Press& press, const MPRemoteCommandCenter& center, const Request& request);

}  // namespace platform::mpris
