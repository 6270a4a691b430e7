#pragma once
// Text to URL, as modules read the locations the bundle sends.
#include <optional>
#include <string>

#include "platform/Foundation/URL.h"
#include "platform/Foundation/Value.h"

namespace platform {

// Text to URL: a text with a scheme becomes that URL (characters that cannot stand in a URL are
// percent-escaped first); a text without one is a file path, "~/" meaning the home folder and a
// relative path being relative to the main bundle. Empty texts give nothing.
std::optional<URL> convertToURL(const std::string& text);
// Texts as above, URL values as they are; anything else gives nothing.
std::optional<URL> convertToURL(const Value& value);

}  // namespace platform
