#pragma once
#include <functional>

namespace platform::detail {
// Wakes the timer thread after the clock moved or was replaced.
void timersClockMoved();
// Runs a task on a pool worker.
void poolPost(std::function<void()> task);
// Runs a task on the main thread's run loop.
void mainPost(std::function<void()> task);
}  // namespace platform::detail
