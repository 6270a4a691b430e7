// What the desktop reads and is told of: the now-playing information followed into track ids,
// status, position and metadata, the Can* properties from the enabled commands, and the
// announcements of what changed, with Seeked for a jump.
#include <algorithm>
#include <cmath>

#include "PublishedPlayer.h"
#include "platform/Dispatch/Dispatch.h"

namespace platform {

using namespace mpris;

namespace {
// A pushed position that differs this much (seconds) from where playback was expected to be is a jump.
constexpr double kJumpTolerance = 0.5;

std::shared_ptr<MPMediaItemArtwork> artworkOf(const NowPlaying& nowPlaying) {
    auto* artwork = nowPlaying.find(MPMediaItemPropertyArtwork);
    return artwork ? artwork->asObject<MPMediaItemArtwork>() : nullptr;
}
}  // namespace

void MPRISPublisher::PublishedPlayer::nowPlayingChanged(const MPNowPlayingInfoChange& change) {
    onThread_.check();
    if (change.push < nowPlaying_.push) return;
    const auto now = change.at.uptimeNanoseconds;
    const double expected = nowPlaying_.positionAt(now);
    NowPlaying next = nowPlaying_;
    next.info = change.info;
    next.playback = change.playbackState;
    next.push = change.push;
    next.at = now;
    next.base = expected;
    bool newTrack = false, jumped = false;
    std::optional<double> written;
    if (!next.info || next.info->empty()) {
        trackId_.clear();
        next.base = 0;
        newTrack = true;
    } else if (change.infoChanged) {
        // Loading another item takes the elapsed time away until it plays; another asset is
        // another item too. New metadata alone (tags that arrived) is the same track.
        newTrack = trackId_.empty() || (nowPlaying_.elapsed() && !next.elapsed()) ||
                   next.assetURL() != nowPlaying_.assetURL();
        if (newTrack) {
            trackId_ = "/" + configuration_.applicationName + "/track/" + std::to_string(++tracks_);
            next.base = next.elapsed().value_or(0);
            // The information of the track before is written over key by key: its artwork may
            // still be there when the new track's title is.
            previousArtwork_ = artworkOf(nowPlaying_);
        } else if (auto elapsed = next.elapsed();
                   elapsed && (elapsed != nowPlaying_.elapsed() || next.rate() != nowPlaying_.rate())) {
            // A position written now; the same one written again says nothing new.
            next.base = *elapsed;
            written = *elapsed;
            jumped = std::fabs(next.positionAt(now) - expected) > kJumpTolerance;
        }
    }
    if (double rate = next.rate(); rate > 0) lastRate_ = rate;
    // A stop unloads the track: the next play starts it from the beginning.
    const bool stopped = presses_.reported({change.push, next.status(), written, jumped, newTrack});
    if (stopped && next.status() == PlaybackStatus::stopped) next.base = 0;
    nowPlaying_ = std::move(next);
    auto artwork = artworkOf(nowPlaying_);
    if (artwork == previousArtwork_) artwork = nullptr;
    else previousArtwork_ = nullptr;
    artwork_.update(artwork);
    announce();
    if (jumped) emitSignal("Seeked", g_variant_new("(x)", microseconds(nowPlaying_.positionAt(now))));
}

GVariant* MPRISPublisher::PublishedPlayer::metadata() const {
    onThread_.check();
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    if (!trackId_.empty()) {
        g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(trackId_.c_str()));
        if (auto length = nowPlaying_.length())
            g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(microseconds(*length)));
        if (auto title = nowPlaying_.text(MPMediaItemPropertyTitle))
            g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(title->c_str()));
        if (auto artist = nowPlaying_.text(MPMediaItemPropertyArtist)) {
            const gchar* artists[] = {artist->c_str(), nullptr};
            g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
        }
        if (auto album = nowPlaying_.text(MPMediaItemPropertyAlbumTitle))
            g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(album->c_str()));
        if (!artwork_.url().empty())
            g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(artwork_.url().c_str()));
        if (auto url = nowPlaying_.assetURL())
            g_variant_builder_add(&builder, "{sv}", "xesam:url", g_variant_new_string(url->c_str()));
    }
    return g_variant_builder_end(&builder);
}

// The rate the desktop sees: never 0 (a pause is the status), the last real rate otherwise.
double MPRISPublisher::PublishedPlayer::rate() const {
    onThread_.check();
    double rate = nowPlaying_.rate();
    return rate > 0 ? rate : lastRate_;
}

