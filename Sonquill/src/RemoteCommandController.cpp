/*
 * Connects RemoteCommand values to the system remote command center. withDescriptor maps each case
 * to one static descriptor holding an id, a function that picks the command object from the
 * center, and the getter and setter of the controller's handler for it. Enabling turns the command
 * object on and registers a target that calls the handler read from its slot at that moment. The
 * returned token is recorded under the descriptor id so the next enable or disable can remove it.
 * Slots are filled lazily with default handlers bound weakly to the controller, and one
 * recursively taken mutex guards the slots, tokens, enabled list and player reference.
 */
#include "Sonquill/RemoteCommandController.h"

namespace sonquill {

using platform::MPRemoteCommandCenter;

namespace RemoteCommandDescriptors {
namespace {
using C = RemoteCommandController;
}
// Function-local statics: built once, safely under concurrent first use.
const PlayBackCommand& play() {
    // The id keys commandTargetPointers_, so each descriptor needs an id of its own. The handler
    // pair is the getter and setter defined at the end of this file.
    static const PlayBackCommand d{"Play", [](const MPRemoteCommandCenter& c) { return c.playCommand(); },
                                   {&C::handlePlayCommand, &C::setHandlePlayCommand}};
    return d;
}
const PlayBackCommand& pause() {
    static const PlayBackCommand d{"Pause", [](const MPRemoteCommandCenter& c) { return c.pauseCommand(); },
                                   {&C::handlePauseCommand, &C::setHandlePauseCommand}};
    return d;
}
const PlayBackCommand& stop() {
    static const PlayBackCommand d{"Stop", [](const MPRemoteCommandCenter& c) { return c.stopCommand(); },
                                   {&C::handleStopCommand, &C::setHandleStopCommand}};
    return d;
}
const PlayBackCommand& togglePlayPause() {
    static const PlayBackCommand d{"TogglePlayPause",
                                   [](const MPRemoteCommandCenter& c) { return c.togglePlayPauseCommand(); },
                                   {&C::handleTogglePlayPauseCommand, &C::setHandleTogglePlayPauseCommand}};
    return d;
}
const PlayBackCommand& next() {
    static const PlayBackCommand d{"NextTrackCommand", [](const MPRemoteCommandCenter& c) { return c.nextTrackCommand(); },
                                   {&C::handleNextTrackCommand, &C::setHandleNextTrackCommand}};
    return d;
}
const PlayBackCommand& previous() {
    static const PlayBackCommand d{"PreviousTrack", [](const MPRemoteCommandCenter& c) { return c.previousTrackCommand(); },
                                   {&C::handlePreviousTrackCommand, &C::setHandlePreviousTrackCommand}};
    return d;
}
// Position, skip and feedback commands have descriptor types of their own, so enableDescriptor and
// disableDescriptor are instantiated once per type.
const ChangePlaybackPositionCommand& changePlaybackPosition() {
    static const ChangePlaybackPositionCommand d{
        "ChangePlaybackPosition", [](const MPRemoteCommandCenter& c) { return c.changePlaybackPositionCommand(); },
        {&C::handleChangePlaybackPositionCommand, &C::setHandleChangePlaybackPositionCommand}};
    return d;
}
const SkipIntervalCommand& skipForward() {
    static const SkipIntervalCommand d{"SkipForward", [](const MPRemoteCommandCenter& c) { return c.skipForwardCommand(); },
                                       {&C::handleSkipForwardCommand, &C::setHandleSkipForwardCommand}};
    return d;
}
const SkipIntervalCommand& skipBackward() {
    static const SkipIntervalCommand d{"SkipBackward", [](const MPRemoteCommandCenter& c) { return c.skipBackwardCommand(); },
                                       {&C::handleSkipBackwardCommand, &C::setHandleSkipBackwardCommand}};
    return d;
}
const FeedbackCommand& like() {
    static const FeedbackCommand d{"Like", [](const MPRemoteCommandCenter& c) { return c.likeCommand(); },
                                   {&C::handleLikeCommand, &C::setHandleLikeCommand}};
    return d;
}
const FeedbackCommand& dislike() {
    static const FeedbackCommand d{"Dislike", [](const MPRemoteCommandCenter& c) { return c.dislikeCommand(); },
                                   {&C::handleDislikeCommand, &C::setHandleDislikeCommand}};
    return d;
}
const FeedbackCommand& bookmark() {
    static const FeedbackCommand d{"Bookmark", [](const MPRemoteCommandCenter& c) { return c.bookmarkCommand(); },
                                   {&C::handleBookmarkCommand, &C::setHandleBookmarkCommand}};
    return d;
}
}  // namespace RemoteCommandDescriptors

namespace {
// Calls f with the descriptor that belongs to the command's case.
template <class F>
void withDescriptor(const RemoteCommand& command, F&& f) {
    namespace D = RemoteCommandDescriptors;
    using K = RemoteCommand::Case;
    // Every case calls f and returns. The generic lambda passed as f is instantiated for each of
    // the four descriptor types.
    switch (command.kind()) {
        case K::play: return f(D::play());
        case K::pause: return f(D::pause());
        case K::stop: return f(D::stop());
        case K::togglePlayPause: return f(D::togglePlayPause());
        case K::next: return f(D::next());
        case K::previous: return f(D::previous());
        case K::changePlaybackPosition: return f(D::changePlaybackPosition());
        case K::skipForward: return f(D::skipForward());
        case K::skipBackward: return f(D::skipBackward());
        case K::like: return f(D::like());
        case K::dislike: return f(D::dislike());
        case K::bookmark: return f(D::bookmark());
    }
}
}  // namespace

RemoteCommandController::RemoteCommandController(std::shared_ptr<MPRemoteCommandCenter> center) : center_(std::move(center)) {}

// The object is wrapped in a shared_ptr at once because makeDefault uses weak_from_this. For a
// controller not owned by a shared_ptr that call gives an empty weak pointer, and every default
// handler would answer commandFailed.
std::shared_ptr<RemoteCommandController> RemoteCommandController::create(std::shared_ptr<MPRemoteCommandCenter> center) {
    return std::shared_ptr<RemoteCommandController>(new RemoteCommandController(std::move(center)));
}

// Returns null once the player has been destroyed, since only a weak reference is held.
std::shared_ptr<AudioPlayer> RemoteCommandController::audioPlayer() const {
    platform::MutexLock lock(mutex_);
    return audioPlayer_.lock();
}

// Stores a weak reference, so the controller does not keep the player alive; default handlers see
// the new player on their next call.
void RemoteCommandController::setAudioPlayer(const std::shared_ptr<AudioPlayer>& player) {
    platform::MutexLock lock(mutex_);
    audioPlayer_ = player;
}

std::vector<RemoteCommand> RemoteCommandController::enabledCommands() const {
    platform::MutexLock lock(mutex_);
    return enabledCommands_;
}

// Returns the token from the last enable of the descriptor with this id, or null if it was never
// enabled or has been disabled since.
std::shared_ptr<platform::NSObject> RemoteCommandController::commandTargetPointer(const std::string& id) const {
    platform::MutexLock lock(mutex_);
    auto it = commandTargetPointers_.find(id);
    return it == commandTargetPointers_.end() ? nullptr : it->second;
}

// Commands are matched by description, which means by case only. Example: enabled {play, pause,
// like} and new {play, skipForward(15)} gives toDisable {pause, like}. play is enabled again,
// which swaps its target for one built from the current slot, and skipForward is enabled fresh. A
// case listed twice is enabled twice and the second target replaces the first, though
// enabledCommands_ keeps both entries.
void RemoteCommandController::enableCommands(std::vector<RemoteCommand> commands) {
    platform::MutexLock lock(mutex_);
    std::vector<RemoteCommand> toDisable;
    for (const auto& old : enabledCommands_) {
        bool kept = false;
        for (const auto& c : commands)
            if (c.description() == old.description()) kept = true;
        if (!kept) toDisable.push_back(old);
    }
    // The lock taken above stays held through the calls below, which take it again.
    enabledCommands_ = commands;
    for (const auto& c : commands) enableCommand(c);
    for (const auto& c : toDisable) disableCommand(c);
}

// Writes the case's payload to the command object first, then enables it. For skip and feedback
// cases the payload accessor is dereferenced, so the command is expected to come from the matching
// factory.
void RemoteCommandController::enableCommand(const RemoteCommand& command) {
    platform::MutexLock lock(mutex_);
    // Payloads go to the shared center's command objects, fetched anew for each write.
    using platform::MPRemoteCommandCenter;
    switch (command.kind()) {
        case RemoteCommand::Case::skipForward:
            MPRemoteCommandCenter::sharedCommandCenter()->skipForwardCommand()->setPreferredIntervals(*command.preferredIntervals());
            break;
        case RemoteCommand::Case::skipBackward:
            MPRemoteCommandCenter::sharedCommandCenter()->skipBackwardCommand()->setPreferredIntervals(*command.preferredIntervals());
            break;
        case RemoteCommand::Case::like:
        case RemoteCommand::Case::dislike:
        case RemoteCommand::Case::bookmark: {
            auto feedback = *command.feedback();
            auto object = [&] {
                auto shared = MPRemoteCommandCenter::sharedCommandCenter();
                return command.kind() == RemoteCommand::Case::like      ? shared->likeCommand()
                       : command.kind() == RemoteCommand::Case::dislike ? shared->dislikeCommand()
                                                                        : shared->bookmarkCommand();
            };
            object()->setActive(feedback.isActive);
            object()->setLocalizedTitle(feedback.localizedTitle);
            object()->setLocalizedShortTitle(feedback.localizedShortTitle);
            break;
        }
        // The other cases carry no payload and are only enabled below.
        default: break;
    }
    // Taken again inside (the lock is recursive): a lambda's body is checked as a function of its own.
    withDescriptor(command, [this](const auto& descriptor) {
        platform::MutexLock again(mutex_);
        enableDescriptor(descriptor);
    });
}

// The lock is taken only inside the callback. The intervals or feedback that enableCommand wrote
// stay on the command object.
void RemoteCommandController::disableCommand(const RemoteCommand& command) {
    withDescriptor(command, [this](const auto& descriptor) {
        platform::MutexLock lock(mutex_);
        disableDescriptor(descriptor);
    });
}

// Callers hold mutex_, which guards commandTargetPointers_. The target registered by the previous
// enable, if any, is removed before the new one is added, and its stored token is overwritten.
template <class Command>
void RemoteCommandController::enableDescriptor(const RemoteCommandDescriptor<Command>& descriptor) {
    auto object = descriptor.commandKeyPath(*center_);
    object->setEnabled(true);
    auto existing = commandTargetPointers_.find(descriptor.id);
    object->removeTarget(existing == commandTargetPointers_.end() ? nullptr : existing->second);
    // The target keeps the handler of this moment; a later slot write needs a new enable.
    RemoteCommandHandler handler = (this->*descriptor.handlerKeyPath.get)();
    auto token = object->addTargetWithHandler([handler](const Event& event) { return handler(event); });
    commandTargetPointers_[descriptor.id] = token;
}

// For a descriptor that was never enabled, null goes to removeTarget, and erasing the missing id
// does nothing.
template <class Command>
void RemoteCommandController::disableDescriptor(const RemoteCommandDescriptor<Command>& descriptor) {
    auto object = descriptor.commandKeyPath(*center_);
    object->setEnabled(false);
    auto existing = commandTargetPointers_.find(descriptor.id);
    object->removeTarget(existing == commandTargetPointers_.end() ? nullptr : existing->second);
    commandTargetPointers_.erase(descriptor.id);
}

// The first read of an empty slot stores a default. A slot written with an empty handler is
// refilled the same way on its next read, so a reader always gets a callable.
RemoteCommandHandler RemoteCommandController::readSlot(Slot slot) {
    platform::MutexLock lock(mutex_);
    if (!slots_[slot]) slots_[slot] = makeDefault(slot);
    return slots_[slot];
}

// Affects only targets registered by later enables.
void RemoteCommandController::writeSlot(Slot slot, RemoteCommandHandler handler) {
    platform::MutexLock lock(mutex_);
    slots_[slot] = std::move(handler);
}

RemoteCommandHandler RemoteCommandController::makeDefault(Slot slot) {
    // Bound weakly: the slot lives in the controller, so a strong capture would keep it forever.
    using Method = Status (RemoteCommandController::*)(const Event&);
    // The table is indexed by slot, so its entries must stay in the order of the Slot values.
    static constexpr Method methods[count] = {
        &RemoteCommandController::handlePlayCommandDefault,      &RemoteCommandController::handlePauseCommandDefault,
        &RemoteCommandController::handleStopCommandDefault,      &RemoteCommandController::handleTogglePlayPauseCommandDefault,
        &RemoteCommandController::handleSkipForwardCommandDefault, &RemoteCommandController::handleSkipBackwardCommandDefault,
        &RemoteCommandController::handleChangePlaybackPositionCommandDefault,
        &RemoteCommandController::handleNextTrackCommandDefault, &RemoteCommandController::handlePreviousTrackCommandDefault,
        &RemoteCommandController::handleLikeCommandDefault,      &RemoteCommandController::handleDislikeCommandDefault,
        &RemoteCommandController::handleBookmarkCommandDefault,
    };
    Method method = methods[slot];
    // Only the weak pointer and the member pointer are captured. Once the controller is gone, the
    // handler answers commandFailed instead of calling through.
    return [weak = weak_from_this(), method](const Event& event) {
        auto self = weak.lock();
        return self ? ((*self).*method)(event) : Status::commandFailed;
    };
}


// Each getter and setter pair forwards to one slot; these are the member pointers the descriptors
// store. toggle, position, next and previous are the slots of togglePlayPause,
// changePlaybackPosition, nextTrack and previousTrack.
RemoteCommandHandler RemoteCommandController::handlePlayCommand() { return readSlot(play); }
void RemoteCommandController::setHandlePlayCommand(RemoteCommandHandler h) { writeSlot(play, std::move(h)); }
RemoteCommandHandler RemoteCommandController::handlePauseCommand() { return readSlot(pause); }
void RemoteCommandController::setHandlePauseCommand(RemoteCommandHandler h) { writeSlot(pause, std::move(h)); }
RemoteCommandHandler RemoteCommandController::handleStopCommand() { return readSlot(stop); }
void RemoteCommandController::setHandleStopCommand(RemoteCommandHandler h) { writeSlot(stop, std::move(h)); }
RemoteCommandHandler RemoteCommandController::handleTogglePlayPauseCommand() { return readSlot(toggle); }
void RemoteCommandController::setHandleTogglePlayPauseCommand(RemoteCommandHandler h) { writeSlot(toggle, std::move(h)); }
RemoteCommandHandler RemoteCommandController::handleSkipForwardCommand() { return readSlot(skipForward); }
void RemoteCommandController::setHandleSkipForwardCommand(RemoteCommandHandler h) { writeSlot(skipForward, std::move(h)); }
RemoteCommandHandler RemoteCommandController::handleSkipBackwardCommand() { return readSlot(skipBackward); }
void RemoteCommandController::setHandleSkipBackwardCommand(RemoteCommandHandler h) { writeSlot(skipBackward, std::move(h)); }
RemoteCommandHandler RemoteCommandController::handleChangePlaybackPositionCommand() { return readSlot(position); }
void RemoteCommandController::setHandleChangePlaybackPositionCommand(RemoteCommandHandler h) { writeSlot(position, std::move(h)); }
RemoteCommandHandler RemoteCommandController::handleNextTrackCommand() { return readSlot(next); }
void RemoteCommandController::setHandleNextTrackCommand(RemoteCommandHandler h) { writeSlot(next, std::move(h)); }
RemoteCommandHandler RemoteCommandController::handlePreviousTrackCommand() { return readSlot(previous); }
void RemoteCommandController::setHandlePreviousTrackCommand(RemoteCommandHandler h) { writeSlot(previous, std::move(h)); }
RemoteCommandHandler RemoteCommandController::handleLikeCommand() { return readSlot(like); }
void RemoteCommandController::setHandleLikeCommand(RemoteCommandHandler h) { writeSlot(like, std::move(h)); }
RemoteCommandHandler RemoteCommandController::handleDislikeCommand() { return readSlot(dislike); }
void RemoteCommandController::setHandleDislikeCommand(RemoteCommandHandler h) { writeSlot(dislike, std::move(h)); }
RemoteCommandHandler RemoteCommandController::handleBookmarkCommand() { return readSlot(bookmark); }
void RemoteCommandController::setHandleBookmarkCommand(RemoteCommandHandler h) { writeSlot(bookmark, std::move(h)); }

}  // namespace sonquill
