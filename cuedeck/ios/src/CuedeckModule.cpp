// The module's life: registration with the runtime, construction of the engine objects, the
// exported method table, setupPlayer, the audio session, interruptions and remote commands.
#include <cmath>
#include <limits>

#include "CuedeckInternal.h"
#include "cuedeck/Cuedeck.h"
#include "cuedeck/EventEmitter.h"
#include "cuedeck/EventType.h"

namespace cuedeck {
namespace {

// A namespace-scope object: its constructor runs during static initialization, before main.
const platform::ModuleRegistration<Cuedeck> registration;

using platform::Dictionary;
using platform::List;
using platform::Value;
using Status = platform::MPRemoteCommandHandlerStatus;

// One code answers both a call before setupPlayer and a second setupPlayer.
constexpr char kInitializationStateCode[] = "player_already_initialized";
constexpr char kNotInitializedMessage[] = "The player is not initialized. Call setupPlayer first.";
constexpr char kAlreadyInitializedMessage[] = "The player has already been initialized via setupPlayer.";

// ---- Arguments as the runtime hands them over (already checked against the declared types).

const Dictionary& dictionaryArgument(const List& args, std::size_t i) {
    // A missing or non-dictionary argument reads as one shared empty dictionary. The returned
    // reference stays valid because both it and the argument list outlive the call.
    static const Dictionary empty;
    const Dictionary* d = i < args.size() ? args[i].asDictionary() : nullptr;
    return d ? *d : empty;
}

const List& listArgument(const List& args, std::size_t i) {
    static const List empty;
    const List* l = i < args.size() ? args[i].asList() : nullptr;
    return l ? *l : empty;
}

// An absent or non-number argument reads as 0. Through integerArgument a missing index therefore
// becomes 0, not -1, so a missing trackIndex in add inserts at the front.
double doubleArgument(const List& args, std::size_t i) {
    auto n = i < args.size() ? args[i].asNumber() : std::nullopt;
    return n ? *n : 0;
}

// An absent or non-boolean argument reads as false.
bool boolArgument(const List& args, std::size_t i) {
    auto b = i < args.size() ? args[i].asBool() : std::nullopt;
    return b ? *b : false;
}

std::int64_t integerArgument(const List& args, std::size_t i) { return integerValue(doubleArgument(args, i)); }

}  // namespace

std::int64_t integerValue(double number) {
    // NaN gets the lowest value, like -Infinity, so every index check refuses it.
    if (std::isnan(number)) return std::numeric_limits<std::int64_t>::min();
    // Both ends are compared as doubles. The maximum converts to 2^63, one past the largest int64,
    // so anything at or above it is pinned rather than cast. Examples: 1e30 gives max, -1e30 gives
    // min, 3.9 gives 3, -2.5 gives -2.
    if (number <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) return std::numeric_limits<std::int64_t>::min();
    if (number >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(number);
}

float floatValue(double number) {
    constexpr auto largest = static_cast<double>(std::numeric_limits<float>::max());
    // Examples: 1e39 gives +infinity and -1e39 gives -infinity. NaN fails both tests and converts
    // to NaN.
    if (number > largest) return std::numeric_limits<float>::infinity();
    if (number < -largest) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(number);
}

// Only 0, 1 and 2 name a mode; anything else gives nothing, and the caller chooses the fallback.
std::optional<RepeatMode> repeatModeFromRawValue(std::int64_t raw) {
    switch (raw) {
        case 0: return RepeatMode::off;
        case 1: return RepeatMode::track;
        case 2: return RepeatMode::queue;
        default: return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// Construction

Cuedeck::Cuedeck()
    : player_(sonquill::QueuedAudioPlayer::create(
          sonquill::NowPlayingInfoController::create(),
          sonquill::RemoteCommandController::create(platform::MPRemoteCommandCenter::sharedCommandCenter()))),
      audioSessionController_(sonquill::AudioSessionController::shared()) {}

// This is the way to get a working module: attach needs shared_from_this, which works only once a
// shared_ptr owns the object.
std::shared_ptr<Cuedeck> Cuedeck::create() {
    std::shared_ptr<Cuedeck> module(new Cuedeck());
    module->attach();
    return module;
}

void Cuedeck::attach() {
    // The module is registered with the emitter and as session delegate first. playWhenReady is
    // set false before any listener is added, so nothing starts before setupPlayer.
    auto self = std::static_pointer_cast<Cuedeck>(shared_from_this());
    EventEmitter::shared().setEventEmitter(self);
    audioSessionController_->setDelegate(std::static_pointer_cast<sonquill::AudioSessionControllerDelegate>(self));
    player_->setPlayWhenReady(false);

    // The callables hold the module on purpose: it is meant to live as long as the process.
    const auto& e = player_->event();
    // Ten listeners, one per engine event; each only forwards to its on... handler.
    e.receiveChapterMetadata->addListener(self, [self](const sonquill::TimedMetadataGroups& g) { self->onChapterMetadata(g); });
    e.receiveTimedMetadata->addListener(self, [self](const sonquill::TimedMetadataGroups& g) { self->onTimedMetadata(g); });
    e.receiveCommonMetadata->addListener(self, [self](const sonquill::MetadataItems& items) { self->onCommonMetadata(items); });
    e.stateChange->addListener(self, [self](const sonquill::StateChangeEventData& s) { self->onPlayerStateChange(s); });
    e.fail->addListener(self, [self](const sonquill::FailEventData& error) { self->onPlaybackFailure(error); });
    e.currentItem->addListener(self, [self](const sonquill::CurrentItemEventData& d) { self->onActiveItemChange(d); });
    e.secondElapse->addListener(self, [self](const double& seconds) { self->onSecondElapsed(seconds); });
    e.playWhenReadyChange->addListener(self, [self](const bool& flag) { self->onPlayWhenReadyChange(flag); });
    e.sleepTimerChange->addListener(self, [self](const sonquill::SleepTimerEventData& t) { self->onSleepTimerChange(t); });
    e.sleepTimerComplete->addListener(self, std::function<void()>([self] { self->onSleepTimerComplete(); }));
}

Cuedeck::~Cuedeck() {
    // Only an initialized module has a queue to stop and clear; before setupPlayer the destructor
    // leaves the player alone.
    if (hasInitialized_.load()) {
        player_->stop();
        player_->clear();
    }
}

Dictionary Cuedeck::constantsToExport() { return exportedConstants(); }

std::vector<std::string> Cuedeck::supportedEvents() { return ::cuedeck::supportedEvents(); }

Cuedeck::SessionConfiguration Cuedeck::sessionConfiguration() const {
    // Copied out under the lock, so a reader on a listener queue gets one whole configuration even
    // while setupPlayer replaces it.
    platform::MutexLock lock(sessionMutex_);
    return session_;
}

bool Cuedeck::checkInitialized(const Reject& reject) const {
    // On false the promise is already rejected, so callers just return.
    if (hasInitialized_.load()) return true;
    reject(kInitializationStateCode, kNotInitializedMessage, nullptr);
    return false;
}

// ---------------------------------------------------------------------------------------------
// The exported methods, in declaration order.

std::vector<platform::ExportedMethod> Cuedeck::methodsToExport() {
    // The table holds the module weakly. A call that arrives after the module is gone runs
    // nothing, and neither block is called.
    std::weak_ptr<Cuedeck> weak = std::static_pointer_cast<Cuedeck>(shared_from_this());
    std::vector<platform::ExportedMethod> methods;
    auto add = [&](const std::string& selectorAndArguments,
                   void (*body)(Cuedeck&, const List&, Resolve, Reject)) {
        // Example: "play" becomes "play:(PromiseResolveBlock)resolve
        // rejecter:(PromiseRejectBlock)reject"; "seekTo:(double)time" becomes "seekTo:(double)time
        // resolver:(PromiseResolveBlock)resolve rejecter:(PromiseRejectBlock)reject".
        std::string declaration = selectorAndArguments;
        // Methods without arguments take the resolve block at their first selector part.
        declaration += declaration.find(':') == std::string::npos ? ":(PromiseResolveBlock)resolve" : " resolver:(PromiseResolveBlock)resolve";
        declaration += " rejecter:(PromiseRejectBlock)reject";
        methods.push_back({{"", declaration, false},
                           [weak, body](const List& args, Resolve resolve, Reject reject) {
                               if (auto self = weak.lock()) body(*self, args, std::move(resolve), std::move(reject));
                           },
                           {}});
    };
    // The order of these calls is the order of the exported table. Each lambda converts the
    // runtime's arguments by position with the helpers above.
    add("setupPlayer:(NSDictionary *)data",
        [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.setupPlayer(dictionaryArgument(a, 0), std::move(res), std::move(rej)); });
    add("isServiceRunning", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.isServiceRunning(std::move(res), std::move(rej)); });
    add("updateOptions:(NSDictionary *)options",
        [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.updateOptions(dictionaryArgument(a, 0), std::move(res), std::move(rej)); });
    add("add:(NSArray *)objects before:(nonnull NSNumber *)trackIndex", [](Cuedeck& m, const List& a, Resolve res, Reject rej) {
        m.add(listArgument(a, 0), integerArgument(a, 1), std::move(res), std::move(rej));
    });
    add("move:(nonnull NSNumber *)fromIndex toIndex:(nonnull NSNumber *)toIndex",
        [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.move(integerArgument(a, 0), integerArgument(a, 1), std::move(res), std::move(rej)); });
    add("load:(NSDictionary *)trackDict",
        [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.load(dictionaryArgument(a, 0), std::move(res), std::move(rej)); });
    add("remove:(NSArray *)objects",
        [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.remove(listArgument(a, 0), std::move(res), std::move(rej)); });
    add("removeUpcomingTracks", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.removeUpcomingTracks(std::move(res), std::move(rej)); });
    add("skip:(nonnull NSNumber *)trackIndex initialTime:(double)initialTime",
        [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.skip(integerArgument(a, 0), doubleArgument(a, 1), std::move(res), std::move(rej)); });
    add("skipToNext:(double)initialTime",
        [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.skipToNext(doubleArgument(a, 0), std::move(res), std::move(rej)); });
    add("skipToPrevious:(double)initialTime",
        [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.skipToPrevious(doubleArgument(a, 0), std::move(res), std::move(rej)); });
    add("reset", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.reset(std::move(res), std::move(rej)); });
    add("play", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.play(std::move(res), std::move(rej)); });
    add("pause", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.pause(std::move(res), std::move(rej)); });
    add("stop", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.stop(std::move(res), std::move(rej)); });
    add("setPlayWhenReady:(BOOL)playWhenReady",
        [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.setPlayWhenReady(boolArgument(a, 0), std::move(res), std::move(rej)); });
    add("getPlayWhenReady", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.getPlayWhenReady(std::move(res), std::move(rej)); });
    add("retry", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.retry(std::move(res), std::move(rej)); });
    add("seekTo:(double)time", [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.seekTo(doubleArgument(a, 0), std::move(res), std::move(rej)); });
    add("seekBy:(double)offset", [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.seekBy(doubleArgument(a, 0), std::move(res), std::move(rej)); });
    add("setRepeatMode:(nonnull NSNumber *)repeatMode",
        [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.setRepeatMode(integerArgument(a, 0), std::move(res), std::move(rej)); });
    add("getRepeatMode", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.getRepeatMode(std::move(res), std::move(rej)); });
    // floatValue keeps out-of-range numbers defined: 1e39 becomes infinity, which setVolume then
    // ignores as not finite.
    add("setVolume:(float)volume", [](Cuedeck& m, const List& a, Resolve res, Reject rej) {
        m.setVolume(floatValue(doubleArgument(a, 0)), std::move(res), std::move(rej));
    });
    add("getVolume", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.getVolume(std::move(res), std::move(rej)); });
    add("setRate:(float)rate", [](Cuedeck& m, const List& a, Resolve res, Reject rej) {
        m.setRate(floatValue(doubleArgument(a, 0)), std::move(res), std::move(rej));
    });
    add("getRate", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.getRate(std::move(res), std::move(rej)); });
    add("getTrack:(nonnull NSNumber *)trackIndex",
        [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.getTrack(integerArgument(a, 0), std::move(res), std::move(rej)); });
    add("getQueue", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.getQueue(std::move(res), std::move(rej)); });
    add("setQueue:(NSArray *)objects",
        [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.setQueue(listArgument(a, 0), std::move(res), std::move(rej)); });
    add("getActiveTrack", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.getActiveTrack(std::move(res), std::move(rej)); });
    add("getActiveTrackIndex", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.getActiveTrackIndex(std::move(res), std::move(rej)); });
    add("getDuration", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.getDuration(std::move(res), std::move(rej)); });
    add("getBufferedPosition", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.getBufferedPosition(std::move(res), std::move(rej)); });
    add("getPosition", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.getPosition(std::move(res), std::move(rej)); });
    add("getProgress", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.getProgress(std::move(res), std::move(rej)); });
    add("getPlaybackState", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.getPlaybackState(std::move(res), std::move(rej)); });
    add("updateMetadataForTrack:(nonnull NSNumber *)trackIndex metadata:(NSDictionary *)metadata",
        [](Cuedeck& m, const List& a, Resolve res, Reject rej) {
            m.updateMetadataForTrack(integerArgument(a, 0), dictionaryArgument(a, 1), std::move(res), std::move(rej));
        });
    add("clearNowPlayingMetadata", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.clearNowPlayingMetadata(std::move(res), std::move(rej)); });
    add("updateNowPlayingMetadata:(NSDictionary *)metadata",
        [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.updateNowPlayingMetadata(dictionaryArgument(a, 0), std::move(res), std::move(rej)); });
    add("getSleepTimer", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.getSleepTimer(std::move(res), std::move(rej)); });
    add("setSleepTimer:(double)time",
        [](Cuedeck& m, const List& a, Resolve res, Reject rej) { m.setSleepTimer(doubleArgument(a, 0), std::move(res), std::move(rej)); });
    add("sleepWhenActiveTrackReachesEnd",
        [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.sleepWhenActiveTrackReachesEnd(std::move(res), std::move(rej)); });
    add("clearSleepTimer", [](Cuedeck& m, const List&, Resolve res, Reject rej) { m.clearSleepTimer(std::move(res), std::move(rej)); });
    return methods;
}

