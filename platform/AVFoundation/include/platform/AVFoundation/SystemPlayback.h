#pragma once
// Whether the application's audio plays, is paused or stopped, as the system sees it: the system
// media player reports it and the system's own services (the now-playing centre, and through it
// the desktop's controls) follow it. The phone watches its player itself; here the player says it,
// so that the player need not know who listens.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Foundation/NSObject.h"

namespace platform {

enum class SystemPlaybackState : unsigned { unknown = 0, playing = 1, paused = 2, stopped = 3 };

class SystemPlayback {
public:
    // Each player reports when its own state changes; every report is heard.
    static void report(SystemPlaybackState state);

    // The last report and its number: a later report has a higher number (0: none yet).
    struct Report {
        SystemPlaybackState state = SystemPlaybackState::unknown;
        std::uint64_t number = 0;
    };
    static Report current();

    // Observers hear every report on the reporting thread, outside every lock of ours. Reports from
    // two threads may be heard out of order; the number tells which is the later one.
    static std::shared_ptr<NSObject> addObserver(std::function<void(const Report&)> observer);
    static void removeObserver(const std::shared_ptr<NSObject>& token);
};

}  // namespace platform
