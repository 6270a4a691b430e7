#pragma once
// Connects the engine to the system's remote-control commands: enables the commands of a list,
// disables those that dropped out, and gives each enabled command one target that calls the
// handler in the command's slot. An empty slot, when read, receives the slot's default handler.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Sonquill/RemoteCommand.h"
#include "platform/Foundation/RecursiveLock.h"
#include "platform/MediaPlayer/MPRemoteCommandCenter.h"

namespace sonquill {

class AudioPlayer;
class RemoteCommandController;

using RemoteCommandHandler = std::function<platform::MPRemoteCommandHandlerStatus(
    const std::shared_ptr<platform::MPRemoteCommandEvent>&)>;

// Ties one command to its id, its command object on a center and one handler slot of the controller.
template <class Command>
struct RemoteCommandDescriptor {
    using CommandType = Command;
    std::string id;
    std::function<std::shared_ptr<Command>(const platform::MPRemoteCommandCenter&)> commandKeyPath;
    struct HandlerKeyPath {
        RemoteCommandHandler (RemoteCommandController::*get)();
        void (RemoteCommandController::*set)(RemoteCommandHandler);
    } handlerKeyPath;
};

using PlayBackCommand = RemoteCommandDescriptor<platform::MPRemoteCommand>;
using ChangePlaybackPositionCommand = RemoteCommandDescriptor<platform::MPChangePlaybackPositionCommand>;
using SkipIntervalCommand = RemoteCommandDescriptor<platform::MPSkipIntervalCommand>;
using FeedbackCommand = RemoteCommandDescriptor<platform::MPFeedbackCommand>;

// The twelve descriptors, each built once on first use.
namespace RemoteCommandDescriptors {
const PlayBackCommand& play();
const PlayBackCommand& pause();
const PlayBackCommand& stop();
const PlayBackCommand& togglePlayPause();
const PlayBackCommand& next();
const PlayBackCommand& previous();
const ChangePlaybackPositionCommand& changePlaybackPosition();
const SkipIntervalCommand& skipForward();
const SkipIntervalCommand& skipBackward();
const FeedbackCommand& like();
const FeedbackCommand& dislike();
const FeedbackCommand& bookmark();
}  // namespace RemoteCommandDescriptors

class RemoteCommandController : public std::enable_shared_from_this<RemoteCommandController> {
public:
    static std::shared_ptr<RemoteCommandController> create(
        std::shared_ptr<platform::MPRemoteCommandCenter> center = platform::MPRemoteCommandCenter::sharedCommandCenter());
    virtual ~RemoteCommandController() = default;

    const std::shared_ptr<platform::MPRemoteCommandCenter>& center() const { return center_; }
    std::shared_ptr<AudioPlayer> audioPlayer() const;
    void setAudioPlayer(const std::shared_ptr<AudioPlayer>& player);

    // Enables every command of the list (again, also when already enabled) and disables those of
    // the previous list whose description is in none of the new entries.
    virtual void enableCommands(std::vector<RemoteCommand> commands);
    virtual void enableCommand(const RemoteCommand& command);
    virtual void disableCommand(const RemoteCommand& command);

    std::vector<RemoteCommand> enabledCommands() const;
    // The target token registered under a descriptor id, or nullptr.
    std::shared_ptr<platform::NSObject> commandTargetPointer(const std::string& id) const;

