// The JavaScript-to-native value conversion, driven by JavaScript source: the input is evaluated
// and whatever it gives (or throws) is converted, converted back and converted again; plain data
// must come back exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "FuzzValues.h"
#include "JSEngine.h"
#include "LeakCheckAtExit.h"

// Exported by JavaScriptCore but missing from its public headers: a watchdog for runaway scripts.
extern "C" void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                    bool (*shouldTerminate)(JSContextRef, void*), void* context);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto engine = [] {
        auto e = platform::JSEngine::start();
        std::promise<void> ready;
        e->post([&](platform::JSEngine& e) {
            JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(e.context()), 1.0, nullptr, nullptr);
            ready.set_value();
        });
        ready.get_future().wait();
        return e;
    }();
    const std::string source(reinterpret_cast<const char*>(data), size);
    std::promise<void> done;
    engine->post([&](platform::JSEngine& e) {
        JSStringRef script = JSStringCreateWithUTF8CString("(function () { return eval(arguments[0]); })");
        JSValueRef exception = nullptr;
        JSValueRef wrapper = JSEvaluateScript(e.context(), script, nullptr, nullptr, 1, &exception);
        JSStringRelease(script);
        if (wrapper && JSValueIsObject(e.context(), wrapper)) {
            JSValueRef argument = e.makeString(source);
            JSValueRef result = JSObjectCallAsFunction(e.context(), JSValueToObject(e.context(), wrapper, nullptr), nullptr,
                                                       1, &argument, &exception);
            if (result) {
                try {
                    platform::Value value = e.fromJS(result, platform::JSConversionLimits{100'000, 64});
                    platform::Value again = e.fromJS(e.toJS(value), platform::JSConversionLimits{100'000, 64});
                    // Plain data goes to the bundle and comes back as it was.
                    if (fuzzing::isPlain(value) && !fuzzing::same(value, again)) {
                        std::fprintf(stderr, "a plain value changed on its way to the bundle and back: %s\n",
                                     e.textOf(e.toJS(value)).c_str());
                        std::abort();
                    }
                } catch (const platform::JSThrownValue&) {
                } catch (const platform::JSException&) {
                }
            }
        }
        done.set_value();
    });
    done.get_future().wait();
    // The leak check between inputs reads the engine's heap as it is after this one.
    platform::leakcheck::scanEngineHeap();
    return 0;
}
