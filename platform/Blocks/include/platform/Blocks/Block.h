#pragma once
// Callables of one signature that keep a callable of up to InlineSize bytes in place whatever it
// captures. std::function keeps only trivially copyable callables in place, so a block that
// captures a shared pointer costs an allocation on the thread that makes it and a free on the
// thread that runs it; queued blocks and promise answerers are made by the thousand on one thread
// and released on others.
//
// Block is copyable and used as std::function is. OnceBlock is move-only and runs at most once:
// it takes callables that cannot be copied (one that owns a pending reply, say), and a Block
// turns into one without being wrapped. Calling it ends it: its callable is destroyed on the
// calling thread as soon as the call returns.
#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace platform {

template <class Signature, std::size_t InlineSize = 32>
class Block;
template <class Signature, std::size_t InlineSize = 32>
class OnceBlock;

namespace detail {
// Callables that may be empty: an empty one makes an empty block, as std::function does.
template <class T>
struct IsNullableCallable : std::bool_constant<std::is_pointer_v<T> || std::is_member_pointer_v<T>> {};
template <class S>
struct IsNullableCallable<std::function<S>> : std::true_type {};
template <class S, std::size_t N>
struct IsNullableCallable<Block<S, N>> : std::true_type {};
template <class S, std::size_t N>
struct IsNullableCallable<OnceBlock<S, N>> : std::true_type {};

// A Block that a OnceBlock<S, N> takes over as it is: same signature, no more room than it has.
template <class T, class S, std::size_t N>
struct IsBlockThatFits : std::false_type {};
template <class S, std::size_t M, std::size_t N>
struct IsBlockThatFits<Block<S, M>, S, N> : std::bool_constant<M <= N> {};

// The operations that know a block's callable type. `copy` is null for a callable that cannot be
// copied.
template <class R, class... Args>
struct BlockOps {
    R (*invoke)(void*, Args&&...);
    void (*copy)(void* to, const void* from);
    void (*relocate)(void* to, void* from) noexcept;  // moves into `to` and ends `from`
    void (*destroy)(void*) noexcept;
};

// What both kinds of block hold: the callable, in place or on the heap, and its operations.
template <std::size_t InlineSize, class R, class... Args>
class BlockCore {
    static_assert(InlineSize >= sizeof(void*), "a block keeps at least a pointer in place");

public:
    using Ops = BlockOps<R, Args...>;

    template <class D>
    struct Manager {
        static constexpr bool inPlace = sizeof(D) <= InlineSize && alignof(D) <= alignof(void*) &&
                                        std::is_nothrow_move_constructible_v<D>;
        static D& target(void* s) {
            if constexpr (inPlace)
                return *std::launder(static_cast<D*>(s));
            else
                return **std::launder(static_cast<D**>(s));
        }
        static R invoke(void* s, Args&&... args) {
            if constexpr (std::is_void_v<R>)
                std::invoke(target(s), std::forward<Args>(args)...);
            else
                return std::invoke(target(s), std::forward<Args>(args)...);
        }
        static void copy(void* to, const void* from) {
            if constexpr (std::is_copy_constructible_v<D>) {
                const D& source = target(const_cast<void*>(from));
                if constexpr (inPlace)
                    ::new (to) D(source);
                else
                    ::new (to) D*(new D(source));
            }
        }
        static void relocate(void* to, void* from) noexcept {
            if constexpr (inPlace) {
                D& source = target(from);
                ::new (to) D(std::move(source));
                source.~D();
            } else {
                ::new (to) D*(*std::launder(static_cast<D**>(from)));
            }
        }
        static void destroy(void* s) noexcept {
            if constexpr (inPlace)
                target(s).~D();
            else
                delete &target(s);
        }
        static constexpr Ops ops{&invoke, std::is_copy_constructible_v<D> ? &copy : nullptr, &relocate, &destroy};
    };

    BlockCore() noexcept = default;
    BlockCore(const BlockCore&) = delete;
    BlockCore& operator=(const BlockCore&) = delete;
    ~BlockCore() { reset(); }

    template <class F>
    void emplace(F&& f) {
        using D = std::decay_t<F>;
        if constexpr (IsNullableCallable<D>::value) {
            if (!f) return;
        }
        if constexpr (Manager<D>::inPlace)
            ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
        else
            ::new (static_cast<void*>(storage_)) D*(new D(std::forward<F>(f)));
        ops_ = &Manager<D>::ops;
    }

    // `other` must hold a copyable callable, or nothing. A core with no more room than this one
    // made its callable's layout, which fits here as it is.
    template <std::size_t N>
    void copyFrom(const BlockCore<N, R, Args...>& other) {
        static_assert(N <= InlineSize);
        if (!other.ops_) return;
        other.ops_->copy(storage_, other.storage_);
        ops_ = other.ops_;
    }
    template <std::size_t N>
    void take(BlockCore<N, R, Args...>& other) noexcept {
        static_assert(N <= InlineSize);
        if (!other.ops_) return;
        other.ops_->relocate(storage_, other.storage_);
        ops_ = std::exchange(other.ops_, nullptr);
    }
    // The callable's destructor may reach this block again: it is empty by then.
    void reset() noexcept {
        if (const Ops* ops = std::exchange(ops_, nullptr)) ops->destroy(storage_);
    }

