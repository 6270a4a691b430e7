// The publisher's thread and its bus connection: the thread's GLib main loop, the blocks posted to
// it, connecting, publishing the object, owning the name, and hearing that the bus went away.
#include <signal.h>
#include <unistd.h>

#include "PublishedPlayer.h"
#include "platform/Dispatch/Dispatch.h"

namespace platform {

using namespace mpris;

MPRISPublisher::PublishedPlayer::PublishedPlayer(Configuration configuration)
    : configuration_(std::move(configuration)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      artwork_(configuration_.applicationName) {}

MPRISPublisher::PublishedPlayer::~PublishedPlayer() {
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    for (std::size_t i = 0; i < posted_.size(); ++i) activity::end();
}

std::string MPRISPublisher::PublishedPlayer::start() {
    std::promise<std::string> started;
    auto result = started.get_future();
    // The thread and the bus threads that GLib starts from it take no termination signals:
    // those belong to the application's own handling.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    thread_ = std::thread([this, started = std::move(started)]() mutable { run(started); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    auto failure = result.get();
    if (!failure.empty()) thread_.join();
    return failure;
}

void MPRISPublisher::PublishedPlayer::stop() {
    nowPlayingCenter_->removeChangeObserver(nowPlayingToken_);
    commandCenter_->removeChangeObserver(commandsToken_);
    // Through the loop itself: a quit that came before the loop ran would be lost.
    post([loop = loop_] { g_main_loop_quit(loop); });
    if (thread_.joinable()) thread_.join();
}

bool MPRISPublisher::PublishedPlayer::isConnected() const {
    std::lock_guard lock(connectedMutex_);
    return connected_;
}

bool MPRISPublisher::PublishedPlayer::waitUntilDisconnected(std::chrono::milliseconds bound) const {
    std::unique_lock lock(connectedMutex_);
    return connectedChanged_.wait_for(lock, bound, [&] { return !connected_; });
}

void MPRISPublisher::PublishedPlayer::run(std::promise<std::string>& started) {
    g_main_context_push_thread_default(context_);
    artwork_.open();
    auto failure = connect();
    if (!failure.empty()) {
        disconnect();
        g_main_context_pop_thread_default(context_);
        started.set_value(failure);
        return;
    }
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
    // After the observer: a write that lands meanwhile is heard, and one heard twice is harmless.
    nowPlayingChanged(nowPlayingCenter_->currentChange());
    started.set_value({});

    g_main_loop_run(loop_);

    disconnect();
    artwork_.removeAll();
    g_main_context_pop_thread_default(context_);
}

std::string MPRISPublisher::PublishedPlayer::connect() {
    if (!isPlainName(configuration_.applicationName))
        return "\"" + configuration_.applicationName + "\" cannot name a player on the bus";
    GError* error = nullptr;
    std::string address;
    if (configuration_.busAddress) {
        address = *configuration_.busAddress;
    } else {
        gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!found) return "no session bus (" + errorText(error) + ")";
        address = found;
        g_free(found);
    }
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) return "no session bus (" + errorText(error) + ")";
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    closedHandler_ = g_signal_connect(connection_, "closed", G_CALLBACK(&PublishedPlayer::onClosed), this);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!node) return "bad interface description (" + errorText(error) + ")";
    static const GDBusInterfaceVTable vtable = {&PublishedPlayer::onMethodCall, &PublishedPlayer::onGetProperty, &PublishedPlayer::onSetProperty, {}};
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
    if (reply != 1 && reply != 4) return "cannot own the name " + name;
    busName_ = name;
    return {};
}

// The bus's answer to RequestName: 1 primary owner, 3 taken by another, 4 already ours; 0 on error.
guint32 MPRISPublisher::PublishedPlayer::requestName(const std::string& name) {
    constexpr guint32 kDoNotQueue = 4;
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

void MPRISPublisher::PublishedPlayer::disconnect() {
    if (!connection_) return;
    for (auto& id : registrations_) {
        if (id) g_dbus_connection_unregister_object(connection_, id);
        id = 0;
    }
    if (closedHandler_) g_signal_handler_disconnect(connection_, closedHandler_);
    if (!g_dbus_connection_is_closed(connection_)) g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    connection_ = nullptr;
}

// The application is told before anyone waiting sees the publisher disconnected.
void MPRISPublisher::PublishedPlayer::onClosed(GDBusConnection*, gboolean, GError* error, gpointer data) {
    auto* self = static_cast<PublishedPlayer*>(data);
    if (self->configuration_.onDisconnect)
        self->configuration_.onDisconnect(std::string("the session bus went away") +
                                          (error ? std::string(" (") + error->message + ")" : std::string()));
    {
        std::lock_guard lock(self->connectedMutex_);
        self->connected_ = false;
    }
    self->connectedChanged_.notify_all();
}

void MPRISPublisher::PublishedPlayer::post(std::function<void()> block) {
    activity::begin();
    {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(block));
    }
    g_main_context_invoke(context_, &PublishedPlayer::runPosted, this);
}

gboolean MPRISPublisher::PublishedPlayer::runPosted(gpointer data) {
    auto* self = static_cast<PublishedPlayer*>(data);
    for (;;) {
        std::function<void()> block;
        {
            std::lock_guard lock(self->postedMutex_);
            if (self->posted_.empty()) break;
            block = std::move(self->posted_.front());
            self->posted_.pop_front();
        }
        block();
        block = nullptr;
        activity::end();
    }
    return G_SOURCE_REMOVE;
}

}  // namespace platform
