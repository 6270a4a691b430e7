/*
 * Builds errors from a domain, a code and a user-info dictionary, and words their description.
 */
#include "platform/Foundation/Error.h"

#include <utility>

namespace platform {

NSError::NSError(std::string domain, long code, Dictionary userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

std::shared_ptr<NSError> NSError::create(std::string domain, long code, Dictionary userInfo) {
    return std::shared_ptr<NSError>(new NSError(std::move(domain), code, std::move(userInfo)));
}

std::string NSError::localizedDescription() const {
    // A text under NSLocalizedDescriptionKey wins. A value of another kind there is ignored, and
    // the generic sentence is used instead: domain "X" with code 4 ends in "(X error 4.)".
    if (auto text = userInfo_.find(NSLocalizedDescriptionKey); text && text->stringPtr()) return *text->stringPtr();
    // The apostrophe is the typographic one (U+2019), as the platform writes it.
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

}  // namespace platform
