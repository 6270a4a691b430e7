#pragma once
// The system's remote-control commands (lock screen, headphones, car): command objects that can
// be enabled and given targets, and the events they deliver.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Foundation/NSObject.h"
#include "platform/MediaPlayer/MPChangeObservers.h"
#include "platform/Foundation/ThreadSafety.h"

namespace platform {

enum class MPRemoteCommandHandlerStatus : long {
    success = 0,
    noSuchContent = 100,
    noActionableNowPlayingItem = 110,
    deviceNotFound = 120,
    commandFailed = 200,
};

class MPRemoteCommand;

class MPRemoteCommandEvent : public NSObject {
public:
    static std::shared_ptr<MPRemoteCommandEvent> create(std::shared_ptr<MPRemoteCommand> command) {
        return std::shared_ptr<MPRemoteCommandEvent>(new MPRemoteCommandEvent(std::move(command)));
    }
    // The command object that sent the event.
    std::shared_ptr<MPRemoteCommand> command() const { return command_; }

protected:
    explicit MPRemoteCommandEvent(std::shared_ptr<MPRemoteCommand> command) : command_(std::move(command)) {}

private:
    std::shared_ptr<MPRemoteCommand> command_;
};

class MPSkipIntervalCommandEvent : public MPRemoteCommandEvent {
public:
    static std::shared_ptr<MPSkipIntervalCommandEvent> create(std::shared_ptr<MPRemoteCommand> command, double interval) {
        return std::shared_ptr<MPSkipIntervalCommandEvent>(new MPSkipIntervalCommandEvent(std::move(command), interval));
    }
    double interval() const { return interval_; }

private:
    MPSkipIntervalCommandEvent(std::shared_ptr<MPRemoteCommand> c, double i) : MPRemoteCommandEvent(std::move(c)), interval_(i) {}
    double interval_;
};

class MPChangePlaybackPositionCommandEvent : public MPRemoteCommandEvent {
public:
    static std::shared_ptr<MPChangePlaybackPositionCommandEvent> create(std::shared_ptr<MPRemoteCommand> command, double positionTime) {
        return std::shared_ptr<MPChangePlaybackPositionCommandEvent>(new MPChangePlaybackPositionCommandEvent(std::move(command), positionTime));
    }
    double positionTime() const { return positionTime_; }

private:
    MPChangePlaybackPositionCommandEvent(std::shared_ptr<MPRemoteCommand> c, double p) : MPRemoteCommandEvent(std::move(c)), positionTime_(p) {}
    double positionTime_;
};

class MPRemoteCommand : public NSObject {
public:
    using Handler = std::function<MPRemoteCommandHandlerStatus(const std::shared_ptr<MPRemoteCommandEvent>&)>;

    // The property name of the command on the center ("playCommand", "skipForwardCommand", ...).
    const std::string& name() const { return name_; }

    bool isEnabled() const;
    void setEnabled(bool enabled);

    // Registers a handler; the token identifies the registration for removeTarget.
    std::shared_ptr<NSObject> addTargetWithHandler(Handler handler);
    // Drops the registration of the token; a null token, or one not registered here, changes nothing.
    void removeTarget(const std::shared_ptr<NSObject>& token);
    std::size_t targetCount() const;

    // The system presses the command (the desktop's controls, the simulator and tests do). Every
    // target runs, in registration order, on the main thread; the statuses come back in that order.
    std::vector<MPRemoteCommandHandlerStatus> press(const std::shared_ptr<MPRemoteCommandEvent>& event);

    explicit MPRemoteCommand(std::string name, std::shared_ptr<MPChangeObservers<>> observers = nullptr)
        : name_(std::move(name)), observers_(std::move(observers)) {}

protected:
    mutable platform::Mutex mutex_;

private:
    std::string name_;
    // The center's observers, told when the command is enabled or disabled.
    const std::shared_ptr<MPChangeObservers<>> observers_;
    bool enabled_ GUARDED_BY(mutex_) = false;
    std::vector<std::pair<std::shared_ptr<NSObject>, Handler>> targets_ GUARDED_BY(mutex_);
};

class MPSkipIntervalCommand : public MPRemoteCommand {
public:
    using MPRemoteCommand::MPRemoteCommand;
    std::vector<double> preferredIntervals() const;
    void setPreferredIntervals(std::vector<double> intervals);

private:
    std::vector<double> intervals_ GUARDED_BY(mutex_);
};

class MPFeedbackCommand : public MPRemoteCommand {
public:
    using MPRemoteCommand::MPRemoteCommand;
    bool isActive() const;
    void setActive(bool active);
    std::string localizedTitle() const;
    void setLocalizedTitle(std::string title);
    std::string localizedShortTitle() const;
    void setLocalizedShortTitle(std::string title);

private:
    bool active_ GUARDED_BY(mutex_) = false;
    std::string title_ GUARDED_BY(mutex_);
    std::string shortTitle_ GUARDED_BY(mutex_);
};

class MPChangePlaybackPositionCommand : public MPRemoteCommand {
public:
    using MPRemoteCommand::MPRemoteCommand;
};

class MPRemoteCommandCenter {
public:
    // The process's one center; its command objects are the same on every call.
    static std::shared_ptr<MPRemoteCommandCenter> sharedCommandCenter();

    std::shared_ptr<MPRemoteCommand> playCommand() const { return play_; }
    std::shared_ptr<MPRemoteCommand> pauseCommand() const { return pause_; }
    std::shared_ptr<MPRemoteCommand> stopCommand() const { return stop_; }
    std::shared_ptr<MPRemoteCommand> togglePlayPauseCommand() const { return toggle_; }
    std::shared_ptr<MPRemoteCommand> nextTrackCommand() const { return next_; }
    std::shared_ptr<MPRemoteCommand> previousTrackCommand() const { return previous_; }
    std::shared_ptr<MPChangePlaybackPositionCommand> changePlaybackPositionCommand() const { return position_; }
    std::shared_ptr<MPSkipIntervalCommand> skipForwardCommand() const { return skipForward_; }
    std::shared_ptr<MPSkipIntervalCommand> skipBackwardCommand() const { return skipBackward_; }
    std::shared_ptr<MPFeedbackCommand> likeCommand() const { return like_; }
    std::shared_ptr<MPFeedbackCommand> dislikeCommand() const { return dislike_; }
    std::shared_ptr<MPFeedbackCommand> bookmarkCommand() const { return bookmark_; }

    // Observers hear, on the changing thread, that a command was enabled or disabled.
    std::shared_ptr<NSObject> addChangeObserver(std::function<void()> observer) { return observers_->add(std::move(observer)); }
    void removeChangeObserver(const std::shared_ptr<NSObject>& token) { observers_->remove(token); }

    // A command by its property name ("playCommand", ...), or nullptr.
    std::shared_ptr<MPRemoteCommand> commandNamed(const std::string& name) const;
    std::vector<std::shared_ptr<MPRemoteCommand>> allCommands() const;

    MPRemoteCommandCenter();

private:
    std::shared_ptr<MPChangeObservers<>> observers_;
    std::shared_ptr<MPRemoteCommand> play_, pause_, stop_, toggle_, next_, previous_;
    std::shared_ptr<MPChangePlaybackPositionCommand> position_;
    std::shared_ptr<MPSkipIntervalCommand> skipForward_, skipBackward_;
    std::shared_ptr<MPFeedbackCommand> like_, dislike_, bookmark_;
};

}  // namespace platform
