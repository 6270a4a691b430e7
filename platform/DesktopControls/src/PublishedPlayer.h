#pragma once
// The player as published on the bus: the publisher's own thread, its connection and the state
// the desktop reads. Its jobs are split between files: Connection.cpp (the thread, the bus
// connection and the name), Properties.cpp (what the desktop reads and is told of), Calls.cpp
// (calls from the desktop).
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ArtworkFiles.h"
#include "BusInterface.h"
#include "Commands.h"
#include "NowPlaying.h"
#include "Presses.h"
#include "platform/AVFoundation/AVAudioSession.h"
#include "platform/DesktopControls/MPRISPublisher.h"
#include "platform/Dispatch/ConfinementChecker.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/GLibThread/GLibThread.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"
#include "platform/MediaPlayer/MPRemoteCommandCenter.h"

namespace platform {

class MPRISPublisher::PublishedPlayer : public std::enable_shared_from_this<PublishedPlayer> {
public:
    explicit PublishedPlayer(Configuration configuration);
    ~PublishedPlayer();

    // Starts the publisher's thread and waits until it published or failed; answers the failure.
    std::string start();
    void stop();

    const std::string& busName() const { return busName_; }
    bool isConnected() const;
    bool waitUntilDisconnected(std::chrono::milliseconds bound) const;

private:
    // ---- The thread and the connection (Connection.cpp) --------------------------------------
    void connect();
    void connected();
    void requestName(const std::string& name);
    void nameAnswered(guint32 answer);
    void publish();
    void fail(std::string reason);
    void disconnect();
    static void onClosed(GDBusConnection*, gboolean, GError* error, gpointer data);
    // Runs the block on the publisher's thread (see GLibThread for the order and for blocks
    // posted once it stops).
    void post(DispatchOnceBlock block) { thread_.post(std::move(block)); }

    // ---- What the desktop reads and is told of (Properties.cpp) ------------------------------
    void nowPlayingChanged(const MPNowPlayingInfoChange& change);
    GVariant* metadata() const;
    double rate() const;
    std::map<std::string, mpris::VariantRef> playerProperties() const;
    void announce();
    void emitSignal(const char* name, GVariant* parameters, const char* interface = mpris::kPlayerInterface);
    GVariant* property(const std::string& interface, const std::string& name) const;
    static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                   const gchar* name, GError** error, gpointer data);
    static gboolean onSetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GVariant* value, GError** error, gpointer data);

    // ---- Calls from the desktop (Calls.cpp) --------------------------------------------------
    void call(const std::string& interface, const std::string& method, GVariant* parameters,
              GDBusMethodInvocation* invocation);
    mpris::Outcome perform(mpris::Request request);
    static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);

    const Configuration configuration_;
    const std::shared_ptr<MPNowPlayingInfoCenter> nowPlayingCenter_ = MPNowPlayingInfoCenter::defaultCenter();
    const std::shared_ptr<MPRemoteCommandCenter> commandCenter_ = MPRemoteCommandCenter::sharedCommandCenter();
    GLibThread thread_;
    GMainContext* const context_;  // the thread's, with a reference of the publisher's own
    // Set once by the publisher's thread: empty when published, else why it could not publish.
    std::promise<std::string> started_;
    // The desktop is the system here: its volume is the session's output volume.
    const std::shared_ptr<AVAudioSession> session_ = AVAudioSession::sharedInstance();
    std::shared_ptr<NSObject> nowPlayingToken_, commandsToken_, outputVolumeToken_;
    std::string busName_;  // written before start() returns, read-only afterwards

    mutable std::mutex connectedMutex_;
    mutable std::condition_variable connectedChanged_;
    bool connected_ = false;

    // Everything below is the publisher's thread's.
    const ConfinementChecker onThread_{thread_};
    std::string failure_;
    std::string requestedName_;
    GDBusConnection* connection_ = nullptr;
    guint registrations_[2] = {0, 0};
    gulong closedHandler_ = 0;
    mpris::NowPlaying nowPlaying_;
    std::string trackId_;
    unsigned tracks_ = 0;
    double lastRate_ = 1.0;
    mpris::ArtworkFiles artwork_;
    // The artwork of the track before, not shown until the new track's own replaces it.
    std::shared_ptr<MPMediaItemArtwork> previousArtwork_;
    std::map<std::string, mpris::VariantRef> announced_;

    // Calls are performed on the main thread, one after another.
    const ConfinementChecker onMain_ = ConfinementChecker::mainThread();
    // Presses in flight: pressed on the main thread, answered by reports on the publisher's thread.
    mpris::PressLedger presses_;
};

}  // namespace platform
