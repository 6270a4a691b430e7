#pragma once
// A callable of one signature, used as std::function is, that keeps a callable of up to InlineSize
// bytes in place whatever it captures. std::function keeps only trivially copyable callables in
// place, so a block that captures a shared pointer costs an allocation on the thread that makes it
// and a free on the thread that runs it; queued blocks and promise settlers are made by the
// thousand on one thread and released on others.
#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace platform {

template <class Signature, std::size_t InlineSize = 32>
class Block;

namespace detail {
// Callables that may be empty: an empty one makes an empty block, as std::function does.
template <class T>
struct IsNullableCallable : std::bool_constant<std::is_pointer_v<T> || std::is_member_pointer_v<T>> {};
template <class S>
struct IsNullableCallable<std::function<S>> : std::true_type {};
template <class S, std::size_t N>
struct IsNullableCallable<Block<S, N>> : std::true_type {};
}  // namespace detail

template <class R, class... Args, std::size_t InlineSize>
class Block<R(Args...), InlineSize> {
    static_assert(InlineSize >= sizeof(void*), "a block keeps at least a pointer in place");

    template <class F, class D = std::decay_t<F>>
    static constexpr bool accepts =
        !std::is_same_v<D, Block> && std::is_copy_constructible_v<D> && std::is_invocable_r_v<R, D&, Args...>;

public:
    Block() noexcept = default;
    Block(std::nullptr_t) noexcept {}

    template <class F, std::enable_if_t<accepts<F>, int> = 0>
    Block(F&& f) {
        using D = std::decay_t<F>;
        if constexpr (detail::IsNullableCallable<D>::value) {
            if (!f) return;
        }
        if constexpr (Manager<D>::inPlace)
            ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
        else
            ::new (static_cast<void*>(storage_)) D*(new D(std::forward<F>(f)));
        ops_ = &Manager<D>::ops;
    }

    Block(const Block& other) {
        if (!other.ops_) return;
        other.ops_->copy(storage_, other.storage_);
        ops_ = other.ops_;
    }
    Block(Block&& other) noexcept { take(other); }

    Block& operator=(const Block& other) {
        if (this != &other) {
            Block copy(other);
            reset();
            take(copy);
        }
        return *this;
    }
    Block& operator=(Block&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    Block& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    template <class F, std::enable_if_t<accepts<F>, int> = 0>
    Block& operator=(F&& f) {
        Block made(std::forward<F>(f));
        reset();
        take(made);
        return *this;
    }

    ~Block() { reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }
    friend bool operator==(const Block& block, std::nullptr_t) noexcept { return !block.ops_; }

    // Like std::function, a const block calls its callable as it is (a mutable lambda may change).
    R operator()(Args... args) const {
        if (!ops_) throw std::bad_function_call();
        return ops_->invoke(const_cast<unsigned char*>(storage_), std::forward<Args>(args)...);
    }

    void swap(Block& other) noexcept {
        Block held(std::move(other));
        other = std::move(*this);
        *this = std::move(held);
    }

private:
    struct Ops {
        R (*invoke)(void*, Args&&...);
        void (*copy)(void* to, const void* from);
        void (*relocate)(void* to, void* from) noexcept;  // moves into `to` and ends `from`
        void (*destroy)(void*) noexcept;
    };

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
            const D& source = target(const_cast<void*>(from));
            if constexpr (inPlace)
                ::new (to) D(source);
            else
                ::new (to) D*(new D(source));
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
        static constexpr Ops ops{&invoke, &copy, &relocate, &destroy};
    };

    void take(Block& other) noexcept {
        if (!other.ops_) return;
        other.ops_->relocate(storage_, other.storage_);
        ops_ = std::exchange(other.ops_, nullptr);
    }
    // The callable's destructor may reach this block again: it is empty by then.
    void reset() noexcept {
        if (const Ops* ops = std::exchange(ops_, nullptr)) ops->destroy(storage_);
    }

    alignas(void*) unsigned char storage_[InlineSize];
    const Ops* ops_ = nullptr;
};

}  // namespace platform
