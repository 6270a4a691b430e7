/*
 * Table-driven tests for the engine's value types. They check the repeat mode's raw-value
 * conversion in both directions and the remote command's descriptions and case-specific payloads.
 * They also check time-event frequencies against the interval each one yields, and
 * interruption-type equality over both operators.
 */
#include <gtest/gtest.h>

#include "Sonquill/InterruptionType.h"
#include "Sonquill/RemoteCommand.h"
#include "Sonquill/RepeatMode.h"
#include "Sonquill/TimeEventFrequency.h"

using namespace sonquill;

namespace {

TEST(RepeatMode, FromRawValue) {
    // The last raw value is 4294967298, whose low 32 bits are 2; expecting nullopt there means a
    // conversion that narrowed to 32 bits and answered queue would fail.
    const std::pair<std::int64_t, std::optional<RepeatMode>> cases[] = {
        {0, RepeatMode::off}, {1, RepeatMode::track}, {2, RepeatMode::queue},
        {3, std::nullopt},    {-1, std::nullopt},     {(std::int64_t{1} << 32) + 2, std::nullopt},
    };
    for (const auto& [raw, expected] : cases) {
        // Streaming raw into the failure message names which row failed.
        EXPECT_EQ(repeatModeFromRawValue(raw), expected) << raw;
        if (expected) {
            // Only the valid rows are checked back through rawValue, so 0, 1 and 2 must each
            // round-trip to themselves.
            EXPECT_EQ(rawValue(*expected), raw);
        }
    }
}

TEST(RemoteCommand, DescriptionsIgnoreThePayload) {
    // The description depends only on the case: both like rows read "like" whatever their flags
    // and titles, and next and previous read "nextTrack" and "previousTrack" rather than their
    // factory names.
    const std::pair<RemoteCommand, const char*> cases[] = {
        {RemoteCommand::skipForward({15}), "skipForward"},
        {RemoteCommand::skipBackward({}), "skipBackward"},
        {RemoteCommand::like(true, "Love", "L"), "like"},
        {RemoteCommand::like(false, "", ""), "like"},
        {RemoteCommand::dislike(false, "Dislike", "Dislike"), "dislike"},
        {RemoteCommand::bookmark(true, "Bookmark", "B"), "bookmark"},
        {RemoteCommand::play(), "play"},
        {RemoteCommand::pause(), "pause"},
        {RemoteCommand::stop(), "stop"},
        {RemoteCommand::togglePlayPause(), "togglePlayPause"},
        {RemoteCommand::next(), "nextTrack"},
        {RemoteCommand::previous(), "previousTrack"},
        {RemoteCommand::changePlaybackPosition(), "changePlaybackPosition"},
    };
    for (const auto& [command, description] : cases) {
        EXPECT_EQ(command.description(), description);
    }
}

TEST(RemoteCommand, PayloadsBelongToTheirCases) {
    const auto skip = RemoteCommand::skipBackward({10, 30});
    EXPECT_EQ(skip.kind(), RemoteCommand::Case::skipBackward);
    // The extra parentheses keep the comma inside the braced vector from splitting the macro's
    // arguments.
    EXPECT_EQ(skip.preferredIntervals(), (std::vector<double>{10, 30}));
    EXPECT_FALSE(skip.feedback().has_value());

    const auto bookmark = RemoteCommand::bookmark(true, "Save", "S");
    // ASSERT stops the test here if feedback is empty, so the dereferences below never run on an
    // empty optional.
    ASSERT_TRUE(bookmark.feedback().has_value());
    EXPECT_TRUE(bookmark.feedback()->isActive);
    EXPECT_EQ(bookmark.feedback()->localizedTitle, "Save");
    EXPECT_EQ(bookmark.feedback()->localizedShortTitle, "S");
    EXPECT_FALSE(bookmark.preferredIntervals().has_value());

    EXPECT_FALSE(RemoteCommand::play().preferredIntervals().has_value());
    EXPECT_FALSE(RemoteCommand::play().feedback().has_value());
}

TEST(TimeEventFrequency, Intervals) {
    using platform::CMTimeMake;
    // Each row pairs a frequency with its expected interval: CMTimeMake(1, 2) is one half second
    // and CMTimeMake(1, 4) one quarter.
    const std::pair<TimeEventFrequency, platform::CMTime> cases[] = {
        {TimeEventFrequency::everySecond(), CMTimeMake(1, 1)},
        {TimeEventFrequency::everyHalfSecond(), CMTimeMake(1, 2)},
        {TimeEventFrequency::everyQuarterSecond(), CMTimeMake(1, 4)},
        {TimeEventFrequency::custom(CMTimeMake(250, 1000)), CMTimeMake(250, 1000)},
    };
    for (const auto& [frequency, interval] : cases) {
        EXPECT_EQ(frequency.getTime(), interval);
        // Equality compares the time represented, as the last check shows, so 250/1000 would also
        // equal 1/4; the timescale check shows the custom interval keeps 1000 as given.
        EXPECT_EQ(frequency.getTime().timescale, interval.timescale) << "the interval is kept as given";
    }
    // Different cases can stand for the same interval; the player compares intervals.
    const auto custom = TimeEventFrequency::custom(platform::CMTimeMakeWithSeconds(1.0, 1000));
    // A custom one-second interval of 1000/1000 has its own kind yet the same time as
    // everySecond's 1/1.
    EXPECT_NE(custom.kind(), TimeEventFrequency::everySecond().kind());
    EXPECT_EQ(custom.getTime(), TimeEventFrequency::everySecond().getTime());
}

TEST(InterruptionType, Equality) {
    struct Case {
        InterruptionType a, b;
        bool equal;
    };
    const Case cases[] = {
        {InterruptionType::began(), InterruptionType::began(), true},
        {InterruptionType::ended(true), InterruptionType::ended(true), true},
        {InterruptionType::ended(true), InterruptionType::ended(false), false},
        {InterruptionType::ended(false), InterruptionType::began(), false},
        {InterruptionType::began(), InterruptionType::ended(false), false},
    };
    for (const auto& c : cases) {
        // Both operators are checked on every row, so each must agree with the expected result on
        // its own.
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

}  // namespace
