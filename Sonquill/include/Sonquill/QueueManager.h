#pragma once
// The play queue: an ordered list of items, the position of the current one, a recursive lock
// that guards both, and a weak delegate told when the current item changes. The queue never loads
// or plays anything itself.
#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sonquill/AudioPlayerError.h"
#include "Sonquill/ChunkedList.h"
#include "platform/Foundation/RecursiveLock.h"
#include "platform/Foundation/ThreadSafety.h"

namespace sonquill {

class QueueManagerDelegate {
public:
    virtual ~QueueManagerDelegate() = default;
    // The current index now names another item, or none.
    virtual void onCurrentItemChanged() = 0;
    // A move was asked for the item that is already current.
    virtual void replayCurrentItem() = 0;
    // The list has just gone from empty to non-empty.
    virtual void startFirstItem() = 0;
};

template <class T>
class QueueManager {
public:
    using Item = std::shared_ptr<T>;
    using QueueError = AudioPlayerError::QueueError;

    static std::shared_ptr<QueueManager> create() { return std::make_shared<QueueManager>(); }

    platform::RecursiveLock& recursiveLock() const RETURN_CAPABILITY(recursiveLock_) { return recursiveLock_; }
    std::shared_ptr<QueueManagerDelegate> delegate() const {
        platform::MutexLock lock(snapshotMutex_);
        return delegate_.lock();
    }
    void setDelegate(std::weak_ptr<QueueManagerDelegate> delegate) {
        platform::MutexLock lock(snapshotMutex_);
        delegate_ = std::move(delegate);
    }

    std::int64_t currentIndex() const {
        platform::MutexLock lock(recursiveLock_);
        return currentIndex_;
    }
    Item current() const {
        platform::MutexLock lock(recursiveLock_);
        return currentLocked();
    }
    // The current item as of the last change, read without the queue's lock. Reactions that run on
    // the player's state queue use it: taking the queue's lock there could wait for a thread that
    // holds the lock and itself waits for the state queue.
    Item currentSnapshot() const {
        platform::MutexLock lock(snapshotMutex_);
        return snapshot_;
    }
    std::vector<Item> items() const {
        platform::MutexLock lock(recursiveLock_);
        return items_.slice(0, items_.size());
    }
    // Reads of one item or the length, without copying the list.
    std::int64_t count() const {
        platform::MutexLock lock(recursiveLock_);
        return size();
    }
    // nullptr when index is out of range.
    Item itemAt(std::int64_t index) const {
        platform::MutexLock lock(recursiveLock_);
        return index >= 0 && index < size() ? items_[static_cast<std::size_t>(index)] : nullptr;
    }
    std::vector<Item> previousItems() const {
        platform::MutexLock lock(recursiveLock_);
        if (currentIndex_ <= 0) return {};
        return items_.slice(0, static_cast<std::size_t>(currentIndex_));
    }
    std::vector<Item> nextItems() const {
        platform::MutexLock lock(recursiveLock_);
        if (currentIndex_ < 0 || currentIndex_ + 1 >= size()) return {};
        return items_.slice(static_cast<std::size_t>(currentIndex_ + 1), items_.size());
    }

    void addItem(Item item) {
        platform::MutexLock lock(recursiveLock_);
        bool wasEmpty = items_.empty();
        items_.push_back(std::move(item));
        listChanged(wasEmpty);
    }