// ---------------------------------------------------------------------------------------------
// setupPlayer and the audio session

void Cuedeck::setupPlayer(const Dictionary& data, Resolve resolve, Reject reject) {
    // A second call is refused and changes nothing.
    if (hasInitialized_.load()) {
        reject(kInitializationStateCode, kAlreadyInitializedMessage, nullptr);
        return;
    }
    auto entry = [&](const char* key) { return data.find(key); };
    // Each of these options applies only when present with the right kind; otherwise the player
    // keeps its current setting.
    if (const Value* v = entry("minBuffer"); v && v->asNumber()) player_->setBufferDuration(*v->asNumber());
    if (const Value* v = entry("autoHandleInterruptions"); v && v->asBool())
        shouldResumePlaybackAfterInterruptionEnds_.store(*v->asBool());
    if (const Value* v = entry("waitForBuffer"); v && v->asBool()) player_->setAutomaticallyWaitsToMinimizeStalling(*v->asBool());
    {
        const Value* v = entry("autoUpdateMetadata");
        // autoUpdateMetadata alone has a default: absent or not a boolean means true.
        player_->setAutomaticallyUpdateNowPlayingInfo(v && v->asBool() ? *v->asBool() : true);
    }
    {
        // Replaced under the same lock that sessionConfiguration() copies under.
        platform::MutexLock lock(sessionMutex_);
        session_ = sessionConfigurationFrom(data, session_);
    }
    // The flag is set last, after the session is applied and the handlers are installed. Until
    // then checkInitialized refuses every other method.
    applyAudioSessionConfiguration();
    installRemoteHandlers();
    hasInitialized_.store(true);
    resolve(Value::null());
}

