/*
 * Boxes a CMTime or a CMTimeRange. Each getter returns the boxed value when it is that kind, and
 * otherwise the invalid constant, so CMTimeValue on a boxed range gives kCMTimeInvalid.
 */
#include "platform/AVFoundation/NSValue.h"

namespace platform {

std::shared_ptr<NSValue> NSValue::valueWithCMTime(CMTime time) { return std::shared_ptr<NSValue>(new NSValue(time)); }

std::shared_ptr<NSValue> NSValue::valueWithCMTimeRange(CMTimeRange range) {
    return std::shared_ptr<NSValue>(new NSValue(range));
}

CMTime NSValue::CMTimeValue() const {
    const auto* time = std::get_if<CMTime>(&boxed_);
    return time ? *time : kCMTimeInvalid;
}

CMTimeRange NSValue::CMTimeRangeValue() const {
    const auto* range = std::get_if<CMTimeRange>(&boxed_);
    return range ? *range : kCMTimeRangeInvalid;
}

}  // namespace platform
