#pragma once
// Rational media time (value / timescale) with the platform's special values, and time ranges.
//
// Times compare by their exact rational value, whatever their timescales: 1/1 equals 1000/1000.
// The order is total so that times can be sorted and used as keys:
//   negative infinity < every numeric time < positive infinity < indefinite < invalid.
// Invalid times are equal to one another, as are indefinite times and each infinity.
#include <compare>
#include <cstdint>

namespace platform {

using CMTimeValue = std::int64_t;
using CMTimeScale = std::int32_t;

enum CMTimeFlags : std::uint32_t {
    kCMTimeFlags_Valid = 1u << 0,
    kCMTimeFlags_PositiveInfinity = 1u << 1,
    kCMTimeFlags_NegativeInfinity = 1u << 2,
    kCMTimeFlags_Indefinite = 1u << 3,
};

struct CMTime {
    CMTimeValue value = 0;
    CMTimeScale timescale = 0;
    std::uint32_t flags = 0;  // zero-initialised means invalid

    // Valid and either special or with a positive timescale, so that a hand-built {1, 0, Valid}
    // never reaches a division.
    bool isValid() const { return (flags & kCMTimeFlags_Valid) != 0 && (isSpecial() || timescale > 0); }
    bool isIndefinite() const { return isValid() && (flags & kCMTimeFlags_Indefinite) != 0; }
    bool isPositiveInfinity() const { return isValid() && (flags & kCMTimeFlags_PositiveInfinity) != 0; }
    bool isNegativeInfinity() const { return isValid() && (flags & kCMTimeFlags_NegativeInfinity) != 0; }
    // A valid time that is neither indefinite nor infinite: value / timescale means something.
    bool isNumeric() const { return isValid() && !isSpecial(); }

    // NaN for invalid and indefinite times, +/-infinity for the infinities, value / timescale otherwise.
    double seconds() const;

    bool isSpecial() const {
        return (flags & (kCMTimeFlags_Indefinite | kCMTimeFlags_PositiveInfinity | kCMTimeFlags_NegativeInfinity)) != 0;
    }

    friend std::strong_ordering operator<=>(const CMTime& a, const CMTime& b);
    friend bool operator==(const CMTime& a, const CMTime& b) { return (a <=> b) == 0; }
};

// A timescale of zero or below gives an invalid time.
CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale);
// Rounds seconds * preferredTimescale to the nearest value. NaN and a timescale of zero or below give
// an invalid time, infinities give the infinite times; a value too large for the preferred timescale
// is kept with a coarser one.
CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale preferredTimescale);
double CMTimeGetSeconds(CMTime time);
// -1, 0 or 1, in the order described at the top of this file.
std::int32_t CMTimeCompare(CMTime a, CMTime b);

// Exact when the result fits a common timescale, else rounded to the finer of the two. Invalid
// operands give invalid; indefinite gives indefinite; +inf + -inf (and +inf - +inf) give invalid.
CMTime CMTimeAdd(CMTime a, CMTime b);
CMTime CMTimeSubtract(CMTime a, CMTime b);

inline constexpr CMTime kCMTimeZero{0, 1, kCMTimeFlags_Valid};
inline constexpr CMTime kCMTimeInvalid{0, 0, 0};
inline constexpr CMTime kCMTimeIndefinite{0, 0, kCMTimeFlags_Valid | kCMTimeFlags_Indefinite};
inline constexpr CMTime kCMTimePositiveInfinity{0, 0, kCMTimeFlags_Valid | kCMTimeFlags_PositiveInfinity};
inline constexpr CMTime kCMTimeNegativeInfinity{0, 0, kCMTimeFlags_Valid | kCMTimeFlags_NegativeInfinity};

struct CMTimeRange {
    CMTime start;
    CMTime duration;

    CMTime end() const { return CMTimeAdd(start, duration); }
    bool operator==(const CMTimeRange&) const = default;
};

CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration);
// The range from start up to end; its duration is end - start.
CMTimeRange CMTimeRangeFromTimeToTime(CMTime start, CMTime end);

inline constexpr CMTimeRange kCMTimeRangeZero{kCMTimeZero, kCMTimeZero};
inline constexpr CMTimeRange kCMTimeRangeInvalid{kCMTimeInvalid, kCMTimeInvalid};

}  // namespace platform
