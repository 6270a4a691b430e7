// The platform value: its size, and building and reading a large dictionary against a plain
// vector of the same entries (no key lookup at all).
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/Foundation/Value.h"

namespace {

using platform::Dictionary;
using platform::Value;

// Builds n distinct keys, "key-0" upward, reserving space first.
std::vector<std::string> keys(std::size_t n) {
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back("key-" + std::to_string(i));
    return out;
}

void BM_ValueSize(benchmark::State& state) {
    // Builds one Value per iteration; the bytes counter reports sizeof(Value).
    for (auto _ : state) benchmark::DoNotOptimize(Value(1.5));
    state.counters["bytes"] = static_cast<double>(sizeof(Value));
}

void BM_DictionaryBuildAndRead(benchmark::State& state) {
    auto names = keys(static_cast<std::size_t>(state.range(0)));
    // Each iteration builds a fresh dictionary and then finds every key once.
    for (auto _ : state) {
        Dictionary d;
        for (const auto& k : names) d.set(k, Value(1));
        for (const auto& k : names) benchmark::DoNotOptimize(d.find(k));
        benchmark::DoNotOptimize(d);
    }
    // Items processed counts one entry per key per iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_VectorBuildAndRead(benchmark::State& state) {
    auto names = keys(static_cast<std::size_t>(state.range(0)));
    // The same entries in a vector, read by index only, with no key lookup.
    for (auto _ : state) {
        std::vector<std::pair<std::string, Value>> v;
        for (const auto& k : names) v.emplace_back(k, Value(1));
        for (std::size_t i = 0; i < v.size(); ++i) benchmark::DoNotOptimize(&v[i]);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ValueSize);
// 16 and 40000 entries, reported in microseconds.
BENCHMARK(BM_DictionaryBuildAndRead)->Arg(16)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorBuildAndRead)->Arg(16)->Arg(40000)->Unit(benchmark::kMicrosecond);

}  // namespace
