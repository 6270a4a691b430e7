#pragma once
// A media location from the bundle: a text, or a dictionary with "uri", "url" and "bundle".
// Used for a track's audio and artwork and for the now-playing artwork.
#include <optional>

#include "platform/Foundation/URL.h"
#include "platform/Foundation/Value.h"

namespace cuedeck {

struct MediaURL {
    platform::URL value;
    // For a text only "file://" makes it local; for a dictionary anything but an "http" prefix does.
    bool isLocal = false;
    // Exactly what the bundle gave.
    platform::Value originalObject;

    // Nothing for an absent value, a value of another kind, a dictionary without a text "uri" or
    // "url", or a text the runtime cannot turn into a URL.
    static std::optional<MediaURL> from(const std::optional<platform::Value>& value);
    // The same for a dictionary entry (nullptr: the key is absent).
    static std::optional<MediaURL> from(const platform::Value* value);
};

}  // namespace cuedeck
