// The launch-time baseline: a bare JavaScript context that evaluates an empty script, then says so
// on standard output the way the application does when its root component runs.
#include <JavaScriptCore/JavaScript.h>

#include <cstdio>

int main() {
    JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
    JSStringRef script = JSStringCreateWithUTF8CString("");
    JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
    JSStringRelease(script);
    std::puts("baseline: empty script evaluated");
    std::fflush(stdout);
    JSGlobalContextRelease(ctx);
    return 0;
}
