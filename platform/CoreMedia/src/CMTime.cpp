/*
 * Implements the ordering and arithmetic declared in the header. Special values are settled first
 * through a rank that places each time in the total order, so the cross-multiplied comparison and
 * the common-timescale sum only ever see numeric times with positive timescales. When no exact
 * result fits, fromScaledSeconds rounds a long double count of seconds to a timescale, halving the
 * timescale until the value fits and falling back to an infinity. Subtraction is addition of the
 * negated operand.
 */
#include "platform/CoreMedia/CMTime.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace platform {
namespace {

// Position of a time in the total order; numeric times are ordered further by value.
int rank(const CMTime& t) {
    // Validity is tested first, so an invalid time that carries special flags still ranks last.
    if (!t.isValid()) return 4;
    if (t.isIndefinite()) return 3;
    if (t.isPositiveInfinity()) return 2;
    if (t.isNegativeInfinity()) return 0;
    return 1;
}

constexpr double kTwoTo63 = 0x1p63;

CMTime fromScaledSeconds(long double seconds, CMTimeScale timescale) {
    long double scaled = seconds * timescale;
    // Keep the magnitude with a coarser timescale rather than overflow the value.
    while ((scaled >= kTwoTo63 || scaled < -kTwoTo63) && timescale > 1) {
        timescale /= 2;
        scaled = seconds * timescale;
    }
    if (scaled >= kTwoTo63) return kCMTimePositiveInfinity;
    if (scaled < -kTwoTo63) return kCMTimeNegativeInfinity;
    return CMTime{static_cast<CMTimeValue>(std::llround(scaled)), timescale, kCMTimeFlags_Valid};
}

CMTime negate(const CMTime& t) {
    if (t.isPositiveInfinity()) return kCMTimeNegativeInfinity;
    if (t.isNegativeInfinity()) return kCMTimePositiveInfinity;
    // Invalid and indefinite times negate to themselves.
    if (!t.isNumeric()) return t;
    CMTime out = t;
    // The smallest 64-bit value has no positive counterpart, so it saturates to the largest.
    out.value = t.value == std::numeric_limits<CMTimeValue>::min() ? std::numeric_limits<CMTimeValue>::max() : -t.value;
    return out;
}

}  // namespace

double CMTime::seconds() const {
    // The infinities are checked before isNumeric, which is false for them.
    if (isPositiveInfinity()) return std::numeric_limits<double>::infinity();
    if (isNegativeInfinity()) return -std::numeric_limits<double>::infinity();
    if (!isNumeric()) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(value) / timescale;
}

std::strong_ordering operator<=>(const CMTime& a, const CMTime& b) {
    const int ra = rank(a);
    const int rb = rank(b);
    // Different ranks decide alone, and so do equal ranks outside the numeric one; this makes all
    // invalid times equal, and likewise indefinite times and each infinity.
    if (ra != rb || ra != 1) return ra <=> rb;
    // Cross-multiplying in 128 bits compares the exact rationals without overflow.
    const __int128 lhs = static_cast<__int128>(a.value) * b.timescale;
    const __int128 rhs = static_cast<__int128>(b.value) * a.timescale;
    return lhs <=> rhs;
}

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale) {
    if (timescale <= 0) return kCMTimeInvalid;
    return CMTime{value, timescale, kCMTimeFlags_Valid};
}

CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale preferredTimescale) {
    if (std::isnan(seconds) || preferredTimescale <= 0) return kCMTimeInvalid;
    if (std::isinf(seconds)) return seconds > 0 ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
    return fromScaledSeconds(seconds, preferredTimescale);
}

double CMTimeGetSeconds(CMTime time) { return time.seconds(); }

std::int32_t CMTimeCompare(CMTime a, CMTime b) {
    const auto order = a <=> b;
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

CMTime CMTimeAdd(CMTime a, CMTime b) {
    if (!a.isValid() || !b.isValid()) return kCMTimeInvalid;
    // Indefinite is checked before the infinities, so indefinite plus an infinity is indefinite.
    if (a.isIndefinite() || b.isIndefinite()) return kCMTimeIndefinite;
    if (a.isPositiveInfinity() || b.isPositiveInfinity()) {
        return (a.isNegativeInfinity() || b.isNegativeInfinity()) ? kCMTimeInvalid : kCMTimePositiveInfinity;
    }
    if (a.isNegativeInfinity() || b.isNegativeInfinity()) return kCMTimeNegativeInfinity;

    const std::int64_t common =
        std::lcm(static_cast<std::int64_t>(a.timescale), static_cast<std::int64_t>(b.timescale));
    // Example: 1/2 + 1/3 uses the common timescale 6 and gives 3 + 2 = 5/6. A common timescale
    // above the 32-bit limit, or a scaled value or sum that overflows, falls through to the
    // rounded path below.
    if (common <= std::numeric_limits<CMTimeScale>::max()) {
        CMTimeValue va = 0;
        CMTimeValue vb = 0;
        CMTimeValue sum = 0;
        if (!__builtin_mul_overflow(a.value, common / a.timescale, &va) &&
            !__builtin_mul_overflow(b.value, common / b.timescale, &vb) && !__builtin_add_overflow(va, vb, &sum)) {
            return CMTime{sum, static_cast<CMTimeScale>(common), kCMTimeFlags_Valid};
        }
    }
    const long double seconds =
        static_cast<long double>(a.value) / a.timescale + static_cast<long double>(b.value) / b.timescale;
    return fromScaledSeconds(seconds, std::max(a.timescale, b.timescale));
}

CMTime CMTimeSubtract(CMTime a, CMTime b) { return CMTimeAdd(a, negate(b)); }

CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration) { return CMTimeRange{start, duration}; }

CMTimeRange CMTimeRangeFromTimeToTime(CMTime start, CMTime end) {
    return CMTimeRange{start, CMTimeSubtract(end, start)};
}

}  // namespace platform
