// The default remote-command handlers: each reads the controller's weak player when it runs.
#include "Sonquill/RemoteCommandController.h"

namespace sonquill {

using Status = RemoteCommandController::Status;

// Until the player exists in this library, a default that needs one answers command failed.
Status RemoteCommandController::handlePlayCommandDefault(const Event&) { return Status::commandFailed; }
Status RemoteCommandController::handlePauseCommandDefault(const Event&) { return Status::commandFailed; }
Status RemoteCommandController::handleStopCommandDefault(const Event&) { return Status::commandFailed; }
Status RemoteCommandController::handleTogglePlayPauseCommandDefault(const Event&) { return Status::commandFailed; }
Status RemoteCommandController::skip(const Event&, double) { return Status::commandFailed; }
Status RemoteCommandController::handleSkipForwardCommandDefault(const Event& e) { return skip(e, +1); }
Status RemoteCommandController::handleSkipBackwardCommandDefault(const Event& e) { return skip(e, -1); }
Status RemoteCommandController::handleChangePlaybackPositionCommandDefault(const Event&) { return Status::commandFailed; }
Status RemoteCommandController::handleNextTrackCommandDefault(const Event&) { return Status::commandFailed; }
Status RemoteCommandController::handlePreviousTrackCommandDefault(const Event&) { return Status::commandFailed; }
Status RemoteCommandController::handleLikeCommandDefault(const Event&) { return Status::success; }
Status RemoteCommandController::handleDislikeCommandDefault(const Event&) { return Status::success; }
Status RemoteCommandController::handleBookmarkCommandDefault(const Event&) { return Status::success; }

}  // namespace sonquill
