#pragma once
#include "platform/Blocks/Block.h"

namespace platform::detail {
// A task of the worker pool or the main loop: room in place for a queue and its item.
using Task = OnceBlock<void(), 96>;
// Runs a task on a pool worker.
void poolPost(Task task);
// Runs a task on the main thread's run loop.
void mainPost(Task task);

// Told after the installed clock moved (a manual clock advanced) or was replaced, on the thread
// that did it, so that whoever waits for a deadline looks at the clock again. A listener is a plain
// function: the clock knows nothing of what listens, and listeners stay for the process.
using ClockListener = void (*)();
void addClockListener(ClockListener listener);

// What the calling thread runs on: the innermost queue it runs a block of, or, outside every
// queue's block, the thread itself. An identity to compare, never to follow.
const void* currentSequence();
// Whether the calling thread runs on that sequence, at any depth of nested sync calls.
bool runsSequence(const void* sequence);

// Blocks until no work is in flight (see activity in Dispatch.h).
void waitUntilNothingInFlight();
bool nothingInFlight();
}  // namespace platform::detail
