/*
 * Table-driven checks of conversion to seconds, the predicates, the total order, addition and
 * subtraction, and ranges. Each table names its cases and runs them under SCOPED_TRACE, so a
 * failure reports which case broke.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/CoreMedia/CMTime.h"

using namespace platform;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct SecondsCase {
    const char* name;
    CMTime time;
    double seconds;
};

TEST(CMTime, Seconds) {
    // In the rounding case 1.2346 * 1000 = 1234.6 rounds to 1235, read back as 1.235. In the huge
    // case 1e16 * 1000 overflows 64 bits, so the timescale halves to 500 and the value 5e18 still
    // reads back as 1e16.
    const SecondsCase cases[] = {
        {"zero", kCMTimeZero, 0.0},
        {"whole", CMTimeMake(3, 1), 3.0},
        {"fraction", CMTimeMake(1, 4), 0.25},
        {"negative", CMTimeMake(-3, 2), -1.5},
        {"milliseconds", CMTimeMake(1500, 1000), 1.5},
        {"zero timescale is invalid", CMTimeMake(1, 0), kNaN},
        {"hand-built valid flag with zero timescale", CMTime{1, 0, kCMTimeFlags_Valid}, kNaN},
        {"invalid", kCMTimeInvalid, kNaN},
        {"default constructed", CMTime{}, kNaN},
        {"indefinite", kCMTimeIndefinite, kNaN},
        {"+inf", kCMTimePositiveInfinity, kInf},
        {"-inf", kCMTimeNegativeInfinity, -kInf},
        {"from seconds rounds to timescale", CMTimeMakeWithSeconds(1.2346, 1000), 1.235},
        {"from seconds, negative", CMTimeMakeWithSeconds(-0.5, 1000), -0.5},
        {"from NaN", CMTimeMakeWithSeconds(kNaN, 1000), kNaN},
        {"from +inf", CMTimeMakeWithSeconds(kInf, 1000), kInf},
        {"from -inf", CMTimeMakeWithSeconds(-kInf, 1000), -kInf},
        {"from seconds, zero timescale", CMTimeMakeWithSeconds(1.0, 0), kNaN},
        {"huge value keeps magnitude", CMTimeMakeWithSeconds(1e16, 1000), 1e16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // NaN never equals itself, so an expected NaN is checked with isnan instead of a value
        // comparison.
        if (std::isnan(c.seconds)) {
            EXPECT_TRUE(std::isnan(c.time.seconds()));
        } else {
            // EXPECT_DOUBLE_EQ tolerates differences within four units in the last place.
            EXPECT_DOUBLE_EQ(c.time.seconds(), c.seconds);
        }
    }
}

TEST(CMTime, MakeWithSecondsKeepsPreferredTimescaleWhenItFits) {
    // 2.5 * 1000 is exactly 2500 and fits, so no coarsening happens and the fields can be checked
    // directly.
    const CMTime t = CMTimeMakeWithSeconds(2.5, 1000);
    EXPECT_EQ(t.value, 2500);
    EXPECT_EQ(t.timescale, 1000);
    EXPECT_TRUE(t.isNumeric());
    EXPECT_FALSE(CMTimeMakeWithSeconds(kNaN, 1000).isValid());
}

TEST(CMTime, Predicates) {
    EXPECT_TRUE(kCMTimeZero.isNumeric());
    EXPECT_FALSE(kCMTimeInvalid.isValid());
    EXPECT_TRUE(kCMTimeIndefinite.isValid());
    EXPECT_TRUE(kCMTimeIndefinite.isIndefinite());
    EXPECT_FALSE(kCMTimeIndefinite.isNumeric());
    EXPECT_TRUE(kCMTimePositiveInfinity.isPositiveInfinity());
    EXPECT_FALSE(kCMTimePositiveInfinity.isNumeric());
    EXPECT_TRUE(kCMTimeNegativeInfinity.isNegativeInfinity());
}

struct CompareCase {
    const char* name;
    CMTime a;
    CMTime b;
    int expected;
};

TEST(CMTime, Compare) {
    // The large-value case multiplies the maximum 64-bit value by 2 and by 3, which fits only
    // because the comparison widens to 128 bits. CMTimeMake(5, 0) returns kCMTimeInvalid, and
    // CMTimeMakeWithSeconds with infinity returns the positive-infinity constant.
    const CompareCase cases[] = {
        {"same time, different timescales", CMTimeMake(1, 1), CMTimeMake(1000, 1000), 0},
        {"one second vs half second", CMTimeMake(1, 1), CMTimeMake(1, 2), 1},
        {"exact across timescales", CMTimeMake(1, 3), CMTimeMake(333, 1000), 1},
        {"no overflow with large values", CMTimeMake(std::numeric_limits<CMTimeValue>::max(), 3),
         CMTimeMake(std::numeric_limits<CMTimeValue>::max(), 2), -1},
        {"negative before zero", CMTimeMake(-1, 10), kCMTimeZero, -1},
        {"-inf before numeric", kCMTimeNegativeInfinity, CMTimeMake(-1000000, 1), -1},
        {"numeric before +inf", CMTimeMake(1000000, 1), kCMTimePositiveInfinity, -1},
        {"+inf before indefinite", kCMTimePositiveInfinity, kCMTimeIndefinite, -1},
        {"indefinite before invalid", kCMTimeIndefinite, kCMTimeInvalid, -1},
        {"invalid equals invalid", kCMTimeInvalid, CMTimeMake(5, 0), 0},
        {"indefinite equals indefinite", kCMTimeIndefinite, kCMTimeIndefinite, 0},
        {"+inf equals +inf", kCMTimePositiveInfinity, CMTimeMakeWithSeconds(kInf, 600), 0},
    };
    // Each case is checked in both directions and through ==, < and !=, so an order that is not
    // antisymmetric would fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CMTimeCompare(c.a, c.b), c.expected);
        EXPECT_EQ(CMTimeCompare(c.b, c.a), -c.expected);
        EXPECT_EQ(c.a == c.b, c.expected == 0);
        EXPECT_EQ(c.a < c.b, c.expected < 0);
        EXPECT_EQ(c.a != c.b, c.expected != 0);
    }
}

TEST(CMTime, SortsIntoTheDocumentedOrder) {
    std::vector<CMTime> times{kCMTimeInvalid,          kCMTimeIndefinite,       CMTimeMake(2, 1),
                              kCMTimePositiveInfinity, kCMTimeNegativeInfinity, CMTimeMake(1, 2)};
    // std::sort relies on the < derived from operator<=>, which must stay a consistent total order
    // across special and numeric times.
    std::sort(times.begin(), times.end());
    const std::vector<CMTime> expected{kCMTimeNegativeInfinity, CMTimeMake(1, 2),  CMTimeMake(2, 1),
                                       kCMTimePositiveInfinity, kCMTimeIndefinite, kCMTimeInvalid};
    EXPECT_EQ(times, expected);
}

struct ArithmeticCase {
    const char* name;
    CMTime result;
    CMTime expected;
};

TEST(CMTime, AddAndSubtract) {
    // Results are compared by value: 3/1 - 500/1000 becomes 3000/1000 + -500/1000 = 2500/1000,
    // which equals 5/2. Subtracting +inf negates it to -inf, so the sum is -inf.
    const ArithmeticCase cases[] = {
        {"common timescale", CMTimeAdd(CMTimeMake(1, 2), CMTimeMake(1, 3)), CMTimeMake(5, 6)},
        {"subtract across timescales", CMTimeSubtract(CMTimeMake(3, 1), CMTimeMake(500, 1000)), CMTimeMake(5, 2)},
        {"invalid operand", CMTimeAdd(kCMTimeInvalid, CMTimeMake(1, 1)), kCMTimeInvalid},
        {"indefinite absorbs numeric", CMTimeSubtract(kCMTimeIndefinite, kCMTimeZero), kCMTimeIndefinite},
        {"+inf absorbs numeric", CMTimeAdd(kCMTimePositiveInfinity, CMTimeMake(-7, 1)), kCMTimePositiveInfinity},
        {"+inf plus -inf", CMTimeAdd(kCMTimePositiveInfinity, kCMTimeNegativeInfinity), kCMTimeInvalid},
        {"numeric minus +inf", CMTimeSubtract(CMTimeMake(1, 1), kCMTimePositiveInfinity), kCMTimeNegativeInfinity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.expected);
        // Validity is also checked through the predicate, not only through the ordering behind ==.
        EXPECT_EQ(c.result.isValid(), c.expected.isValid());
    }
    // Timescales whose common multiple overflows still give a close result.
    const CMTime odd = CMTimeAdd(CMTimeMake(1, 1000000007), CMTimeMake(1, 999999937));
    EXPECT_NEAR(odd.seconds(), 2e-9, 1e-12);
}

TEST(CMTimeRange, FromTimeToTime) {
    // 0 seconds at 1000 is 0/1000, equal to kCMTimeZero by value. The duration 90/1 - 0/1000 is
    // 90000/1000, and the defaulted range == compares start and duration with CMTime's value
    // equality.
    const CMTimeRange range = CMTimeRangeFromTimeToTime(CMTimeMakeWithSeconds(0, 1000), CMTimeMake(90, 1));
    EXPECT_EQ(range.start, kCMTimeZero);
    EXPECT_DOUBLE_EQ(range.duration.seconds(), 90.0);
    EXPECT_EQ(range.end(), CMTimeMake(90, 1));
    EXPECT_EQ(range, CMTimeRangeMake(kCMTimeZero, CMTimeMake(90000, 1000)));

    // A live source has an indefinite duration; the range keeps it.
    EXPECT_TRUE(CMTimeRangeFromTimeToTime(kCMTimeZero, kCMTimeIndefinite).duration.isIndefinite());
}

}  // namespace
