/*
 * Builds one shared AdService on first request and counts every sharedInstance() call, the first
 * included, in an atomic counter.
 */
#include "platform/SDKs/AdService.h"

namespace platform {
namespace {
std::atomic<int> requests{0};
}

std::shared_ptr<AdService> AdService::sharedInstance() {
    static const auto instance = std::make_shared<AdService>();
    requests.fetch_add(1);
    return instance;
}

int AdService::sharedInstanceRequestCountForTesting() { return requests.load(); }

}  // namespace platform
