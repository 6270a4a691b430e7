#pragma once
// The text that values cross the bridge as: JSON that the engine parses into the bundle's values,
// and the tapes in which the prelude hands the bundle's values over.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/Value.h"

namespace platform {

// Appends value as JSON text, which JavaScriptCore turns into objects in one pass, with each key
// made once rather than once per object. False for what JSON cannot carry as the conversion one
// value at a time does (dates, data, numbers that are not finite, texts holding NUL, a "__proto__"
// key).
bool appendJSON(std::string& out, const Value& value);

// Reads JSON text, as the engine's JSON.stringify writes it, into a platform value: numbers become
// doubles, escapes are decoded and a lone surrogate becomes U+FFFD, as in the one-property-at-a-time
// conversion. Nothing when the text is not JSON or holds more than maxValues values or arrays and
// objects nested deeper than maxDepth. `used`, when given, is told how many values were read.
// The bridge itself reads tapes (below); this reader is checked against the engine's own parser.
std::optional<Value> valueFromJSON(std::u16string_view text, std::size_t maxValues, int maxDepth,
                                   std::size_t* used = nullptr);

// Reads a tape, the form in which the prelude's serialize hands over a value: a JSON array of
// texts and numbers, in which a text is a text value (or, in an object, a key) and a number is a
// mark: 0 an object (keys and values up to its end), 1 an array (values up to its end), 2 the end,
// 3 a number (the number follows), 4 true, 5 false, 6 null, 7 a number JSON lacks (its text
// follows: "NaN", "Infinity", "-Infinity" or "-0"), 8 a date (its time in milliseconds follows, as
// 3 or 7 and the number). Texts are read as the one-property-at-a-time conversion reads them:
// escapes decoded, a lone surrogate as U+FFFD. Nothing when the text is not such a tape or holds
// more than maxValues values or arrays and objects nested deeper than maxDepth. `used`, when given,
// is told how many values were read.
std::optional<Value> valueFromTape(std::u16string_view text, std::size_t maxValues, int maxDepth,
                                   std::size_t* used = nullptr);

}  // namespace platform
