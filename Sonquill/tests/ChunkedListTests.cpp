// The queue's chunked list against a plain vector: the same operations, from a fixed seed, with
// chunks of four so that every step crosses, splits, merges and empties chunks.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "Sonquill/ChunkedList.h"

namespace {

using sonquill::ChunkedList;

// Each operation runs on both containers, and the model vector gives the expected contents. The
// fixed seed makes any failure repeat at the same reported step.
TEST(ChunkedList, EveryOperationMatchesAPlainVector) {
    ChunkedList<std::unique_ptr<int>, 4> list;  // move-only items: nothing may be copied by accident
    std::vector<int> model;
    std::mt19937 random(12);
    int nextValue = 0;
    // pick(bound) draws uniformly from 0 to bound-1, so bound must be at least 1; calls pass n+1
    // or are guarded by a nonzero n. pick(12) may be 0, which gives an empty insert.
    auto pick = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
    auto fresh = [&](std::size_t count) {
        std::vector<std::unique_ptr<int>> items;
        for (std::size_t i = 0; i < count; ++i) items.push_back(std::make_unique<int>(nextValue++));
        return items;
    };

    for (int step = 0; step < 20000; ++step) {
        const std::size_t n = model.size();
        // Up to 200 items, the draw covers cases 0 to 5. Above that it covers 0 to 8, and cases 6,
        // 7 and 8 repeat the removals, so a long list is pulled back down.
        switch (pick(n > 200 ? 9 : 6)) {  // a long list mostly shrinks
        case 0: {
            auto items = fresh(1);
            model.push_back(*items[0]);
            list.push_back(std::move(items[0]));
            break;
        }
        case 1: {
            auto items = fresh(pick(12));
            // at ranges over 0 to n, so inserting after the last item is included.
            const auto at = pick(n + 1);
            std::vector<int> values;
            for (const auto& item : items) values.push_back(*item);
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), values.begin(), values.end());
            list.insert(at, std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
            break;
        }
        case 2:
            if (n) {
                const auto from = pick(n), to = pick(n);
                const int value = model[from];
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(from));
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(to), value);
                // move matches erase-then-insert on the shortened vector. With 23 items, moving 0
                // to 22 puts the first item last.
                list.move(from, to);
            }
            break;
        case 3:
        case 6:
        case 7:
            if (n) {
                const auto at = pick(n);
                // take hands back the removed item, and its value must match the model's.
                EXPECT_EQ(*list.take(at), model[at]);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
            }
            break;
        case 4:
            if (n && pick(8) == 0) {
                // last may equal n, and the two are ordered so first <= last; equal bounds erase
                // nothing.
                auto first = pick(n), last = pick(n + 1);
                if (first > last) std::swap(first, last);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(first), model.begin() + static_cast<std::ptrdiff_t>(last));
                list.erase(first, last);
            }
            break;
        case 5:
        case 8:
            if (n && pick(4) == 0) {
                // Indices are gathered in ascending order, each kept with chance two in three, and
                // eraseSorted removes them all in one call.
                std::vector<std::size_t> ascending;
                std::vector<int> kept;
                for (std::size_t i = 0; i < n; ++i) {
                    if (pick(3) == 0)
                        ascending.push_back(i);
                    else
                        kept.push_back(model[i]);
                }
                model = kept;
                list.eraseSorted(ascending);
            }
            break;
        }
        // Every step checks the size and one random index. Every 97th step compares the whole
        // list, which keeps 20000 steps quick.
        ASSERT_EQ(list.size(), model.size()) << "step " << step;
        if (!model.empty()) {
            const auto at = pick(model.size());
            ASSERT_EQ(*list[at], model[at]) << "step " << step << ", index " << at;
        }
        if (step % 97 == 0) {
            for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(*list[i], model[i]) << "step " << step;
        }
    }
}

TEST(ChunkedList, SlicesCopyAcrossChunks) {
    ChunkedList<int, 4> list;
    std::vector<int> values;
    for (int i = 0; i < 23; ++i) values.push_back(i);
    // 23 items in one insert exceed the chunk size of 4, so the list must split them across
    // chunks.
    list.insert(0, values.begin(), values.end());  // one oversized chunk, split
    // Moving the first value to the end shifts every position by one, so slice bounds fall at
    // varied offsets within chunks.
    list.move(0, 22);
    values.erase(values.begin());
    values.push_back(0);
    // Every pair with first <= last is tried, including empty and full ranges.
    for (std::size_t first = 0; first <= values.size(); ++first)
        for (std::size_t last = first; last <= values.size(); ++last)
            EXPECT_EQ(list.slice(first, last), std::vector<int>(values.begin() + static_cast<std::ptrdiff_t>(first),
                                                                values.begin() + static_cast<std::ptrdiff_t>(last)));
    list.clear();
    EXPECT_TRUE(list.empty());
    // slice(0, 0) on a cleared list is still valid and returns an empty vector.
    EXPECT_TRUE(list.slice(0, 0).empty());
}

}  // namespace
