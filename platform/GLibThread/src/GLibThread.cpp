#include "platform/GLibThread/GLibThread.h"

#include <glib.h>
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <utility>

#include "platform/Dispatch/ConfinementChecker.h"

namespace platform {

// What the thread and its owner share; the thread holds it until its last step, so the owner may
// go first (a stop from the thread itself).
struct GLibThread::State {
    explicit State(std::string n) : name(std::move(n)) {}
    ~State() {
        for (auto& block : queue) {
            { auto dropped = std::move(block); }
            activity::end();
        }
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    const std::string name;
    GMainContext* const context = g_main_context_new();
    GMainLoop* const loop = g_main_loop_new(context, FALSE);
    // Set before the thread starts, run and destroyed on it.
    std::function<void()> setUp, tearDown;
    // The thread's own, from its first step in run() on.
    const ConfinementChecker onThread;
    bool quitRequested = false;

    // The blocks travel through a queue of ours rather than through GLib, so that the hand-over is
    // one the race detector can see.
    std::mutex mutex;
    std::condition_variable endedChanged;
    std::deque<DispatchOnceBlock> queue;
    GSource* drainSource = nullptr;  // attached while blocks wait or a stop must end the loop
    bool stopping = false;           // posts are refused
    bool finished = false;           // the loop and the tear-down are over: posts are refused
    bool ended = false;              // the thread has taken its last step

    void scheduleLocked() {
        if (drainSource || finished) return;
        drainSource = g_idle_source_new();
        // Beside the context's other sources, not behind them.
        g_source_set_priority(drainSource, G_PRIORITY_DEFAULT);
        g_source_set_callback(drainSource, &State::drain, this, nullptr);
        g_source_attach(drainSource, context);
    }

    // No block runs any more: posts are refused from here on, and what is still queued is
    // destroyed unrun (outside the lock, since a capture may post), its work ended.
    void finishAndDrop(bool alsoEnded) {
        std::deque<DispatchOnceBlock> left;
        {
            std::lock_guard lock(mutex);
            finished = true;
            if (alsoEnded) ended = true;
            left.swap(queue);
            if (GSource* source = std::exchange(drainSource, nullptr)) {
                g_source_destroy(source);
                g_source_unref(source);
            }
        }
        for (auto& block : left) {
            { auto dropped = std::move(block); }
            activity::end();
        }
    }

    // Runs the blocks that were waiting when it began (later ones wait for the next iteration, so
    // that a block that keeps posting starves no other source), and ends the loop for a stop once
    // none is left.
    static gboolean drain(gpointer data) {
        auto* self = static_cast<State*>(data);
        self->onThread.check();
        std::size_t budget;
        {
            std::lock_guard lock(self->mutex);
            budget = self->queue.size();
        }
        for (; budget > 0 && !self->quitRequested; --budget) {
            DispatchOnceBlock block;
            {
                std::lock_guard lock(self->mutex);
                if (self->queue.empty()) break;
                block = std::move(self->queue.front());
                self->queue.pop_front();
            }
            // Its captures go as it returns, before the work counts as done.
            std::move(block)();
            activity::end();
        }
        std::lock_guard lock(self->mutex);
        if (!self->queue.empty() && !self->quitRequested) return G_SOURCE_CONTINUE;
        g_source_unref(std::exchange(self->drainSource, nullptr));
        if (self->stopping) g_main_loop_quit(self->loop);
        return G_SOURCE_REMOVE;
    }
};

namespace {

thread_local const GLibThread::State* current = nullptr;

void run(std::shared_ptr<GLibThread::State> state) {
    current = state.get();
    state->onThread.check();
    pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
    g_main_context_push_thread_default(state->context);
    if (state->setUp) state->setUp();
    if (!state->quitRequested) g_main_loop_run(state->loop);
    // The tear-down's own iterations run what is still queued.
    state->quitRequested = false;
    if (state->tearDown) state->tearDown();
    state->setUp = nullptr;
    state->tearDown = nullptr;

    state->finishAndDrop(false);
    g_main_context_pop_thread_default(state->context);
    current = nullptr;
    {
        std::lock_guard lock(state->mutex);
        state->ended = true;
    }
    state->endedChanged.notify_all();
}

// Joins a thread that stopped itself, from a dispatch queue. Should the block be dropped unrun by
// the thread itself (the process is past its dispatch workers' end, when nothing is left to join
// it), the thread is left to the process's exit instead of joining itself.
struct Joiner {
    std::thread thread;
    void operator()() { thread.join(); }
    Joiner(std::thread t) : thread(std::move(t)) {}
    Joiner(Joiner&&) noexcept = default;
    ~Joiner() {
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
};

}  // namespace

GLibThread::GLibThread(std::string name) : state_(std::make_shared<State>(std::move(name))) {}

GLibThread::~GLibThread() { stop(); }

void GLibThread::start(std::function<void()> setUp, std::function<void()> tearDown) {
    std::lock_guard lock(threadMutex_);
    {
        std::lock_guard stateLock(state_->mutex);
        if (started_ || state_->stopping) return;
    }
    started_ = true;
    state_->setUp = std::move(setUp);
    state_->tearDown = std::move(tearDown);
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    thread_ = std::thread(run, state_);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void GLibThread::post(DispatchOnceBlock block) {
    activity::begin();
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stopping && !state_->finished) {
            state_->queue.push_back(std::move(block));
            state_->scheduleLocked();
            return;
        }
    }
    { auto dropped = std::move(block); }
    activity::end();
}

unsigned GLibThread::attach(GSource* source) { return g_source_attach(source, state_->context); }

GMainContext* GLibThread::context() const { return state_->context; }

bool GLibThread::isCurrent() const { return current == state_.get(); }

void GLibThread::quit() {
    state_->onThread.check();
    state_->quitRequested = true;
    g_main_loop_quit(state_->loop);
}

// A thread cannot join itself, and detaching it would let it outlive what it uses and the
// process's checks for leaked threads. So a stop from the thread hands the join to a dispatch
// queue: the thread's last steps need nothing of the owner (they hold the shared state), the join
// happens on a worker as soon as they are done, and until then the queue counts the join as work
// in flight, so settle() returns only once the thread is gone.
void GLibThread::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->scheduleLocked();
    }
    std::thread thread;
    bool started;
    {
        std::lock_guard lock(threadMutex_);
        thread = std::move(thread_);
        started = started_;
    }
    if (thread.joinable()) {
        if (isCurrent())
            DispatchQueue::global()->async(Joiner(std::move(thread)));
        else
            thread.join();
        return;
    }
    if (!started) {
        // Never started: what was posted is dropped here.
        state_->finishAndDrop(true);
        return;
    }
    // Another stop is joining it (or handed the join on): wait for the thread's last step.
    if (isCurrent()) return;
    std::unique_lock lock(state_->mutex);
    state_->endedChanged.wait(lock, [&] { return state_->ended; });
}

}  // namespace platform
