#pragma once
// The way out of a process that runs dispatch queues.

namespace platform {

// Ends every worker of the dispatch queues once its block in hand is done; nothing queued runs
// after it. A process's own way out calls it before returning from main or calling exit: statics
// first used after the workers started are destroyed before any exit handler could stop the
// workers, and no worker may be using one then. Calling it again does nothing more.
void stopDispatchWorkers();

}  // namespace platform
