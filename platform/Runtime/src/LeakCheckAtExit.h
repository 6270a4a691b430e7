#pragma once
// Leak-checked builds only: the leak check at exit must not run while an engine that was told to
// stop is still releasing its context on its own thread. Caught half way, the engine's objects are
// partly freed and what they held looks lost. And the sanitizer does not read the region the engine
// reserves for its heap: the pages in use there are registered for the check at exit, and by
// scanEngineHeap() for a check made earlier. Elsewhere these are no-ops.

#if defined(__SANITIZE_ADDRESS__)
#define PLATFORM_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define PLATFORM_LEAK_CHECKED 1
#endif
#endif

namespace platform::leakcheck {

#if defined(PLATFORM_LEAK_CHECKED)
// The engine's thread, as it starts.
void engineThreadStarts();
// Any thread, once per engine, when it is told to stop.
void engineStopping();
// The engine's thread, once its context is released.
void engineReleased();
// Registers the engine's heap pages in use now, in place of those registered before.
void scanEngineHeap();
#else
inline void engineThreadStarts() {}
inline void engineStopping() {}
inline void engineReleased() {}
inline void scanEngineHeap() {}
#endif

}  // namespace platform::leakcheck
