#include <gio/gio.h>

#include <filesystem>

#include "GStreamerInternal.h"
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

// The transport failures the older HTTP library reports as statuses under 100.
constexpr unsigned kSoupCantResolve = 2;
constexpr unsigned kSoupCantResolveProxy = 3;
constexpr unsigned kSoupCantConnect = 4;
constexpr unsigned kSoupCantConnectProxy = 5;
constexpr unsigned kSoupIOError = 7;
constexpr unsigned kSoupMalformed = 8;
constexpr unsigned kSoupTooManyRedirects = 10;
constexpr unsigned kFirstHTTPStatus = 100;

// How long the connection that diagnoses a failed HTTP source may take.
constexpr guint kDiagnosisTimeoutSeconds = 10;

enum class Source { any, file, network };

// The HTTP statuses a row applies to: none posted, the older library's transport failures, or
// statuses a server answered.
struct StatusRange {
    unsigned from;
    unsigned to;
};
constexpr StatusRange kAnyStatus{0, ~0u};
constexpr StatusRange status(unsigned code) { return {code, code}; }
constexpr StatusRange kServerAnswered{300, ~0u};

// One row: errors of this domain and code (any code with kAnyCode) with an HTTP status in this
// range, met on this kind of source, become this platform error.
struct Rule {
    const char* domain;
    int code;
    Source source;
    StatusRange httpStatus;
    const char* errorDomain;
    long errorCode;
};

// First match wins. What GIO and the resolver report (and what a diagnosing connection finds)
// comes with codes of their own; HTTP sources report resource errors with an HTTP status.
constexpr Rule kRules[] = {
    // Names that cannot be resolved: the network being down reads as a temporary failure.
    {kResolver, G_RESOLVER_ERROR_TEMPORARY_FAILURE, Source::any, kAnyStatus, NSURLErrorDomain, NSURLErrorNotConnectedToInternet},
    {kResolver, kAnyCode, Source::any, kAnyStatus, NSURLErrorDomain, NSURLErrorCannotFindHost},
    {kIO, G_IO_ERROR_HOST_NOT_FOUND, Source::any, kAnyStatus, NSURLErrorDomain, NSURLErrorCannotFindHost},
    {kIO, G_IO_ERROR_CONNECTION_REFUSED, Source::any, kAnyStatus, NSURLErrorDomain, NSURLErrorCannotConnectToHost},
    {kIO, G_IO_ERROR_PROXY_FAILED, Source::any, kAnyStatus, NSURLErrorDomain, NSURLErrorCannotConnectToHost},
    {kIO, G_IO_ERROR_TIMED_OUT, Source::any, kAnyStatus, NSURLErrorDomain, NSURLErrorTimedOut},
    {kIO, G_IO_ERROR_NETWORK_UNREACHABLE, Source::any, kAnyStatus, NSURLErrorDomain, NSURLErrorNotConnectedToInternet},
    {kIO, G_IO_ERROR_HOST_UNREACHABLE, Source::any, kAnyStatus, NSURLErrorDomain, NSURLErrorNotConnectedToInternet},
    {kIO, G_IO_ERROR_CONNECTION_CLOSED, Source::any, kAnyStatus, NSURLErrorDomain, NSURLErrorNetworkConnectionLost},
    {kIO, G_IO_ERROR_NOT_CONNECTED, Source::any, kAnyStatus, NSURLErrorDomain, NSURLErrorNetworkConnectionLost},
    {kIO, G_IO_ERROR_NOT_FOUND, Source::file, kAnyStatus, NSURLErrorDomain, NSURLErrorFileDoesNotExist},
    // The older HTTP library's transport failures.
    {kResource, kAnyCode, Source::network, status(kSoupCantResolve), NSURLErrorDomain, NSURLErrorCannotFindHost},
    {kResource, kAnyCode, Source::network, status(kSoupCantResolveProxy), NSURLErrorDomain, NSURLErrorCannotFindHost},
    {kResource, kAnyCode, Source::network, status(kSoupCantConnect), NSURLErrorDomain, NSURLErrorCannotConnectToHost},
    {kResource, kAnyCode, Source::network, status(kSoupCantConnectProxy), NSURLErrorDomain, NSURLErrorCannotConnectToHost},
    // A connection closed without a reply or with a broken one: what the newer library's source
    // comes to as well (its connection closed, see explainFailure).
    {kResource, kAnyCode, Source::network, status(kSoupIOError), NSURLErrorDomain, NSURLErrorNetworkConnectionLost},
    {kResource, kAnyCode, Source::network, status(kSoupMalformed), NSURLErrorDomain, NSURLErrorNetworkConnectionLost},
    {kResource, kAnyCode, Source::network, status(kSoupTooManyRedirects), NSURLErrorDomain, NSURLErrorHTTPTooManyRedirects},
    // Anything else an HTTP server answers that is no media: a 404, a 500, a broken reply.
    {kResource, kAnyCode, Source::network, kServerAnswered, NSURLErrorDomain, NSURLErrorBadServerResponse},
    {kResource, GST_RESOURCE_ERROR_NOT_FOUND, Source::network, kAnyStatus, NSURLErrorDomain, NSURLErrorBadServerResponse},
    {kResource, GST_RESOURCE_ERROR_OPEN_READ, Source::network, kAnyStatus, NSURLErrorDomain, NSURLErrorBadServerResponse},
    {kResource, GST_RESOURCE_ERROR_READ, Source::network, kAnyStatus, NSURLErrorDomain, NSURLErrorNetworkConnectionLost},
    {kResource, GST_RESOURCE_ERROR_NOT_FOUND, Source::file, kAnyStatus, NSURLErrorDomain, NSURLErrorFileDoesNotExist},
    {kResource, GST_RESOURCE_ERROR_OPEN_READ, Source::file, kAnyStatus, NSURLErrorDomain, NSURLErrorFileDoesNotExist},
    // Data that is there but cannot be decoded.
    {kStream, kAnyCode, Source::any, kAnyStatus, AVFoundationErrorDomain, AVErrorFileFormatNotRecognized},
    {kCore, GST_CORE_ERROR_MISSING_PLUGIN, Source::any, kAnyStatus, AVFoundationErrorDomain, AVErrorFileFormatNotRecognized},
};

