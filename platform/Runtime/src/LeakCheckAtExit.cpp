#include "LeakCheckAtExit.h"

#if defined(PLATFORM_LEAK_CHECKED)

#include <sanitizer/lsan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::leakcheck {
namespace {

std::mutex mutex;
std::condition_variable released;
int releasing = 0;  // engines told to stop whose context is not released yet
thread_local bool onEngineThread = false;

// The engine keeps part of its heap in a region that it reserves itself as its first context is
// made, 1 GiB or more and aligned to its own size, and the sanitizer scans no memory it did not map
// itself: what only that region refers to (the global object's properties, the objects of a running
// engine) would look lost. So the pages of that region in use are scanned as roots, registered anew
// before the check at exit and wherever a check runs earlier (a fuzzer checks between inputs).
// Nothing else in the process maps so much so aligned: the sanitizer's own shadow and heap are
// mapped in pieces.
std::vector<std::pair<std::uintptr_t, std::size_t>> engineRegions() {
    std::vector<std::pair<std::uintptr_t, std::size_t>> found;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return found;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0, offset = 0, inode = 0;
        unsigned major = 0, minor = 0;
        char perms[5] = {};
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %4s %lx %x:%x %lu %n", &start, &end, perms, &offset, &major, &minor, &inode,
                        &pathAt) < 7)
            continue;
        const unsigned long size = end - start;
        const bool anonymous = inode == 0 && (line[pathAt] == '\n' || line[pathAt] == '\0');
        if (anonymous && perms[0] == 'r' && perms[1] == 'w' && size >= (1ul << 30) && start % size == 0)
            found.emplace_back(start, size);
    }
    std::fclose(maps);
    return found;
}

}  // namespace

void scanEngineHeap() {
    // Never destroyed: the check at exit comes after the static objects are gone.
    static auto* scanMutex = new std::mutex;
    static auto* registered = new std::vector<std::pair<std::uintptr_t, std::size_t>>;
    std::lock_guard lock(*scanMutex);
    for (auto [start, size] : *registered) __lsan_unregister_root_region(reinterpret_cast<void*>(start), size);
    registered->clear();
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (auto [start, size] : engineRegions()) {
        // Only the pages in use: the rest was never touched, and reading it would fault in gigabytes.
        std::vector<unsigned char> resident(size / page);
        if (mincore(reinterpret_cast<void*>(start), size, resident.data()) != 0) continue;
        for (std::size_t i = 0; i < resident.size();) {
            if (!(resident[i] & 1)) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < resident.size() && (resident[j] & 1)) ++j;
            registered->emplace_back(start + i * page, (j - i) * page);
            __lsan_register_root_region(reinterpret_cast<void*>(start + i * page), (j - i) * page);
            i = j;
        }
    }
}

namespace {

// Runs before the sanitizer's own check at exit, which was registered first, as it initialised.
void prepareLeakCheck() {
    // An exit from script would wait for its own engine; the bound only keeps a stuck release
    // from holding the exit forever.
    if (!onEngineThread) {
        std::unique_lock lock(mutex);
        released.wait_for(lock, std::chrono::seconds(30), [] { return releasing == 0; });
    }
    scanEngineHeap();
}

}  // namespace

void engineThreadStarts() {
    onEngineThread = true;
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(prepareLeakCheck); });
}

void engineStopping() {
    std::lock_guard lock(mutex);
    ++releasing;
}

void engineReleased() {
    std::lock_guard lock(mutex);
    --releasing;
    released.notify_all();
}

}  // namespace platform::leakcheck

#endif
