/*
 * Runs one JavaScriptCore context on a detached thread of its own. post() and answer() queue items
 * under a mutex, and run() takes them one at a time, spinning briefly and then sleeping when the
 * queue is empty. Each item is either a task or a batch of promise answers, so answers that arrive
 * between tasks reach the prelude's answerAll in a single call. installAPI() evaluates the prelude
 * with a small object of native functions and keeps the helper functions it returns protected, and
 * later calls into the bundle go through those helpers. Every queued item counts as platform
 * activity until it is done or dropped, and stop() leaves the tear-down to run().
 */
#include "JSEngine.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "LeakCheckAtExit.h"
#include "Prelude.h"
#include "platform/Dispatch/SpinWait.h"

// Exported by JavaScriptCore but missing from its public headers: the function that hears about
// promises rejected with no handler once the microtask queue has drained.
extern "C" void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef ctx, JSObjectRef function,
                                                             JSValueRef* exception);

namespace platform {
namespace {

// Set only by run(), so isCurrentThread() is true only on the engine's own thread.
thread_local JSEngine* tlsCurrentEngine = nullptr;

// The mutex and the hooks are function-local statics, so both exist on first use whatever the
// order of static initialization.
std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}
JSHostHooks& hooks() {
    static JSHostHooks h;
    return h;
}

// Owned by its host-function object through the private slot: makeFunction creates it and
// finalizeHostFunction deletes it when the collector finalizes that object.
struct HostFunctionData {
    JSEngine* engine;
    JSEngine::NativeFunction function;
};

// Turns C++ exceptions into JavaScript throws. A JSThrownValue throws its own value, a JSException
// becomes an Error with its message, and any other std::exception becomes an Error prefixed
// "native error: ". A null result means undefined.
JSValueRef callHostFunction(JSContextRef ctx, JSObjectRef function, JSObjectRef, std::size_t argc,
                            const JSValueRef argv[], JSValueRef* exception) {
    auto* data = static_cast<HostFunctionData*>(JSObjectGetPrivate(function));
    if (!data) return JSValueMakeUndefined(ctx);
    try {
        JSValueRef result = data->function(*data->engine, argc, argv);
        return result ? result : JSValueMakeUndefined(ctx);
    } catch (const JSThrownValue& thrown) {
        *exception = thrown.value();
    } catch (const JSException& error) {
        *exception = data->engine->makeError(error.what());
    } catch (const std::exception& error) {
        *exception = data->engine->makeError(std::string("native error: ") + error.what());
    }
    return JSValueMakeUndefined(ctx);
}

void finalizeHostFunction(JSObjectRef object) { delete static_cast<HostFunctionData*>(JSObjectGetPrivate(object)); }

// Created on first use and never released; every function that makeFunction makes shares this
// class.
JSClassRef hostFunctionClass() {
    static JSClassRef cls = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "NativeFunction";
        definition.callAsFunction = callHostFunction;
        definition.finalize = finalizeHostFunction;
        return JSClassCreate(&definition);
    }();
    return cls;
}

}  // namespace

// The collector cannot see the C++ exception object, so the thrown value is protected while the
// exception lives. Each copy adds one protection and each destructor removes one, so the counts
// balance.
JSThrownValue::JSThrownValue(JSContextRef ctx, JSValueRef value) : ctx_(ctx), value_(value) { JSValueProtect(ctx_, value_); }
JSThrownValue::JSThrownValue(const JSThrownValue& other) : std::exception(other), ctx_(other.ctx_), value_(other.value_) {
    JSValueProtect(ctx_, value_);
}
JSThrownValue::~JSThrownValue() { JSValueUnprotect(ctx_, value_); }

// Replaces every hook at once. currentJSHostHooks returns a copy, so a hook runs without the mutex
// held.
void setJSHostHooks(JSHostHooks h) {
    std::lock_guard lock(hooksMutex());
    hooks() = std::move(h);
}

