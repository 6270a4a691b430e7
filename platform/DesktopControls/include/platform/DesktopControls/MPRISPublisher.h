#pragma once
// The desktop's media controls: publishes the now-playing center and the remote-command center
// on the D-Bus session bus as a media player that desktop widgets, media keys and command-line
// tools can see and drive. Calls from the desktop become presses of the remote commands on the
// main thread, exactly as the system's own presses; a command that is not enabled is refused.
// Without a bus the centers keep working in memory and nothing is published.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class MPRISPublisher {
public:
    struct Configuration {
        // The bus name's last part ("org.mpris.MediaPlayer2.<name>") and the root of track ids.
        std::string applicationName;
        // The name the desktop shows for the player.
        std::string identity;
        // A D-Bus address; nothing: the session bus of the environment.
        std::optional<std::string> busAddress;
        // Told once, on the publisher's thread, when the bus goes away while publishing.
        std::function<void(const std::string& reason)> onDisconnect;
    };

    // Connects and publishes; nullptr when there is no bus to publish on, with the reason in
    // `failure`. Call it from a thread whose signal mask every GLib thread may inherit.
    static std::unique_ptr<MPRISPublisher> start(const Configuration& configuration, std::string* failure = nullptr);

    // Unpublishes, closes the connection and removes the artwork files.
    ~MPRISPublisher();
    MPRISPublisher(const MPRISPublisher&) = delete;
    MPRISPublisher& operator=(const MPRISPublisher&) = delete;

    // The name owned on the bus: the plain name, or the per-instance one when another process
    // of the application holds the plain name.
    const std::string& busName() const;

    // False once the bus went away and onDisconnect was told; the centers go on in memory.
    bool isConnected() const;
    // Test control: waits, at most `bound`, until the bus went away; answers isConnected() == false.
    bool waitUntilDisconnectedForTesting(std::chrono::milliseconds bound) const;

    class PublishedPlayer;

private:
    explicit MPRISPublisher(std::shared_ptr<PublishedPlayer> player);
    std::shared_ptr<PublishedPlayer> player_;
};

// For the application: publishes while the process runs, or says once on standard error that the
// desktop's media controls are off (no session bus, or the bus went away later).
std::unique_ptr<MPRISPublisher> startDesktopMediaControls(const std::string& applicationName, const std::string& identity);

}  // namespace platform
