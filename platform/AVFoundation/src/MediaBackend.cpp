#include "platform/AVFoundation/MediaBackend.h"

#include "MediaQueues.h"
#include "platform/AVFoundation/SimulatedBackend.h"
#include "platform/Foundation/ThreadSafety.h"

namespace platform {
namespace {

Guarded<std::shared_ptr<MediaBackend>>& installed() {
    static Guarded<std::shared_ptr<MediaBackend>> backend;
    return backend;
}

}  // namespace

std::shared_ptr<MediaBackend> MediaBackend::current() {
    // One step, so that a backend installed meanwhile is never replaced by the default.
    return installed().update([](std::shared_ptr<MediaBackend>& backend) {
        if (!backend) backend = SimulatedBackend::shared();
        return backend;
    });
}

void MediaBackend::install(std::shared_ptr<MediaBackend> backend) {
    installed().set(std::move(backend));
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
