#include "Sonquill/AudioPlayerError.h"

namespace sonquill::AudioPlayerError {

// The errors add nothing to the user info, so the platform error describes them generically.

std::shared_ptr<platform::NSError> PlaybackError::toNSError() const {
    return platform::NSError::create(domain(), code());
}

std::string PlaybackError::localizedDescription() const { return toNSError()->localizedDescription(); }

QueueError::QueueError(Case kind, std::int64_t index, std::string message)
    : kind_(kind), index_(index), message_(std::move(message)) {
    what_ = kind_ == Case::invalidIndex ? message_ : localizedDescription();
}

std::shared_ptr<platform::NSError> QueueError::toNSError() const { return platform::NSError::create(domain(), code()); }

std::string QueueError::localizedDescription() const { return toNSError()->localizedDescription(); }

}  // namespace sonquill::AudioPlayerError
