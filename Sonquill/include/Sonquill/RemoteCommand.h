#pragma once
// A remote-control command that a client asks the engine to offer, with the settings it is offered
// with. Commands are told apart by description() alone: a `like` with other settings is the same
// command, which is why there is no equality here.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sonquill {

class RemoteCommand {
public:
    enum class Case {
        skipForward,
        skipBackward,
        like,
        dislike,
        bookmark,
        play,
        pause,
        stop,
        togglePlayPause,
        next,
        previous,
        changePlaybackPosition,
    };

    // The settings of like, dislike and bookmark.
    struct Feedback {
        bool isActive = false;
        std::string localizedTitle;
        std::string localizedShortTitle;
    };

    static RemoteCommand skipForward(std::vector<double> preferredIntervals);
    static RemoteCommand skipBackward(std::vector<double> preferredIntervals);
    static RemoteCommand like(bool isActive, std::string localizedTitle, std::string localizedShortTitle);
    static RemoteCommand dislike(bool isActive, std::string localizedTitle, std::string localizedShortTitle);
    static RemoteCommand bookmark(bool isActive, std::string localizedTitle, std::string localizedShortTitle);
    static RemoteCommand play() { return RemoteCommand(Case::play); }
    static RemoteCommand pause() { return RemoteCommand(Case::pause); }
    static RemoteCommand stop() { return RemoteCommand(Case::stop); }
    static RemoteCommand togglePlayPause() { return RemoteCommand(Case::togglePlayPause); }
    static RemoteCommand next() { return RemoteCommand(Case::next); }
    static RemoteCommand previous() { return RemoteCommand(Case::previous); }
    static RemoteCommand changePlaybackPosition() { return RemoteCommand(Case::changePlaybackPosition); }

    Case kind() const { return kind_; }

    // The skip payload (seconds); none for the other cases.
    std::optional<std::vector<double>> preferredIntervals() const;
    // The like/dislike/bookmark payload; none for the other cases.
    std::optional<Feedback> feedback() const;

    // "skipForward", "nextTrack", ...: never includes the payload.
    const std::string& description() const;

private:
    using Payload = std::variant<std::monostate, std::vector<double>, Feedback>;

    explicit RemoteCommand(Case kind, Payload payload = {}) : kind_(kind), payload_(std::move(payload)) {}

    Case kind_;
    Payload payload_;
};

}  // namespace sonquill
