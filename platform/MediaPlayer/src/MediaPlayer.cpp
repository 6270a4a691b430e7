#include <algorithm>

#include "platform/Dispatch/Dispatch.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"
#include "platform/MediaPlayer/MPRemoteCommandCenter.h"

namespace platform {

std::shared_ptr<MPNowPlayingInfoCenter> MPNowPlayingInfoCenter::defaultCenter() {
    static auto* center = new std::shared_ptr<MPNowPlayingInfoCenter>(std::make_shared<MPNowPlayingInfoCenter>());
    return *center;
}

std::optional<Dictionary> MPNowPlayingInfoCenter::nowPlayingInfo() const {
    std::lock_guard lock(mutex_);
    return info_;
}

void MPNowPlayingInfoCenter::setNowPlayingInfo(std::optional<Dictionary> info) {
    MPNowPlayingInfoChange change{info, 0, DispatchTime::now()};
    {
        std::lock_guard lock(mutex_);
        info_ = std::move(info);
        ++pushes_;
        change.push = ++writes_;
        change.playbackState = playbackState_;
    }
    observers_.notify(change);
}

MPNowPlayingPlaybackState MPNowPlayingInfoCenter::playbackState() const {
    std::lock_guard lock(mutex_);
    return playbackState_;
}

void MPNowPlayingInfoCenter::setPlaybackState(MPNowPlayingPlaybackState state) {
    MPNowPlayingInfoChange change{std::nullopt, 0, DispatchTime::now(), state, false};
    {
        std::lock_guard lock(mutex_);
        if (playbackState_ == state) return;
        playbackState_ = state;
        change.info = info_;
        change.push = ++writes_;
    }
    observers_.notify(change);
}

MPNowPlayingInfoChange MPNowPlayingInfoCenter::currentChange() const {
    std::lock_guard lock(mutex_);
    return {info_, writes_, DispatchTime::now(), playbackState_, true};
}

std::size_t MPNowPlayingInfoCenter::pushCount() const {
    std::lock_guard lock(mutex_);
    return pushes_;
}

bool MPRemoteCommand::isEnabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void MPRemoteCommand::setEnabled(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        if (enabled_ == enabled) return;
        enabled_ = enabled;
    }
    if (observers_) observers_->notify();
}

std::shared_ptr<NSObject> MPRemoteCommand::addTargetWithHandler(Handler handler) {
    auto token = std::make_shared<NSObject>();
    std::lock_guard lock(mutex_);
    targets_.emplace_back(token, std::move(handler));
    return token;
}

void MPRemoteCommand::removeTarget(const std::shared_ptr<NSObject>& token) {
    if (!token) return;
    std::lock_guard lock(mutex_);
    std::erase_if(targets_, [&](const auto& t) { return t.first == token; });
}

std::size_t MPRemoteCommand::targetCount() const {
    std::lock_guard lock(mutex_);
    return targets_.size();
}

std::vector<MPRemoteCommandHandlerStatus> MPRemoteCommand::press(const std::shared_ptr<MPRemoteCommandEvent>& event) {
    std::vector<MPRemoteCommandHandlerStatus> statuses;
    auto deliver = [&] {
        std::vector<Handler> handlers;
        {
            std::lock_guard lock(mutex_);
            for (auto& t : targets_) handlers.push_back(t.second);
        }
        for (auto& h : handlers) statuses.push_back(h(event));
    };
    if (isMainThread())
        deliver();
    else
        DispatchQueue::main()->sync(deliver);
    return statuses;
}

std::vector<double> MPSkipIntervalCommand::preferredIntervals() const {
    std::lock_guard lock(mutex_);
    return intervals_;
}

void MPSkipIntervalCommand::setPreferredIntervals(std::vector<double> intervals) {
    std::lock_guard lock(mutex_);
    intervals_ = std::move(intervals);
}

bool MPFeedbackCommand::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}
void MPFeedbackCommand::setActive(bool active) {
    std::lock_guard lock(mutex_);
    active_ = active;
}
std::string MPFeedbackCommand::localizedTitle() const {
    std::lock_guard lock(mutex_);
    return title_;
}
void MPFeedbackCommand::setLocalizedTitle(std::string title) {
    std::lock_guard lock(mutex_);
    title_ = std::move(title);
}
std::string MPFeedbackCommand::localizedShortTitle() const {
    std::lock_guard lock(mutex_);
    return shortTitle_;
}
void MPFeedbackCommand::setLocalizedShortTitle(std::string title) {
    std::lock_guard lock(mutex_);
    shortTitle_ = std::move(title);
}

MPRemoteCommandCenter::MPRemoteCommandCenter()
    : observers_(std::make_shared<MPChangeObservers<>>()),
      play_(std::make_shared<MPRemoteCommand>("playCommand", observers_)),
      pause_(std::make_shared<MPRemoteCommand>("pauseCommand", observers_)),
      stop_(std::make_shared<MPRemoteCommand>("stopCommand", observers_)),
      toggle_(std::make_shared<MPRemoteCommand>("togglePlayPauseCommand", observers_)),
      next_(std::make_shared<MPRemoteCommand>("nextTrackCommand", observers_)),
      previous_(std::make_shared<MPRemoteCommand>("previousTrackCommand", observers_)),
      position_(std::make_shared<MPChangePlaybackPositionCommand>("changePlaybackPositionCommand", observers_)),
      skipForward_(std::make_shared<MPSkipIntervalCommand>("skipForwardCommand", observers_)),
      skipBackward_(std::make_shared<MPSkipIntervalCommand>("skipBackwardCommand", observers_)),
      like_(std::make_shared<MPFeedbackCommand>("likeCommand", observers_)),
      dislike_(std::make_shared<MPFeedbackCommand>("dislikeCommand", observers_)),
      bookmark_(std::make_shared<MPFeedbackCommand>("bookmarkCommand", observers_)) {}

std::shared_ptr<MPRemoteCommandCenter> MPRemoteCommandCenter::sharedCommandCenter() {
    static auto* center = new std::shared_ptr<MPRemoteCommandCenter>(std::make_shared<MPRemoteCommandCenter>());
    return *center;
}

std::vector<std::shared_ptr<MPRemoteCommand>> MPRemoteCommandCenter::allCommands() const {
    return {play_, pause_, stop_, toggle_, next_, previous_, position_, skipForward_, skipBackward_, like_, dislike_, bookmark_};
}

std::shared_ptr<MPRemoteCommand> MPRemoteCommandCenter::commandNamed(const std::string& name) const {
    for (auto& c : allCommands())
        if (c->name() == name) return c;
    return nullptr;
}

}  // namespace platform
