#pragma once
#include <cstdint>
#include <optional>

namespace sonquill {

// What the end of an item does in a queue. The raw values are shared with the bridge.
enum class RepeatMode : int { off = 0, track = 1, queue = 2 };

constexpr int rawValue(RepeatMode mode) { return static_cast<int>(mode); }

// A case for 0, 1 and 2; none for any other value. Takes 64 bits so that a large number from a
// bundle cannot wrap into range.
constexpr std::optional<RepeatMode> repeatModeFromRawValue(std::int64_t raw) {
    switch (raw) {
        case 0: return RepeatMode::off;
        case 1: return RepeatMode::track;
        case 2: return RepeatMode::queue;
        default: return std::nullopt;
    }
}

}  // namespace sonquill