void Cuedeck::applyAudioSessionConfiguration() {
    // There are three outcomes. No current item deactivates the session. An item with
    // playWhenReady false leaves the session as it is. Otherwise the session is activated and the
    // configured category, mode, policy and options are applied.
    if (!player_->currentItem()) {
        audioSessionController_->deactivateSession();
        return;
    }
    if (!player_->playWhenReady()) return;
    audioSessionController_->activateSession();
    SessionConfiguration c = sessionConfiguration();
    platform::AVAudioSession::sharedInstance()->setCategory(c.category, c.mode, c.policy, c.options);
}

void Cuedeck::onAudioSessionInterruption(sonquill::InterruptionType type) {
    Dictionary body;
    // When the interruption began, the player is reported paused. When it ended with shouldResume,
    // the player resumes only if autoHandleInterruptions was true, but is reported unpaused either
    // way. When it ended without shouldResume, it is reported paused and permanent.
    if (type.kind() == sonquill::InterruptionType::Case::began) {
        body.set("paused", true);
    } else if (type.shouldResume()) {
        if (shouldResumePlaybackAfterInterruptionEnds_.load()) player_->play();
        body.set("paused", false);
    } else {
        body.set("paused", true);
        body.set("permanent", true);
    }
    EventEmitter::shared().emit(EventType::RemoteDuck, Value(std::move(body)));
}

