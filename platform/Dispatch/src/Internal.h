#pragma once
#include "platform/Blocks/Block.h"

namespace platform::detail {
// A task of the worker pool or the main loop: room in place for a queue and its item.
using Task = OnceBlock<void(), 96>;
// Wakes the timer thread after the clock moved or was replaced.
void timersClockMoved();
// Runs a task on a pool worker.
void poolPost(Task task);
// Runs a task on the main thread's run loop.
void mainPost(Task task);
}  // namespace platform::detail
