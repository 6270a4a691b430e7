#pragma once
// One JavaScriptCore context on a thread of its own. Every member marked "JS thread" may only be
// called from a task that runs there.
#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Dispatch/Dispatch.h"
#include "platform/Foundation/Value.h"
#include "platform/Runtime/JSHost.h"
#include "platform/Runtime/NativeModule.h"
#include "Unicode.h"

namespace platform {

// A script file's text; nothing, with the problem, when it cannot be read or is not UTF-8.
std::optional<std::string> readScriptFile(const std::string& path, std::string& problem);

// A JavaScript exception that a host function met while reading its arguments; the host function
// throws this same value on to its caller.
class JSThrownValue : public std::exception {
public:
    JSThrownValue(JSContextRef ctx, JSValueRef value);
    ~JSThrownValue() override;
    JSThrownValue(const JSThrownValue& other);
    JSThrownValue& operator=(const JSThrownValue&) = delete;
    const char* what() const noexcept override { return "JavaScript exception"; }
    JSValueRef value() const { return value_; }

private:
    JSContextRef ctx_;
    JSValueRef value_;  // protected from the collector while held
};

// A JSStringRef released at the end of its scope.
class JSStr {
public:
    explicit JSStr(std::string_view text) {
        const std::u16string characters = utf16FromUTF8(text);
        s_ = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(characters.data()), characters.size());
    }
    ~JSStr() { JSStringRelease(s_); }
    JSStr(const JSStr&) = delete;
    JSStr& operator=(const JSStr&) = delete;
    operator JSStringRef() const { return s_; }

private:
    JSStringRef s_;
};

inline std::string fromJSString(JSStringRef s) {
    static_assert(sizeof(JSChar) == sizeof(char16_t));
    return utf8FromUTF16(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(s)), JSStringGetLength(s));
}

// What a conversion of one value from the bundle may cost. An object that appears in several
// places is read, and counts, in each: the budget bounds the converted tree, however few objects
// stand for it.
struct JSConversionLimits {
    // More values: the conversion throws JSException. A library of 100,000 tracks with a couple of
    // dozen fields each fits.
    std::size_t maxValues = 2'500'000;
    // Arrays and objects nested deeper: the conversion throws JSException (a cycle ends in null).
    int maxDepth = 64;
    std::size_t sliceLength = 256;  // a longer list crosses as text in slices this long
};

class JSEngine;

// The answer state of one pending call of an async method. A call that queues work derives its
// own state from it, so that the call, its queued block and its two answer blocks cost one
// allocation between them.
struct PendingCall {
    std::weak_ptr<JSEngine> engine;
    double id = 0;
    std::atomic<bool> answered{false};
    PendingCall() = default;
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    // Never answered: the bundle side lets go of the promise's functions.
    virtual ~PendingCall();
};

class JSEngine : public std::enable_shared_from_this<JSEngine> {
public:
    using Task = std::function<void(JSEngine&)>;
    // A host function; throwing JSException throws a JS Error.
    using NativeFunction = std::function<JSValueRef(JSEngine&, std::size_t argc, const JSValueRef argv[])>;

    // Starts the thread, which creates the context and installs the bundle's API.
    static std::shared_ptr<JSEngine> start();

    // Any thread. Tasks run one at a time in posting order and count as platform activity.
    void post(Task task);
    // Any thread. Pending tasks are dropped; the thread releases the context and then parks for
    // the rest of the process, because the engine's helper threads may still wake its run loop.
    void stop();
    bool isCurrentThread() const;