JSHostHooks currentJSHostHooks() {
    std::lock_guard lock(hooksMutex());
    return hooks();
}

// ---------------------------------------------------------------------------------------------
// The thread.

std::shared_ptr<JSEngine> JSEngine::start() {
    auto engine = std::shared_ptr<JSEngine>(new JSEngine);
    // The timer queue is in place before the thread starts, so a timer set while the prelude or
    // the bundle runs finds it.
    engine->timerQueue_ = DispatchQueue::create("com.wavelantern.runtime.timers");
    // The thread keeps the engine: it outlives every handle to it (see stop()).
    std::thread([engine] { engine->run(); }).detach();
    return engine;
}

// Each accepted task begins one unit of activity, and run() ends it once the task is done or
// dropped. After stop() tasks are refused without beginning any. queued_ mirrors the queue size
// for run()'s spin, which holds no lock. A notify is needed only while the thread waits on the
// condition.
void JSEngine::post(Task task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    activity::begin();
    tasks_.push_back(QueuedTask{std::move(task), {}});
    queued_.store(tasks_.size(), std::memory_order_relaxed);
    if (sleeping_) cv_.notify_one();
}

// An answer joins the last item when that item is an answer batch, so a burst of answers costs one
// item and one unit of activity. For example resolve, resolve, post(task), reject gives the items
// [batch of 2, task, batch of 1].
void JSEngine::answer(Answer answer) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (!tasks_.empty() && !tasks_.back().task) {
        tasks_.back().answers.push_back(std::move(answer));
        return;
    }
    activity::begin();
    QueuedTask batch;
    batch.answers.push_back(std::move(answer));
    tasks_.push_back(std::move(batch));
    queued_.store(tasks_.size(), std::memory_order_relaxed);
    if (sleeping_) cv_.notify_one();
}

// Builds two parallel arrays for answerAll. targets holds each call's number, negated for a
// rejection, and values holds the result or an Error that carries the reject code. For example,
// call 7 resolved with 3 and call 8 rejected give targets [7, -8] and values [3, Error].
void JSEngine::answerBatch(std::vector<Answer>& batch) {
    // The collector does not look into native containers, and making the next value may collect:
    // a value the collector owns is protected until the array holds it. Targets are call numbers.
    std::vector<JSValueRef> targets, values;
    targets.reserve(batch.size());
    values.reserve(batch.size());
    std::vector<JSValueRef> held;
    for (auto& s : batch) {
        JSValueRef value;
        if (s.rejected) {
            JSObjectRef jsError = makeError(s.message);
            JSValueProtect(ctx_, jsError);
            held.push_back(jsError);
            setProperty(jsError, "code", makeString(s.code));
            value = jsError;
        } else {
            value = toJS(s.value);
            // Numbers, booleans, null and undefined are immediate values, so only objects, strings
            // and symbols need protection.
            if (JSValueIsObject(ctx_, value) || JSValueIsString(ctx_, value) || JSValueIsSymbol(ctx_, value)) {
                JSValueProtect(ctx_, value);
                held.push_back(value);
            }
        }
        values.push_back(value);
        targets.push_back(JSValueMakeNumber(ctx_, s.rejected ? -s.callId : s.callId));
    }
    JSObjectRef targetArray = JSObjectMakeArray(ctx_, targets.size(), targets.data(), nullptr);
    // targetArray stays protected while valueArray is made, because making it may collect. The
    // held values are released only once valueArray holds them.
    JSValueProtect(ctx_, targetArray);
    JSObjectRef valueArray = JSObjectMakeArray(ctx_, values.size(), values.data(), nullptr);
    JSValueUnprotect(ctx_, targetArray);
    for (JSValueRef value : held) JSValueUnprotect(ctx_, value);
    // Without the prelude's helpers the answers are dropped.
    if (answerAllFunction_) call(answerAllFunction_, {targetArray, valueArray});
}

void JSEngine::forgetCall(double id) {
    if (forgetCallFunction_) call(forgetCallFunction_, {JSValueMakeNumber(ctx_, id)});
}

