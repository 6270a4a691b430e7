// The default remote-command handlers: each reads the controller's weak player when it runs and
// answers command failed when the player is gone or the event does not fit.
#include "Sonquill/AudioPlayer.h"
#include "Sonquill/QueuedAudioPlayer.h"
#include "Sonquill/RemoteCommandController.h"

namespace sonquill {

using Status = RemoteCommandController::Status;

// The player is read at call time, so a player set after the command was enabled is used. With no
// player set, or one already destroyed, the handler fails and does nothing else.
Status RemoteCommandController::handlePlayCommandDefault(const Event&) {
    auto player = audioPlayer();
    if (!player) return Status::commandFailed;
    player->play();
    return Status::success;
}

Status RemoteCommandController::handlePauseCommandDefault(const Event&) {
    auto player = audioPlayer();
    if (!player) return Status::commandFailed;
    player->pause();
    return Status::success;
}

Status RemoteCommandController::handleStopCommandDefault(const Event&) {
    auto player = audioPlayer();
    if (!player) return Status::commandFailed;
    player->stop();
    return Status::success;
}

Status RemoteCommandController::handleTogglePlayPauseCommandDefault(const Event&) {
    auto player = audioPlayer();
    if (!player) return Status::commandFailed;
    player->togglePlayPause();
    return Status::success;
}

// The interval is the command's first preferred interval, not the event's own value.
Status RemoteCommandController::skip(const Event& event, double direction) {
    // Fails here for a null event or an event whose command is not a skip-interval command.
    auto command = event ? std::dynamic_pointer_cast<platform::MPSkipIntervalCommand>(event->command()) : nullptr;
    if (!command) return Status::commandFailed;
    auto intervals = command->preferredIntervals();
    // An empty interval list gives no distance to skip.
    if (intervals.empty()) return Status::commandFailed;
    auto player = audioPlayer();
    if (!player) return Status::commandFailed;
    // Example: at 40 s with intervals {15, 30}, skipping backward seeks to 40 - 15 = 25 and
    // skipping forward seeks to 55. The sum goes to seekTo unchanged.
    player->seekTo(player->currentTime() + direction * intervals.front());
    return Status::success;
}

// direction scales the interval: +1 skips forward, -1 skips backward.
Status RemoteCommandController::handleSkipForwardCommandDefault(const Event& event) { return skip(event, +1); }
Status RemoteCommandController::handleSkipBackwardCommandDefault(const Event& event) { return skip(event, -1); }

Status RemoteCommandController::handleChangePlaybackPositionCommandDefault(const Event& event) {
    // Unlike skip, the event itself is cast here; a null event casts to null and fails.
    auto change = std::dynamic_pointer_cast<platform::MPChangePlaybackPositionCommandEvent>(event);
    if (!change) return Status::commandFailed;
    auto player = audioPlayer();
    if (!player) return Status::commandFailed;
    player->seekTo(change->positionTime());
    return Status::success;
}

Status RemoteCommandController::handleNextTrackCommandDefault(const Event&) {
    // Only a queued player can change track, so a plain AudioPlayer or no player gives
    // commandFailed.
    auto queued = std::dynamic_pointer_cast<QueuedAudioPlayer>(audioPlayer());
    if (!queued) return Status::commandFailed;
    queued->next();
    return Status::success;
}

Status RemoteCommandController::handlePreviousTrackCommandDefault(const Event&) {
    auto queued = std::dynamic_pointer_cast<QueuedAudioPlayer>(audioPlayer());
    if (!queued) return Status::commandFailed;
    queued->previous();
    return Status::success;
}

// These succeed without touching any player, even when none is set.
Status RemoteCommandController::handleLikeCommandDefault(const Event&) { return Status::success; }
Status RemoteCommandController::handleDislikeCommandDefault(const Event&) { return Status::success; }
Status RemoteCommandController::handleBookmarkCommandDefault(const Event&) { return Status::success; }

}  // namespace sonquill
