// The publisher's thread and its bus connection: connecting, publishing the object, owning the
// name, and hearing that the bus went away.
#include <unistd.h>

#include <mutex>
#include <vector>

#include "PublishedPlayer.h"
#include "platform/Dispatch/Dispatch.h"

namespace platform {

using namespace mpris;

namespace {

// A publisher's main context is kept for the life of the process, never iterated again. GLib's
// D-Bus worker may hold references to it (a finished call, the connection) past the publisher's
// end, and the last of them, released on the worker's thread, would destroy the context and
// close its wake-up descriptor unordered with the publisher thread's last read of it. Kept, it is
// never destroyed: one context and one descriptor per publisher started (the application starts
// one), and what GLib still attaches to it is never run.
void retire(GMainContext* context) {
    static std::mutex mutex;
    static auto* retired = new std::vector<GMainContext*>;
    std::lock_guard lock(mutex);
    retired->push_back(context);
}

}  // namespace

MPRISPublisher::PublishedPlayer::PublishedPlayer(Configuration configuration)
    : configuration_(std::move(configuration)),
      thread_("media-controls"),
      context_(g_main_context_ref(thread_.context())),
      artwork_(configuration_.applicationName) {}

MPRISPublisher::PublishedPlayer::~PublishedPlayer() {
    thread_.stop();
    retire(context_);
}

// Saying Hello and owning the name are asynchronous calls answered on the thread's own main
// context: the loop runs from the start, and the answers lead either to publish() or to fail().
// A synchronous call would wait on a main context that GLib makes for the call and that GLib's
// D-Bus worker may release, closing its wake-up descriptor, behind the caller's back.
std::string MPRISPublisher::PublishedPlayer::start() {
    auto result = started_.get_future();
    thread_.start(
        [this] {
            artwork_.open();
            connect();
        },
        [this] {
            disconnect();
            artwork_.removeAll();
            if (!failure_.empty()) started_.set_value(failure_);
        });
    auto failure = result.get();
    if (!failure.empty()) thread_.stop();
    return failure;
}

void MPRISPublisher::PublishedPlayer::stop() {
    nowPlayingCenter_->removeChangeObserver(nowPlayingToken_);
    commandCenter_->removeChangeObserver(commandsToken_);
    session_->removeOutputVolumeObserver(outputVolumeToken_);
    // What was posted before runs first.
    thread_.stop();
}

bool MPRISPublisher::PublishedPlayer::isConnected() const {
    std::lock_guard lock(connectedMutex_);
    return connected_;
}

bool MPRISPublisher::PublishedPlayer::waitUntilDisconnected(std::chrono::milliseconds bound) const {
    std::unique_lock lock(connectedMutex_);
    return connectedChanged_.wait_for(lock, bound, [&] { return !connected_; });
}

void MPRISPublisher::PublishedPlayer::connect() {
    onThread_.check();
    if (!isPlainName(configuration_.applicationName))
        return fail("\"" + configuration_.applicationName + "\" cannot name a player on the bus");
    GError* error = nullptr;
    std::string address;
    if (configuration_.busAddress) {
        address = *configuration_.busAddress;
    } else {
        gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!found) return fail("no session bus (" + errorText(error) + ")");
        address = found;
        g_free(found);
    }
    // Authenticated only: the connection GLib makes for a message bus says Hello with a
    // synchronous call, so the Hello is ours (connected()). Authenticating reads and writes the
    // socket directly, without a main context.
    connection_ = g_dbus_connection_new_for_address_sync(address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT,
                                                         nullptr, nullptr, &error);
    if (!connection_) return fail("no session bus (" + errorText(error) + ")");
    connected();
}

void MPRISPublisher::PublishedPlayer::connected() {
    onThread_.check();
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    closedHandler_ = g_signal_connect(connection_, "closed", G_CALLBACK(&PublishedPlayer::onClosed), this);

    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!node) return fail("bad interface description (" + errorText(error) + ")");
    static const GDBusInterfaceVTable vtable = {&PublishedPlayer::onMethodCall, &PublishedPlayer::onGetProperty,
                                                &PublishedPlayer::onSetProperty, {}};
    for (int i = 0; i < 2; ++i) {
        registrations_[i] = g_dbus_connection_register_object(connection_, kObjectPath, node->interfaces[i], &vtable,
                                                              this, nullptr, &error);
        if (!registrations_[i]) {
            g_dbus_node_info_unref(node);
            return fail("cannot publish the player (" + errorText(error) + ")");
        }
    }
    g_dbus_node_info_unref(node);

    // The bus takes no other message before it.
    g_dbus_connection_call(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<PublishedPlayer*>(data);
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) return self->fail("no session bus (" + errorText(error) + ")");
            g_variant_unref(reply);
            self->requestName(kBusNamePrefix + self->configuration_.applicationName);
        },
        this);
}