    void addItems(std::vector<Item> items) {
        platform::MutexLock lock(recursiveLock_);
        if (items.empty()) return;
        bool wasEmpty = items_.empty();
        items_.insert(items_.size(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        listChanged(wasEmpty);
    }

    void insertItems(std::vector<Item> items, std::int64_t index) {
        platform::MutexLock lock(recursiveLock_);
        if (items.empty()) return;
        if (index < 0 || index > size())
            throw QueueError::invalidIndex(
                index, "Index to insert at has to be non-negative and equal to or smaller than the number of items: (" +
                           std::to_string(items.size()) + ")");
        if (size() > 1 && currentIndex_ >= index) setIndex(currentIndex_ + static_cast<std::int64_t>(items.size()));
        bool wasEmpty = items_.empty();
        items_.insert(static_cast<std::size_t>(index), std::make_move_iterator(items.begin()),
                      std::make_move_iterator(items.end()));
        listChanged(wasEmpty);
    }

    Item next(bool wrap) { return step(+1, wrap); }
    Item previous(bool wrap) { return step(-1, wrap); }

    Item jump(std::int64_t index) {
        bool moved = false;
        {
            platform::MutexLock lock(recursiveLock_);
            if (items_.empty()) throw QueueError::empty();
            checkIndex(index, "index");
            if (index != currentIndex_) {
                setIndex(index);
                publishCurrent();
                moved = true;
            }
        }
        if (auto d = delegate()) {
            if (moved)
                d->onCurrentItemChanged();
            else
                d->replayCurrentItem();
        }
        return current();
    }

    // One write of the list: the item is never missing from it as far as the hook or a reader of
    // the current item can tell, so moving the only item does not restart it. Only the items of the
    // two blocks it leaves and enters shift.
    void moveItem(std::int64_t fromIndex, std::int64_t toIndex) {
        platform::MutexLock lock(recursiveLock_);
        if (items_.empty()) throw QueueError::empty();
        checkIndex(fromIndex, "fromIndex");
        checkIndex(toIndex, "toIndex", std::nullopt, std::numeric_limits<std::int64_t>::max());
        bool wasEmpty = items_.empty();
        // Where removing it and inserting it again would put it.
        const std::int64_t p = std::min<std::int64_t>(toIndex, size() - 1);
        items_.move(static_cast<std::size_t>(fromIndex), static_cast<std::size_t>(p));
        if (fromIndex == currentIndex_) setIndex(p);
        listChanged(wasEmpty);
    }

    // The removed item; currentChanged tells the caller to report the change once it has let go
    // of the lock.
    Item removeItem(std::int64_t index, bool* currentChanged = nullptr) {
        platform::MutexLock lock(recursiveLock_);
        if (currentChanged) *currentChanged = false;
        if (items_.empty()) throw QueueError::empty();
        checkIndex(index, "index");
        bool wasEmpty = items_.empty();
        Item removed = items_.take(static_cast<std::size_t>(index));
        if (index == currentIndex_) {
            setIndex(items_.empty() ? -1 : index % size());
            if (currentChanged) *currentChanged = true;
        } else if (index < currentIndex_) {
            setIndex(currentIndex_ - 1);
        }
        listChanged(wasEmpty);
        return removed;
    }

    // Removes the items at descending[from...] (indexes sorted highest first) in one write of
    // the list, with the outcome of removing them one at a time in that order; indexes out of range
    // at their turn are skipped, and a repeated index names the item that moved into its place. It
    // stops after a removal that changes the current item, sets currentChanged, and answers where to
    // go on, so that the caller reports each change in the state it was made in.
    std::size_t removeItems(const std::vector<std::int64_t>& descending, std::size_t from, bool* currentChanged) {
        platform::MutexLock lock(recursiveLock_);
        *currentChanged = false;
        const std::int64_t n = size();
        std::int64_t current = currentIndex_;
        // The places (before this write) of the items taken, as runs of adjacent places, the lowest
        // run last. Indexes come highest first, so everything taken lies at or above the index at
        // hand: a new index takes its own place, and a repeat takes the first place above the
        // lowest run, which it may join to the run above it.
        std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // [first, last]
        std::vector<std::int64_t> named;                          // the indexes as one at a time names them
        std::size_t next = from;
        for (; next < descending.size(); ++next) {
            const std::int64_t index = descending[next];
            if (index < 0 || index >= n - static_cast<std::int64_t>(named.size())) continue;
            if (!named.empty() && index == named.back()) {
                auto& lowest = runs.back();
                ++lowest.second;
                if (runs.size() > 1 && runs[runs.size() - 2].first == lowest.second + 1) {
                    runs[runs.size() - 2].first = lowest.first;
                    runs.pop_back();
                }
            } else if (!runs.empty() && runs.back().first == index + 1) {
                runs.back().first = index;
            } else {
                runs.emplace_back(index, index);
            }
            named.push_back(index);
            if (index == current) {
                *currentChanged = true;
                ++next;
                break;
            }
            if (index < current) --current;
        }
        if (named.empty()) return next;
        if (named.size() * kTakeCost < static_cast<std::size_t>(n)) {
            // A few removals shift a block each, cheaper than rebuilding a long list.
            for (std::int64_t index : named) items_.take(static_cast<std::size_t>(index));
        } else {
            std::vector<std::size_t> ascending;
            ascending.reserve(named.size());
            for (auto run = runs.rbegin(); run != runs.rend(); ++run)
                for (std::int64_t place = run->first; place <= run->second; ++place)
                    ascending.push_back(static_cast<std::size_t>(place));
            items_.eraseSorted(ascending);
        }
        if (*currentChanged) {
            setIndex(items_.empty() ? -1 : current % size());
        } else {
            setIndex(current);
        }
        listChanged(false);
        return next;
    }

    // Answers whether the current item changed, for the caller to report after the lock.
    bool replaceCurrentItem(Item item) {
        platform::MutexLock lock(recursiveLock_);
        if (!currentLocked()) {
            bool wasEmpty = items_.empty();
            items_.push_back(std::move(item));
            listChanged(wasEmpty);
            if (currentIndex_ == -1) {
                setIndex(size() - 1);
                publishCurrent();
            }
            return false;
        }
        bool wasEmpty = items_.empty();
        items_[static_cast<std::size_t>(currentIndex_)] = std::move(item);
        listChanged(wasEmpty);
        return true;
    }

    void removeUpcomingItems() {
        platform::MutexLock lock(recursiveLock_);
        if (items_.empty()) return;
        bool wasEmpty = items_.empty();
        items_.erase(static_cast<std::size_t>(currentIndex_ + 1), items_.size());
        listChanged(wasEmpty);
    }

    void removePreviousItems() {
        platform::MutexLock lock(recursiveLock_);
        if (items_.empty() || currentIndex_ <= 0) return;
        bool wasEmpty = items_.empty();
        items_.erase(0, static_cast<std::size_t>(currentIndex_));
        setIndex(0);
        listChanged(wasEmpty);
    }

    // Answers whether there was a current item, for the caller to report after the lock.
    bool clear() {
        platform::MutexLock lock(recursiveLock_);
        bool hadCurrent = currentIndex_ != -1;
        setIndex(-1);
        bool wasEmpty = items_.empty();
        items_.clear();
        listChanged(wasEmpty);
        return hadCurrent;
    }

    // Valid when lower (0 if none) <= index < upper (the list length if none).
    void checkIndex(std::int64_t index, const std::string& name, std::optional<std::int64_t> lower = std::nullopt,
                    std::optional<std::int64_t> upper = std::nullopt) const {
        platform::MutexLock lock(recursiveLock_);
        if (index >= lower.value_or(0) && index < upper.value_or(size())) return;
        std::string capitalised = name;
        if (!capitalised.empty()) capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
        throw QueueError::invalidIndex(
            index, capitalised + ") has to be positive and smaller than the count of current items (" + std::to_string(size()) + ")");
    }

private:
    // About what taking one item costs, in items moved, against rebuilding the list at one per item.
    static constexpr std::size_t kTakeCost = 512;

    std::int64_t size() const REQUIRES(recursiveLock_) { return static_cast<std::int64_t>(items_.size()); }

    Item currentLocked() const REQUIRES(recursiveLock_) {
        if (currentIndex_ >= 0 && currentIndex_ < size()) return items_[static_cast<std::size_t>(currentIndex_)];
        return nullptr;
    }

    // Readers of the snapshot see the state before or after an operation, never one half done: an
    // operation sets the index freely and publishes once, after its last change (or before it
    // calls the delegate, which may read it).
    void setIndex(std::int64_t index) REQUIRES(recursiveLock_) { currentIndex_ = index; }

    void publishCurrent() REQUIRES(recursiveLock_) {
        auto c = currentLocked();
        platform::MutexLock lock(snapshotMutex_);
        snapshot_ = std::move(c);
    }

    // Every write of the list ends here: an empty list that became non-empty starts its first item.
    void listChanged(bool wasEmpty) REQUIRES(recursiveLock_) {
        publishCurrent();
        if (wasEmpty && !items_.empty())
            if (auto d = delegate()) d->startFirstItem();
    }

    Item step(int direction, bool wrap) {
        platform::MutexLock lock(recursiveLock_);
        std::int64_t n = size();
        if (!currentLocked()) return nullptr;
        if (n == 1) {
            if (wrap)
                if (auto d = delegate()) d->replayCurrentItem();
            return currentLocked();
        }
        std::int64_t next = currentIndex_ + direction;
        if (wrap) next = (n + next) % n;
        next = std::clamp<std::int64_t>(next, 0, n - 1);
        std::int64_t old = currentIndex_;
        setIndex(next);
        publishCurrent();
        if (next != old)
            if (auto d = delegate()) d->onCurrentItemChanged();
        return currentLocked();
    }

    mutable platform::RecursiveLock recursiveLock_;
    std::int64_t currentIndex_ GUARDED_BY(recursiveLock_) = -1;
    ChunkedList<Item> items_ GUARDED_BY(recursiveLock_);
    // Taken alone or inside recursiveLock_, never the other way round.
    mutable platform::Mutex snapshotMutex_;
    std::weak_ptr<QueueManagerDelegate> delegate_ GUARDED_BY(snapshotMutex_);
    Item snapshot_ GUARDED_BY(snapshotMutex_);
};

}  // namespace sonquill
