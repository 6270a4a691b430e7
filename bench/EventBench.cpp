// Event emission to delivery on an engine event channel, against a baseline of a plain
// mutex-and-condition-variable queue with one worker thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Sonquill/Event.h"
#include "platform/Dispatch/Process.h"

namespace {

using Clock = std::chrono::steady_clock;
// Emissions per benchmark iteration; with 8 listeners each iteration waits for 8000 deliveries.
constexpr int kBatch = 1000;

// Counts deliveries and wakes the benchmark thread when a batch has arrived.
struct Sink {
    std::atomic<long> delivered{0};
    // Relaxed adds suffice because report reads the sum only after the benchmark loop has finished
    // its waits.
    std::atomic<long> latencyNs{0};
    std::mutex m;
    std::condition_variable cv;
    long target = 0;

    void deliver(Clock::time_point sent) {
        latencyNs.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - sent).count(),
                            std::memory_order_relaxed);
        // fetch_add returns the count before this delivery, so adding 1 gives the count after it;
        // only the delivery that reaches target exactly notifies.
        if (delivered.fetch_add(1) + 1 == target) {
            // Notifying under the mutex means the notification cannot slip between wait's
            // predicate check and its sleep.
            std::lock_guard l(m);
            cv.notify_all();
        }
    }
    // Must run before the batch is emitted so target already covers the deliveries it produces.
    void expect(long n) {
        std::lock_guard l(m);
        target = delivered.load() + n;
    }
    void wait() {
        std::unique_lock l(m);
        // The predicate also covers a batch that completed before wait was entered.
        cv.wait(l, [&] { return delivered.load() >= target; });
    }
};

// The baseline: one worker thread draining a mutex-guarded deque, calling every listener.
class BaselineQueue {
public:
    // worker_ is declared last, so every other member is built before the thread starts running
    // run.
    explicit BaselineQueue(std::vector<std::function<void(Clock::time_point)>> listeners)
        : listeners_(std::move(listeners)), worker_([this] { run(); }) {}
    // stop_ is set under the lock so the worker's predicate sees it; join waits until run returns.
    ~BaselineQueue() {
        {
            std::lock_guard l(m_);
            stop_ = true;
        }
        cv_.notify_one();
        worker_.join();
    }
    void emit(Clock::time_point value) {
        {
            std::lock_guard l(m_);
            items_.push_back(value);
        }
        cv_.notify_one();
    }

private:
    void run() {
        std::unique_lock l(m_);
        for (;;) {
            cv_.wait(l, [&] { return stop_ || !items_.empty(); });
            // The worker leaves only once the deque is empty, so items queued before stop are
            // still delivered.
            if (items_.empty()) return;
            auto v = items_.front();
            items_.pop_front();
            // Listeners run without the lock, so emit can keep queueing while they work.
            l.unlock();
            for (auto& f : listeners_) f(v);
            l.lock();
        }
    }
    std::vector<std::function<void(Clock::time_point)>> listeners_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Clock::time_point> items_;
    bool stop_ = false;
    std::thread worker_;
};

// Items processed is the total deliveries; latency_us is the mean per delivery, e.g. 2,000,000 ns
// over 1000 deliveries gives 2.0, and no deliveries gives 0 instead of a division by zero.
void report(benchmark::State& state, Sink& sink) {
    state.SetItemsProcessed(sink.delivered.load());
    state.counters["latency_us"] =
        sink.delivered.load() ? static_cast<double>(sink.latencyNs.load()) / sink.delivered.load() / 1000.0 : 0;
}

void BM_EventChannel(benchmark::State& state) {
    // The benchmark argument is the listener count, 1 or 8 as registered below.
    const int listeners = static_cast<int>(state.range(0));
    auto event = sonquill::Event<Clock::time_point>::create();
    Sink sink;
    // The vector holds every owner passed to addListener until the benchmark function returns.
    std::vector<std::shared_ptr<int>> owners;
    for (int i = 0; i < listeners; ++i) {
        owners.push_back(std::make_shared<int>(i));
        event->addListener(owners.back(), [&sink](const Clock::time_point& t) { sink.deliver(t); });
    }
    for (auto _ : state) {
        sink.expect(static_cast<long>(kBatch) * listeners);
        for (int i = 0; i < kBatch; ++i) event->emit(Clock::now());
        sink.wait();
    }
    report(state, sink);
}

void BM_Baseline(benchmark::State& state) {
    const int listeners = static_cast<int>(state.range(0));
    Sink sink;
    // Every listener is a copy of the same lambda feeding the one sink.
    std::vector<std::function<void(Clock::time_point)>> fns(listeners, [&sink](Clock::time_point t) { sink.deliver(t); });
    BaselineQueue queue(fns);
    for (auto _ : state) {
        sink.expect(static_cast<long>(kBatch) * listeners);
        for (int i = 0; i < kBatch; ++i) queue.emit(Clock::now());
        sink.wait();
    }
    report(state, sink);
}

// Latency alone: one emission at a time, each waited for before the next.
void BM_EventChannelPingPong(benchmark::State& state) {
    auto event = sonquill::Event<Clock::time_point>::create();
    Sink sink;
    auto owner = std::make_shared<int>(0);
    event->addListener(owner, [&sink](const Clock::time_point& t) { sink.deliver(t); });
    for (auto _ : state) {
        sink.expect(1);
        event->emit(Clock::now());
        sink.wait();
    }
    report(state, sink);
}

void BM_BaselinePingPong(benchmark::State& state) {
    Sink sink;
    // The braced list builds a vector of a single listener.
    BaselineQueue queue({[&sink](Clock::time_point t) { sink.deliver(t); }});
    for (auto _ : state) {
        sink.expect(1);
        queue.emit(Clock::now());
        sink.wait();
    }
    report(state, sink);
}

// Real time is measured because delivery happens on other threads, whose work the calling thread's
// CPU time would not include.
BENCHMARK(BM_EventChannel)->Arg(1)->Arg(8)->UseRealTime();
BENCHMARK(BM_Baseline)->Arg(1)->Arg(8)->UseRealTime();
BENCHMARK(BM_EventChannelPingPong)->UseRealTime();
BENCHMARK(BM_BaselinePingPong)->UseRealTime();

}  // namespace

// The application's allocator setting, which the figures of work spread over queues depend on.
int main(int argc, char** argv) {
    // Applied before any benchmark is set up, so every run uses the same allocator setting.
    platform::shareAllocatorArenas();
    ::benchmark::Initialize(&argc, argv);
    // Arguments the library did not consume end the run with status 1.
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