// Every player property that is announced on change; Position is read only on demand.
std::map<std::string, VariantRef> MPRISPublisher::PublishedPlayer::playerProperties() const {
    onThread_.check();
    auto center = commandCenter_;
    auto on = [](const std::shared_ptr<MPRemoteCommand>& c) { return c->isEnabled(); };
    const bool play = on(center->playCommand()) || on(center->togglePlayPauseCommand());
    const bool pause = on(center->pauseCommand()) || on(center->togglePlayPauseCommand());
    // A live stream has no place to seek to, whatever the application enables.
    const bool seek = !nowPlaying_.isLive() && (on(center->changePlaybackPositionCommand()) ||
                                                on(center->skipForwardCommand()) || on(center->skipBackwardCommand()));
    const bool next = on(center->nextTrackCommand());
    const bool previous = on(center->previousTrackCommand());
    const bool control = play || pause || seek || next || previous || on(center->stopCommand());
    std::map<std::string, VariantRef> out;
    out.emplace("PlaybackStatus", VariantRef(g_variant_new_string(toString(nowPlaying_.status()))));
    out.emplace("Rate", VariantRef(g_variant_new_double(rate())));
    out.emplace("MinimumRate", VariantRef(g_variant_new_double(std::min(1.0, rate()))));
    out.emplace("MaximumRate", VariantRef(g_variant_new_double(std::max(1.0, rate()))));
    out.emplace("Metadata", VariantRef(metadata()));
    out.emplace("Volume", VariantRef(g_variant_new_double(session_->outputVolume())));
    out.emplace("CanGoNext", VariantRef(g_variant_new_boolean(next)));
    out.emplace("CanGoPrevious", VariantRef(g_variant_new_boolean(previous)));
    out.emplace("CanPlay", VariantRef(g_variant_new_boolean(play)));
    out.emplace("CanPause", VariantRef(g_variant_new_boolean(pause)));
    out.emplace("CanSeek", VariantRef(g_variant_new_boolean(seek)));
    out.emplace("CanControl", VariantRef(g_variant_new_boolean(control)));
    return out;
}

// Tells the desktop every property that changed since it was last told.
void MPRISPublisher::PublishedPlayer::announce() {
    onThread_.check();
    auto current = playerProperties();
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    bool any = false;
    for (const auto& [name, value] : current) {
        auto found = announced_.find(name);
        if (found != announced_.end() && found->second == value) continue;
        g_variant_builder_add(&changed, "{sv}", name.c_str(), value.get());
        any = true;
    }
    announced_ = std::move(current);
    if (!any) {
        g_variant_builder_clear(&changed);
        return;
    }
    emitSignal("PropertiesChanged", g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr),
               "org.freedesktop.DBus.Properties");
}

void MPRISPublisher::PublishedPlayer::emitSignal(const char* name, GVariant* parameters, const char* interface) {
    VariantRef owned(parameters);
    if (!connection_ || !isConnected()) return;
    g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, interface, name, owned.get(), nullptr);
}

GVariant* MPRISPublisher::PublishedPlayer::property(const std::string& interface, const std::string& name) const {
    onThread_.check();
    if (interface == kRootInterface) {
        if (name == "CanQuit" || name == "CanRaise" || name == "HasTrackList") return g_variant_new_boolean(FALSE);
        if (name == "Identity") return g_variant_new_string(configuration_.identity.c_str());
        if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }
    if (name == "Position")
        return g_variant_new_int64(microseconds(nowPlaying_.positionAt(DispatchTime::now().uptimeNanoseconds)));
    auto properties = playerProperties();
    auto found = properties.find(name);
    return found == properties.end() ? nullptr : g_variant_ref(found->second.get());
}

GVariant* MPRISPublisher::PublishedPlayer::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                              const gchar* name, GError** error, gpointer data) {
    auto* value = static_cast<const PublishedPlayer*>(data)->property(interface, name);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return value;
}

// The desktop may set the rate to one in the range it reads, which is the rate playing or 1; no
// remote command of this platform changes the rate, so it stays as it is. The volume it sets is
// the output volume, clamped to 0..1, and announced by the session's observer. Errors are set by code,
// so that the reply carries the error's name once, beside a message of its own.
gboolean MPRISPublisher::PublishedPlayer::onSetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                             const gchar* name, GVariant* value, GError** error, gpointer data) {
    auto* self = static_cast<PublishedPlayer*>(data);
    const std::string property = name;
    const bool control = g_variant_get_boolean(self->playerProperties().at("CanControl").get());
    if (property == "Rate" && control) {
        const double rate = g_variant_get_double(value);
        const double current = self->rate();
        if (rate >= std::min(1.0, current) && rate <= std::max(1.0, current)) return TRUE;
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "the rate must lie between %g and %g",
                    std::min(1.0, current), std::max(1.0, current));
        return FALSE;
    }
    if (property == "Volume" && control) {
        if (self->session_->setSystemOutputVolume(g_variant_get_double(value))) return TRUE;
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "the volume must be a number");
        return FALSE;
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, "%s cannot be changed from the desktop", name);
    return FALSE;
}

}  // namespace platform
