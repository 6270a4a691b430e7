/*
 * Publishes the application's now-playing information and remote commands on the session bus as an
 * MPRIS player, and turns the desktop's player calls into presses of the remote commands. A Core
 * runs its own GLib main context on a dedicated thread: it connects, registers both interfaces,
 * owns a bus name, and then follows both centers through observers whose notifications are posted
 * onto that thread. Property reads and change announcements come from a NowPlaying snapshot that
 * only that thread touches. A desktop call becomes a Request there, is decided and pressed on the
 * main thread, and is answered back on the publisher's thread. Artwork images become files in the
 * user's runtime directory so the desktop can load them by URI.
 */
#include "platform/MediaPlayer/MPRISPublisher.h"

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/Dispatch/Dispatch.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"
#include "platform/MediaPlayer/MPRemoteCommandCenter.h"

namespace platform {
namespace {

// The owned name is this prefix plus the application name; connect adds a per-process suffix when
// another instance already holds it.
constexpr char kBusNamePrefix[] = "org.mpris.MediaPlayer2.";
constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";
constexpr char kRootInterface[] = "org.mpris.MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
constexpr char kNotSupported[] = "org.freedesktop.DBus.Error.NotSupported";
constexpr char kFailed[] = "org.freedesktop.DBus.Error.Failed";
// A pushed position that differs this much (seconds) from where playback was expected to be is a jump.
constexpr double kJumpTolerance = 0.5;
// For this long after a press (platform clock), the next toggle decides from the state that press
// asked for: what the desktop reads meanwhile may still be from before the press.
constexpr std::int64_t kPressHoldNanoseconds = 1'000'000'000;

// connect registers both interfaces from this description, root first and player second, and the
// vtable callbacks tell them apart by the interface name they receive. A method or property
// missing here never reaches the callbacks.
constexpr char kIntrospection[] = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// NowPlaying::status folds the center's five playback states and the written rate into these
// three.
enum class PlaybackStatus { playing, paused, stopped };

// Returns the strings as they go on the bus; a value outside the enum falls back to "Stopped".
const char* toString(PlaybackStatus status) {
    switch (status) {
        case PlaybackStatus::playing: return "Playing";
        case PlaybackStatus::paused: return "Paused";
        case PlaybackStatus::stopped: return "Stopped";
    }
    return "Stopped";
}

// Rounds to the nearest microsecond, as the bus's positions and lengths use: 1.2345678 s gives
// 1234568, and -5.0 gives -5000000.
std::int64_t microseconds(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e6)); }

