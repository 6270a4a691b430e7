#pragma once
// Waiting awake for a moment before going to sleep. Replies between threads mostly come within
// microseconds; caught awake, they cost no sleep and wake-up (system calls and a context switch
// on each side).
#include <chrono>

namespace platform {

// Answers whether ready() became true within the budget.
template <class Ready>
bool spinBriefly(Ready ready, std::chrono::microseconds budget = std::chrono::microseconds(50)) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= deadline) return false;
    }
}

}  // namespace platform
