// The desktop's presses in flight and the reports that answer them.
#include "Presses.h"

#include <algorithm>
#include <cmath>

namespace platform::mpris {
namespace {

// The first press that `matches` the report is answered, and with it every press before it: the
// application got past them, whether or not each was reported (two quick changes may be reported
// as one). A report written before a press may answer it too, when it shows what the press asked
// for: the application is there already. When none matches and `dropUnmatched`, the report is an
// outside change that overrides what the presses made before it asked for. Answers the press that
// was answered, if any.
template <typename Entry, typename Match>
std::optional<Entry> answer(std::deque<Entry>& presses, std::size_t push, Match matches, bool dropUnmatched) {
    const auto hit = std::find_if(presses.begin(), presses.end(), matches);
    if (hit != presses.end()) {
        Entry answered = *hit;
        presses.erase(presses.begin(), hit + 1);
        return answered;
    }
    if (dropUnmatched)
        presses.erase(presses.begin(),
                      std::find_if(presses.begin(), presses.end(), [push](const Entry& e) { return e.push >= push; }));
    return std::nullopt;
}

}  // namespace

PlaybackStatus PressLedger::status() const {
    std::lock_guard lock(mutex_);
    return asks_.empty() ? reported_ : asks_.back().status;
}

double PressLedger::seekBase(double position, std::size_t readPush) const {
    std::lock_guard lock(mutex_);
    if (!seeks_.empty()) return seeks_.back().target;
    return answeredSeek_ && answeredSeek_->first > readPush ? answeredSeek_->second : position;
}

std::size_t PressLedger::pressed(std::optional<PlaybackStatus> status, std::optional<double> target, std::size_t push) {
    std::lock_guard lock(mutex_);
    const std::size_t number = ++presses_;
    // A press that asks for what the application is about to be in already has nothing to wait for.
    if (status && *status != (asks_.empty() ? reported_ : asks_.back().status)) asks_.push_back({number, push, *status});
    if (target) seeks_.push_back({number, push, *target});
    return number;
}

void PressLedger::withdraw(std::size_t number) {
    std::lock_guard lock(mutex_);
    std::erase_if(asks_, [number](const Ask& ask) { return ask.number == number; });
    std::erase_if(seeks_, [number](const Seek& seek) { return seek.number == number; });
}

bool PressLedger::reported(const Report& report) {
    std::lock_guard lock(mutex_);
    bool stopped = false;
    if (report.status != reported_) {
        reported_ = report.status;
        auto answered = answer(asks_, report.push, [&](const Ask& ask) { return ask.status == report.status; }, true);
        stopped = answered && answered->status == PlaybackStatus::stopped;
    }
    if (report.newTrack) {
        seeks_.clear();
    } else if (report.position) {
        const double at = *report.position;
        if (auto answered = answer(
                seeks_, report.push, [&](const Seek& seek) { return std::fabs(seek.target - at) <= kSeekAnswerTolerance; },
                report.jumped))
            answeredSeek_ = std::make_pair(report.push, answered->target);
    }
    return stopped;
}

}  // namespace platform::mpris