// Falls back to the bare native function when the prelude's asyncMethod helper is missing.
JSValueRef JSEngine::asyncMethod(JSObjectRef native) {
    if (!asyncMethodFunction_) return native;
    return call(asyncMethodFunction_, {native});
}

// When the last answerer of a call that was never answered goes away, the bundle's side is told to
// forget that call's number. The message is posted because this destructor may run on any thread,
// and nothing is sent when the engine is gone.
PendingCall::~PendingCall() {
    if (answered.load()) return;
    if (auto e = engine.lock()) e->post([id = id](JSEngine& e) { e.forgetCall(id); });
}

void JSEngine::startCall(PendingCall& call, double id) {
    // A weak link, so answerers kept past the engine's end do nothing.
    call.engine = weak_from_this();
    call.id = id;
}

void JSEngine::makeAnswerers(const std::shared_ptr<PendingCall>& call, PromiseResolveBlock& resolve,
                            PromiseRejectBlock& reject) {
    // Both blocks share one PendingCall: answered.exchange(true) lets only the first call of
    // either block through. The answer is then queued with answer() from whichever thread calls
    // it.
    resolve = [call](std::optional<Value> result) {
        if (call->answered.exchange(true)) return;
        if (auto engine = call->engine.lock()) engine->answer(Answer{call->id, false, std::move(result), {}, {}});
    };
    reject = [call](const std::string& code, const std::string& message, const std::shared_ptr<NSError>& error) {
        if (call->answered.exchange(true)) return;
        // An empty message falls back to the error's localizedDescription; with no error it stays
        // empty.
        std::string text = message.empty() && error ? error->localizedDescription() : message;
        if (auto engine = call->engine.lock())
            engine->answer(Answer{call->id, true, std::nullopt, code, std::move(text)});
    };
}

// Used by promise host functions; the PendingCall lives as long as either block does.
void JSEngine::makeCallAnswerers(double id, PromiseResolveBlock& resolve, PromiseRejectBlock& reject) {
    auto call = std::make_shared<PendingCall>();
    startCall(*call, id);
    makeAnswerers(call, resolve, reject);
}

// Only sets the flag and wakes the thread; run() does the tear-down on its own thread. leakcheck
// hears only about the first stop.
void JSEngine::stop() {
    std::lock_guard lock(mutex_);
    if (!stopping_) leakcheck::engineStopping();
    stopping_ = true;
    cv_.notify_one();
}

bool JSEngine::isCurrentThread() const { return tlsCurrentEngine == this; }

void JSEngine::run() {
    tlsCurrentEngine = this;
    leakcheck::engineThreadStarts();
    // The context is created on the engine's thread, so all use of it happens there.
    ctx_ = JSGlobalContextCreate(nullptr);
    installAPI();
    for (;;) {
        QueuedTask next;
        {
            std::unique_lock lock(mutex_);
            // While idle, the loop spins without the lock until queued_ shows work, then sleeps.
            // sleeping_ tells post() and answer() to notify. A task queued during the spin is
            // caught by the wait's predicate, which is checked under the lock.
            if (tasks_.empty() && !stopping_) {
                lock.unlock();
                spinBriefly([this] { return queued_.load(std::memory_order_relaxed) > 0; });
                lock.lock();
                sleeping_ = true;
                cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                sleeping_ = false;
            }
            // Once stopping, items still in the queue are not run.
            if (stopping_) break;
            next = std::move(tasks_.front());
            tasks_.pop_front();
            queued_.store(tasks_.size(), std::memory_order_relaxed);
        }
        if (next.task) {
            next.task(*this);
        } else {
            answerBatch(next.answers);
        }
        // Clearing the item first destroys its captures (for example PendingCalls) before
        // activity::end(), so waiting for activity also covers their destructors.
        next = QueuedTask{};  // its captures go before the work counts as done
        activity::end();
    }
    // Each dropped item began one unit of activity, so one unit is ended for each to keep the
    // count balanced.
    std::deque<QueuedTask> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(tasks_);
    }
    for (std::size_t i = 0; i < dropped.size(); ++i) activity::end();
    dropped.clear();
    // Every protected value is released before the context it belongs to.
    for (auto& [id, callback] : timers_) JSValueUnprotect(ctx_, callback);
    timers_.clear();
    if (objectPrototype_) JSValueUnprotect(ctx_, objectPrototype_);
    for (auto* f : {consoleTextFunction_, dispatchEventFunction_, runComponentFunction_, isArrayFunction_, entriesFunction_, serializeFunction_,
                    makeObjectFunction_, answerAllFunction_, asyncMethodFunction_, forgetCallFunction_})
        if (f) JSValueUnprotect(ctx_, f);
    JSGlobalContextRelease(ctx_);
    ctx_ = nullptr;
    leakcheck::engineReleased();
    // JavaScriptCore's helper threads may still wake this thread's run loop; ending the thread
    // would close that wake-up channel under them. The thread therefore waits out the process.
    std::mutex parkMutex;
    std::condition_variable park;
    std::unique_lock parkLock(parkMutex);
    park.wait(parkLock, [] { return false; });
}

