#pragma once
// A named thread that runs a GLib main context of its own, pushed as that thread's default: GLib's
// asynchronous calls started there answer there, and sources attached to it (a bus watch, say)
// are dispatched there. Each user gets its own thread, so that one that blocks (a pipeline's
// state change) holds up no other.
//
// The contract every caller may rely on:
//
// Ordering. Posted blocks run on the thread one at a time, in the order their post() calls took
// place (from one thread, program order), interleaved with the context's other sources. A block
// posted from the thread itself runs after the block in hand has returned, never inside it.
//
// Memory visibility. Everything the posting thread did before post() happens before the block
// runs, and each block happens before the next.
//
// Work in flight. A posted block counts as activity (platform/Dispatch) from post() until it has
// run or was dropped, so testing::settle() waits for it.
//
// Where captures are destroyed. A block that runs is destroyed on the thread as soon as it returns,
// before its work counts as done. A block that is dropped is destroyed before its work counts as
// done too: one posted once stop() has begun (or once the thread has ended) on the posting thread,
// before post() returns; one that was still queued when the loop ended through quit() on the
// thread, after the tear-down; one queued on a thread never started with the GLibThread.
//
// Stopping. stop() lets every block posted before it run, then ends the loop, runs the tear-down
// on the thread and joins it. Called from the thread itself (a block, a source's callback), it
// returns at once and the loop ends after the callback in hand; the thread's last steps still run
// and the join is handed to a dispatch queue, which counts as work in flight until the thread has
// ended: no thread is detached, and settle() returns only once it is gone. A stop() from another
// thread while one is already joining waits for the thread's end too.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Dispatch/Dispatch.h"

// GLib's own names for its types, so that users who only post need not include GLib.
typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace platform {

class GLibThread {
public:
    // The name is the thread's (cut to what the system keeps).
    explicit GLibThread(std::string name);
    // Stops the thread when it still runs.
    ~GLibThread();
    GLibThread(const GLibThread&) = delete;
    GLibThread& operator=(const GLibThread&) = delete;

    // Starts the thread, at most once. `setUp` runs on the thread before the loop, with the context
    // pushed; it may call quit() to run no loop at all. `tearDown` runs on the thread once the loop
    // has ended, the context still pushed: it may iterate the context to finish what it started
    // (blocks posted meanwhile that were accepted run then). Both are destroyed on the thread before
    // it ends. The thread, and the threads GLib starts from it, take no termination signals: those
    // belong to the application's own handling.
    void start(std::function<void()> setUp = {}, std::function<void()> tearDown = {});

    // Runs the block on the thread; from any thread. See the contract above.
    void post(DispatchOnceBlock block);

    // Attaches a source (a bus watch, a timeout) to the context and answers its id; the caller
    // keeps its own reference. Sources still attached when the thread ends are destroyed with the
    // context, unrun.
    unsigned attach(GSource* source);

    // The thread's context, for GLib calls that take one. The GLibThread holds it until it is
    // destroyed; a user that must keep it longer takes a reference of its own.
    GMainContext* context() const;

    // Whether the calling thread is this thread.
    bool isCurrent() const;

    // On the thread only: ends the loop once the callback in hand returns (from setUp: the loop
    // never runs). Blocks still queued then run if the tear-down iterates the context, and are
    // dropped after it otherwise; stop() still joins.
    void quit();

    // See "Stopping" above. Also before start(): the thread then never starts.
    void stop();

    struct State;

private:
    const std::shared_ptr<State> state_;
    std::mutex threadMutex_;
    std::thread thread_;
    bool started_ = false;
};

}  // namespace platform
