/*
 * Turns a loosely typed value, either a plain string or a dictionary with a location, into a
 * platform URL and decides whether it points at local content; the result keeps a copy of the
 * value it came from. Null, other value kinds, a dictionary without a text location, or text the
 * conversion rejects give nothing.
 */
#include "cuedeck/MediaURL.h"

#include <algorithm>
#include <cctype>

#include "platform/Runtime/TextToURL.h"

namespace cuedeck {

namespace {

std::optional<std::string> textEntry(const platform::Dictionary& dictionary, const std::string& key) {
    const auto* value = dictionary.find(key);
    return value ? value->asString() : std::nullopt;
}

bool startsWithIgnoringCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char c) {
        return p == std::tolower(static_cast<unsigned char>(c));
    });
}

}  // namespace

std::optional<MediaURL> MediaURL::from(const platform::Value* value) {
    if (value == nullptr) return std::nullopt;
    std::string location;
    bool isLocal = false;
    if (const auto* dictionary = value->asDictionary()) {
        if (auto uri = textEntry(*dictionary, "uri")) {
            location = *uri;
        } else if (auto url = textEntry(*dictionary, "url")) {
            location = *url;
        } else {
            return std::nullopt;
        }
        if (auto bundle = textEntry(*dictionary, "bundle")) {
            location = *bundle + ".bundle/" + location;
        }
        isLocal = !startsWithIgnoringCase(location, "http");
    } else if (auto text = value->asString()) {
        location = *text;
        isLocal = startsWithIgnoringCase(location, "file://");
    } else {
        return std::nullopt;
    }
    auto url = platform::convertToURL(location);
    if (!url) return std::nullopt;
    return MediaURL{std::move(*url), isLocal, *value};
}

std::optional<MediaURL> MediaURL::from(const std::optional<platform::Value>& value) {
    return from(value ? &*value : nullptr);
}

}  // namespace cuedeck