// ---------------------------------------------------------------------------------------------
// Remote commands: every handler only tells the bundle; the bundle decides what the player does.

namespace {
std::optional<double> firstPreferredInterval(const Cuedeck::CommandEvent& event) {
    // Nothing for a null event, a command that is not a skip-interval command, or an empty
    // interval list; otherwise the first interval, so [15, 30] gives 15.
    auto command = event ? std::dynamic_pointer_cast<platform::MPSkipIntervalCommand>(event->command()) : nullptr;
    if (!command) return std::nullopt;
    auto intervals = command->preferredIntervals();
    if (intervals.empty()) return std::nullopt;
    return intervals.front();
}
}  // namespace

Status Cuedeck::onRemoteSeek(const CommandEvent& event) {
    auto positionEvent = std::dynamic_pointer_cast<platform::MPChangePlaybackPositionCommandEvent>(event);
    // A seek event of another type fails the command instead of sending a position.
    if (!positionEvent) return Status::commandFailed;
    EventEmitter::shared().emit(EventType::RemoteSeek, Value(Dictionary{{"position", positionEvent->positionTime()}}));
    return Status::success;
}

Status Cuedeck::onRemoteCommand(EventType type, const CommandEvent&) {
    EventEmitter::shared().emit(type);
    return Status::success;
}

