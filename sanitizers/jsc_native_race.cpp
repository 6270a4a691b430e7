// Our native functions run on the JS thread, called by the engine from script. A race there must
// be reported like a race anywhere else, however many of the engine's frames lie beneath it, so
// this program races a native function called from JS with a plain thread on purpose; its test
// passes only when ThreadSanitizer reports it.
#include <thread>

#include "CallFromScript.h"

namespace {

int shared = 0;  // deliberately unguarded

JSValueRef writeFromNative(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    shared = 2;
    return JSValueMakeUndefined(ctx);
}

}  // namespace

int main() {
    JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
    // The plain thread and the script share nothing but the field.
    std::thread plain([] { shared = 1; });
    callFromScript(ctx, "writeFromNative", writeFromNative);
    plain.join();
    JSGlobalContextRelease(ctx);
    return shared > 2;  // read, so that neither write can be left out
}
