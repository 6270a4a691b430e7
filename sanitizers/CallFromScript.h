#pragma once
// The sanitizer programs' way into a native function: installed on the global object under its
// name and called once from script, so that the engine's frames lie beneath it as they do beneath
// the bridge's.
#include <string>

#include <JavaScriptCore/JavaScript.h>

inline void callFromScript(JSGlobalContextRef ctx, const char* name, JSObjectCallAsFunctionCallback function) {
    JSStringRef property = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), property,
                        JSObjectMakeFunctionWithCallback(ctx, property, function), kJSPropertyAttributeNone, nullptr);
    JSStringRelease(property);
    const std::string text = std::string(name) + "();";
    JSStringRef script = JSStringCreateWithUTF8CString(text.c_str());
    JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
    JSStringRelease(script);
}
