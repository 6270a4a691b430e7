// Our native functions run on the JS thread, called by the engine from script. A buffer lost there
// must be reported like one lost anywhere else, however many of the engine's frames lie beneath the
// allocation, so this program loses one on purpose; its test passes only when LeakSanitizer reports it.
#include <JavaScriptCore/JavaScript.h>

#include <cstdlib>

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
    JSStringRef name = JSStringCreateWithUTF8CString("loseFromNative");
    JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name,
                        JSObjectMakeFunctionWithCallback(ctx, name, loseFromNative), kJSPropertyAttributeNone,
                        nullptr);
    JSStringRelease(name);
    JSStringRef script = JSStringCreateWithUTF8CString("loseFromNative();");
    JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
    JSStringRelease(script);
    JSGlobalContextRelease(ctx);
    return 0;
}
