#pragma once
// The platform's own serial queues for media work.
#include <memory>

#include "platform/Dispatch/Dispatch.h"

namespace platform::detail {
// The serial queue on which players and items change their observable state, announce it, post
// their notifications and complete seeks. Keeping all of it on one queue keeps the order in which
// observers hear of changes the order in which they happened.
const std::shared_ptr<DispatchQueue>& mediaQueue();
// The serial queue on which assets finish loading keys and call their completions.
const std::shared_ptr<DispatchQueue>& assetQueue();
}  // namespace platform::detail