// A bus-name element and an object-path element at once: letters, digits and underscores.
bool isPlainName(const std::string& name) {
    // The name becomes both a bus-name element and an object-path element of the track ids, so
    // "Player2" passes while "2Player", "my-player" and "" fail.
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Takes ownership of the GError and frees it, so a caller must not touch the error afterwards; a
// null error gives "unknown error".
std::string errorText(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// A GVariant reference that sinks floating values and lets go of them once.
class VariantRef {
public:
    VariantRef() = default;
    // Sinking takes ownership of a floating value, so a value fresh from g_variant_new is freed
    // when the last VariantRef holding it goes; copies add a reference.
    explicit VariantRef(GVariant* v) : v_(v ? g_variant_ref_sink(v) : nullptr) {}
    VariantRef(const VariantRef& o) : v_(o.v_ ? g_variant_ref(o.v_) : nullptr) {}
    // The parameter is a copy, so swapping hands the old value to it and releases it when the
    // parameter goes out of scope.
    VariantRef& operator=(VariantRef o) {
        std::swap(v_, o.v_);
        return *this;
    }
    ~VariantRef() {
        if (v_) g_variant_unref(v_);
    }
    GVariant* get() const { return v_; }
    // Two nulls are equal, a null never equals a non-null, and two values compare by content;
    // announce relies on this to skip properties whose value did not change.
    bool operator==(const VariantRef& o) const { return v_ && o.v_ ? g_variant_equal(v_, o.v_) : v_ == o.v_; }

private:
    GVariant* v_ = nullptr;
};

// A desktop call waiting for its answer. It is answered once; one that is dropped unanswered
// (the publisher stopped meanwhile) just lets the invocation go.
class PendingReply {
public:
    // Each pending reply counts as activity from here until it is destroyed, whether it was
    // answered or not.
    explicit PendingReply(GDBusMethodInvocation* invocation) : invocation_(invocation) { activity::begin(); }
    // A reply that was never answered only drops its reference to the invocation; the desktop gets
    // no answer from it.
    ~PendingReply() {
        if (invocation_) g_object_unref(invocation_);
        activity::end();
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // std::exchange makes only the first of succeed or fail answer; later calls find the
    // invocation gone and do nothing. GDBus takes the invocation reference when it returns a value
    // or error.
    void succeed() {
        if (auto* i = std::exchange(invocation_, nullptr)) g_dbus_method_invocation_return_value(i, nullptr);
    }
    void fail(const char* name, const std::string& message) {
        if (auto* i = std::exchange(invocation_, nullptr)) g_dbus_method_invocation_return_dbus_error(i, name, message.c_str());
    }

private:
    GDBusMethodInvocation* invocation_;
};

// What a desktop call asks for, with what the publisher knew when it came in.
struct Request {
    // The verb comes from the method name; the fields below carry what the call needs to decide
    // without reading the publisher's state from another thread.
    enum class Verb { play, pause, playPause, stop, next, previous, seek, setPosition } verb;
    double seconds = 0;  // seek: the offset; setPosition: the position
    // Status, position and length as the publisher's thread saw them when the call came in;
    // perform may replace the status with the one a recent press asked for.
    PlaybackStatus status = PlaybackStatus::stopped;
    double position = 0;
    std::optional<double> length;
};

// A press to make: the command and the event handed to its targets.
struct Press {
    std::shared_ptr<MPRemoteCommand> command;
    std::shared_ptr<MPRemoteCommandEvent> event;
};
// A refusal is answered as a NotSupported error with this message.
struct Refusal {
    std::string message;
};
// Answered as a success with nothing pressed.
struct NoEffect {};
using Decision = std::variant<Press, Refusal, NoEffect>;

// For example "playCommand is not enabled".
Refusal notEnabled(const std::shared_ptr<MPRemoteCommand>& command) { return {command->name() + " is not enabled"}; }

// Which command a desktop call presses. Runs on the main thread right before the press, so that
// a command disabled in the meantime is refused and never reaches its targets.
Decision decide(const Request& request, const MPRemoteCommandCenter& center) {
    // Refuses a disabled command; otherwise presses it with an event that carries nothing but the
    // command.
    auto plain = [](const std::shared_ptr<MPRemoteCommand>& command) -> Decision {
        if (!command->isEnabled()) return notEnabled(command);
        return Press{command, MPRemoteCommandEvent::create(command)};
    };
    auto toggle = center.togglePlayPauseCommand();
    const bool playing = request.status == PlaybackStatus::playing;
    using Verb = Request::Verb;
    switch (request.verb) {
        // Play uses the play command when it is enabled, or when the toggle is not enabled either,
        // in which case it is refused. Otherwise only the toggle remains: it is pressed when not
        // playing, and an already playing player gets NoEffect.
        case Verb::play:
            // Without a play command the toggle starts playback, and only when it is not playing.
            if (center.playCommand()->isEnabled() || !toggle->isEnabled()) return plain(center.playCommand());
            return playing ? Decision(NoEffect{}) : plain(toggle);
        case Verb::pause:
            // Mirrors play: the toggle pauses only a player that is playing, and a paused or
            // stopped one gets NoEffect.
            if (center.pauseCommand()->isEnabled() || !toggle->isEnabled()) return plain(center.pauseCommand());
            return playing ? plain(toggle) : Decision(NoEffect{});
        case Verb::playPause:
            // Play and pause say what they want; the toggle would decide from a state that may
            // not have caught up with the previous press yet.
            if (toggle->isEnabled() && !(center.playCommand()->isEnabled() && center.pauseCommand()->isEnabled()))
                return plain(toggle);
            // Recurses with play when paused or stopped and with pause when playing; the recursion
            // ends there because those verbs never recurse.
            return decide(Request{playing ? Verb::pause : Verb::play, 0, request.status, request.position, request.length},
                          center);
        case Verb::stop: return plain(center.stopCommand());
        case Verb::next: return plain(center.nextTrackCommand());
        case Verb::previous: return plain(center.previousTrackCommand());
        case Verb::seek: {
            // A zero offset succeeds without a press.
            if (request.seconds == 0) return NoEffect{};
            // An offset from where playback is; a jump by a fixed interval only where the
            // application cannot be given a position.
            auto position = center.changePlaybackPositionCommand();
            if (position->isEnabled()) {
                // Example: position 30 and offset -10 give 20; position 5 and offset -10 give -5,
                // pressed as 0. With length 180, position 175 and offset +10 give 185, which goes
                // to the next track. With no known length there is no end check.
                const double target = request.position + request.seconds;
                // Past the end is the next track (nothing when there is none to go to); before the
                // start is the start.
                if (request.length && target > *request.length) {
                    auto next = center.nextTrackCommand();
                    if (!next->isEnabled()) return NoEffect{};
                    return Press{next, MPRemoteCommandEvent::create(next)};
                }
                return Press{position, MPChangePlaybackPositionCommandEvent::create(position, std::max(0.0, target))};
            }
            // The direction comes from the sign and the interval from the magnitude: an offset of
            // -15 s presses skipBackward with 15.
            auto skip = request.seconds > 0 ? center.skipForwardCommand() : center.skipBackwardCommand();
            if (skip->isEnabled())
                return Press{skip, MPSkipIntervalCommandEvent::create(skip, std::fabs(request.seconds))};
            // Neither a position change nor a skip in that direction is enabled.
            return Refusal{"seeking is not enabled"};
        }
        case Verb::setPosition: {
            auto position = center.changePlaybackPositionCommand();
            if (!position->isEnabled()) return notEnabled(position);
            // The position was already checked against the track id and range in call, before this
            // runs.
            return Press{position, MPChangePlaybackPositionCommandEvent::create(position, request.seconds)};
        }
    }
    // Every verb returns inside the switch; this covers a value outside the enum.
    return NoEffect{};
}

// A default Outcome is a success with no error.
struct Outcome {
    bool success = true;
    const char* errorName = nullptr;
    std::string message;
};

// No targets at all is a failure; otherwise the first non-success status decides, giving for
// example "playCommand failed with status 200".
Outcome outcomeOf(const Press& press, const std::vector<MPRemoteCommandHandlerStatus>& statuses) {
    if (statuses.empty()) return {false, kFailed, press.command->name() + " has no target"};
    for (auto status : statuses) {
        if (status != MPRemoteCommandHandlerStatus::success)
            return {false, kFailed, press.command->name() + " failed with status " + std::to_string(static_cast<long>(status))};
    }
    return {};
}

// The status a successful press asks for, when it asks for one.
std::optional<PlaybackStatus> statusAfter(const Press& press, const MPRemoteCommandCenter& center, PlaybackStatus before) {
    const auto& command = press.command;
    if (command == center.playCommand()) return PlaybackStatus::playing;
    if (command == center.pauseCommand()) return PlaybackStatus::paused;
    if (command == center.stopCommand()) return PlaybackStatus::stopped;
    if (command == center.togglePlayPauseCommand())
        return before == PlaybackStatus::playing ? PlaybackStatus::paused : PlaybackStatus::playing;
    return std::nullopt;
}

// The parts of the now-playing information that the desktop sees.
struct NowPlaying {
    std::optional<Dictionary> info;
    MPNowPlayingPlaybackState playback = MPNowPlayingPlaybackState::unknown;
    // The push number of the change this snapshot came from; nowPlayingChanged drops a change
    // numbered lower.
    std::size_t push = 0;
    // Where playback was at `at` (platform uptime, nanoseconds); it moves on from there only
    // while playing.
    double base = 0;
    std::int64_t at = 0;

    // Every accessor goes through this, so missing information gives nullopt from each of them.
    const Value* find(const char* key) const { return info ? info->find(key) : nullptr; }
    std::optional<std::string> text(const char* key) const {
        auto* v = find(key);
        return v ? v->asString() : std::nullopt;
    }
    std::optional<double> number(const char* key) const {
        auto* v = find(key);
        auto n = v ? v->asNumber() : std::nullopt;
        // NaN and infinities count as absent, so they never reach positions, rates or lengths.
        return n && std::isfinite(*n) ? n : std::nullopt;
    }
    // A URL object gives its absolute string and a string value gives itself; any other type gives
    // whatever asString returns for it.
    std::optional<std::string> assetURL() const {
        auto* v = find(MPNowPlayingInfoPropertyAssetURL);
        if (!v) return std::nullopt;
        if (auto* url = v->asURL()) return url->absoluteString();
        return v->asString();
    }
    // Seconds into the item as last written, without the time elapsed since.
    std::optional<double> elapsed() const { return number(MPNowPlayingInfoPropertyElapsedPlaybackTime); }
    bool isLive() const {
        auto* v = find(MPNowPlayingInfoPropertyIsLiveStream);
        // A missing or non-boolean value counts as not live.
        return v && v->asBool().value_or(false);
    }
    // Unknown while loading (a duration of 0) and for a live stream.
    std::optional<double> length() const {
        auto d = number(MPMediaItemPropertyPlaybackDuration);
        // A duration of 0 gives nullopt, and so does 240 s on a live stream.
        return d && *d > 0 && !isLive() ? d : std::nullopt;
    }
    // A missing rate counts as 0, that is, not moving.
    double rate() const { return number(MPNowPlayingInfoPropertyPlaybackRate).value_or(0); }
    // What the system player does decides; only without word from it does the written rate.
    PlaybackStatus status() const {
        // No information, or an empty dictionary, is stopped whatever the playback state says.
        if (!info || info->empty()) return PlaybackStatus::stopped;
        switch (playback) {
            case MPNowPlayingPlaybackState::playing: return PlaybackStatus::playing;
            case MPNowPlayingPlaybackState::paused:
            case MPNowPlayingPlaybackState::interrupted: return PlaybackStatus::paused;
            case MPNowPlayingPlaybackState::stopped: return PlaybackStatus::stopped;
            case MPNowPlayingPlaybackState::unknown: break;
        }
        // With no word from the system player, a positive rate is playing and anything else,
        // including a missing rate, is paused rather than stopped.
        return rate() > 0 ? PlaybackStatus::playing : PlaybackStatus::paused;
    }
    // Where playback is at `now`: the position moved on at the written rate while playing.
    double positionAt(std::int64_t now) const {
        // Example: base 10 s, playing at rate 1.5, two seconds after `at` gives 13 s; with a
        // length of 12 s it is clamped to 12, and a negative base gives 0. The now > at test keeps
        // an earlier clock from moving the position back.
        double position = base;
        if (status() == PlaybackStatus::playing && rate() > 0 && now > at)
            position += static_cast<double>(now - at) / 1e9 * rate();
        if (auto l = length(); l && position > *l) position = *l;
        return std::max(0.0, position);
    }
};

// Artwork files live in the user's runtime directory, which the session empties when it ends, in
// a directory per instance named after the process, so that one started later can tell the
// directories of instances that died without cleaning up.
std::filesystem::path runtimeDirectory() {
    // XDG_RUNTIME_DIR when it is set and non-empty; otherwise whatever GLib reports as the user
    // runtime directory.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime ? runtime : g_get_user_runtime_dir();
}

// updateArtwork names directories as this prefix, the process id, '-' and a random suffix, which
// removeStaleArtwork parses back.
std::string artworkPrefix(const std::string& applicationName) { return applicationName + "-artwork-"; }

// Removes the artwork directories of this application's other instances whose process no longer
// exists.
void removeStaleArtwork(const std::filesystem::path& directory, const std::string& applicationName) {
    const auto prefix = artworkPrefix(applicationName);
    std::error_code error;
    // Iteration stops at the first error, so a missing or unreadable directory removes nothing.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const char* digits = name.c_str() + prefix.size();
        char* after = nullptr;
        const long pid = std::strtol(digits, &after, 10);
        // Skips entries with no digits after the prefix, a number not followed by '-', a
        // non-positive id or this process's own id. "Player-artwork-4242-Ab12Cd" yields 4242.
        if (after == digits || *after != '-' || pid <= 0 || pid == ::getpid()) continue;
        // Signal 0 only probes: the directory is removed only when the probe fails with ESRCH, so
        // a process that exists, even one this process may not signal, keeps its directory.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

}  // namespace

// Held in a shared_ptr so that observers and main-thread blocks can hold weak references and do
// nothing once the Core is gone.
class MPRISPublisher::Core : public std::enable_shared_from_this<Core> {
public:
    // A context and loop of its own, instead of the global default, so the publisher's bus work
    // runs only on its thread.
    explicit Core(Configuration configuration)
        : configuration_(std::move(configuration)),
          context_(g_main_context_new()),
          loop_(g_main_loop_new(context_, FALSE)) {}

    // Blocks still queued when the Core goes never run; each of them began an activity in post,
    // which is ended here.
    ~Core() {
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        for (std::size_t i = 0; i < posted_.size(); ++i) activity::end();
    }

    // Starts the publisher's thread and waits until it published or failed; answers the failure.
    std::string start() {
        // run fulfils the promise exactly once, with the failure text or with an empty string on
        // success.
        std::promise<std::string> started;
        auto result = started.get_future();
        // The thread and the bus threads that GLib starts from it take no termination signals:
        // those belong to the application's own handling.
        sigset_t all, previous;
        // The new thread inherits the signal mask at creation, so it is started with every signal
        // blocked and the caller's own mask is restored right after.
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        thread_ = std::thread([this, started = std::move(started)]() mutable { run(started); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        // Blocks until run published or failed. After a failure run has already returned, so the
        // join is immediate; after success the thread keeps running the loop until stop.
        auto failure = result.get();
        if (!failure.empty()) thread_.join();
        return failure;
    }

    void stop() {
        // Removing the observers first keeps the centers from posting more work; blocks already
        // posted run before the quit or are dropped with the Core.
        nowPlayingCenter_->removeChangeObserver(nowPlayingToken_);
        commandCenter_->removeChangeObserver(commandsToken_);
        // Through the loop itself: a quit that came before the loop ran would be lost.
        post([loop = loop_] { g_main_loop_quit(loop); });
        // Blocks until the loop quits and run has disconnected and removed the artwork.
        if (thread_.joinable()) thread_.join();
    }

    const std::string& busName() const { return busName_; }
    bool isConnected() const {
        std::lock_guard lock(connectedMutex_);
        return connected_;
    }
    // True as soon as the publisher is disconnected, at once if it already is; false when the
    // bound passes first.
    bool waitUntilDisconnected(std::chrono::milliseconds bound) const {
        std::unique_lock lock(connectedMutex_);
        return connectedChanged_.wait_for(lock, bound, [&] { return !connected_; });
    }

private:
    // ---- The publisher's thread ------------------------------------------------------------

    void run(std::promise<std::string>& started) {
        // Made the thread default before connecting, so the connection and its object
        // registrations deliver their callbacks into this context, on this thread.
        g_main_context_push_thread_default(context_);
        runtimeDirectory_ = runtimeDirectory();
        // Stale directories are cleared even when connecting then fails.
        removeStaleArtwork(runtimeDirectory_, configuration_.applicationName);
        auto failure = connect();
        if (!failure.empty()) {
            // disconnect undoes whatever part of connect succeeded: registrations, the closed
            // handler and the connection itself.
            disconnect();
            g_main_context_pop_thread_default(context_);
            started.set_value(failure);
            return;
        }
        {
            std::lock_guard lock(connectedMutex_);
            // Set before the observers are added, so the first announcement can reach the bus:
            // emitSignal sends nothing while disconnected.
            connected_ = true;
        }
        std::weak_ptr<Core> weak = weak_from_this();
        // Runs on the writer's thread and copies the change onto the publisher's thread. The outer
        // lock avoids posting to a Core that is gone; the inner one covers a Core that went before
        // the block ran.
        nowPlayingToken_ = nowPlayingCenter_->addChangeObserver([weak](const MPNowPlayingInfoChange& change) {
            if (auto self = weak.lock()) self->post([weak, change] {
                if (auto self = weak.lock()) self->nowPlayingChanged(change);
            });
        });
        // A command being enabled or disabled changes only the Can* properties, so a new
        // announcement is all it needs.
        commandsToken_ = commandCenter_->addChangeObserver([weak] {
            if (auto self = weak.lock()) self->post([weak] {
                if (auto self = weak.lock()) self->announce();
            });
        });
        // After the observer: a write that lands meanwhile is heard, and one heard twice is harmless.
        nowPlayingChanged(nowPlayingCenter_->currentChange());
        // start() returns only now, after busName_ was written.
        started.set_value({});

        // Every posted block, method call and property read runs inside this until stop posts the
        // quit.
        g_main_loop_run(loop_);

        disconnect();
        removeArtwork();
        g_main_context_pop_thread_default(context_);
    }

    std::string connect() {
        // Checked first because the name goes into both the bus name and the track object paths.
        if (!isPlainName(configuration_.applicationName))
            return "\"" + configuration_.applicationName + "\" cannot name a player on the bus";
        GError* error = nullptr;
        std::string address;
        // A configured address replaces the session bus lookup.
        if (configuration_.busAddress) {
            address = *configuration_.busAddress;
        } else {
            gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (!found) return "no session bus (" + errorText(error) + ")";
            address = found;
            g_free(found);
        }
        // A connection of its own made from the address, authenticated as a client and registered
        // with the message bus, rather than one shared with other code in the process.
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) return "no session bus (" + errorText(error) + ")";
        // Losing the bus must not end the process; onClosed reports it instead.
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
        // The handler gets the raw Core pointer; disconnect removes it before the Core can go
        // away.
        closedHandler_ = g_signal_connect(connection_, "closed", G_CALLBACK(&Core::onClosed), this);

        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        if (!node) return "bad interface description (" + errorText(error) + ")";
        // Each registration gets this Core as user data and no destroy function; disconnect
        // unregisters both before the Core is destroyed.
        static const GDBusInterfaceVTable vtable = {&Core::onMethodCall, &Core::onGetProperty, &Core::onSetProperty, {}};
        // The two interfaces in the order of the description: root, then player.
        for (int i = 0; i < 2; ++i) {
            registrations_[i] = g_dbus_connection_register_object(connection_, kObjectPath, node->interfaces[i], &vtable,
                                                                  this, nullptr, &error);
            if (!registrations_[i]) {
                g_dbus_node_info_unref(node);
                return "cannot publish the player (" + errorText(error) + ")";
            }
        }
        g_dbus_node_info_unref(node);

        // A second instance of the application takes the per-instance name.
        std::string name = kBusNamePrefix + configuration_.applicationName;
        auto reply = requestName(name);
        if (reply == 3) {
            name += ".instance" + std::to_string(::getpid());
            reply = requestName(name);
        }
        // 1 or 4 means the name is ours; 0 (no reply) or any other answer fails start.
        if (reply != 1 && reply != 4) return "cannot own the name " + name;
        busName_ = name;
        return {};
    }

    // The bus's answer to RequestName: 1 primary owner, 3 taken by another, 4 already ours; 0 on error.
    guint32 requestName(const std::string& name) {
        // Asks the bus to refuse a taken name at once instead of queueing the request.
        constexpr guint32 kDoNotQueue = 4;
        // Synchronous on this thread with the default timeout; an error is not reported and turns
        // into 0.
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", name.c_str(), kDoNotQueue),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!reply) return 0;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        return result;
    }

    // Works on a partial connect: registration ids of 0 are skipped and every id is reset, so a
    // second call returns at once.
    void disconnect() {
        if (!connection_) return;
        for (auto& id : registrations_) {
            if (id) g_dbus_connection_unregister_object(connection_, id);
            id = 0;
        }
        if (closedHandler_) g_signal_handler_disconnect(connection_, closedHandler_);
        // A connection the bus already closed is only released, not closed again.
        if (!g_dbus_connection_is_closed(connection_)) g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        connection_ = nullptr;
    }

    // The application is told before anyone waiting sees the publisher disconnected.
    static void onClosed(GDBusConnection*, gboolean, GError* error, gpointer data) {
        auto* self = static_cast<Core*>(data);
        if (self->configuration_.onDisconnect)
            self->configuration_.onDisconnect(std::string("the session bus went away") +
                                              (error ? std::string(" (") + error->message + ")" : std::string()));
        {
            std::lock_guard lock(self->connectedMutex_);
            self->connected_ = false;
        }
        self->connectedChanged_.notify_all();
    }

    // Runs the block on the publisher's thread; it counts as work in flight until it has run or
    // was dropped with the publisher. The blocks travel through a queue of ours, not through
    // GLib, so that the hand-over is one the race detector can see.
    void post(std::function<void()> block) {
        // Begun before queueing and ended in runPosted after the block ran, or in the destructor
        // for a block that never ran.
        activity::begin();
        {
            std::lock_guard lock(postedMutex_);
            posted_.push_back(std::move(block));
        }
        // One drain per post; a drain that finds the queue already emptied by an earlier one does
        // nothing. Called on the thread that owns the context, GLib runs the drain at once.
        g_main_context_invoke(context_, &Core::runPosted, this);
    }

    static gboolean runPosted(gpointer data) {
        auto* self = static_cast<Core*>(data);
        // The lock is held only to pop, so a block may post more; those are run by this same
        // drain.
        for (;;) {
            std::function<void()> block;
            {
                std::lock_guard lock(self->postedMutex_);
                if (self->posted_.empty()) break;
                block = std::move(self->posted_.front());
                self->posted_.pop_front();
            }
            block();
            // The block and what it captured, such as a PendingReply, are destroyed before its
            // activity ends.
            block = nullptr;
            activity::end();
        }
        // Each invoke is one-shot.
        return G_SOURCE_REMOVE;
    }

    // ---- Now playing ------------------------------------------------------------------------

    void nowPlayingChanged(const MPNowPlayingInfoChange& change) {
        // An older change is dropped; an equal push is taken again, so the same change heard once
        // from currentChange and once from the observer does no harm.
        if (change.push < nowPlaying_.push) return;
        const auto now = change.at.uptimeNanoseconds;
        // Where the old snapshot puts playback now. Carrying it forward as the base keeps the
        // position continuous across writes that bring no new elapsed time.
        const double expected = nowPlaying_.positionAt(now);
        NowPlaying next = nowPlaying_;
        next.info = change.info;
        next.playback = change.playbackState;
        next.push = change.push;
        next.at = now;
        next.base = expected;
        bool newTrack = false, jumped = false;
        // No information means no track and a position of 0.
        if (!next.info || next.info->empty()) {
            trackId_.clear();
            next.base = 0;
        } else if (change.infoChanged) {
            // Loading another item takes the elapsed time away until it plays; another asset is
            // another item too. New metadata alone (tags that arrived) is the same track.
            newTrack = trackId_.empty() || (nowPlaying_.elapsed() && !next.elapsed()) ||
                       next.assetURL() != nowPlaying_.assetURL();
            if (newTrack) {
                // Numbered per Core: "/Player/track/1", "/Player/track/2" and so on; isPlainName
                // made the application name a valid path element.
                trackId_ = "/" + configuration_.applicationName + "/track/" + std::to_string(++tracks_);
                next.base = next.elapsed().value_or(0);
            } else if (auto elapsed = next.elapsed();
                       elapsed && (elapsed != nowPlaying_.elapsed() || next.rate() != nowPlaying_.rate())) {
                // A position written now; the same one written again says nothing new.
                next.base = *elapsed;
                jumped = std::fabs(next.positionAt(now) - expected) > kJumpTolerance;
            }
        }
        // Remembers the last positive rate so the Rate property keeps it while paused.
        if (double rate = next.rate(); rate > 0) lastRate_ = rate;
        nowPlaying_ = std::move(next);
        updateArtwork();
        announce();
        // Seeked follows the property announcement and carries the new position in microseconds.
        if (jumped) emitSignal("Seeked", g_variant_new("(x)", microseconds(nowPlaying_.positionAt(now))));
    }

    // The artwork becomes a file of ours that the desktop can read; a new image replaces it.
    void updateArtwork() {
        // A value that is not artwork counts as no artwork.
        auto* value = nowPlaying_.find(MPMediaItemPropertyArtwork);
        auto artwork = value ? value->asObject<MPMediaItemArtwork>() : nullptr;
        // Compares the objects, not the images: a new artwork object rewrites the file even when
        // its image is the same.
        if (artwork == artwork_) return;
        artwork_ = artwork;
        // The old file goes first; if the new image cannot be written, artUrl_ stays empty and
        // Metadata carries no art.
        if (!artUrl_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(artFile_, ignored);
            artUrl_.clear();
        }
        // The image is asked for at the artwork's own bounds size.
        auto image = artwork ? artwork->imageWithSize(artwork->bounds()) : nullptr;
        if (!image || image->data().empty()) return;
        // Created once per Core, lazily, mode 0700, from a pattern such as
        // "<runtime>/Player-artwork-4242-XXXXXX" that removeStaleArtwork recognises later; if that
        // fails there is no art.
        if (artDirectory_.empty()) {
            std::error_code ignored;
            std::filesystem::create_directories(runtimeDirectory_, ignored);
            auto pattern = (runtimeDirectory_ / (artworkPrefix(configuration_.applicationName) +
                                                 std::to_string(::getpid()) + "-XXXXXX"))
                               .string();
            if (!g_mkdtemp_full(pattern.data(), 0700)) return;
            artDirectory_ = pattern;
        }
        const auto& data = image->data();
        const char* extension = ".img";
        // The extension comes from the image's leading bytes; anything unrecognised gets ".img".
        if (data.size() > 3 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') extension = ".png";
        else if (data.size() > 2 && data[0] == 0xFF && data[1] == 0xD8) extension = ".jpg";
        else if (data.size() > 2 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F') extension = ".gif";
        // Each image gets a new name (artwork-1.png, then artwork-2.jpg), so the artUrl changes
        // and announce sees the Metadata differ.
        artFile_ = std::filesystem::path(artDirectory_) / ("artwork-" + std::to_string(++artworks_) + extension);
        std::ofstream out(artFile_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // A failed write leaves artUrl_ empty.
        if (!out.flush()) return;
        // A file URI the desktop can open; if the conversion fails artUrl_ stays empty.
        gchar* uri = g_filename_to_uri(artFile_.c_str(), nullptr, nullptr);
        if (uri) artUrl_ = uri;
        g_free(uri);
    }

    // The whole directory, with any image still in it, goes at shutdown.
    void removeArtwork() {
        if (artDirectory_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(artDirectory_, ignored);
    }

    // Returns a floating dictionary, which VariantRef then sinks; with no track it is empty.
    GVariant* metadata() const {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        if (!trackId_.empty()) {
            // Every other key appears only with a track and only when its value exists.
            g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(trackId_.c_str()));
            if (auto length = nowPlaying_.length())
                g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(microseconds(*length)));
            if (auto title = nowPlaying_.text(MPMediaItemPropertyTitle))
                g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(title->c_str()));
            if (auto artist = nowPlaying_.text(MPMediaItemPropertyArtist)) {
                const gchar* artists[] = {artist->c_str(), nullptr};
                // The artist goes out as a one-element string array.
                g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
            }
            if (auto album = nowPlaying_.text(MPMediaItemPropertyAlbumTitle))
                g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(album->c_str()));
            if (!artUrl_.empty())
                g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(artUrl_.c_str()));
            if (auto url = nowPlaying_.assetURL())
                g_variant_builder_add(&builder, "{sv}", "xesam:url", g_variant_new_string(url->c_str()));
        }
        return g_variant_builder_end(&builder);
    }

    // ---- Properties -------------------------------------------------------------------------

    // The rate the desktop sees: never 0 (a pause is the status), the last real rate otherwise.
    double rate() const {
        // Example: playing at 1.5, then paused with a rate of 0 written, still reads 1.5; before
        // any positive rate it reads 1.0.
        double rate = nowPlaying_.rate();
        return rate > 0 ? rate : lastRate_;
    }

    // Every player property that is announced on change; Position is read only on demand.
    std::map<std::string, VariantRef> playerProperties() const {
        // The toggle counts for both play and pause, seeking is either a position change or a
        // skip, and control is any of the commands being enabled.
        auto center = commandCenter_;
        auto on = [](const std::shared_ptr<MPRemoteCommand>& c) { return c->isEnabled(); };
        const bool play = on(center->playCommand()) || on(center->togglePlayPauseCommand());
        const bool pause = on(center->pauseCommand()) || on(center->togglePlayPauseCommand());
        const bool seek = on(center->changePlaybackPositionCommand()) || on(center->skipForwardCommand()) ||
                          on(center->skipBackwardCommand());
        const bool next = on(center->nextTrackCommand());
        const bool previous = on(center->previousTrackCommand());
        const bool control = play || pause || seek || next || previous || on(center->stopCommand());
        std::map<std::string, VariantRef> out;
        out.emplace("PlaybackStatus", VariantRef(g_variant_new_string(toString(nowPlaying_.status()))));
        out.emplace("Rate", VariantRef(g_variant_new_double(rate())));
        // The limits bracket the current rate and 1: rate 1.5 gives 1 and 1.5, rate 0.5 gives 0.5
        // and 1.
        out.emplace("MinimumRate", VariantRef(g_variant_new_double(std::min(1.0, rate()))));
        out.emplace("MaximumRate", VariantRef(g_variant_new_double(std::max(1.0, rate()))));
        out.emplace("Metadata", VariantRef(metadata()));
        // Volume is always reported as 1.0.
        out.emplace("Volume", VariantRef(g_variant_new_double(1.0)));
        out.emplace("CanGoNext", VariantRef(g_variant_new_boolean(next)));
        out.emplace("CanGoPrevious", VariantRef(g_variant_new_boolean(previous)));
        out.emplace("CanPlay", VariantRef(g_variant_new_boolean(play)));
        out.emplace("CanPause", VariantRef(g_variant_new_boolean(pause)));
        out.emplace("CanSeek", VariantRef(g_variant_new_boolean(seek)));
        out.emplace("CanControl", VariantRef(g_variant_new_boolean(control)));
        return out;
    }

    // Tells the desktop every property that changed since it was last told.
    void announce() {
        auto current = playerProperties();
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
        bool any = false;
        for (const auto& [name, value] : current) {
            auto found = announced_.find(name);
            // Unchanged values are left out; a property not announced before is always sent.
            if (found != announced_.end() && found->second == value) continue;
            g_variant_builder_add(&changed, "{sv}", name.c_str(), value.get());
            any = true;
        }
        // Replaced even when emitSignal sends nothing because the bus is gone.
        announced_ = std::move(current);
        if (!any) {
            g_variant_builder_clear(&changed);
            return;
        }
        // The player interface name, the changed dictionary, which g_variant_new consumes from the
        // builder, and the invalidated-properties list.
        emitSignal("PropertiesChanged", g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr),
                   "org.freedesktop.DBus.Properties");
    }

    void emitSignal(const char* name, GVariant* parameters, const char* interface = kPlayerInterface) {
        // Taken into a VariantRef first so the parameters are freed even when nothing is sent.
        VariantRef owned(parameters);
        // Nothing goes out before connecting or after the bus went away.
        if (!connection_ || !isConnected()) return;
        g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, interface, name, owned.get(), nullptr);
    }

    GVariant* property(const std::string& interface, const std::string& name) const {
        if (interface == kRootInterface) {
            // Fixed answers: no quitting, raising or track list, and empty lists of URI schemes
            // and MIME types.
            if (name == "CanQuit" || name == "CanRaise" || name == "HasTrackList") return g_variant_new_boolean(FALSE);
            if (name == "Identity") return g_variant_new_string(configuration_.identity.c_str());
            if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
            // An unknown name gives null, which onGetProperty reports as an unknown property.
            return nullptr;
        }
        if (name == "Position")
            return g_variant_new_int64(microseconds(nowPlaying_.positionAt(DispatchTime::now().uptimeNanoseconds)));
        auto properties = playerProperties();
        auto found = properties.find(name);
        // A new reference for the caller, because the map and its references go away on return.
        return found == properties.end() ? nullptr : g_variant_ref(found->second.get());
    }

    // ---- Calls from the desktop -------------------------------------------------------------

    void call(const std::string& interface, const std::string& method, GVariant* parameters,
              GDBusMethodInvocation* invocation) {
        // Made first so every return path below either answers or drops the invocation.
        auto reply = std::make_shared<PendingReply>(invocation);
        // Raise and Quit are refused.
        if (interface == kRootInterface) return reply->fail(kNotSupported, method + " is not supported by this player");
        using Verb = Request::Verb;
        static const std::map<std::string, Verb> verbs = {
            {"Play", Verb::play}, {"Pause", Verb::pause}, {"PlayPause", Verb::playPause}, {"Stop", Verb::stop},
            {"Next", Verb::next}, {"Previous", Verb::previous}, {"Seek", Verb::seek}, {"SetPosition", Verb::setPosition}};
        auto verb = verbs.find(method);
        if (verb == verbs.end()) return reply->fail(kNotSupported, method + " is not supported by this player");

        const auto now = DispatchTime::now().uptimeNanoseconds;
        // Taken on the publisher's thread; the main thread never reads nowPlaying_.
        Request request{verb->second, 0, nowPlaying_.status(), nowPlaying_.positionAt(now), nowPlaying_.length()};
        if (request.verb == Verb::seek) {
            gint64 offset = 0;
            g_variant_get(parameters, "(x)", &offset);
            // The offset arrives in microseconds: -5000000 becomes -5 s.
            request.seconds = static_cast<double>(offset) / 1e6;
        } else if (request.verb == Verb::setPosition) {
            const gchar* track = nullptr;
            gint64 position = 0;
            // The track id is borrowed from the parameters and is only valid during this call.
            g_variant_get(parameters, "(&ox)", &track, &position);
            request.seconds = static_cast<double>(position) / 1e6;
            // A stale track id, or a position outside the track, is ignored as the interface says.
            if (trackId_.empty() || track != trackId_ || position < 0 ||
                (request.length && request.seconds > *request.length))
                return reply->succeed();
        }
        std::weak_ptr<Core> weak = weak_from_this();
        // The decision and press happen on the main thread. If the Core is gone by then, the block
        // returns and the reply is dropped unanswered when its last reference goes.
        DispatchQueue::main()->async([weak, request, reply] {
            auto self = weak.lock();
            if (!self) return;
            auto outcome = self->perform(request);
            // The answer goes back to the publisher's thread; if the Core is destroyed first, the
            // block is dropped and the reply is never answered.
            self->post([reply, outcome] {
                if (outcome.success) reply->succeed();
                else reply->fail(outcome.errorName, outcome.message);
            });
        });
    }

    // On the main thread, one call after another in the order they came.
    Outcome perform(Request request) {
        const auto& center = *commandCenter_;
        const auto now = DispatchTime::now().uptimeNanoseconds;
        // Within a second of a successful press of play, pause, stop or the toggle, the status
        // that press asked for replaces the one read from the desktop. Example: a toggle asks for
        // playing, and a PlayPause 0.3 s later, while the information still says paused, becomes a
        // pause.
        if (pressed_ && now - pressed_->at <= kPressHoldNanoseconds) request.status = pressed_->status;
        auto decision = decide(request, center);
        // A refusal becomes NotSupported; NoEffect and a finished press without a failure fall
        // through as a success.
        if (auto* refusal = std::get_if<Refusal>(&decision)) return {false, kNotSupported, refusal->message};
        auto* press = std::get_if<Press>(&decision);
        if (!press) return {};
        // The targets run synchronously inside press, here on the main thread.
        auto outcome = outcomeOf(*press, press->command->press(press->event));
        if (outcome.success) {
            // Only successful presses of the four status commands update pressed_. statusAfter
            // starts from the possibly held status, so quick repeated toggles keep alternating.
            if (auto status = statusAfter(*press, center, request.status)) pressed_ = PressedStatus{*status, now};
        }
        return outcome;
    }

    static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        // The invocation passes to call, which hands it to a PendingReply.
        static_cast<Core*>(data)->call(interface, method, parameters, invocation);
    }

    static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                   const gchar* name, GError** error, gpointer data) {
        // Null means the name is unknown in that interface.
        auto* value = static_cast<const Core*>(data)->property(interface, name);
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
        return value;
    }

    // No remote command of this platform changes the rate or the volume, so both stay as they are.
    static gboolean onSetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GVariant*, GError** error, gpointer) {
        // Every write is refused, including Rate and Volume, which the description lists as
        // readwrite.
        g_dbus_error_set_dbus_error(error, kNotSupported, (std::string(name) + " cannot be changed from the desktop").c_str(),
                                    nullptr);
        return FALSE;
    }

    const Configuration configuration_;
    // Both centers are taken at construction and held for the Core's lifetime.
    const std::shared_ptr<MPNowPlayingInfoCenter> nowPlayingCenter_ = MPNowPlayingInfoCenter::defaultCenter();
    const std::shared_ptr<MPRemoteCommandCenter> commandCenter_ = MPRemoteCommandCenter::sharedCommandCenter();
    GMainContext* const context_;
    GMainLoop* const loop_;
    std::thread thread_;
    std::shared_ptr<NSObject> nowPlayingToken_, commandsToken_;
    std::string busName_;  // written before start() returns, read-only afterwards
    std::mutex postedMutex_;
    // Blocks waiting for the publisher's thread, each counted as one activity until it runs or the
    // Core is destroyed.
    std::deque<std::function<void()>> posted_;

    mutable std::mutex connectedMutex_;
    mutable std::condition_variable connectedChanged_;
    // Written on the publisher's thread and read from any thread, always under connectedMutex_.
    bool connected_ = false;

    // Everything below belongs to the publisher's thread.
    GDBusConnection* connection_ = nullptr;
    // One registration per interface, root then player; 0 means not registered.
    guint registrations_[2] = {0, 0};
    gulong closedHandler_ = 0;
    NowPlaying nowPlaying_;
    std::string trackId_;
    // Tracks seen so far, so track ids are never reused within one Core.
    unsigned tracks_ = 0;
    // Starts at 1 so Rate reads 1 before any positive rate is written.
    double lastRate_ = 1.0;
    std::shared_ptr<MPMediaItemArtwork> artwork_;
    std::filesystem::path runtimeDirectory_;
    std::string artDirectory_, artUrl_;
    std::filesystem::path artFile_;
    unsigned artworks_ = 0;
    // The values last sent in PropertiesChanged, which announce compares against.
    std::map<std::string, VariantRef> announced_;

    // The status the last press of play, pause, stop or the toggle asked for; main thread only.
    struct PressedStatus {
        PlaybackStatus status;
        std::int64_t at;
    };
    // Written and read only in perform, on the main thread.
    std::optional<PressedStatus> pressed_;
};

