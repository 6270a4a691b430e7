// The desktop's calls to the media-controls publisher: any method on any of its interfaces, with
// arguments of any type and value, while any set of remote commands is enabled and the now-playing
// information holds any numbers. Every call is answered (a result or a D-Bus error) and the
// publisher stays on the bus.
#include <fuzzer/FuzzedDataProvider.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzValues.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"
#include "platform/MediaPlayer/MPRISPublisher.h"
#include "platform/MediaPlayer/MPRemoteCommandCenter.h"
#include "platform/Testing/Testing.h"

namespace {

using namespace platform;

// Every call goes to this object path at the publisher's bus name.
constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";
// Candidate interfaces for name(); the last three are the D-Bus standard interfaces.
const char* const kInterfaces[] = {"org.mpris.MediaPlayer2.Player", "org.mpris.MediaPlayer2",
                                   "org.freedesktop.DBus.Properties", "org.freedesktop.DBus.Introspectable",
                                   "org.freedesktop.DBus.Peer"};
// Methods are paired with interfaces independently, so many calls name a method the chosen
// interface lacks.
const char* const kMethods[] = {"Play",   "Pause", "PlayPause", "Stop", "Next",   "Previous",   "Seek",
                                "SetPosition", "OpenUri", "Raise",  "Quit", "Get", "GetAll", "Set",
                                "Introspect", "Ping"};
// Arguments of the methods' own types, and of others.
const char* const kSignatures[] = {"(x)", "(ox)", "()", "(s)", "(ss)", "(ssv)", "(i)", "(t)", "(xo)", "(ox)", "(x)"};
// Property names for the (ss) and (ssv) arguments built in arguments().
const char* const kProperties[] = {"PlaybackStatus", "Metadata", "Position", "Rate", "Volume", "CanPlay", "CanSeek",
                                   "Identity", "LoopStatus", "Shuffle", "MinimumRate", "CanGoNext", "CanControl"};
// Track ids for (ox) arguments; an object-path value must be a valid path, so these never come
// from raw input.
const char* const kTrackIds[] = {"/", "/org/mpris/MediaPlayer2/TrackList/NoTrack",
                                 "/org/mpris/MediaPlayer2/wavelantern/track/1",
                                 "/org/mpris/MediaPlayer2/wavelantern/track/2"};

// N is deduced from the array, so N - 1 is always a valid index.
template <std::size_t N>
const char* pick(FuzzedDataProvider& in, const char* const (&names)[N]) {
    return names[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

std::string name(FuzzedDataProvider& in, const char* const* names, std::size_t count) {
    // Seven times in eight a listed name, otherwise up to 24 raw bytes that may be neither UTF-8
    // nor a valid D-Bus name. On used-up input ConsumeIntegralInRange returns its minimum, 0, so
    // this takes the raw branch and yields an empty name.
    if (in.ConsumeIntegralInRange<int>(0, 7) != 0) return names[in.ConsumeIntegralInRange<std::size_t>(0, count - 1)];
    return in.ConsumeRandomLengthString(24);
}

// The call's arguments: the method's own shape with values from the input, or any serialised value.
GVariant* arguments(FuzzedDataProvider& in) {
    // Seek's (x), SetPosition's (ox), Get's (ss) or Set's (ssv), or any type string over arbitrary
    // bytes.
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return g_variant_new("(x)", in.ConsumeIntegral<gint64>());
        case 1: return g_variant_new("(ox)", pick(in, kTrackIds), in.ConsumeIntegral<gint64>());
        case 2: {
            const std::string property = name(in, kProperties, std::size(kProperties));
            const std::string interface = name(in, kInterfaces, std::size(kInterfaces));
            // A non-UTF-8 string given to g_variant_new would log a critical, which
            // failOnGLibComplaints turns into an abort, so such text falls back to an empty tuple.
            if (!g_utf8_validate(property.c_str(), -1, nullptr) || !g_utf8_validate(interface.c_str(), -1, nullptr))
                return g_variant_new("()");
            if (in.ConsumeBool()) return g_variant_new("(ss)", interface.c_str(), property.c_str());
            // Set's value is always a double, whatever the property's type.
            return g_variant_new("(ssv)", interface.c_str(), property.c_str(),
                                 g_variant_new_double(in.ConsumeFloatingPoint<double>()));
        }
        default: {
            // Raw text is often not a type string; G_VARIANT_TYPE on one would be a critical,
            // hence the check.
            const std::string type = in.ConsumeBool() ? pick(in, kSignatures) : in.ConsumeRandomLengthString(8);
            if (!g_variant_type_string_is_valid(type.c_str())) return g_variant_new("()");
            // Up to 64 input bytes become the serialised value; FALSE tells GLib they may be in
            // non-normal form.
            const auto bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 64));
            // The variant owns the copy and frees it with g_free; the vector is gone once this
            // returns.
            gpointer copy = g_memdup2(bytes.data(), bytes.size());
            GVariant* value =
                g_variant_new_from_data(G_VARIANT_TYPE(type.c_str()), copy, bytes.size(), FALSE, g_free, copy);
            // Call parameters must be a tuple, so a value of type "x" is wrapped into "(x)", the
            // tuple taking its floating reference.
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_TUPLE)) return value;
            return g_variant_new_tuple(&value, 1);
        }
    }
}

// GLib refusing an argument (a critical) or warning is a fault of ours.
void failOnGLibComplaints() {
    // Info and debug messages are printed but pass.
    g_log_set_default_handler(
        [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
            std::fprintf(stderr, "%s: %s\n", domain ? domain : "", message);
            if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR)) std::abort();
        },
        nullptr);
}