bool isNetwork(const URL& url) { return url.scheme() == "http" || url.scheme() == "https"; }

// An error that says only that the data stopped flowing, not why.
bool isGeneric(const GStreamerError& error) {
    return (error.domain == kStream && error.code == GST_STREAM_ERROR_FAILED) ||
           (error.domain == kCore && error.code != GST_CORE_ERROR_MISSING_PLUGIN);
}

// Whether an HTTP source's failure may have happened before the server answered: the older
// library names its transport failures, the newer one posts no resource error for them at all
// (the source stops with a generic stream error).
bool mayBeTransportFailure(const GStreamerError& error) {
    if (error.httpStatus >= kFirstHTTPStatus) return false;
    if (error.httpStatus > 0) return true;
    if (error.domain == kResource)
        return error.code == GST_RESOURCE_ERROR_FAILED || error.code == GST_RESOURCE_ERROR_NOT_FOUND ||
               error.code == GST_RESOURCE_ERROR_OPEN_READ || error.code == GST_RESOURCE_ERROR_READ;
    return error.domain == kStream && error.code == GST_STREAM_ERROR_FAILED;
}

}  // namespace

std::shared_ptr<NSError> errorFromGStreamer(const GStreamerError& error, const URL& url) {
    const Source source = url.isFileURL() ? Source::file : Source::network;
    for (const auto& rule : kRules) {
        if (error.domain != rule.domain) continue;
        if (rule.code != kAnyCode && rule.code != error.code) continue;
        if (rule.source != Source::any && rule.source != source) continue;
        if (error.httpStatus < rule.httpStatus.from || error.httpStatus > rule.httpStatus.to) continue;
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

namespace gstreamer {

GStreamerError toGStreamerError(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    const GstStructure* details = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        gst_message_parse_error(message, &error, &debug);
        gst_message_parse_error_details(message, &details);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        gst_message_parse_warning(message, &error, &debug);
        gst_message_parse_warning_details(message, &details);
    }
    GStreamerError described = toGStreamerError(error, debug);
    g_clear_error(&error);
    g_free(debug);
    guint status = 0;
    if (details && gst_structure_get_uint(details, "http-status-code", &status)) described.httpStatus = status;
    GstObject* from = GST_MESSAGE_SRC(message);
    described.fromSource = from && GST_IS_URI_HANDLER(from) &&
                           gst_uri_handler_get_uri_type(GST_URI_HANDLER(from)) == GST_URI_SRC;
    return described;
}

std::optional<GStreamerError> diagnoseConnection(const URL& url, GCancellable* cancellable) {
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, kDiagnosisTimeoutSeconds);
    GError* error = nullptr;
    const guint16 defaultPort = url.scheme() == "https" ? 443 : 80;
    GSocketConnection* connection =
        g_socket_client_connect_to_uri(client, url.absoluteString().c_str(), defaultPort, cancellable, &error);
    std::optional<GStreamerError> found;
    if (connection) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        g_object_unref(connection);
    } else if (error && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        found = toGStreamerError(error, nullptr);
    }
    g_clear_error(&error);
    g_object_unref(client);
    return found;
}

GStreamerError explainFailure(const GStreamerError& reported, const std::optional<GStreamerError>& sourceError,
                              const URL& url, bool opening, GCancellable* cancellable) {
    GStreamerError chosen = sourceError && isGeneric(reported) ? *sourceError : reported;
    if (!isNetwork(url) || !mayBeTransportFailure(chosen)) return chosen;
    if (opening) {
        // Why the connection failed is for the network to say: a connection of our own gets its
        // reason as GIO's domain and code, the same with either HTTP library and in any locale.
        if (auto found = diagnoseConnection(url, cancellable)) return *found;
    }
    if (chosen.domain == kStream && chosen.fromSource) {
        // The server is there, and the source stopped without a reply or in the middle of one.
        GStreamerError lost = chosen;
        lost.domain = kIO;
        lost.code = G_IO_ERROR_CONNECTION_CLOSED;
        return lost;
    }
    return chosen;
}

}  // namespace gstreamer
}  // namespace platform
