/*
 * Turns text, or a Value holding a URL or text, into a URL. Text with a scheme is parsed as a URL,
 * then retried with percent escapes. Any other text is a file path: a leading ~ is taken from
 * HOME, and a relative path is joined to the main bundle's path.
 */
#include "platform/Runtime/TextToURL.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "platform/Foundation/Bundle.h"

namespace platform {
namespace {

bool hasScheme(const std::string& text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text) {
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

}  // namespace

std::optional<URL> convertToURL(const std::string& text) {
    if (text.empty()) return std::nullopt;
    if (hasScheme(text)) {
        if (auto url = URL::URLWithString(text)) return url;
        // Failing that, with what cannot stand in a URL escaped; existing escapes and the URL's own
        // punctuation stay.
        return URL::URLWithString(percentEncode(text, ":/?#[]@%"));
    }
    std::string path = text;
    // Only "~" alone or a "~/" prefix is expanded; with HOME unset, "~/a" becomes "/a".
    if (path == "~" || path.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        path = std::string(home ? home : "") + path.substr(1);
    }
    if (path[0] != '/') path = (std::filesystem::path(NSBundle::mainBundle()->bundlePath()) / path).string();
    return URL::fileURLWithPath(path);
}

std::optional<URL> convertToURL(const Value& value) {
    if (const URL* url = value.asURL()) return *url;
    if (const std::string* text = value.stringPtr()) return convertToURL(*text);
    return std::nullopt;
}

}  // namespace platform
