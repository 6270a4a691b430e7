// Our native functions run on the JS thread, called by the engine from script. A buffer lost there
// must be reported like one lost anywhere else, however many of the engine's frames lie beneath the
// allocation, so this program loses one on purpose; its test passes only when LeakSanitizer reports it.
#include <cstdlib>

#include "CallFromScript.h"

namespace {

void* volatile kept = nullptr;

[[gnu::noinline]] JSValueRef loseFromNative(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                            JSValueRef*) {
    kept = std::malloc(4096);
    kept = nullptr;
    return JSValueMakeUndefined(ctx);
}

}  // namespace

int main() {
    JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
    callFromScript(ctx, "loseFromNative", loseFromNative);
    JSGlobalContextRelease(ctx);
    return 0;
}
