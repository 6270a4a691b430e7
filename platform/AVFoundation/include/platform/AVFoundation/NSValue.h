#pragma once
// A boxed time or time range, so that times can travel in a Value (key-value observation of an
// item's "duration" and "loadedTimeRanges", lists of boundary times).
#include <memory>
#include <variant>

#include "platform/CoreMedia/CMTime.h"
#include "platform/Foundation/NSObject.h"

namespace platform {

class NSValue : public NSObject {
public:
    static std::shared_ptr<NSValue> valueWithCMTime(CMTime time);
    static std::shared_ptr<NSValue> valueWithCMTimeRange(CMTimeRange range);

    // The boxed time; invalid when a range is boxed.
    CMTime CMTimeValue() const;
    // The boxed range; invalid when a time is boxed.
    CMTimeRange CMTimeRangeValue() const;

private:
    explicit NSValue(std::variant<CMTime, CMTimeRange> boxed) : boxed_(boxed) {}

    const std::variant<CMTime, CMTimeRange> boxed_;
};

}  // namespace platform