    // Handler slots. Reading an empty slot fills it with the slot's default handler.
    virtual RemoteCommandHandler handlePlayCommand();
    virtual void setHandlePlayCommand(RemoteCommandHandler handler);
    virtual RemoteCommandHandler handlePauseCommand();
    virtual void setHandlePauseCommand(RemoteCommandHandler handler);
    virtual RemoteCommandHandler handleStopCommand();
    virtual void setHandleStopCommand(RemoteCommandHandler handler);
    virtual RemoteCommandHandler handleTogglePlayPauseCommand();
    virtual void setHandleTogglePlayPauseCommand(RemoteCommandHandler handler);
    virtual RemoteCommandHandler handleSkipForwardCommand();
    virtual void setHandleSkipForwardCommand(RemoteCommandHandler handler);
    virtual RemoteCommandHandler handleSkipBackwardCommand();
    virtual void setHandleSkipBackwardCommand(RemoteCommandHandler handler);
    virtual RemoteCommandHandler handleChangePlaybackPositionCommand();
    virtual void setHandleChangePlaybackPositionCommand(RemoteCommandHandler handler);
    virtual RemoteCommandHandler handleNextTrackCommand();
    virtual void setHandleNextTrackCommand(RemoteCommandHandler handler);
    virtual RemoteCommandHandler handlePreviousTrackCommand();
    virtual void setHandlePreviousTrackCommand(RemoteCommandHandler handler);
    virtual RemoteCommandHandler handleLikeCommand();
    virtual void setHandleLikeCommand(RemoteCommandHandler handler);
    virtual RemoteCommandHandler handleDislikeCommand();
    virtual void setHandleDislikeCommand(RemoteCommandHandler handler);
    virtual RemoteCommandHandler handleBookmarkCommand();
    virtual void setHandleBookmarkCommand(RemoteCommandHandler handler);

    using Event = std::shared_ptr<platform::MPRemoteCommandEvent>;
    using Status = platform::MPRemoteCommandHandlerStatus;
    // The default handlers. Each reads the weak player when it runs.
    virtual Status handlePlayCommandDefault(const Event& event);
    virtual Status handlePauseCommandDefault(const Event& event);
    virtual Status handleStopCommandDefault(const Event& event);
    virtual Status handleTogglePlayPauseCommandDefault(const Event& event);
    virtual Status handleSkipForwardCommandDefault(const Event& event);
    virtual Status handleSkipBackwardCommandDefault(const Event& event);
    virtual Status handleChangePlaybackPositionCommandDefault(const Event& event);
    virtual Status handleNextTrackCommandDefault(const Event& event);
    virtual Status handlePreviousTrackCommandDefault(const Event& event);
    virtual Status handleLikeCommandDefault(const Event& event);
    virtual Status handleDislikeCommandDefault(const Event& event);
    virtual Status handleBookmarkCommandDefault(const Event& event);

protected:
    explicit RemoteCommandController(std::shared_ptr<platform::MPRemoteCommandCenter> center);

private:
    enum Slot { play, pause, stop, toggle, skipForward, skipBackward, position, next, previous, like, dislike, bookmark, count };
    RemoteCommandHandler readSlot(Slot slot);
    void writeSlot(Slot slot, RemoteCommandHandler handler);
    RemoteCommandHandler makeDefault(Slot slot);
    template <class Command>
    void enableDescriptor(const RemoteCommandDescriptor<Command>& descriptor) REQUIRES(mutex_);
    template <class Command>
    void disableDescriptor(const RemoteCommandDescriptor<Command>& descriptor) REQUIRES(mutex_);
    // The skip defaults share their checks; direction is +1 or -1.
    Status skip(const Event& event, double direction);

    const std::shared_ptr<platform::MPRemoteCommandCenter> center_;
    // The fields below are shared by the caller's thread and the thread the center calls targets on.
    // Recursive: enabling a list enables each command, and enabling one reads its handler slot.
    mutable platform::RecursiveLock mutex_;
    std::weak_ptr<AudioPlayer> audioPlayer_ GUARDED_BY(mutex_);
    std::map<std::string, std::shared_ptr<platform::NSObject>> commandTargetPointers_ GUARDED_BY(mutex_);
    std::vector<RemoteCommand> enabledCommands_ GUARDED_BY(mutex_);
    RemoteCommandHandler slots_[count] GUARDED_BY(mutex_);
};

}  // namespace sonquill
