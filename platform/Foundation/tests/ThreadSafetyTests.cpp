#include "platform/Foundation/ThreadSafety.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Guarded;

// A look and a write in one update: increments from several threads at once are never lost, as
// they would be between a get and a set.
TEST(Guarded, UpdatesFromSeveralThreadsAreNeverLost) {
    Guarded<long> counter{0};
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) counter.update([](long& value) { ++value; });
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter.get(), long{kThreads} * kIncrements);
}

TEST(Guarded, ReadsWritesAndExchanges) {
    Guarded<std::string> text{"first"};
    EXPECT_EQ(text.get(), "first");
    text.set("second");
    EXPECT_EQ(text.exchange("third"), "second");
    EXPECT_EQ(text.update([](std::string& value) { return value.size(); }), 5u);
    EXPECT_EQ(text.get(), "third");
}

}  // namespace
