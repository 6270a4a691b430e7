#pragma once
// How often elapsed-time events come. Two values are compared through their intervals (getTime()),
// never by case: `custom` of one second and `everySecond` are the same interval. Comparing cases is
// therefore deleted.
#include "platform/CoreMedia/CMTime.h"

namespace sonquill {

class TimeEventFrequency {
public:
    enum class Case { custom, everySecond, everyHalfSecond, everyQuarterSecond };

    static TimeEventFrequency custom(platform::CMTime time) { return TimeEventFrequency(Case::custom, time); }
    static TimeEventFrequency everySecond() {
        return TimeEventFrequency(Case::everySecond, platform::CMTimeMake(1, 1));
    }
    static TimeEventFrequency everyHalfSecond() {
        return TimeEventFrequency(Case::everyHalfSecond, platform::CMTimeMake(1, 2));
    }
    static TimeEventFrequency everyQuarterSecond() {
        return TimeEventFrequency(Case::everyQuarterSecond, platform::CMTimeMake(1, 4));
    }

    Case kind() const { return kind_; }
    // The interval of the periodic observation: the custom time unchanged, or 1/1, 1/2, 1/4 seconds.
    platform::CMTime getTime() const { return time_; }

    bool operator==(const TimeEventFrequency&) const = delete;

private:
    TimeEventFrequency(Case kind, platform::CMTime time) : kind_(kind), time_(time) {}

    Case kind_;
    platform::CMTime time_;
};

}  // namespace sonquill
