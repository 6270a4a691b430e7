#pragma once
// Helpers shared by the module's source files.
#include <cstdint>

namespace cuedeck {

// The integer value of a bundle number: the fraction dropped, NaN as 0 and out-of-range values
// pinned to the ends of the range (converting them directly would be undefined).
std::int64_t integerValue(double number);

}  // namespace cuedeck