// The failure text is written only when failure is non-null; a Core that failed is destroyed here,
// its thread already joined.
std::unique_ptr<MPRISPublisher> MPRISPublisher::start(const Configuration& configuration, std::string* failure) {
    auto core = std::make_shared<Core>(configuration);
    auto reason = core->start();
    if (!reason.empty()) {
        if (failure) *failure = reason;
        return nullptr;
    }
    return std::unique_ptr<MPRISPublisher>(new MPRISPublisher(std::move(core)));
}

MPRISPublisher::MPRISPublisher(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// Blocks until the publisher's thread has quit, disconnected and removed its artwork.
MPRISPublisher::~MPRISPublisher() { core_->stop(); }

const std::string& MPRISPublisher::busName() const { return core_->busName(); }
bool MPRISPublisher::isConnected() const { return core_->isConnected(); }
bool MPRISPublisher::waitUntilDisconnected(std::chrono::milliseconds bound) const {
    return core_->waitUntilDisconnected(bound);
}

// Uses the session bus and reports to stderr both a failed start and, later, a lost bus, since the
// same reporter is the onDisconnect callback.
std::unique_ptr<MPRISPublisher> startDesktopMediaControls(const std::string& applicationName, const std::string& identity) {
    auto sayOff = [applicationName](const std::string& reason) {
        std::fprintf(stderr, "%s: desktop media controls are off: %s\n", applicationName.c_str(), reason.c_str());
        std::fflush(stderr);
    };
    std::string failure;
    auto publisher = MPRISPublisher::start({applicationName, identity, std::nullopt, sayOff}, &failure);
    if (!publisher) sayOff(failure);
    return publisher;
}

}  // namespace platform
