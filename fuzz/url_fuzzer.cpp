// URL parsing: text from the bundle and from the network becomes URLs (and paths) without faults.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Foundation/URL.h"
#include "platform/Runtime/TextToURL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto url = platform::URL::URLWithString(text)) {
        (void)url->absoluteString();
        (void)url->scheme();
        (void)url->path();
        (void)url->isFileURL();
        (void)platform::URL::URLWithString(url->absoluteString());
    }
    (void)platform::URL::fileURLWithPath(text).absoluteString();
    if (auto converted = platform::convertToURL(platform::Value(text))) (void)converted->absoluteString();
    return 0;
}