    // JS thread.
    JSGlobalContextRef context() const { return ctx_; }
    JSValueRef toJS(const Value& value);
    JSValueRef toJS(const std::optional<Value>& value);  // nothing: undefined
    // The same, value by value: for what JSON cannot carry.
    JSValueRef toJSEach(const Value& value);
    // Throws JSThrownValue when reading the value throws (a getter, a proxy trap) and JSException
    // when it exceeds the limits.
    Value fromJS(JSValueRef value, const JSConversionLimits& limits = {});
    // The same, one property at a time: what fromJS's text stands for, read the same way.
    Value fromJSEach(JSValueRef value, const JSConversionLimits& limits = {});
    std::string toString(JSValueRef value);
    JSValueRef makeString(const std::string& text);
    JSObjectRef makeError(const std::string& message, const std::string& constructor = "Error");
    JSObjectRef makeFunction(NativeFunction function);
    void setProperty(JSObjectRef object, const std::string& name, JSValueRef value);
    JSValueRef getProperty(JSObjectRef object, const std::string& name);
    // Sets a value at a dotted path below globalThis, making plain objects on the way.
    void setPath(const std::string& path, JSValueRef value);
    // Calls function; an exception is reported as uncaught and gives nullptr.
    JSValueRef call(JSObjectRef function, const std::vector<JSValueRef>& arguments);
    // Runs source in the global scope; an exception is reported as uncaught and gives nullptr.
    JSValueRef evaluate(const std::string& source, const std::string& sourceURL);
    // A promise method around native, which takes the call's number first; the bundle side keeps
    // the call's promise, so that a call costs no promise made and protected from here.
    JSValueRef asyncMethod(JSObjectRef native);
    // The two blocks that answer the pending call `id` of an asyncMethod (any thread, first wins).
    void makeCallAnswerers(double id, PromiseResolveBlock& resolve, PromiseRejectBlock& reject);
    // Starts the answer state of the pending call `id`, for makeAnswerers.
    void startCall(PendingCall& call, double id);
    // The two answer blocks of a started call (any thread, first wins).
    static void makeAnswerers(const std::shared_ptr<PendingCall>& call, PromiseResolveBlock& resolve,
                             PromiseRejectBlock& reject);
    // Drops a call that will never be answered.
    void forgetCall(double id);
    // Writes the description to standard error and tells the hooks.
    void reportUncaught(const std::string& description);
    // The value as the console writes it (an error with its stack).
    std::string textOf(JSValueRef value);
    // The bundle-facing helpers of the prelude.
    void dispatchEvent(const std::string& name, const std::optional<Value>& body);
    bool runComponent(const std::string& name, long rootTag, const Dictionary& initialProperties);

private:
    // Lists longer than this go to the bundle as JSON text in slices of this many items.
    static constexpr std::size_t kJSONSliceLength = JSConversionLimits{}.sliceLength;
    // The value made by the engine from JSON text, or nullptr when the text is not well-formed.
    JSValueRef parseJSON(const std::string& json);
    // A plain object with these entries, each an own data property.
    JSObjectRef makeObject(const Dictionary& dictionary);
    // A value read from the bridge's text (see the prelude's serialize); nothing if it cannot be.
    std::optional<Value> readText(JSValueRef text, std::size_t maxValues, int maxDepth, std::size_t* used);
    // A long list, slice by slice.
    JSValueRef listToJS(const List& list);

    // A promise answered from some thread, waiting for the JS thread.
    struct Answer {
        double callId = 0;  // the pending call of an asyncMethod
        bool rejected = false;
        std::optional<Value> value;  // resolved with
        std::string code, message;   // rejected with
    };
    // A task, or (no task) a batch of answers made one after another with nothing between.
    struct QueuedTask {
        Task task;
        std::vector<Answer> answers;
    };

    JSEngine() = default;
    void run();
    // Any thread. Joins the batch at the end of the queue when there is one, which keeps every
    // answer in order with the tasks posted around it.
    void answer(Answer answer);
    void answerBatch(std::vector<Answer>& batch);
    void installAPI();
    int setTimeout(JSObjectRef callback, double milliseconds);
    void clearTimeout(int id);
    void fireTimer(int id);
    class Conversion;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<QueuedTask> tasks_;
    std::atomic<std::size_t> queued_{0};  // tasks_.size(), for the thread while it waits awake
    bool sleeping_ = false;
    bool stopping_ = false;

    // JS thread state.
    JSGlobalContextRef ctx_ = nullptr;
    JSValueRef objectPrototype_ = nullptr;
    JSObjectRef consoleTextFunction_ = nullptr;
    JSObjectRef dispatchEventFunction_ = nullptr;
    JSObjectRef runComponentFunction_ = nullptr;
    JSObjectRef isArrayFunction_ = nullptr;
    JSObjectRef entriesFunction_ = nullptr;
    JSObjectRef serializeFunction_ = nullptr;
    JSObjectRef makeObjectFunction_ = nullptr;
    JSObjectRef answerAllFunction_ = nullptr;
    JSObjectRef asyncMethodFunction_ = nullptr;
    JSObjectRef forgetCallFunction_ = nullptr;
    std::map<int, JSObjectRef> timers_;
    int nextTimer_ = 0;
    std::shared_ptr<DispatchQueue> timerQueue_;
};

// The current hooks (a copy), for the runtime.
JSHostHooks currentJSHostHooks();

}  // namespace platform
