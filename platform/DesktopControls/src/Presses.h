#pragma once
// The desktop's presses in flight: each press that asks for a status or a position waits for the
// now-playing report that answers it, and until then the next press starts from what it asked.
// A report that carries what a press asked for answers it and the presses before it, in the order
// the presses came, so what the desktop reads may lag behind a burst of presses for as long as the
// application takes to answer them.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "NowPlaying.h"

namespace platform::mpris {

// How far (seconds) a written position may lie from a seek's target and still be its answer.
inline constexpr double kSeekAnswerTolerance = 0.5;

class PressLedger {
public:
    // What a report says, as the publisher read it.
    struct Report {
        std::size_t push = 0;  // the now-playing center's number of the write
        PlaybackStatus status = PlaybackStatus::stopped;
        std::optional<double> position;  // where the write put the playhead, when it wrote one
        bool jumped = false;             // the position is not where playback was heading
        bool newTrack = false;           // another track, or none
    };

    // The status the next press decides from: the last unanswered press's, else the reported one.
    PlaybackStatus status() const;
    // Where a relative seek starts: the target of the last unanswered seek, else `position`, read
    // when the now-playing center's write `readPush` was the last seen, unless a seek answered since
    // then: its target, where playback went after `position` was read.
    double seekBase(double position, std::size_t readPush = SIZE_MAX) const;

    // A press asked for `status` and/or a playhead at `target`; `push` is the number of the last
    // write of the now-playing center before the press, so that an outside change written before
    // it does not override it. Answers the press's number. Noted before the press is made, so that
    // even an answer that comes at once finds it.
    std::size_t pressed(std::optional<PlaybackStatus> status, std::optional<double> target, std::size_t push);
    // The press failed: nothing will answer it.
    void withdraw(std::size_t number);
    // Answers: whether the report answered a press that asked for a stop.
    bool reported(const Report& report);

private:
    struct Ask {
        std::size_t number, push;
        PlaybackStatus status;
    };
    struct Seek {
        std::size_t number, push;
        double target;
    };

    mutable std::mutex mutex_;
    PlaybackStatus reported_ = PlaybackStatus::stopped;
    std::size_t presses_ = 0;
    std::deque<Ask> asks_;
    std::deque<Seek> seeks_;
    // The last seek answered, and the write that answered it.
    std::optional<std::pair<std::size_t, double>> answeredSeek_;
};

}  // namespace platform::mpris