// ---------------------------------------------------------------------------------------------
// Single values (whole values cross in JSValueConversion.cpp).

std::string JSEngine::toString(JSValueRef value) {
    // If the conversion fails, the result is an empty string.
    JSStringRef s = JSValueToStringCopy(ctx_, value, nullptr);
    if (!s) return {};
    std::string out = fromJSString(s);
    JSStringRelease(s);
    return out;
}

JSValueRef JSEngine::makeString(const std::string& text) {
    JSStr s(text);
    return JSValueMakeString(ctx_, s);
}

// Tries the global constructor of that name. If it is missing, not an object, or fails to
// construct, a plain Error is made instead.
JSObjectRef JSEngine::makeError(const std::string& message, const std::string& constructor) {
    JSValueRef argument = makeString(message);
    JSValueRef ctor = getProperty(JSContextGetGlobalObject(ctx_), constructor);
    if (ctor && JSValueIsObject(ctx_, ctor)) {
        if (JSObjectRef error = JSObjectCallAsConstructor(ctx_, JSValueToObject(ctx_, ctor, nullptr), 1, &argument, nullptr))
            return error;
    }
    return JSObjectMakeError(ctx_, 1, &argument, nullptr);
}

JSObjectRef JSEngine::makeFunction(NativeFunction function) {
    return JSObjectMake(ctx_, hostFunctionClass(), new HostFunctionData{this, std::move(function)});
}

void JSEngine::setProperty(JSObjectRef object, const std::string& name, JSValueRef value) {
    JSStr key(name);
    JSObjectSetProperty(ctx_, object, key, value, kJSPropertyAttributeNone, nullptr);
}

JSValueRef JSEngine::getProperty(JSObjectRef object, const std::string& name) {
    JSStr key(name);
    return JSObjectGetProperty(ctx_, object, key, nullptr);
}

// Walks the dotted path from globalThis, putting a new plain object at each part that is missing
// or not an object. For example, "simulator.now" makes globalThis.simulator = {} if needed and
// then sets its now property. A path without a dot sets the property on globalThis itself.
void JSEngine::setPath(const std::string& path, JSValueRef value) {
    JSObjectRef object = JSContextGetGlobalObject(ctx_);
    std::size_t start = 0;
    for (auto dot = path.find('.'); dot != std::string::npos; start = dot + 1, dot = path.find('.', start)) {
        std::string part = path.substr(start, dot - start);
        JSValueRef next = getProperty(object, part);
        if (!JSValueIsObject(ctx_, next)) {
            next = JSObjectMake(ctx_, nullptr, nullptr);
            setProperty(object, part, next);
        }
        object = JSValueToObject(ctx_, next, nullptr);
    }
    setProperty(object, path.substr(start), value);
}

