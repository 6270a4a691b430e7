#pragma once
// The now-playing information as the desktop sees it: a status of three, a position that moves on
// by itself while playing, and a length only once it is known.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"

namespace platform::mpris {

enum class PlaybackStatus { playing, paused, stopped };

inline const char* toString(PlaybackStatus status) {
    switch (status) {
        case PlaybackStatus::playing: return "Playing";
        case PlaybackStatus::paused: return "Paused";
        case PlaybackStatus::stopped: return "Stopped";
    }
    return "Stopped";
}

struct NowPlaying {
    std::optional<Dictionary> info;
    MPNowPlayingPlaybackState playback = MPNowPlayingPlaybackState::unknown;
    std::size_t push = 0;
    // Where playback was at `at` (platform uptime, nanoseconds); it moves on from there only
    // while playing.
    double base = 0;
    std::int64_t at = 0;

    const Value* find(const char* key) const { return info ? info->find(key) : nullptr; }
    std::optional<std::string> text(const char* key) const {
        auto* v = find(key);
        return v ? v->asString() : std::nullopt;
    }
    std::optional<double> number(const char* key) const {
        auto* v = find(key);
        auto n = v ? v->asNumber() : std::nullopt;
        return n && std::isfinite(*n) ? n : std::nullopt;
    }
    std::optional<std::string> assetURL() const {
        auto* v = find(MPNowPlayingInfoPropertyAssetURL);
        if (!v) return std::nullopt;
        if (auto* url = v->asURL()) return url->absoluteString();
        return v->asString();
    }
    std::optional<double> elapsed() const { return number(MPNowPlayingInfoPropertyElapsedPlaybackTime); }
    bool isLive() const {
        auto* v = find(MPNowPlayingInfoPropertyIsLiveStream);
        return v && v->asBool().value_or(false);
    }
    // Unknown while loading (a duration of 0) and for a live stream.
    std::optional<double> length() const {
        auto d = number(MPMediaItemPropertyPlaybackDuration);
        return d && *d > 0 && !isLive() ? d : std::nullopt;
    }
    double rate() const { return number(MPNowPlayingInfoPropertyPlaybackRate).value_or(0); }
    // What the system player does decides; only without word from it does the written rate.
    PlaybackStatus status() const {
        if (!info || info->empty()) return PlaybackStatus::stopped;
        switch (playback) {
            case MPNowPlayingPlaybackState::playing: return PlaybackStatus::playing;
            case MPNowPlayingPlaybackState::paused:
            case MPNowPlayingPlaybackState::interrupted: return PlaybackStatus::paused;
            case MPNowPlayingPlaybackState::stopped: return PlaybackStatus::stopped;
            case MPNowPlayingPlaybackState::unknown: break;
        }
        return rate() > 0 ? PlaybackStatus::playing : PlaybackStatus::paused;
    }
    // Where playback is at `now`: the position moved on at the written rate while playing.
    double positionAt(std::int64_t now) const {
        double position = base;
        if (status() == PlaybackStatus::playing && rate() > 0 && now > at)
            position += static_cast<double>(now - at) / 1e9 * rate();
        if (auto l = length(); l && position > *l) position = *l;
        return std::max(0.0, position);
    }
};

}  // namespace platform::mpris
