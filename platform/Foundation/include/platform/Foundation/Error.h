#pragma once
// The platform's error object: a domain, a code and a user-info dictionary.
#include <memory>
#include <string>

#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/Value.h"

namespace platform {

inline constexpr char NSURLErrorDomain[] = "NSURLErrorDomain";
inline constexpr long NSURLErrorNotConnectedToInternet = -1009;
inline constexpr long NSURLErrorUnknown = -1;
inline constexpr long NSURLErrorCancelled = -999;
inline constexpr long NSURLErrorTimedOut = -1001;
inline constexpr long NSURLErrorUnsupportedURL = -1002;
inline constexpr long NSURLErrorCannotFindHost = -1003;
inline constexpr long NSURLErrorCannotConnectToHost = -1004;
inline constexpr long NSURLErrorNetworkConnectionLost = -1005;
inline constexpr long NSURLErrorHTTPTooManyRedirects = -1007;
inline constexpr long NSURLErrorBadServerResponse = -1011;
inline constexpr long NSURLErrorResourceUnavailable = -1008;
inline constexpr long NSURLErrorFileDoesNotExist = -1100;
inline constexpr long NSURLErrorFileIsDirectory = -1101;
inline constexpr long NSURLErrorNoPermissionsToReadFile = -1102;
inline constexpr long NSURLErrorDataLengthExceedsMaximum = -1103;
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