// ---------------------------------------------------------------------------------------------
// Running code.

JSValueRef JSEngine::call(JSObjectRef function, const std::vector<JSValueRef>& arguments) {
    JSValueRef exception = nullptr;
    JSValueRef result = JSObjectCallAsFunction(ctx_, function, nullptr, arguments.size(), arguments.data(), &exception);
    if (exception) {
        reportUncaught(textOf(exception));
        return nullptr;
    }
    return result;
}

JSValueRef JSEngine::evaluate(const std::string& source, const std::string& sourceURL) {
    JSStr script(source);
    JSStr url(sourceURL);
    JSValueRef exception = nullptr;
    // The script's lines are numbered from 1 under sourceURL.
    JSValueRef result = JSEvaluateScript(ctx_, script, nullptr, url, 1, &exception);
    if (exception) {
        reportUncaught(textOf(exception));
        return nullptr;
    }
    return result;
}

// Prefers the prelude's consoleText formatting and falls back to plain string conversion when that
// helper is missing or throws.
std::string JSEngine::textOf(JSValueRef value) {
    if (consoleTextFunction_) {
        JSValueRef exception = nullptr;
        JSValueRef text = JSObjectCallAsFunction(ctx_, consoleTextFunction_, nullptr, 1, &value, &exception);
        if (!exception && text) return toString(text);
    }
    return toString(value);
}

// Standard error is written and flushed before the hook runs, as the header promises.
void JSEngine::reportUncaught(const std::string& description) {
    std::fprintf(stderr, "JavaScript error: %s\n", description.c_str());
    std::fflush(stderr);
    if (auto h = currentJSHostHooks(); h.uncaughtError) h.uncaughtError(description);
}

// ---------------------------------------------------------------------------------------------
// The bundle's API.

