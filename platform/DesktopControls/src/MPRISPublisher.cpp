// The publisher's face: starting and stopping it, and the application's one-call start that says
// on standard error when the desktop's media controls are off.
#include "platform/DesktopControls/MPRISPublisher.h"

#include <cstdio>

#include "Core.h"

namespace platform {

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

MPRISPublisher::~MPRISPublisher() { core_->stop(); }

const std::string& MPRISPublisher::busName() const { return core_->busName(); }
bool MPRISPublisher::isConnected() const { return core_->isConnected(); }
bool MPRISPublisher::waitUntilDisconnected(std::chrono::milliseconds bound) const {
    return core_->waitUntilDisconnected(bound);
}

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
