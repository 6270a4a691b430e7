#pragma once
// An indexed list kept in chunks of a few hundred items, so that inserting, removing or moving one
// item shifts at most a chunk and the chunks' start indexes, instead of every item after it. Reads
// by index find their chunk by binary search. Bulk removals rebuild the list in one pass.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace sonquill {

template <class T, std::size_t ChunkSize = 512>
class ChunkedList {
    static_assert(ChunkSize >= 2, "a chunk holds at least two items");

public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    T& operator[](std::size_t index) {
        auto [b, offset] = locate(index);
        return chunks_[b][offset];
    }
    const T& operator[](std::size_t index) const {
        auto [b, offset] = locate(index);
        return chunks_[b][offset];
    }

    void push_back(T item) {
        if (chunks_.empty() || chunks_.back().size() >= ChunkSize) {
            chunks_.emplace_back();
            chunks_.back().reserve(ChunkSize);
            starts_.push_back(size_);
        }
        chunks_.back().push_back(std::move(item));
        ++size_;
    }

    // Inserts [first, last) before `index` (0 <= index <= size()).
    template <class It>
    void insert(std::size_t index, It first, It last) {
        const auto count = static_cast<std::size_t>(std::distance(first, last));
        if (count == 0) return;
        if (index == size_) {
            for (; first != last; ++first) push_back(*first);
            return;
        }
        auto [b, offset] = locate(index);
        auto& chunk = chunks_[b];
        chunk.insert(chunk.begin() + static_cast<std::ptrdiff_t>(offset), first, last);
        size_ += count;
        if (chunk.size() > 2 * ChunkSize) split(b);
        restart(b);
    }

    // Removes the item at `index` and answers it.
    T take(std::size_t index) {
        auto [b, offset] = locate(index);
        auto& chunk = chunks_[b];
        T item = std::move(chunk[offset]);
        chunk.erase(chunk.begin() + static_cast<std::ptrdiff_t>(offset));
        --size_;
        if (chunk.empty()) {
            chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(b));
            starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(b));
        } else if (b + 1 < chunks_.size() && chunk.size() + chunks_[b + 1].size() <= ChunkSize) {
            // Small neighbours merge, so that removals never leave a list of tiny chunks.
            auto& next = chunks_[b + 1];
            chunk.insert(chunk.end(), std::make_move_iterator(next.begin()), std::make_move_iterator(next.end()));
            chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(b + 1));
            starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(b + 1));
        }
        restart(b == 0 ? 0 : b - 1);
        return item;
    }

    // Moves the item at `from` so that it ends up at `to` (both < size()).
    void move(std::size_t from, std::size_t to) {
        if (from == to) return;
        T item = take(from);
        T* one = &item;
        insert(to, std::make_move_iterator(one), std::make_move_iterator(one + 1));
    }

    // Removes [first, last).
    void erase(std::size_t first, std::size_t last) {
        if (first >= last) return;
        rebuild([&](std::size_t index) { return index < first || index >= last; });
    }

    // Removes the items at the given indexes, sorted ascending, in one pass.
    void eraseSorted(const std::vector<std::size_t>& ascending) {
        if (ascending.empty()) return;
        auto next = ascending.begin();
        rebuild([&](std::size_t index) {
            if (next != ascending.end() && *next == index) {
                ++next;
                return false;
            }
            return true;
        });
    }

    void clear() {
        chunks_.clear();
        starts_.clear();
        size_ = 0;
    }

    // A copy of [first, last).
    std::vector<T> slice(std::size_t first, std::size_t last) const {
        std::vector<T> out;
        if (first >= last) return out;
        out.reserve(last - first);
        auto [b, offset] = locate(first);
        for (std::size_t remaining = last - first; remaining > 0; ++b, offset = 0) {
            const auto& chunk = chunks_[b];
            const std::size_t n = std::min(remaining, chunk.size() - offset);
            out.insert(out.end(), chunk.begin() + static_cast<std::ptrdiff_t>(offset),
                       chunk.begin() + static_cast<std::ptrdiff_t>(offset + n));
            remaining -= n;
        }
        return out;
    }

private:
    std::pair<std::size_t, std::size_t> locate(std::size_t index) const {
        auto at = std::upper_bound(starts_.begin(), starts_.end(), index);
        const auto b = static_cast<std::size_t>(at - starts_.begin()) - 1;
        return {b, index - starts_[b]};
    }

    // Chunk b grew past twice the chunk size: it becomes chunks of the chunk size.
    void split(std::size_t b) {
        std::vector<std::vector<T>> parts;
        auto& chunk = chunks_[b];
        for (std::size_t at = 0; at < chunk.size(); at += ChunkSize) {
            const std::size_t end = std::min(chunk.size(), at + ChunkSize);
            parts.emplace_back(std::make_move_iterator(chunk.begin() + static_cast<std::ptrdiff_t>(at)),
                               std::make_move_iterator(chunk.begin() + static_cast<std::ptrdiff_t>(end)));
        }
        const auto count = parts.size();
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(b));
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(b), std::make_move_iterator(parts.begin()),
                       std::make_move_iterator(parts.end()));
        starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(b), count - 1, 0);
    }

    // The start indexes from chunk b on.
    void restart(std::size_t b) {
        for (; b < chunks_.size(); ++b) starts_[b] = b == 0 ? 0 : starts_[b - 1] + chunks_[b - 1].size();
    }

    // Keeps, in order, the items whose index `keep` answers true for; called once per index, ascending.
    template <class Keep>
    void rebuild(Keep keep) {
        ChunkedList kept;
        std::size_t index = 0;
        for (auto& chunk : chunks_)
            for (auto& item : chunk)
                if (keep(index++)) kept.push_back(std::move(item));
        *this = std::move(kept);
    }

    std::vector<std::vector<T>> chunks_;
    std::vector<std::size_t> starts_;
    std::size_t size_ = 0;
};

}  // namespace sonquill
