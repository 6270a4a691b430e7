#include "platform/Blocks/Block.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

using platform::Block;
using platform::OnceBlock;

namespace {

// Counts its live copies and answers its payload's first byte plus the argument; Size decides
// whether a block keeps it in place or on the heap.
template <std::size_t Size>
struct Probe {
    int* alive;
    std::array<unsigned char, Size> payload{};
    Probe(int* alive, unsigned char tag) : alive(alive) {
        payload[0] = tag;
        ++*alive;
    }
    Probe(const Probe& other) : alive(other.alive), payload(other.payload) { ++*alive; }
    Probe(Probe&& other) noexcept : alive(other.alive), payload(other.payload) { ++*alive; }
    Probe& operator=(const Probe&) = delete;
    ~Probe() { --*alive; }
    int operator()(int x) const { return payload[0] + x; }
};

template <class P>
void exerciseEveryOwnershipPath(unsigned char tag) {
    int alive = 0;
    {
        using B = Block<int(int), 32>;
        B a = P(&alive, tag);
        EXPECT_EQ(alive, 1);
        B copy = a;  // copy construction
        EXPECT_EQ(alive, 2);
        B moved = std::move(a);  // move construction empties the source
        EXPECT_FALSE(a);
        EXPECT_EQ(alive, 2);
        B assigned;
        assigned = copy;  // copy assignment into an empty block
        assigned = moved;  // and over a full one
        EXPECT_EQ(alive, 3);
        assigned = std::move(copy);  // move assignment over a full one
        EXPECT_EQ(alive, 2);
        B& same = assigned;
        assigned = same;  // self assignment keeps it
        EXPECT_EQ(assigned(1), tag + 1);
        B other = P(&alive, static_cast<unsigned char>(tag + 1));
        other.swap(moved);
        EXPECT_EQ(moved(0), tag + 1);
        EXPECT_EQ(other(0), tag);
        other = nullptr;
        EXPECT_EQ(alive, 2);
        EXPECT_EQ(assigned(2), tag + 2);
    }
    EXPECT_EQ(alive, 0) << "every copy is destroyed exactly once";
}

}  // namespace

TEST(Block, OwnsInPlaceAndHeapCallablesAlike) {
    exerciseEveryOwnershipPath<Probe<8>>(10);    // kept in place
    exerciseEveryOwnershipPath<Probe<200>>(20);  // too large: kept on the heap
}

TEST(Block, EmptyCallablesMakeEmptyBlocks) {
    Block<void()> fromFunction = std::function<void()>();
    void (*nullPointer)() = nullptr;
    Block<void()> fromPointer = nullPointer;
    Block<void(), 48> fromOtherBlock = Block<void(), 16>();
    EXPECT_FALSE(fromFunction);
    EXPECT_FALSE(fromPointer);
    EXPECT_TRUE(fromOtherBlock == nullptr);
    EXPECT_THROW(fromFunction(), std::bad_function_call);
}

TEST(Block, CallsAsStdFunctionDoes) {
    // A mutable callable keeps its state across calls of a const block.
    const Block<int()> counter = [n = 0]() mutable { return ++n; };
    counter();
    EXPECT_EQ(counter(), 2);
    // Arguments are forwarded: a move-only one by value, a reference as the same object.
    Block<std::size_t(std::unique_ptr<std::string>, std::string&)> take = [](std::unique_ptr<std::string> s,
                                                                               std::string& out) {
        out = *s;
        return s->size();
    };
    std::string out;
    EXPECT_EQ(take(std::make_unique<std::string>("moved"), out), 5u);
    EXPECT_EQ(out, "moved");
    // A shared pointer's count shows the callable was neither copied nor lost on the way.
    auto shared = std::make_shared<int>(7);
    Block<int()> reads = [shared] { return *shared; };
    Block<int()> movedOn = std::move(reads);
    EXPECT_EQ(shared.use_count(), 2);
    EXPECT_EQ(movedOn(), 7);
    movedOn = nullptr;
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(OnceBlock, OwnsWhatCannotBeCopiedAndEndsItWhenCalled) {
    // A callable that owns a move-only value and sees, when it runs, that it still owns it.
    auto owned = std::make_shared<int>(5);
    std::weak_ptr<int> watch = owned;
    OnceBlock<int(int)> block = [held = std::make_unique<std::shared_ptr<int>>(std::move(owned))](int x) {
        return **held + x;
    };
    OnceBlock<int(int)> movedOn = std::move(block);
    EXPECT_FALSE(block);
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(std::move(movedOn)(1), 6);
    EXPECT_TRUE(watch.expired()) << "the captures go as the call returns";
    EXPECT_FALSE(movedOn);
    EXPECT_THROW(std::move(movedOn)(1), std::bad_function_call);

    // A call that throws ends the block all the same.
    auto thrown = std::make_shared<int>(0);
    OnceBlock<void()> throws = [thrown] { throw std::runtime_error("no"); };
    EXPECT_THROW(std::move(throws)(), std::runtime_error);
    EXPECT_EQ(thrown.use_count(), 1);
}

TEST(OnceBlock, TakesOverABlockAsItIs) {
    for (auto makeProbe : {+[](int* alive) { return Block<int(int), 32>(Probe<8>(alive, 3)); },
                           +[](int* alive) { return Block<int(int), 32>(Probe<200>(alive, 3)); }}) {
        int alive = 0;
        {
            auto block = makeProbe(&alive);
            ASSERT_EQ(alive, 1);
            // Moved: the callable itself changes hands, and a block with more room keeps its layout.
            OnceBlock<int(int), 48> taken = std::move(block);
            EXPECT_FALSE(block);
            EXPECT_EQ(alive, 1);
            // Copied: the block keeps its own.
            auto again = makeProbe(&alive);
            OnceBlock<int(int), 32> copied = again;
            EXPECT_EQ(alive, 3);
            EXPECT_EQ(std::move(taken)(1), 4);
            EXPECT_EQ(std::move(copied)(2), 5);
            EXPECT_EQ(alive, 1);
            EXPECT_EQ(again(0), 3);
        }
        EXPECT_EQ(alive, 0);
    }
    Block<void()> empty;
    OnceBlock<void()> fromEmpty = empty;
    EXPECT_FALSE(fromEmpty);
}
