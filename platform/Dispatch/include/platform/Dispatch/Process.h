#pragma once
// What a process that runs dispatch queues does first and last. Both are process-wide, so they
// are the process's own calls, from main, and never side effects of a library's first use.

namespace platform {

// Lets the allocator keep two arenas for the whole process instead of one per thread. A queue's
// blocks run on whichever worker is free, so memory is often freed by another thread than the
// one that made it; with an arena per thread what one worker frees sits unused while the next
// maps and faults in fresh pages (adding 10,000 tracks after clearing as many spent a third of
// its time there). With one arena beside the main thread's every worker reuses what the others
// freed, and the per-thread caches keep small allocations off its lock. It holds for arenas made
// after it, so main calls it before any thread starts: the application, the bundle runner and
// the benchmarks do. Elsewhere than on the GNU C library it does nothing.
void shareAllocatorArenas();

// The one way the dispatch workers end: each finishes the block in hand and ends, and nothing
// queued runs after it (see Dispatch.h for what happens to blocks posted later). A block that
// never ends is given a few seconds, then left behind. Calling it again does nothing more.
//
// A process's own way out calls it before returning from main or calling exit: statics first
// used after the workers started are destroyed before any exit handler could stop the workers,
// and no worker may be using one then. For a process that leaves through exit() without calling
// it (a test, a failed start), the pool's first use registers it as an exit handler too, which
// stops the workers before the objects made before that first use go.
void stopDispatchWorkers();

}  // namespace platform
