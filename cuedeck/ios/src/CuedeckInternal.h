#pragma once
// Helpers shared by the module's source files.
#include <cstdint>

namespace cuedeck {

// The integer value of a bundle number: the fraction dropped and out-of-range values pinned to the
// ends of the range (converting them directly would be undefined). NaN names no position: it gives
// the lowest value, which every index check refuses as it refuses -Infinity.
std::int64_t integerValue(double number);

// A bundle number as a float: numbers beyond a float's range become the infinity of their sign
// (converting them directly would be undefined), NaN stays NaN.
float floatValue(double number);

}  // namespace cuedeck
