// Which remote command a call from the desktop presses, and what the desktop is answered.
#include "Commands.h"

#include <algorithm>
#include <cmath>

#include "BusInterface.h"

namespace platform::mpris {
namespace {

Refusal notEnabled(const std::shared_ptr<MPRemoteCommand>& command) { return {command->name() + " is not enabled"}; }

}  // namespace

Decision decide(const Request& request, const MPRemoteCommandCenter& center) {
    auto plain = [](const std::shared_ptr<MPRemoteCommand>& command) -> Decision {
        if (!command->isEnabled()) return notEnabled(command);
        return Press{command, MPRemoteCommandEvent::create(command)};
    };
    auto toggle = center.togglePlayPauseCommand();
    const bool playing = request.status == PlaybackStatus::playing;
    using Verb = Request::Verb;
    switch (request.verb) {
        case Verb::play:
            // Without a play command the toggle starts playback, and only when it is not playing.
            if (center.playCommand()->isEnabled() || !toggle->isEnabled()) return plain(center.playCommand());
            return playing ? Decision(NoEffect{}) : plain(toggle);
        case Verb::pause:
            if (center.pauseCommand()->isEnabled() || !toggle->isEnabled()) return plain(center.pauseCommand());
            return playing ? plain(toggle) : Decision(NoEffect{});
        case Verb::playPause:
            // Play and pause say what they want; the toggle would decide from a state that may
            // not have caught up with the previous press yet.
            if (toggle->isEnabled() && !(center.playCommand()->isEnabled() && center.pauseCommand()->isEnabled()))
                return plain(toggle);
            return decide(Request{playing ? Verb::pause : Verb::play, 0, request.status, request.position, request.length},
                          center);
        case Verb::stop: return plain(center.stopCommand());
        case Verb::next: return plain(center.nextTrackCommand());
        case Verb::previous: return plain(center.previousTrackCommand());
        case Verb::seek: {
            if (request.seconds == 0) return NoEffect{};
            // An offset from where playback is; a jump by a fixed interval only where the
            // application cannot be given a position.
            auto position = center.changePlaybackPositionCommand();
            if (position->isEnabled()) {
                const double target = request.position + request.seconds;
                // Past the end is the next track (nothing when there is none to go to); before the
                // start is the start.
                if (request.length && target > *request.length) {
                    auto next = center.nextTrackCommand();
                    if (!next->isEnabled()) return NoEffect{};
                    return Press{next, MPRemoteCommandEvent::create(next)};
                }
                return Press{position, MPChangePlaybackPositionCommandEvent::create(position, std::max(0.0, target))};
            }
            auto skip = request.seconds > 0 ? center.skipForwardCommand() : center.skipBackwardCommand();
            if (skip->isEnabled())
                return Press{skip, MPSkipIntervalCommandEvent::create(skip, std::fabs(request.seconds))};
            return Refusal{"seeking is not enabled"};
        }
        case Verb::setPosition: {
            auto position = center.changePlaybackPositionCommand();
            if (!position->isEnabled()) return notEnabled(position);
            return Press{position, MPChangePlaybackPositionCommandEvent::create(position, request.seconds)};
        }
    }
    return NoEffect{};
}

Outcome outcomeOf(const Press& press, const std::vector<MPRemoteCommandHandlerStatus>& statuses) {
    if (statuses.empty()) return {false, kFailed, press.command->name() + " has no target"};
    for (auto status : statuses) {
        if (status != MPRemoteCommandHandlerStatus::success)
            return {false, kFailed, press.command->name() + " failed with status " + std::to_string(static_cast<long>(status))};
    }
    return {};
}

std::optional<PlaybackStatus> statusAfter(const Press& press, const MPRemoteCommandCenter& center, PlaybackStatus before) {
    const auto& command = press.command;
    if (command == center.playCommand()) return PlaybackStatus::playing;
    if (command == center.pauseCommand()) return PlaybackStatus::paused;
    if (command == center.stopCommand()) return PlaybackStatus::stopped;
    if (command == center.togglePlayPauseCommand())
        return before == PlaybackStatus::playing ? PlaybackStatus::paused : PlaybackStatus::playing;
    return std::nullopt;
}

std::optional<double> positionAfter(const Press& press, const MPRemoteCommandCenter& center, const Request& request) {
    if (auto position = std::dynamic_pointer_cast<MPChangePlaybackPositionCommandEvent>(press.event))
        return position->positionTime();
    auto skip = std::dynamic_pointer_cast<MPSkipIntervalCommandEvent>(press.event);
    if (!skip) return std::nullopt;
    const double step = press.command == center.skipBackwardCommand() ? -skip->interval() : skip->interval();
    double target = std::max(0.0, request.position + step);
    if (request.length) target = std::min(target, *request.length);
    return target;
}

}  // namespace platform::mpris