    bool empty() const noexcept { return !ops_; }

    R call(Args... args) const {
        if (!ops_) throw std::bad_function_call();
        return ops_->invoke(const_cast<unsigned char*>(storage_), std::forward<Args>(args)...);
    }

private:
    template <std::size_t, class, class...>
    friend class BlockCore;

    alignas(void*) unsigned char storage_[InlineSize];
    const Ops* ops_ = nullptr;
};
}  // namespace detail

template <class R, class... Args, std::size_t InlineSize>
class Block<R(Args...), InlineSize> {
    template <class F, class D = std::decay_t<F>>
    static constexpr bool accepts =
        !std::is_same_v<D, Block> && std::is_copy_constructible_v<D> && std::is_invocable_r_v<R, D&, Args...>;

public:
    Block() noexcept = default;
    Block(std::nullptr_t) noexcept {}

    template <class F, std::enable_if_t<accepts<F>, int> = 0>
    Block(F&& f) {
        core_.emplace(std::forward<F>(f));
    }

    Block(const Block& other) { core_.copyFrom(other.core_); }
    Block(Block&& other) noexcept { core_.take(other.core_); }

    Block& operator=(const Block& other) {
        if (this != &other) {
            Block copy(other);
            core_.reset();
            core_.take(copy.core_);
        }
        return *this;
    }
    Block& operator=(Block&& other) noexcept {
        if (this != &other) {
            core_.reset();
            core_.take(other.core_);
        }
        return *this;
    }
    Block& operator=(std::nullptr_t) noexcept {
        core_.reset();
        return *this;
    }
    template <class F, std::enable_if_t<accepts<F>, int> = 0>
    Block& operator=(F&& f) {
        Block made(std::forward<F>(f));
        core_.reset();
        core_.take(made.core_);
        return *this;
    }

    explicit operator bool() const noexcept { return !core_.empty(); }
    friend bool operator==(const Block& block, std::nullptr_t) noexcept { return block.core_.empty(); }

    // Like std::function, a const block calls its callable as it is (a mutable lambda may change).
    R operator()(Args... args) const { return core_.call(std::forward<Args>(args)...); }

    void swap(Block& other) noexcept {
        Block held(std::move(other));
        other = std::move(*this);
        *this = std::move(held);
    }

private:
    template <class, std::size_t>
    friend class OnceBlock;

    detail::BlockCore<InlineSize, R, Args...> core_;
};

template <class R, class... Args, std::size_t InlineSize>
class OnceBlock<R(Args...), InlineSize> {
    template <class F, class D = std::decay_t<F>>
    static constexpr bool accepts = !std::is_same_v<D, OnceBlock> &&
                                    !detail::IsBlockThatFits<D, R(Args...), InlineSize>::value &&
                                    std::is_move_constructible_v<D> && std::is_invocable_r_v<R, D&, Args...>;

public:
    OnceBlock() noexcept = default;
    OnceBlock(std::nullptr_t) noexcept {}

    template <class F, std::enable_if_t<accepts<F>, int> = 0>
    OnceBlock(F&& f) {
        core_.emplace(std::forward<F>(f));
    }

    // A Block becomes a OnceBlock as it is, without a wrapper around it.
    template <std::size_t N, std::enable_if_t<(N <= InlineSize), int> = 0>
    OnceBlock(Block<R(Args...), N>&& block) noexcept {
        core_.take(block.core_);
    }
    template <std::size_t N, std::enable_if_t<(N <= InlineSize), int> = 0>
    OnceBlock(const Block<R(Args...), N>& block) {
        core_.copyFrom(block.core_);
    }

    OnceBlock(OnceBlock&& other) noexcept { core_.take(other.core_); }
    OnceBlock& operator=(OnceBlock&& other) noexcept {
        if (this != &other) {
            core_.reset();
            core_.take(other.core_);
        }
        return *this;
    }
    OnceBlock& operator=(std::nullptr_t) noexcept {
        core_.reset();
        return *this;
    }

    explicit operator bool() const noexcept { return !core_.empty(); }
    friend bool operator==(const OnceBlock& block, std::nullptr_t) noexcept { return block.core_.empty(); }

    // Runs the callable and ends it: `std::move(block)()`. The callable's captures are destroyed
    // on the calling thread once it returns (or throws), and the block is empty after.
    R operator()(Args... args) && {
        struct End {
            detail::BlockCore<InlineSize, R, Args...>& core;
            ~End() { core.reset(); }
        } end{core_};
        return core_.call(std::forward<Args>(args)...);
    }

private:
    detail::BlockCore<InlineSize, R, Args...> core_;
};

}  // namespace platform
