#pragma once

namespace sonquill {

// The kind of an audio-session interruption. `ended` carries whether playback should resume.
class InterruptionType {
public:
    enum class Case { ended, began };

    static InterruptionType ended(bool shouldResume) { return InterruptionType(Case::ended, shouldResume); }
    static InterruptionType began() { return InterruptionType(Case::began, false); }

    Case kind() const { return kind_; }
    // The payload of `ended`; false for `began`, which has none.
    bool shouldResume() const { return shouldResume_; }

    // began equals began; ended values are equal when their flags are.
    bool operator==(const InterruptionType& other) const {
        return kind_ == other.kind_ && (kind_ == Case::began || shouldResume_ == other.shouldResume_);
    }

private:
    InterruptionType(Case kind, bool shouldResume) : kind_(kind), shouldResume_(shouldResume) {}

    Case kind_;
    bool shouldResume_;
};

}  // namespace sonquill