Status Cuedeck::onRemoteSkipInterval(EventType type, const CommandEvent& event) {
    auto interval = firstPreferredInterval(event);
    if (!interval) return Status::commandFailed;
    EventEmitter::shared().emit(type, Value(Dictionary{{"interval", *interval}}));
    return Status::success;
}

Status Cuedeck::onRemoteTogglePlayPause(const CommandEvent&) {
    // Any state other than paused, including playing, loading or idle, asks the bundle to pause.
    bool paused = player_->playerState() == sonquill::AVPlayerWrapperState::paused;
    EventEmitter::shared().emit(paused ? EventType::RemotePlay : EventType::RemotePause);
    return Status::success;
}

void Cuedeck::installRemoteHandlers() {
    std::weak_ptr<Cuedeck> weak = std::static_pointer_cast<Cuedeck>(shared_from_this());
    const auto& controller = player_->remoteCommandController();
    // The handlers hold the module weakly; once it is gone they report success without sending
    // anything.
    auto plain = [weak](EventType type) -> sonquill::RemoteCommandHandler {
        return [weak, type](const CommandEvent& event) {
            auto self = weak.lock();
            return self ? self->onRemoteCommand(type, event) : Status::success;
        };
    };
    auto skipInterval = [weak](EventType type) -> sonquill::RemoteCommandHandler {
        return [weak, type](const CommandEvent& event) {
            // A command without an interval fails even when the module is gone.
            if (!firstPreferredInterval(event)) return Status::commandFailed;
            auto self = weak.lock();
            return self ? self->onRemoteSkipInterval(type, event) : Status::success;
        };
    };
    // Twelve commands are wired here. RemoteDuck comes from interruptions, not from a command.
    controller->setHandleChangePlaybackPositionCommand([weak](const CommandEvent& event) {
        auto self = weak.lock();
        return self ? self->onRemoteSeek(event) : Status::success;
    });
    controller->setHandleNextTrackCommand(plain(EventType::RemoteNext));
    controller->setHandlePauseCommand(plain(EventType::RemotePause));
    controller->setHandlePlayCommand(plain(EventType::RemotePlay));
    controller->setHandlePreviousTrackCommand(plain(EventType::RemotePrevious));
    controller->setHandleSkipBackwardCommand(skipInterval(EventType::RemoteJumpBackward));
    controller->setHandleSkipForwardCommand(skipInterval(EventType::RemoteJumpForward));
    controller->setHandleStopCommand(plain(EventType::RemoteStop));
    controller->setHandleTogglePlayPauseCommand([weak](const CommandEvent& event) {
        auto self = weak.lock();
        return self ? self->onRemoteTogglePlayPause(event) : Status::success;
    });
    controller->setHandleLikeCommand(plain(EventType::RemoteLike));
    controller->setHandleDislikeCommand(plain(EventType::RemoteDislike));
    controller->setHandleBookmarkCommand(plain(EventType::RemoteBookmark));
}

}  // namespace cuedeck
