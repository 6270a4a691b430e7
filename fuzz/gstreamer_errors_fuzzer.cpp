// GStreamer's errors (any domain, code, message and debug text, on a file or a stream) become one
// platform error each, in the platform's own domains, carrying the message for debugging.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/AVFoundation/AVAsset.h"
#include "platform/Foundation/Error.h"
#include "platform/GStreamer/GStreamerBackend.h"

namespace {

const char* const kDomains[] = {"gst-resource-error-quark", "gst-stream-error-quark", "gst-core-error-quark",
                                "gst-library-error-quark", "g-io-error-quark", "g-resolver-error-quark",
                                "g-file-error-quark"};
const char* const kTexts[] = {"Network is unreachable", "Temporary failure in name resolution", "Could not resolve",
                              "Name or service not known", "Connection refused", "Could not connect",
                              "Could not establish connection", "Socket I/O timed out", "Timeout", "Not Found"};
const char* const kURLs[] = {"http://127.0.0.1:9/a.mp3", "https://example.com/s", "file:///", "file:///tmp",
                             "file:///nonexistent/a.mp3", "file:///dev/null", "icy://x", "http://[::1]:80/"};

// A random prefix, then sometimes a known phrase, then a random suffix. A phrase can appear alone,
// inside a longer message, or not at all.
std::string text(FuzzedDataProvider& in) {
    std::string out = in.ConsumeRandomLengthString(48);
    if (in.ConsumeBool()) out += kTexts[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTexts) - 1)];
    return out + in.ConsumeRandomLengthString(16);
}

// Aborting makes the fuzzer keep the input as a crash; the message says which rule broke.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "error mapping fault: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform;
    FuzzedDataProvider in(data, size);
    GStreamerError error;
    error.domain = in.ConsumeBool() ? kDomains[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kDomains) - 1)]
                                    : in.ConsumeRandomLengthString(32);
    // Half the time the code is drawn from -1 to 50, where small codes lie; otherwise it can be
    // any int.
    error.code = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-1, 50) : in.ConsumeIntegral<int>();
    error.message = text(in);
    error.debug = text(in);
    // The URL takes all the remaining bytes, so it must be the last draw. A text that gives no URL
    // ends the run before any mapping.
    auto url = in.ConsumeBool() ? URL::URLWithString(kURLs[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kURLs) - 1)])
                                : URL::URLWithString(in.ConsumeRemainingBytesAsString());
    if (!url) return 0;

    auto mapped = errorFromGStreamer(error, *url);
    check(mapped != nullptr, "no error");
    // Whatever domain came in, the mapped error may only be in one of these two platform domains.
    check(mapped->domain() == NSURLErrorDomain || mapped->domain() == AVFoundationErrorDomain, "a foreign domain");
    const Value* debug = mapped->userInfo().find("NSDebugDescription");
    // The debug description must be present and equal to the GStreamer message, not to its debug
    // text.
    check(debug && debug->asString() == error.message, "the message is lost");
    return 0;
}
