#include "platform/AVFoundation/MediaBackend.h"

#include <mutex>

#include "MediaQueues.h"
#include "platform/AVFoundation/SimulatedBackend.h"

namespace platform {
namespace {

std::mutex& installMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<MediaBackend>& installed() {
    static std::shared_ptr<MediaBackend> backend;
    return backend;
}

}  // namespace

std::shared_ptr<MediaBackend> MediaBackend::current() {
    std::lock_guard lock(installMutex());
    if (!installed()) installed() = SimulatedBackend::shared();
    return installed();
}

void MediaBackend::install(std::shared_ptr<MediaBackend> backend) {
    std::lock_guard lock(installMutex());
    installed() = std::move(backend);
}

namespace detail {

const std::shared_ptr<DispatchQueue>& mediaQueue() {
    // Never destroyed: blocks may still be queued while the process ends.
    static auto* queue = new std::shared_ptr<DispatchQueue>(DispatchQueue::create("platform.avfoundation.media"));
    return *queue;
}

const std::shared_ptr<DispatchQueue>& assetQueue() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(DispatchQueue::create("platform.avfoundation.assets"));
    return *queue;
}

}  // namespace detail
}  // namespace platform