void JSEngine::installAPI() {
    JSObjectRef natives = JSObjectMake(ctx_, nullptr, nullptr);
    setProperty(natives, "write", makeFunction([](JSEngine& e, std::size_t argc, const JSValueRef argv[]) -> JSValueRef {
        if (argc < 2) return nullptr;
        // A first argument of 2 selects standard error; any other value selects standard output.
        // With fewer than two arguments nothing is written.
        std::FILE* out = JSValueToNumber(e.ctx_, argv[0], nullptr) == 2 ? stderr : stdout;
        std::string line = e.toString(argv[1]) + "\n";
        std::fwrite(line.data(), 1, line.size(), out);
        std::fflush(out);  // the log is read live, through pipes too
        return nullptr;
    }));
    setProperty(natives, "reportError", makeFunction([](JSEngine& e, std::size_t argc, const JSValueRef argv[]) -> JSValueRef {
        e.reportUncaught(argc ? e.toString(argv[0]) : std::string("unknown error"));
        return nullptr;
    }));
    setProperty(natives, "setTimeout", makeFunction([](JSEngine& e, std::size_t argc, const JSValueRef argv[]) -> JSValueRef {
        // Any object passes this check. A missing delay means 0, and the timer's number is
        // returned.
        if (argc < 1 || !JSValueIsObject(e.ctx_, argv[0])) throw JSException("setTimeout: the callback must be a function");
        double ms = argc > 1 ? JSValueToNumber(e.ctx_, argv[1], nullptr) : 0;
        return JSValueMakeNumber(e.ctx_, e.setTimeout(JSValueToObject(e.ctx_, argv[0], nullptr), ms));
    }));
    // Asked for every object that serialize writes: a plain callback, without the exception
    // handling of a host function, since it cannot fail.
    JSStr isDateName("isDate");
    setProperty(natives, "isDate", JSObjectMakeFunctionWithCallback(ctx_, isDateName, [](JSContextRef ctx, JSObjectRef, JSObjectRef,
                                                                                           std::size_t argc, const JSValueRef argv[],
                                                                                           JSValueRef*) -> JSValueRef {
        return JSValueMakeBoolean(ctx, argc > 0 && JSValueIsDate(ctx, argv[0]));
    }));
    setProperty(natives, "clearTimeout", makeFunction([](JSEngine& e, std::size_t argc, const JSValueRef argv[]) -> JSValueRef {
        // The number is truncated to int, the type of the timer ids.
        if (argc > 0) e.clearTimeout(static_cast<int>(JSValueToNumber(e.ctx_, argv[0], nullptr)));
        return nullptr;
    }));

    // The prototype of a plain object, kept protected for the engine's whole life and released in
    // run().
    objectPrototype_ = JSObjectGetPrototype(ctx_, JSObjectMake(ctx_, nullptr, nullptr));
    JSValueProtect(ctx_, objectPrototype_);
    // The prelude evaluates to an installer function that is given the natives and returns the
    // helpers. If either step fails, every helper stays null and each method that checks for its
    // helper does nothing.
    JSValueRef installer = evaluate(kPreludeSource, "runtime-prelude.js");
    JSValueRef helpers = installer ? call(JSValueToObject(ctx_, installer, nullptr), {natives}) : nullptr;
    if (!helpers || !JSValueIsObject(ctx_, helpers)) {
        std::fprintf(stderr, "Runtime: the JavaScript host could not install its API\n");
        return;
    }
    JSObjectRef object = JSValueToObject(ctx_, helpers, nullptr);
    // Each helper is protected because the engine holds it only in a native field, where the
    // collector cannot see it.
    auto keep = [&](const char* name) {
        JSObjectRef f = JSValueToObject(ctx_, getProperty(object, name), nullptr);
        JSValueProtect(ctx_, f);
        return f;
    };
    consoleTextFunction_ = keep("consoleText");
    dispatchEventFunction_ = keep("dispatchEvent");
    runComponentFunction_ = keep("runComponent");
    isArrayFunction_ = keep("isArray");
    entriesFunction_ = keep("entries");
    serializeFunction_ = keep("serialize");
    makeObjectFunction_ = keep("makeObject");
    answerAllFunction_ = keep("answerAll");
    asyncMethodFunction_ = keep("asyncMethod");
    forgetCallFunction_ = keep("forgetCall");

    JSObjectRef onRejection = makeFunction([](JSEngine& e, std::size_t argc, const JSValueRef argv[]) -> JSValueRef {
        // The rejection reason is taken as the second argument; without one the report says
        // "undefined".
        std::string reason = argc > 1 ? e.textOf(argv[1]) : std::string("undefined");
        e.reportUncaught("unhandled promise rejection: " + reason);
        return nullptr;
    });
    JSGlobalContextSetUnhandledRejectionCallback(ctx_, onRejection, nullptr);
}

void JSEngine::dispatchEvent(const std::string& name, const std::optional<Value>& body) {
    if (!dispatchEventFunction_) return;
    // The flag lets the prelude tell a missing body from a body that is present.
    call(dispatchEventFunction_, {makeString(name), JSValueMakeBoolean(ctx_, body.has_value()), toJS(body)});
}

bool JSEngine::runComponent(const std::string& name, long rootTag, const Dictionary& initialProperties) {
    if (!runComponentFunction_) return false;
    // True only when the prelude's runComponent did not throw.
    return call(runComponentFunction_, {makeString(name), JSValueMakeNumber(ctx_, static_cast<double>(rootTag)),
                                        toJS(Value(initialProperties))}) != nullptr;
}

int JSEngine::setTimeout(JSObjectRef callback, double milliseconds) {
    // Ids count up from 1. The callback stays protected until the timer fires or is cleared.
    int id = ++nextTimer_;
    JSValueProtect(ctx_, callback);
    timers_[id] = callback;
    // A delay that is zero, negative or NaN posts the timer at once. Otherwise the timer queue
    // waits, for example 250 ms as afterSeconds(0.25), and then posts fireTimer. A timer whose
    // engine is gone by then is dropped.
    if (!(milliseconds > 0)) {
        post([id](JSEngine& e) { e.fireTimer(id); });
    } else {
        std::weak_ptr<JSEngine> weak = weak_from_this();
        timerQueue_->asyncAfter(DispatchTime::afterSeconds(milliseconds / 1000.0), [weak, id] {
            if (auto engine = weak.lock()) engine->post([id](JSEngine& e) { e.fireTimer(id); });
        });
    }
    return id;
}

