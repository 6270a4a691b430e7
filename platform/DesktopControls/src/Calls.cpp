// Calls from the desktop: each is read on the publisher's thread, pressed on the main thread one
// after another in the order they came, and answered back on the publisher's thread.
#include <utility>

#include "PublishedPlayer.h"
#include "platform/Dispatch/Dispatch.h"

namespace platform {

using namespace mpris;

namespace {

// A desktop call waiting for its answer, owned by one block at a time on its way to the main
// thread and back. It is answered once; one that is dropped unanswered (the publisher stopped
// meanwhile) just lets the invocation go.
class PendingReply {
public:
    explicit PendingReply(GDBusMethodInvocation* invocation) : invocation_(invocation) { activity::begin(); }
    PendingReply(PendingReply&& other) noexcept
        : invocation_(std::exchange(other.invocation_, nullptr)), counted_(std::exchange(other.counted_, false)) {}
    PendingReply& operator=(PendingReply&&) = delete;
    ~PendingReply() {
        if (invocation_) g_object_unref(invocation_);
        if (counted_) activity::end();
    }

    void succeed() {
        if (auto* i = std::exchange(invocation_, nullptr)) g_dbus_method_invocation_return_value(i, nullptr);
    }
    void fail(const char* name, const std::string& message) {
        if (auto* i = std::exchange(invocation_, nullptr)) g_dbus_method_invocation_return_dbus_error(i, name, message.c_str());
    }

private:
    GDBusMethodInvocation* invocation_;
    bool counted_ = true;  // in flight until the last owner lets it go
};

}  // namespace

void MPRISPublisher::PublishedPlayer::call(const std::string& interface, const std::string& method, GVariant* parameters,
                                GDBusMethodInvocation* invocation) {
    onThread_.check();
    PendingReply reply(invocation);
    // Raise and Quit: the player says it can do neither (CanRaise, CanQuit), so asking does nothing.
    if (interface == kRootInterface) return reply.succeed();
    using Verb = Request::Verb;
    static const std::map<std::string, Verb> verbs = {
        {"Play", Verb::play}, {"Pause", Verb::pause}, {"PlayPause", Verb::playPause}, {"Stop", Verb::stop},
        {"Next", Verb::next}, {"Previous", Verb::previous}, {"Seek", Verb::seek}, {"SetPosition", Verb::setPosition}};
    auto verb = verbs.find(method);
    if (verb == verbs.end()) return reply.fail(kNotSupported, method + " is not supported by this player");

    const auto now = DispatchTime::now().uptimeNanoseconds;
    Request request{verb->second, 0, nowPlaying_.status(), nowPlaying_.positionAt(now), nowPlaying_.length(),
                    nowPlaying_.push};
    // Without CanSeek (a live stream) seeking does nothing, as the interface says.
    if ((request.verb == Verb::seek || request.verb == Verb::setPosition) && nowPlaying_.isLive()) return reply.succeed();
    if (request.verb == Verb::seek) {
        gint64 offset = 0;
        g_variant_get(parameters, "(x)", &offset);
        request.seconds = static_cast<double>(offset) / 1e6;
    } else if (request.verb == Verb::setPosition) {
        const gchar* track = nullptr;
        gint64 position = 0;
        g_variant_get(parameters, "(&ox)", &track, &position);
        request.seconds = static_cast<double>(position) / 1e6;
        // A stale track id, or a position outside the track, is ignored as the interface says.
        if (trackId_.empty() || track != trackId_ || position < 0 ||
            (request.length && request.seconds > *request.length))
            return reply.succeed();
    }
    std::weak_ptr<PublishedPlayer> weak = weak_from_this();
    DispatchQueue::main()->async([weak, request, reply = std::move(reply)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        auto outcome = self->perform(request);
        self->post([reply = std::move(reply), outcome]() mutable {
            if (outcome.success) reply.succeed();
            else reply.fail(outcome.errorName, outcome.message);
        });
    });
}

// On the main thread, one call after another in the order they came. Each press starts from what
// the presses before it asked for while the application has not answered them yet: a burst of
// toggles alternates, and relative seeks add up.
Outcome MPRISPublisher::PublishedPlayer::perform(Request request) {
    onMain_.check();
    const auto& center = *commandCenter_;
    request.status = presses_.status();
    request.position = presses_.seekBase(request.position, request.readPush);
    auto decision = decide(request, center);
    if (auto* refusal = std::get_if<Refusal>(&decision)) return {false, kNotSupported, refusal->message};
    auto* press = std::get_if<Press>(&decision);
    if (!press) return {};
    const auto number = presses_.pressed(statusAfter(*press, center, request.status), positionAfter(*press, center, request),
                                         nowPlayingCenter_->currentChange().push);
    auto outcome = outcomeOf(*press, press->command->press(press->event));
    if (!outcome.success) presses_.withdraw(number);
    return outcome;
}

void MPRISPublisher::PublishedPlayer::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                        gpointer data) {
    static_cast<PublishedPlayer*>(data)->call(interface, method, parameters, invocation);
}

}  // namespace platform
