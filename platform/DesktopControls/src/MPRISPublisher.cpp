// The publisher's face: starting and stopping it, and the application's one-call start that says
// on standard error when the desktop's media controls are off.
#include "platform/DesktopControls/MPRISPublisher.h"

#include <cstdio>

#include "PublishedPlayer.h"

namespace platform {

// Builds the shared player and blocks in its start() until the bus has answered; a non-empty
// reason fills `failure` when one is given and yields null, so a publisher exists only for a
// player that got published.
std::unique_ptr<MPRISPublisher> MPRISPublisher::start(const Configuration& configuration, std::string* failure) {
    auto player = std::make_shared<PublishedPlayer>(configuration);
    auto reason = player->start();
    if (!reason.empty()) {
        if (failure) *failure = reason;
        return nullptr;
    }
    return std::unique_ptr<MPRISPublisher>(new MPRISPublisher(std::move(player)));
}

MPRISPublisher::MPRISPublisher(std::shared_ptr<PublishedPlayer> player) : player_(std::move(player)) {}

// Stopping removes the player's observers before its thread ends, so no change arriving afterwards
// is posted to it.
MPRISPublisher::~MPRISPublisher() { player_->stop(); }

const std::string& MPRISPublisher::busName() const { return player_->busName(); }
bool MPRISPublisher::isConnected() const { return player_->isConnected(); }
bool MPRISPublisher::waitUntilDisconnectedForTesting(std::chrono::milliseconds bound) const {
    return player_->waitUntilDisconnected(bound);
}

std::unique_ptr<MPRISPublisher> startDesktopMediaControls(const std::string& applicationName, const std::string& identity) {
    auto sayOff = [applicationName](const std::string& reason) {
        std::fprintf(stderr, "%s: desktop media controls are off: %s\n", applicationName.c_str(), reason.c_str());
        std::fflush(stderr);
    };
    std::string failure;
    // With no bus address the session bus is looked up, and sayOff, passed here too, reports a
    // later loss of the bus on standard error in the same words as a failed start.
    auto publisher = MPRISPublisher::start({applicationName, identity, std::nullopt, sayOff}, &failure);
    if (!publisher) sayOff(failure);
    return publisher;
}

}  // namespace platform