// An unknown or already fired id does nothing. A fireTimer that is still queued for a cleared id
// finds nothing and returns.
void JSEngine::clearTimeout(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    JSValueUnprotect(ctx_, it->second);
    timers_.erase(it);
}

void JSEngine::fireTimer(int id) {
    auto it = timers_.find(id);
    // The entry is erased before the call, so the callback may set new timers or clear its own id
    // without effect. It is unprotected only after the call, so it stays alive while it runs.
    if (it == timers_.end()) return;  // cleared
    JSObjectRef callback = it->second;
    timers_.erase(it);
    call(callback, {});
    JSValueUnprotect(ctx_, callback);
}

// ---------------------------------------------------------------------------------------------
// The host's public face.

void JSHost::defineFunction(const std::string& path, Function function) {
    engine_.setPath(path, engine_.makeFunction([function = std::move(function)](JSEngine& e, std::size_t argc,
                                                                                const JSValueRef argv[]) -> JSValueRef {
        // The arguments go through fromJS and the result through toJS, and std::nullopt becomes
        // undefined.
        List arguments;
        for (std::size_t i = 0; i < argc; ++i) arguments.push_back(e.fromJS(argv[i]));
        return e.toJS(function(arguments));
    }));
}

void JSHost::definePromiseFunction(const std::string& path, PromiseFunction function) {
    // Answered as a module's promise method is: the call's number first (see JSEngine::asyncMethod).
    JSObjectRef native = engine_.makeFunction([function = std::move(function)](JSEngine& e, std::size_t argc,
                                                                             const JSValueRef argv[]) -> JSValueRef {
        // The first argument is the call's number and the bundle's arguments follow. The function
        // returns undefined at once, and the answer arrives later through answerAll. Without a
        // call number nothing is done.
        if (argc == 0) return nullptr;
        const double callId = JSValueToNumber(e.context(), argv[0], nullptr);
        List arguments;
        for (std::size_t i = 1; i < argc; ++i) arguments.push_back(e.fromJS(argv[i]));
        PromiseResolveBlock resolve;
        PromiseRejectBlock reject;
        e.makeCallAnswerers(callId, resolve, reject);
        function(arguments, resolve, reject);
        return nullptr;
    });
    engine_.setPath(path, engine_.asyncMethod(native));
}

// Reads the whole file as bytes. A missing path, a path that is not a regular file, or a file that
// cannot be opened fails with "cannot read"; text that is not valid UTF-8 fails with the offset of
// the first bad byte.
std::optional<std::string> readScriptFile(const std::string& path, std::string& problem) {
    std::error_code error;
    std::ifstream in(path, std::ios::binary);
    if (!std::filesystem::is_regular_file(path, error) || !in) {
        problem = "cannot read " + path;
        return std::nullopt;
    }
    std::stringstream source;
    source << in.rdbuf();
    std::string text = source.str();
    // Read leniently it would run as some other script, or as none at all.
    if (auto bad = firstInvalidUTF8(text)) {
        problem = path + " is not UTF-8 text (byte " + std::to_string(*bad) + ")";
        return std::nullopt;
    }
    return text;
}

bool JSHost::evaluateFile(const std::string& path) {
    std::string problem;
    auto source = readScriptFile(path, problem);
    if (!source) {
        engine_.reportUncaught(problem);
        return false;
    }
    // The script is named by its file URL, and a throw gives false.
    return engine_.evaluate(*source, URL::fileURLWithPath(path).absoluteString()) != nullptr;
}

}  // namespace platform