// The bus answers RequestName with 1 (primary owner), 3 (taken by another) or 4 (already ours).
void MPRISPublisher::PublishedPlayer::requestName(const std::string& name) {
    onThread_.check();
    constexpr guint32 kDoNotQueue = 4;
    requestedName_ = name;
    g_dbus_connection_call(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<PublishedPlayer*>(data);
            guint32 answer = 0;
            if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            self->nameAnswered(answer);
        },
        this);
}

void MPRISPublisher::PublishedPlayer::nameAnswered(guint32 answer) {
    onThread_.check();
    // A second instance of the application takes the per-instance name.
    const std::string plain = kBusNamePrefix + configuration_.applicationName;
    if (answer == 3 && requestedName_ == plain) return requestName(plain + ".instance" + std::to_string(::getpid()));
    if (answer != 1 && answer != 4) return fail("cannot own the name " + requestedName_);
    busName_ = requestedName_;
    publish();
}

void MPRISPublisher::PublishedPlayer::publish() {
    onThread_.check();
    {
        std::lock_guard lock(connectedMutex_);
        connected_ = true;
    }
    std::weak_ptr<PublishedPlayer> weak = weak_from_this();
    nowPlayingToken_ = nowPlayingCenter_->addChangeObserver([weak](const MPNowPlayingInfoChange& change) {
        if (auto self = weak.lock()) self->post([weak, change] {
            if (auto self = weak.lock()) self->nowPlayingChanged(change);
        });
    });
    commandsToken_ = commandCenter_->addChangeObserver([weak] {
        if (auto self = weak.lock()) self->post([weak] {
            if (auto self = weak.lock()) self->announce();
        });
    });
    // Announced whoever changed it, the desktop or anyone else.
    outputVolumeToken_ = session_->addOutputVolumeObserver([weak](float) {
        if (auto self = weak.lock()) self->post([weak] {
            if (auto self = weak.lock()) self->announce();
        });
    });
    // After the observer: a write that lands meanwhile is heard, and one heard twice is harmless.
    nowPlayingChanged(nowPlayingCenter_->currentChange());
    started_.set_value({});
}

// Runs the loop no further (or not at all, from connect()): the tear-down cleans up and start()
// answers the reason.
void MPRISPublisher::PublishedPlayer::fail(std::string reason) {
    onThread_.check();
    failure_ = std::move(reason);
    thread_.quit();
}

void MPRISPublisher::PublishedPlayer::disconnect() {
    onThread_.check();
    GDBusConnection* connection = std::exchange(connection_, nullptr);
    if (!connection) return;
    for (auto& id : registrations_) {
        if (id) g_dbus_connection_unregister_object(connection, id);
        id = 0;
    }
    if (closedHandler_) g_signal_handler_disconnect(connection, closedHandler_);
    closedHandler_ = 0;
    // Closed before the publisher is gone, so that the bus releases the name at once; what was
    // posted meanwhile runs, with nothing left to announce on.
    if (!g_dbus_connection_is_closed(connection)) {
        bool closed = false;
        g_dbus_connection_close(
            connection, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                g_dbus_connection_close_finish(G_DBUS_CONNECTION(source), result, nullptr);
                *static_cast<bool*>(data) = true;
            },
            &closed);
        while (!closed) g_main_context_iteration(context_, TRUE);
    }
    g_object_unref(connection);
}

// The application is told before anyone waiting sees the publisher disconnected. A bus that goes
// away while the publisher starts fails the call in flight instead, and start() says so.
void MPRISPublisher::PublishedPlayer::onClosed(GDBusConnection*, gboolean, GError* error, gpointer data) {
    auto* self = static_cast<PublishedPlayer*>(data);
    if (!self->isConnected()) return;
    if (self->configuration_.onDisconnect)
        self->configuration_.onDisconnect(std::string("the session bus went away") +
                                          (error ? std::string(" (") + error->message + ")" : std::string()));
    {
        std::lock_guard lock(self->connectedMutex_);
        self->connected_ = false;
    }
    self->connectedChanged_.notify_all();
}

}  // namespace platform
