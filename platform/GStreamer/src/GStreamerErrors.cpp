#include <filesystem>
#include <string_view>

#include "platform/AVFoundation/AVAsset.h"
#include "platform/GStreamer/GStreamerBackend.h"

namespace platform {
namespace {

constexpr char kResource[] = "gst-resource-error-quark";
constexpr char kStream[] = "gst-stream-error-quark";
constexpr char kCore[] = "gst-core-error-quark";
constexpr char kIO[] = "g-io-error-quark";
constexpr char kResolver[] = "g-resolver-error-quark";
constexpr int kAnyCode = -1;

enum class Source { any, file, network };

// One row: errors of this domain and code (any code with kAnyCode) whose message or debug text
// contains `text` (any text when empty), met on this kind of source, become this platform error.
struct Rule {
    const char* domain;
    int code;
    Source source;
    std::string_view text;
    const char* errorDomain;
    long errorCode;
};

// First match wins. HTTP sources report their failures as resource errors whose texts say what
// went wrong; GIO and the resolver report theirs with codes of their own.
constexpr Rule kRules[] = {
    // Names that cannot be resolved: the network being down reads as a temporary failure.
    {kResolver, 1 /* G_RESOLVER_ERROR_TEMPORARY_FAILURE */, Source::any, "", NSURLErrorDomain, NSURLErrorNotConnectedToInternet},
    {kResolver, kAnyCode, Source::any, "", NSURLErrorDomain, NSURLErrorCannotFindHost},
    {kIO, 39 /* G_IO_ERROR_CONNECTION_REFUSED */, Source::any, "", NSURLErrorDomain, NSURLErrorCannotConnectToHost},
    {kIO, 24 /* G_IO_ERROR_TIMED_OUT */, Source::any, "", NSURLErrorDomain, NSURLErrorTimedOut},
    {kIO, 42 /* G_IO_ERROR_NETWORK_UNREACHABLE */, Source::any, "", NSURLErrorDomain, NSURLErrorNotConnectedToInternet},
    {kIO, 43 /* G_IO_ERROR_HOST_UNREACHABLE */, Source::any, "", NSURLErrorDomain, NSURLErrorNotConnectedToInternet},
    {kIO, 1 /* G_IO_ERROR_NOT_FOUND */, Source::file, "", NSURLErrorDomain, NSURLErrorFileDoesNotExist},
    {kResource, kAnyCode, Source::network, "Network is unreachable", NSURLErrorDomain, NSURLErrorNotConnectedToInternet},
    {kResource, kAnyCode, Source::network, "Temporary failure in name resolution", NSURLErrorDomain, NSURLErrorNotConnectedToInternet},
    {kResource, kAnyCode, Source::network, "resolve", NSURLErrorDomain, NSURLErrorCannotFindHost},
    {kResource, kAnyCode, Source::network, "Name or service not known", NSURLErrorDomain, NSURLErrorCannotFindHost},
    {kResource, kAnyCode, Source::network, "Connection refused", NSURLErrorDomain, NSURLErrorCannotConnectToHost},
    {kResource, kAnyCode, Source::network, "Could not connect", NSURLErrorDomain, NSURLErrorCannotConnectToHost},
    {kResource, kAnyCode, Source::network, "Could not establish connection", NSURLErrorDomain, NSURLErrorCannotConnectToHost},
    {kResource, kAnyCode, Source::network, "timed out", NSURLErrorDomain, NSURLErrorTimedOut},
    {kResource, kAnyCode, Source::network, "Timeout", NSURLErrorDomain, NSURLErrorTimedOut},
    // Anything else an HTTP server answers that is no media: a 404, a 500, a broken reply.
    {kResource, 3 /* GST_RESOURCE_ERROR_NOT_FOUND */, Source::network, "", NSURLErrorDomain, NSURLErrorBadServerResponse},
    {kResource, 5 /* GST_RESOURCE_ERROR_OPEN_READ */, Source::network, "", NSURLErrorDomain, NSURLErrorBadServerResponse},
    {kResource, 6 /* GST_RESOURCE_ERROR_READ */, Source::network, "", NSURLErrorDomain, NSURLErrorNetworkConnectionLost},
    {kResource, 3 /* GST_RESOURCE_ERROR_NOT_FOUND */, Source::file, "", NSURLErrorDomain, NSURLErrorFileDoesNotExist},
    {kResource, 5 /* GST_RESOURCE_ERROR_OPEN_READ */, Source::file, "", NSURLErrorDomain, NSURLErrorFileDoesNotExist},
    // Data that is there but cannot be decoded.
    {kStream, kAnyCode, Source::any, "", AVFoundationErrorDomain, AVErrorFileFormatNotRecognized},
    {kCore, 12 /* GST_CORE_ERROR_MISSING_PLUGIN */, Source::any, "", AVFoundationErrorDomain, AVErrorFileFormatNotRecognized},
};

bool contains(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace

std::shared_ptr<NSError> errorFromGStreamer(const GStreamerError& error, const URL& url) {
    const Source source = url.isFileURL() ? Source::file : Source::network;
    for (const auto& rule : kRules) {
        if (error.domain != rule.domain) continue;
        if (rule.code != kAnyCode && rule.code != error.code) continue;
        if (rule.source != Source::any && rule.source != source) continue;
        if (!rule.text.empty() && !contains(error.message, rule.text) && !contains(error.debug, rule.text)) continue;
        // A file that is there but was refused is no missing file.
        if (rule.errorCode == NSURLErrorFileDoesNotExist) {
            std::error_code ignored;
            if (std::filesystem::exists(url.path(), ignored)) continue;
        }
        Dictionary userInfo;
        if (rule.errorCode == AVErrorFileFormatNotRecognized) userInfo.set(NSLocalizedDescriptionKey, "Cannot Open");
        userInfo.set("NSDebugDescription", error.message);
        return NSError::create(rule.errorDomain, rule.errorCode, std::move(userInfo));
    }
    if (url.isFileURL()) {
        std::error_code ignored;
        if (!std::filesystem::exists(url.path(), ignored))
            return NSError::create(NSURLErrorDomain, NSURLErrorFileDoesNotExist, Dictionary{{"NSDebugDescription", error.message}});
    }
    return NSError::create(AVFoundationErrorDomain, AVErrorUnknown, Dictionary{{"NSDebugDescription", error.message}});
}

}  // namespace platform
