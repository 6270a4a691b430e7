/*
 * Builds remote-command values that pair a Case with an optional payload. The skip factories store
 * their preferred intervals and the like, dislike and bookmark factories store a Feedback, both in
 * the payload_ variant. The accessors return a copy of the payload only when it holds that
 * alternative, and description names each command by its case alone.
 */
#include "Sonquill/RemoteCommand.h"

namespace sonquill {

RemoteCommand RemoteCommand::skipForward(std::vector<double> preferredIntervals) {
    return RemoteCommand(Case::skipForward, std::move(preferredIntervals));
}

RemoteCommand RemoteCommand::skipBackward(std::vector<double> preferredIntervals) {
    return RemoteCommand(Case::skipBackward, std::move(preferredIntervals));
}

RemoteCommand RemoteCommand::like(bool isActive, std::string localizedTitle, std::string localizedShortTitle) {
    return RemoteCommand(Case::like, Feedback{isActive, std::move(localizedTitle), std::move(localizedShortTitle)});
}

RemoteCommand RemoteCommand::dislike(bool isActive, std::string localizedTitle, std::string localizedShortTitle) {
    return RemoteCommand(Case::dislike, Feedback{isActive, std::move(localizedTitle), std::move(localizedShortTitle)});
}

RemoteCommand RemoteCommand::bookmark(bool isActive, std::string localizedTitle, std::string localizedShortTitle) {
    return RemoteCommand(Case::bookmark, Feedback{isActive, std::move(localizedTitle), std::move(localizedShortTitle)});
}

// Returns nullopt for any command whose payload is not an interval list, such as a like command. A
// skip command made with an empty list gives an engaged but empty vector.
std::optional<std::vector<double>> RemoteCommand::preferredIntervals() const {
    if (const auto* intervals = std::get_if<std::vector<double>>(&payload_)) return *intervals;
    return std::nullopt;
}

// Works like preferredIntervals, but for the feedback payload, so skip commands give nullopt.
std::optional<RemoteCommand::Feedback> RemoteCommand::feedback() const {
    if (const auto* settings = std::get_if<Feedback>(&payload_)) return *settings;
    return std::nullopt;
}

// The names live in function-local statics, so the returned reference stays valid after the call.
// The text depends only on kind_, so two skip commands with different intervals describe alike;
// RemoteCommandController::enableCommands relies on this to match commands.
const std::string& RemoteCommand::description() const {
    static const std::string skipForwardText = "skipForward";
    static const std::string skipBackwardText = "skipBackward";
    static const std::string likeText = "like";
    static const std::string dislikeText = "dislike";
    static const std::string bookmarkText = "bookmark";
    static const std::string playText = "play";
    static const std::string pauseText = "pause";
    static const std::string stopText = "stop";
    static const std::string togglePlayPauseText = "togglePlayPause";
    // next and previous describe themselves by the track, not by their case names.
    static const std::string nextText = "nextTrack";
    static const std::string previousText = "previousTrack";
    static const std::string changePlaybackPositionText = "changePlaybackPosition";
    switch (kind_) {
        case Case::skipForward: return skipForwardText;
        case Case::skipBackward: return skipBackwardText;
        case Case::like: return likeText;
        case Case::dislike: return dislikeText;
        case Case::bookmark: return bookmarkText;
        case Case::play: return playText;
        case Case::pause: return pauseText;
        case Case::stop: return stopText;
        case Case::togglePlayPause: return togglePlayPauseText;
        case Case::next: return nextText;
        case Case::previous: return previousText;
        case Case::changePlaybackPosition: return changePlaybackPositionText;
    }
    return playText;  // unreachable: every case is listed above
}

}  // namespace sonquill
