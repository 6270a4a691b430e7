#pragma once
// The platform's error object: a domain, a code and a user-info dictionary.
#include <memory>
#include <string>

#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/Value.h"

namespace platform {

inline constexpr char NSURLErrorDomain[] = "NSURLErrorDomain";
inline constexpr long NSURLErrorNotConnectedToInternet = -1009;
// User-info key whose text replaces the generic description.
inline constexpr char NSLocalizedDescriptionKey[] = "NSLocalizedDescription";

class NSError : public NSObject {
public:
    static std::shared_ptr<NSError> create(std::string domain, long code, Dictionary userInfo = {});

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    const Dictionary& userInfo() const { return userInfo_; }

    // The text under NSLocalizedDescriptionKey when there is one, otherwise the platform's generic
    // "The operation couldn’t be completed. (<domain> error <code>.)".
    std::string localizedDescription() const;

protected:
    NSError(std::string domain, long code, Dictionary userInfo);

private:
    const std::string domain_;
    const long code_;
    const Dictionary userInfo_;
};

}  // namespace platform
