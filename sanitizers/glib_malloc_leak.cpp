// Buffers of ours allocated with GLib's allocator must be leak-checked like any other: this
// program loses one on purpose; its test passes only when LeakSanitizer reports it.
#include <glib.h>

namespace {

void* volatile kept = nullptr;

[[gnu::noinline]] void loseGlibBuffer() {
    kept = g_malloc(4096);
    kept = nullptr;
}

}  // namespace

int main() {
    loseGlibBuffer();
    return 0;
}
