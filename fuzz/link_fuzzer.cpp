// Program arguments become the links that open the application. The bundle hears a link as its
// text and queues that text, so the text must read back as the same link.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Runtime/TextToURL.h"
#include "platform/UIKit/UIApplication.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string argument(reinterpret_cast<const char*>(data), size);
    argument.resize(argument.find('\0') == std::string::npos ? size : argument.find('\0'));  // as argv holds it
    auto link = platform::linkFromArgument(argument);
    if (!link) {
        if (!argument.empty()) {
            std::fprintf(stderr, "a non-empty argument gave no link\n");
            std::abort();
        }
        return 0;
    }
    const std::string text = link->absoluteString();
    auto again = platform::convertToURL(text);
    if (!again || again->absoluteString() != text) {
        std::fprintf(stderr, "the link \"%s\" reads back as \"%s\"\n", text.c_str(),
                     again ? again->absoluteString().c_str() : "nothing");
        std::abort();
    }
    return 0;
}
