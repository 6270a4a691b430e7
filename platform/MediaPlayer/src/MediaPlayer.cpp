/*
 * Implements the now-playing info center and the remote command objects. The info center is a
 * process-wide singleton that holds an optional info dictionary and a playback state under one
 * mutex. Each real write bumps a shared write counter, and observers are notified outside the lock
 * with a change record. Playback state is set either by callers or by system playback reports,
 * which are ordered by report number. Remote commands keep an enabled flag and handler targets,
 * and a press runs the handlers on the main thread; the command center builds twelve commands that
 * share one observer set.
 */
#include <algorithm>

#include "platform/Dispatch/Dispatch.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"
#include "platform/MediaPlayer/MPRemoteCommandCenter.h"

namespace platform {

std::shared_ptr<MPNowPlayingInfoCenter> MPNowPlayingInfoCenter::defaultCenter() {
    static auto* center = [] {
        // The shared_ptr is allocated and never deleted, so the singleton is not destroyed during
        // static teardown.
        auto* made = new std::shared_ptr<MPNowPlayingInfoCenter>(std::make_shared<MPNowPlayingInfoCenter>());
        // Observing first: a report that lands meanwhile is heard, and the numbers drop a stale one.
        SystemPlayback::addObserver([weak = std::weak_ptr(*made)](const SystemPlayback::Report& report) {
            // The weak capture keeps the observer from holding the center alive; once it expires,
            // reports are ignored.
            if (auto self = weak.lock()) self->followSystemPlayback(report);
        });
        (*made)->followSystemPlayback(SystemPlayback::current());
        return made;
    }();
    return *center;
}

std::optional<Dictionary> MPNowPlayingInfoCenter::nowPlayingInfo() const {
    platform::MutexLock lock(mutex_);
    return info_;
}

void MPNowPlayingInfoCenter::setNowPlayingInfo(std::optional<Dictionary> info) {
    // The timestamp is taken before locking; push and playbackState are filled in under the lock.
    MPNowPlayingInfoChange change{info, 0, DispatchTime::now()};
    {
        platform::MutexLock lock(mutex_);
        info_ = std::move(info);
        // pushes_ counts only info pushes, while writes_ counts every write, state changes
        // included. For example, setting info and then a new state gives writes 1 and 2 but pushes
        // 1.
        ++pushes_;
        change.push = ++writes_;
        change.playbackState = playbackState_;
    }
    // Notifying after the lock is released means observers never run while mutex_ is held.
    observers_.notify(change);
}

MPNowPlayingPlaybackState MPNowPlayingInfoCenter::playbackState() const {
    platform::MutexLock lock(mutex_);
    return playbackState_;
}

void MPNowPlayingInfoCenter::setPlaybackState(MPNowPlayingPlaybackState state) {
    // The last field is false here and is true only in snapshots from currentChange.
    MPNowPlayingInfoChange change{std::nullopt, 0, DispatchTime::now(), state, false};
    {
        platform::MutexLock lock(mutex_);
        // Setting the same state again bumps no counter and notifies nobody.
        if (playbackState_ == state) return;
        writePlaybackStateLocked(state, change);
    }
    observers_.notify(change);
}

void MPNowPlayingInfoCenter::followSystemPlayback(const SystemPlayback::Report& report) {
    // Stays unknown for any report state outside the listed cases.
    MPNowPlayingPlaybackState state = MPNowPlayingPlaybackState::unknown;
    switch (report.state) {
        case SystemPlaybackState::unknown: state = MPNowPlayingPlaybackState::unknown; break;
        case SystemPlaybackState::playing: state = MPNowPlayingPlaybackState::playing; break;
        case SystemPlaybackState::paused: state = MPNowPlayingPlaybackState::paused; break;
        case SystemPlaybackState::stopped: state = MPNowPlayingPlaybackState::stopped; break;
    }
    MPNowPlayingInfoChange change{std::nullopt, 0, DispatchTime::now(), state, false};
    {
        platform::MutexLock lock(mutex_);
        // Reports are taken in increasing number only: if followedReport_ is 5, a report numbered
        // 5 or 4 returns here. The number is recorded even when the state is unchanged.
        if (report.number <= followedReport_) return;
        followedReport_ = report.number;
        if (playbackState_ == state) return;
        writePlaybackStateLocked(state, change);
    }
    observers_.notify(change);
}

// The caller must hold mutex_. The current info is copied so the change carries the full state,
// not just the new playback state.
void MPNowPlayingInfoCenter::writePlaybackStateLocked(MPNowPlayingPlaybackState state, MPNowPlayingInfoChange& change) {
    playbackState_ = state;
    change.info = info_;
    change.push = ++writes_;
}

MPNowPlayingInfoChange MPNowPlayingInfoCenter::currentChange() const {
    platform::MutexLock lock(mutex_);
    // Using writes_ as the push number lets a snapshot line up with the last notified change.
    return {info_, writes_, DispatchTime::now(), playbackState_, true};
}

// Counts every setNowPlayingInfo call, including ones that clear the info with nullopt.
std::size_t MPNowPlayingInfoCenter::pushCountForTesting() const {
    platform::MutexLock lock(mutex_);
    return pushes_;
}

bool MPRemoteCommand::isEnabled() const {
    platform::MutexLock lock(mutex_);
    return enabled_;
}

void MPRemoteCommand::setEnabled(bool enabled) {
    {
        platform::MutexLock lock(mutex_);
        // Unchanged values do not notify, and observers_ may be null, hence the check below.
        if (enabled_ == enabled) return;
        enabled_ = enabled;
    }
    if (observers_) observers_->notify();
}

std::shared_ptr<NSObject> MPRemoteCommand::addTargetWithHandler(Handler handler) {
    // The returned token is the handle that removeTarget matches by pointer equality.
    auto token = std::make_shared<NSObject>();
    platform::MutexLock lock(mutex_);
    targets_.emplace_back(token, std::move(handler));
    return token;
}

void MPRemoteCommand::removeTarget(const std::shared_ptr<NSObject>& token) {
    // A null token is ignored, and removing a token twice finds nothing the second time.
    if (!token) return;
    platform::MutexLock lock(mutex_);
    std::erase_if(targets_, [&](const auto& t) { return t.first == token; });
}

std::size_t MPRemoteCommand::targetCount() const {
    platform::MutexLock lock(mutex_);
    return targets_.size();
}

std::vector<MPRemoteCommandHandlerStatus> MPRemoteCommand::press(const std::shared_ptr<MPRemoteCommandEvent>& event) {
    std::vector<MPRemoteCommandHandlerStatus> statuses;
    // Handlers are copied under the lock and then called without it. A handler may therefore add
    // or remove targets without affecting this press.
    auto deliver = [&] {
        std::vector<Handler> handlers;
        {
            platform::MutexLock lock(mutex_);
            for (auto& t : targets_) handlers.push_back(t.second);
        }
        // Statuses come back in registration order, one per handler.
        for (auto& h : handlers) statuses.push_back(h(event));
    };
    // Handlers always run on the main thread; other callers block until they finish.
    if (isMainThread())
        deliver();
    else
        DispatchQueue::main()->sync(deliver);
    return statuses;
}

std::vector<double> MPSkipIntervalCommand::preferredIntervals() const {
    platform::MutexLock lock(mutex_);
    return intervals_;
}

void MPSkipIntervalCommand::setPreferredIntervals(std::vector<double> intervals) {
    platform::MutexLock lock(mutex_);
    intervals_ = std::move(intervals);
}

bool MPFeedbackCommand::isActive() const {
    platform::MutexLock lock(mutex_);
    return active_;
}
void MPFeedbackCommand::setActive(bool active) {
    platform::MutexLock lock(mutex_);
    active_ = active;
}
std::string MPFeedbackCommand::localizedTitle() const {
    platform::MutexLock lock(mutex_);
    return title_;
}
void MPFeedbackCommand::setLocalizedTitle(std::string title) {
    platform::MutexLock lock(mutex_);
    title_ = std::move(title);
}
std::string MPFeedbackCommand::localizedShortTitle() const {
    platform::MutexLock lock(mutex_);
    return shortTitle_;
}
void MPFeedbackCommand::setLocalizedShortTitle(std::string title) {
    platform::MutexLock lock(mutex_);
    shortTitle_ = std::move(title);
}

// Every command gets the same observers_, so enabling or disabling any of them notifies one shared
// set.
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
    // Same never-freed singleton pattern, but nothing is registered with system playback.
    static auto* center = new std::shared_ptr<MPRemoteCommandCenter>(std::make_shared<MPRemoteCommandCenter>());
    return *center;
}

std::vector<std::shared_ptr<MPRemoteCommand>> MPRemoteCommandCenter::allCommands() const {
    return {play_, pause_, stop_, toggle_, next_, previous_, position_, skipForward_, skipBackward_, like_, dislike_, bookmark_};
}

// Does a linear search by name through allCommands and returns nullptr when no name matches.
std::shared_ptr<MPRemoteCommand> MPRemoteCommandCenter::commandNamed(const std::string& name) const {
    for (auto& c : allCommands())
        if (c->name() == name) return c;
    return nullptr;
}

}  // namespace platform
