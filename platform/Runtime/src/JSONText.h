#pragma once
// Reads JSON text, as the engine's JSON.stringify writes it, into a platform value: numbers become
// doubles, escapes are decoded and a lone surrogate becomes U+FFFD, as in the one-property-at-a-time
// conversion. Nothing when the text is not JSON or holds more than maxValues values or arrays and
// objects nested deeper than maxDepth. `used`, when given, is told how many values were read.
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/Foundation/Value.h"

namespace platform {

std::optional<Value> valueFromJSON(std::u16string_view text, std::size_t maxValues, int maxDepth,
                                   std::size_t* used = nullptr);

}  // namespace platform