// A private bus for the fuzzer's process. The process never ends its publisher, and libFuzzer
// leaves without running destructors when it finds a fault, so the daemon is told to end with it.
class Bus {
public:
    // Forks a dbus-daemon whose standard output is the pipe, then reads the child's output up to
    // its first line starting with "unix:".
    Bus() {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, no death signal would come; comparing
            // with the pid taken before fork catches that.
            if (::getppid() != parent) ::_exit(1);
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        // The address is a line of its own, maybe among warnings.
        std::string line;
        char c;
        // One byte at a time, so reading stops right after the address line; the loop also ends at
        // end of file when the daemon exits or exec fails.
        while (address_.empty() && ::read(fds[0], &c, 1) == 1) {
            if (c != '\n') line += c;
            else if (line.rfind("unix:", 0) == 0) address_ = line;
            else line.clear();
        }
        ::close(fds[0]);
        // Reached when the output ended without an address line, as after exec fails with status
        // 127.
        if (address_.rfind("unix:", 0) != 0) {
            std::fprintf(stderr, "dbus-daemon gave no address\n");
            std::abort();
        }
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Members are built in order, so the bus exists and bus.address() is ready before the constructor
// body starts the publisher.
struct Publisher {
    testing::Environment environment;
    Bus bus;
    std::unique_ptr<MPRISPublisher> publisher;
    // A second connection of its own, so calls reach the publisher from another peer on the bus.
    GDBusConnection* client = nullptr;
    // Each input writes it before its calls; every command's handler reads it when pressed.
    std::atomic<long> answer{0};

    Publisher() {
        // Installed before start, so complaints during startup abort too.
        failOnGLibComplaints();
        std::string failure;
        publisher = MPRISPublisher::start({"wavelantern", "Wavelantern", bus.address(), {}}, &failure);
        if (!publisher) {
            std::fprintf(stderr, "no publisher: %s\n", failure.c_str());
            std::abort();
        }
        // MESSAGE_BUS_CONNECTION makes the client register with the daemon, which it needs to
        // address the publisher's bus name.
        client = g_dbus_connection_new_for_address_sync(
            bus.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!client) std::abort();
        // One target per command, returning whatever status the current input chose.
        for (const auto& command : MPRemoteCommandCenter::sharedCommandCenter()->allCommands())
            command->addTargetWithHandler([this](const std::shared_ptr<MPRemoteCommandEvent>&) {
                return static_cast<MPRemoteCommandHandlerStatus>(answer.load());
            });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and never deleted, so bus and publisher outlive every input.
    static Publisher* publisher = new Publisher;  // one publisher and bus for the process
    FuzzedDataProvider in(data, size);

    // Each command's enabled state comes from the input; used-up input disables it.
    for (const auto& command : MPRemoteCommandCenter::sharedCommandCenter()->allCommands())
        command->setEnabled(in.ConsumeBool());
    static const long answers[] = {0, 100, 110, 200};
    publisher->answer = answers[in.ConsumeIntegralInRange<std::size_t>(0, std::size(answers) - 1)];
    if (in.ConsumeBool()) {
        fuzzing::ValueMaker make(in, {});
        Dictionary info;
        // Texts reach the center as UTF-8: the bundle's strings are converted, tags are UTF-8.
        const std::string title = make.text();
        // Invalid sequences are replaced so the title is UTF-8, but std::string(valid) stops at a
        // NUL: a title "a\0b" becomes "a".
        gchar* valid = g_utf8_make_valid(title.data(), static_cast<gssize>(title.size()));
        info.set(MPMediaItemPropertyTitle, Value(std::string(valid)));
        g_free(valid);
        for (const char* key : {MPMediaItemPropertyPlaybackDuration, MPNowPlayingInfoPropertyElapsedPlaybackTime,
                                MPNowPlayingInfoPropertyPlaybackRate})
            if (in.ConsumeBool()) info.set(key, Value(make.number()));
        // Either the built dictionary or no now-playing information at all.
        MPNowPlayingInfoCenter::defaultCenter()->setNowPlayingInfo(in.ConsumeBool() ? std::optional<Dictionary>(info)
                                                                                    : std::nullopt);
    }
    // Lets the publisher take in the command and now-playing changes before the calls.
    testing::settle();

    const int calls = in.ConsumeIntegralInRange<int>(1, 4);
    for (int i = 0; i < calls; ++i) {
        const std::string interface = name(in, kInterfaces, std::size(kInterfaces));
        const std::string method = name(in, kMethods, std::size(kMethods));
        // Sinking the floating reference keeps the parameters alive across the call until the
        // unref below.
        GVariant* parameters = g_variant_ref_sink(arguments(in));
        // Invalid names would fail a precondition of the call and log a critical, so such calls
        // are skipped, though their input was still consumed.
        if (g_dbus_is_interface_name(interface.c_str()) && g_dbus_is_member_name(method.c_str())) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_sync(publisher->client, publisher->publisher->busName().c_str(),
                                                          kObjectPath, interface.c_str(), method.c_str(), parameters,
                                                          nullptr, G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, &error);
            if (reply) g_variant_unref(reply);
            // Any D-Bus error reply is an answer; only a timeout after 30 seconds means the
            // publisher never replied.
            if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
                std::fprintf(stderr, "%s.%s was never answered\n", interface.c_str(), method.c_str());
                std::abort();
            }
            if (error) g_error_free(error);
        }
        g_variant_unref(parameters);
    }
    // After every input the publisher must still hold its bus connection.
    if (!publisher->publisher->isConnected()) {
        std::fprintf(stderr, "the publisher left the bus\n");
        std::abort();
    }
    return 0;
}
