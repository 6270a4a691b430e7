#include "JSEngine.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_set>

#include "JSONText.h"
#include "Prelude.h"
#include "platform/Dispatch/SpinWait.h"

// Exported by JavaScriptCore but missing from its public headers: the function that hears about
// promises rejected with no handler once the microtask queue has drained.
extern "C" void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef ctx, JSObjectRef function,
                                                             JSValueRef* exception);

namespace platform {
namespace {

thread_local JSEngine* tlsCurrentEngine = nullptr;

std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}
JSHostHooks& hooks() {
    static JSHostHooks h;
    return h;
}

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

std::string fromJSString(JSStringRef s) {
    static_assert(sizeof(JSChar) == sizeof(char16_t));
    return utf8FromUTF16(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(s)), JSStringGetLength(s));
}

// Appends value as JSON text, which JavaScriptCore turns into objects in one pass, with each key
// made once rather than once per object. False for what JSON cannot carry as the conversion
// below does (dates, data, numbers that are not finite, texts holding NUL, a "__proto__" key).
bool appendJSON(std::string& out, const platform::Value& value) {
    using Kind = platform::Value::Kind;
    auto text = [&out](const std::string& s) {
        static const char* hex = "0123456789abcdef";
        out += '"';
        const char* at = s.data();
        const char* const end = at + s.size();
        for (;;) {
            // Characters that need no escape go in as one run.
            const char* run = at;
            while (at != end && static_cast<unsigned char>(*at) >= 0x20 && *at != '"' && *at != '\\') ++at;
            out.append(run, at);
            if (at == end) break;
            const char ch = *at++;
            const auto c = static_cast<unsigned char>(ch);
            if (c == 0) return false;
            if (c == '"' || c == '\\') {
                out += '\\';
                out += ch;
            } else {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        out += '"';
        return true;
    };
    auto number = [&out](double d) {
        if (!std::isfinite(d)) return false;
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
        out.append(buffer, result.ptr);
        return true;
    };
    switch (value.kind()) {
        case Kind::Null:
        case Kind::Object: out += "null"; return true;
        case Kind::Bool: out += *value.asBool() ? "true" : "false"; return true;
        case Kind::Int:
        case Kind::UInt:
        case Kind::Double:
        case Kind::Float: return number(*value.asNumber());
        case Kind::String: return text(*value.stringPtr());
        case Kind::URL: return text(value.asURL()->absoluteString());
        case Kind::Date:
        case Kind::Data: return false;
        case Kind::List: {
            out += '[';
            bool first = true;
            for (const auto& item : *value.asList()) {
                if (!first) out += ',';
                first = false;
                if (!appendJSON(out, item)) return false;
            }
            out += ']';
            return true;
        }
        case Kind::Dictionary: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : *value.asDictionary()) {
                if (key == "__proto__") return false;
                if (!first) out += ',';
                first = false;
                if (!text(key)) return false;
                out += ':';
                if (!appendJSON(out, item)) return false;
            }
            out += '}';
            return true;
        }
    }
    return false;
}

struct HostFunctionData {
    JSEngine* engine;
    JSEngine::NativeFunction function;
};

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

// ---------------------------------------------------------------------------------------------
// Text.

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i` and moves past it; an ill-formed sequence gives nothing and moves
// past its longest well-formed prefix (at least one byte), as the Unicode standard recommends.
std::optional<char32_t> decodeUTF8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i++);
    if (lead < 0x80) return lead;
    int extra;
    char32_t cp;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return std::nullopt;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= text.size() || byte(i) < low || byte(i) > high) return std::nullopt;
        cp = (cp << 6) | (byte(i++) & 0x3F);
        low = 0x80, high = 0xBF;
    }
    return cp;
}

}  // namespace

std::u16string utf16FromUTF8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {  // most text is ASCII
            out.push_back(static_cast<char16_t>(text[i++]));
            continue;
        }
        const char32_t cp = decodeUTF8(text, i).value_or(kReplacement);
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

std::string utf8FromUTF16(const char16_t* characters, std::size_t length) {
    // The usual text is ASCII, copied as one run up to the first unit that is not.
    std::size_t ascii = 0;
    while (ascii < length && characters[ascii] < 0x80) ++ascii;
    std::string out(ascii, '\0');
    for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(characters[i]);
    if (ascii == length) return out;
    out.reserve(length + (length - ascii) * 2);
    for (std::size_t i = ascii; i < length; ++i) {
        char32_t cp = characters[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && characters[i + 1] >= 0xDC00 && characters[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (characters[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;  // a lone surrogate
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::optional<std::size_t> firstInvalidUTF8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        if (!decodeUTF8(text, i)) return start;
    }
    return std::nullopt;
}

JSThrownValue::JSThrownValue(JSContextRef ctx, JSValueRef value) : ctx_(ctx), value_(value) { JSValueProtect(ctx_, value_); }
JSThrownValue::JSThrownValue(const JSThrownValue& other) : std::exception(other), ctx_(other.ctx_), value_(other.value_) {
    JSValueProtect(ctx_, value_);
}
JSThrownValue::~JSThrownValue() { JSValueUnprotect(ctx_, value_); }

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
    engine->timerQueue_ = DispatchQueue::create("com.wavelantern.runtime.timers");
    // The thread keeps the engine: it outlives every handle to it (see stop()).
    std::thread([engine] { engine->run(); }).detach();
    return engine;
}

void JSEngine::post(Task task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    activity::begin();
    tasks_.push_back(QueuedTask{std::move(task), {}});
    queued_.store(tasks_.size(), std::memory_order_relaxed);
    if (sleeping_) cv_.notify_one();
}

void JSEngine::settle(Settlement settlement) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (!tasks_.empty() && !tasks_.back().task) {
        tasks_.back().settlements.push_back(std::move(settlement));
        return;
    }
    activity::begin();
    QueuedTask batch;
    batch.settlements.push_back(std::move(settlement));
    tasks_.push_back(std::move(batch));
    queued_.store(tasks_.size(), std::memory_order_relaxed);
    if (sleeping_) cv_.notify_one();
}

void JSEngine::settleBatch(std::vector<Settlement>& batch) {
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
            if (JSValueIsObject(ctx_, value) || JSValueIsString(ctx_, value) || JSValueIsSymbol(ctx_, value)) {
                JSValueProtect(ctx_, value);
                held.push_back(value);
            }
        }
        values.push_back(value);
        targets.push_back(JSValueMakeNumber(ctx_, s.rejected ? -s.callId : s.callId));
    }
    JSObjectRef targetArray = JSObjectMakeArray(ctx_, targets.size(), targets.data(), nullptr);
    JSValueProtect(ctx_, targetArray);
    JSObjectRef valueArray = JSObjectMakeArray(ctx_, values.size(), values.data(), nullptr);
    JSValueUnprotect(ctx_, targetArray);
    for (JSValueRef value : held) JSValueUnprotect(ctx_, value);
    if (settleAllFunction_) call(settleAllFunction_, {targetArray, valueArray});
}

void JSEngine::forgetCall(double id) {
    if (forgetCallFunction_) call(forgetCallFunction_, {JSValueMakeNumber(ctx_, id)});
}

JSValueRef JSEngine::asyncMethod(JSObjectRef native) {
    if (!asyncMethodFunction_) return native;
    return call(asyncMethodFunction_, {native});
}

CallSettler::~CallSettler() {
    if (settled.load()) return;
    if (auto e = engine.lock()) e->post([id = id](JSEngine& e) { e.forgetCall(id); });
}

void JSEngine::startCall(CallSettler& call, double id) {
    call.engine = weak_from_this();
    call.id = id;
}

void JSEngine::makeSettlers(const std::shared_ptr<CallSettler>& call, PromiseResolveBlock& resolve,
                            PromiseRejectBlock& reject) {
    resolve = [call](std::optional<Value> result) {
        if (call->settled.exchange(true)) return;
        if (auto engine = call->engine.lock()) engine->settle(Settlement{call->id, false, std::move(result), {}, {}});
    };
    reject = [call](const std::string& code, const std::string& message, const std::shared_ptr<NSError>& error) {
        if (call->settled.exchange(true)) return;
        std::string text = message.empty() && error ? error->localizedDescription() : message;
        if (auto engine = call->engine.lock())
            engine->settle(Settlement{call->id, true, std::nullopt, code, std::move(text)});
    };
}

void JSEngine::makeCallSettlers(double id, PromiseResolveBlock& resolve, PromiseRejectBlock& reject) {
    auto call = std::make_shared<CallSettler>();
    startCall(*call, id);
    makeSettlers(call, resolve, reject);
}

void JSEngine::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cv_.notify_one();
}

bool JSEngine::isCurrentThread() const { return tlsCurrentEngine == this; }

void JSEngine::run() {
    tlsCurrentEngine = this;
    ctx_ = JSGlobalContextCreate(nullptr);
    installAPI();
    for (;;) {
        QueuedTask next;
        {
            std::unique_lock lock(mutex_);
            if (tasks_.empty() && !stopping_) {
                lock.unlock();
                spinBriefly([this] { return queued_.load(std::memory_order_relaxed) > 0; });
                lock.lock();
                sleeping_ = true;
                cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                sleeping_ = false;
            }
            if (stopping_) break;
            next = std::move(tasks_.front());
            tasks_.pop_front();
            queued_.store(tasks_.size(), std::memory_order_relaxed);
        }
        if (next.task) {
            next.task(*this);
        } else {
            settleBatch(next.settlements);
        }
        next = QueuedTask{};  // its captures go before the work counts as done
        activity::end();
    }
    std::deque<QueuedTask> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(tasks_);
    }
    for (std::size_t i = 0; i < dropped.size(); ++i) activity::end();
    dropped.clear();
    for (auto& [id, callback] : timers_) JSValueUnprotect(ctx_, callback);
    timers_.clear();
    if (objectPrototype_) JSValueUnprotect(ctx_, objectPrototype_);
    for (auto* f : {describeFunction_, dispatchEventFunction_, runComponentFunction_, isArrayFunction_, entriesFunction_, serializeFunction_,
                    makeObjectFunction_, settleAllFunction_, asyncMethodFunction_, forgetCallFunction_})
        if (f) JSValueUnprotect(ctx_, f);
    JSGlobalContextRelease(ctx_);
    ctx_ = nullptr;
    // JavaScriptCore's helper threads may still wake this thread's run loop; ending the thread
    // would close that wake-up channel under them. The thread therefore waits out the process.
    std::mutex parkMutex;
    std::condition_variable park;
    std::unique_lock parkLock(parkMutex);
    park.wait(parkLock, [] { return false; });
}

// ---------------------------------------------------------------------------------------------
// Values.

JSValueRef JSEngine::toJS(const std::optional<Value>& value) {
    return value ? toJS(*value) : JSValueMakeUndefined(ctx_);
}

JSValueRef JSEngine::toJS(const Value& value) {
    using Kind = Value::Kind;
    if (value.kind() == Kind::List && value.asList()->size() > kJSONSliceLength) return listToJS(*value.asList());
    if (value.kind() == Kind::List || value.kind() == Kind::Dictionary) {
        std::string json;
        if (appendJSON(json, value))
            if (JSValueRef parsed = parseJSON(json)) return parsed;
    }
    return toJSEach(value);
}

JSValueRef JSEngine::parseJSON(const std::string& json) {
    // Well-formed UTF-8 without a NUL (the text escapes every control character) goes to the
    // engine as it is: all-ASCII text stays 8-bit there, which is half the memory and the
    // parser's quick path.
    if (firstInvalidUTF8(json)) return nullptr;
    JSStringRef text = JSStringCreateWithUTF8CString(json.c_str());
    JSValueRef parsed = JSValueMakeFromJSONString(ctx_, text);
    JSStringRelease(text);
    return parsed;
}

// A long list goes over in slices: one text of its whole size would need buffers that large on
// both sides, fresh memory each time, where a slice's are small and reused. The list is made at
// once from the slices' items, so that no item is assigned into it (a bundle may have put setters
// on Array.prototype).
JSValueRef JSEngine::listToJS(const List& list) {
    std::vector<JSValueRef> items;
    items.reserve(list.size());
    // The collector does not look into native containers: what holds the items is protected
    // until the array is made.
    std::vector<JSValueRef> held;
    std::string json;
    for (std::size_t start = 0; start < list.size(); start += kJSONSliceLength) {
        const std::size_t end = std::min(list.size(), start + kJSONSliceLength);
        json.assign(1, '[');
        bool written = true;
        for (std::size_t i = start; i < end && written; ++i) {
            if (i > start) json += ',';
            written = appendJSON(json, list[i]);
        }
        json += ']';
        if (JSValueRef slice = written ? parseJSON(json) : nullptr) {
            JSValueProtect(ctx_, slice);
            held.push_back(slice);
            JSObjectRef array = JSValueToObject(ctx_, slice, nullptr);
            for (std::size_t i = start; i < end; ++i)
                items.push_back(JSObjectGetPropertyAtIndex(ctx_, array, static_cast<unsigned>(i - start), nullptr));
            continue;
        }
        for (std::size_t i = start; i < end; ++i) {
            JSValueRef item = toJS(list[i]);
            JSValueProtect(ctx_, item);
            held.push_back(item);
            items.push_back(item);
        }
    }
    JSObjectRef array = JSObjectMakeArray(ctx_, items.size(), items.data(), nullptr);
    for (JSValueRef value : held) JSValueUnprotect(ctx_, value);
    return array;
}

JSObjectRef JSEngine::makeObject(const Dictionary& dictionary) {
    if (!makeObjectFunction_) {
        JSObjectRef object = JSObjectMake(ctx_, nullptr, nullptr);
        for (const auto& [key, item] : dictionary) setProperty(object, key, toJS(item));
        return object;
    }
    // Key, value, key, value, ...: an array made at once, then the prelude defines the properties.
    std::vector<JSValueRef> entries;
    entries.reserve(dictionary.size() * 2);
    for (const auto& [key, item] : dictionary) {
        for (JSValueRef made : {makeString(key), toJS(item)}) {
            JSValueProtect(ctx_, made);
            entries.push_back(made);
        }
    }
    JSObjectRef array = JSObjectMakeArray(ctx_, entries.size(), entries.data(), nullptr);
    for (JSValueRef made : entries) JSValueUnprotect(ctx_, made);
    JSValueRef argument = array;
    JSValueRef object = JSObjectCallAsFunction(ctx_, makeObjectFunction_, nullptr, 1, &argument, nullptr);
    return object && JSValueIsObject(ctx_, object) ? JSValueToObject(ctx_, object, nullptr) : JSObjectMake(ctx_, nullptr, nullptr);
}

JSValueRef JSEngine::toJSEach(const Value& value) {
    using Kind = Value::Kind;
    switch (value.kind()) {
        case Kind::Null:
        case Kind::Object:
            return JSValueMakeNull(ctx_);
        case Kind::Bool:
            return JSValueMakeBoolean(ctx_, *value.asBool());
        case Kind::Int:
        case Kind::UInt:
        case Kind::Double:
        case Kind::Float:
            return JSValueMakeNumber(ctx_, *value.asNumber());
        case Kind::String:
            return makeString(*value.stringPtr());
        case Kind::URL:
            return makeString(value.asURL()->absoluteString());
        case Kind::Date: {
            JSValueRef ms = JSValueMakeNumber(ctx_, value.asDate()->secondsSince1970 * 1000.0);
            return JSObjectMakeDate(ctx_, 1, &ms, nullptr);
        }
        case Kind::Data: {
            const Data& bytes = *value.asData();
            JSObjectRef array = JSObjectMakeTypedArray(ctx_, kJSTypedArrayTypeUint8Array, bytes.size(), nullptr);
            if (!bytes.empty()) {
                auto* out = static_cast<std::uint8_t*>(JSObjectGetTypedArrayBytesPtr(ctx_, array, nullptr));
                std::copy(bytes.begin(), bytes.end(), out);
            }
            return array;
        }
        case Kind::List: {
            // Made at once from its items, protected while the later ones are made.
            const List& list = *value.asList();
            std::vector<JSValueRef> items;
            items.reserve(list.size());
            for (const Value& item : list) {
                JSValueRef made = toJS(item);
                JSValueProtect(ctx_, made);
                items.push_back(made);
            }
            JSObjectRef array = JSObjectMakeArray(ctx_, items.size(), items.data(), nullptr);
            for (JSValueRef made : items) JSValueUnprotect(ctx_, made);
            return array;
        }
        case Kind::Dictionary:
            return makeObject(*value.asDictionary());
    }
    return JSValueMakeNull(ctx_);
}

namespace {

[[noreturn]] void tooLarge(const JSConversionLimits& limits) {
    throw JSException("the value is too large: more than " + std::to_string(limits.maxValues) + " values");
}
[[noreturn]] void tooDeep(const JSConversionLimits& limits) {
    throw JSException("the value is nested too deeply: more than " + std::to_string(limits.maxDepth) + " levels");
}

}  // namespace

// One conversion of a bundle value, one property at a time, each property read once where the
// value holds it. The prelude's serialize reads a value the same way, step for step.
class JSEngine::Conversion {
public:
    Conversion(JSEngine& engine, const JSConversionLimits& limits) : e_(engine), ctx_(engine.ctx_), limits_(limits) {}
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    Value convert(JSValueRef value) { return convert(value, 0); }

private:
    // Reads what may run bundle code (a getter, a proxy trap, valueOf) and passes its exception on.
    void check(JSValueRef exception) {
        if (exception) throw JSThrownValue(ctx_, exception);
    }
    JSValueRef get(JSObjectRef object, JSStringRef name) {
        JSValueRef exception = nullptr;
        JSValueRef item = JSObjectGetProperty(ctx_, object, name, &exception);
        check(exception);
        return item;
    }
    JSValueRef getAt(JSObjectRef object, unsigned index) {
        JSValueRef exception = nullptr;
        JSValueRef item = JSObjectGetPropertyAtIndex(ctx_, object, index, &exception);
        check(exception);
        return item;
    }
    double number(JSValueRef value) {
        JSValueRef exception = nullptr;
        const double n = JSValueToNumber(ctx_, value, &exception);
        check(exception);
        return n;
    }

    Value convert(JSValueRef value, int depth) {
        if (++count_ > limits_.maxValues) tooLarge(limits_);
        switch (JSValueGetType(ctx_, value)) {
            case kJSTypeBoolean:
                return Value(JSValueToBoolean(ctx_, value));
            case kJSTypeNumber:
                return Value(JSValueToNumber(ctx_, value, nullptr));
            case kJSTypeString:
                return Value(e_.toString(value));
            case kJSTypeObject:
                break;
            default:  // undefined, null, symbols, bigints
                return Value::null();
        }
        JSObjectRef object = JSValueToObject(ctx_, value, nullptr);
        if (JSObjectIsFunction(ctx_, object)) return Value::null();
        if (open_.count(object)) return Value::null();  // a cycle
        if (isDate(object)) return Value(Date{number(value) / 1000.0});
        if (depth >= limits_.maxDepth) tooDeep(limits_);
        open_.insert(object);
        Value result = convertObject(object, value, depth);
        open_.erase(object);
        return result;
    }

    // A date, unless its prototype makes it plain data (Object.prototype or none), as serialize
    // sees it without asking the engine for each object.
    bool isDate(JSObjectRef object) {
        if (!JSValueIsDate(ctx_, object)) return false;
        JSValueRef prototype = JSObjectGetPrototype(ctx_, object);
        return !JSValueIsNull(ctx_, prototype) && !JSValueIsStrictEqual(ctx_, prototype, e_.objectPrototype_);
    }

    bool isArray(JSValueRef value) {
        if (!e_.isArrayFunction_) return JSValueIsArray(ctx_, value);
        JSValueRef exception = nullptr;
        JSValueRef answer = JSObjectCallAsFunction(ctx_, e_.isArrayFunction_, nullptr, 1, &value, &exception);
        check(exception);  // a revoked proxy
        return JSValueToBoolean(ctx_, answer);
    }

    Value convertObject(JSObjectRef object, JSValueRef value, int depth) {
        if (isArray(value)) {
            // The length is the bundle's word, not a count of elements that exist: nothing is sized
            // by it, and the budget ends an array that claims more than it may hold.
            const JSStr lengthName("length");
            const double length = number(get(object, lengthName));
            if (length > static_cast<double>(limits_.maxValues - count_)) tooLarge(limits_);  // every index is a value
            List list;
            for (double i = 0; i < length; ++i)
                list.push_back(convert(getAt(object, static_cast<unsigned>(i)), depth + 1));
            return Value(std::move(list));
        }
        // Keys and values as for-in meets them, each value read right after its key is met.
        Dictionary dictionary;
        if (!e_.entriesFunction_) {
            JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx_, object);
            for (std::size_t i = 0, n = JSPropertyNameArrayGetCount(names); i < n; ++i) {
                JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
                JSValueRef item = get(object, name);
                if (!JSValueIsUndefined(ctx_, item)) dictionary.set(fromJSString(name), convert(item, depth + 1));
            }
            JSPropertyNameArrayRelease(names);
            return Value(std::move(dictionary));
        }
        JSValueRef exception = nullptr;
        JSValueRef argument = object;
        JSValueRef result = JSObjectCallAsFunction(ctx_, e_.entriesFunction_, nullptr, 1, &argument, &exception);
        check(exception);
        // Made by the prelude: own data properties, and values the collector keeps through it.
        JSObjectRef entries = JSValueToObject(ctx_, result, nullptr);
        JSValueProtect(ctx_, entries);
        struct Unprotect {
            JSContextRef ctx;
            JSObjectRef object;
            ~Unprotect() { JSValueUnprotect(ctx, object); }
        } unprotect{ctx_, entries};
        const auto n = static_cast<unsigned>(JSValueToNumber(ctx_, e_.getProperty(entries, "length"), nullptr));
        dictionary.reserve(n / 2);
        for (unsigned i = 0; i + 1 < n; i += 2) {
            std::string key = e_.toString(JSObjectGetPropertyAtIndex(ctx_, entries, i, nullptr));
            dictionary.set(std::move(key), convert(JSObjectGetPropertyAtIndex(ctx_, entries, i + 1, nullptr), depth + 1));
        }
        return Value(std::move(dictionary));
    }

    JSEngine& e_;
    JSGlobalContextRef ctx_;
    const JSConversionLimits& limits_;
    std::size_t count_ = 0;
    std::unordered_set<JSObjectRef> open_;
};

std::optional<Value> JSEngine::readText(JSValueRef json, std::size_t maxValues, int maxDepth, std::size_t* used) {
    if (!json || !JSValueIsString(ctx_, json)) return std::nullopt;
    JSStringRef string = JSValueToStringCopy(ctx_, json, nullptr);
    if (!string) return std::nullopt;
    const auto* characters = reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string));
    auto result = valueFromTape(std::u16string_view(characters, JSStringGetLength(string)), maxValues, maxDepth, used);
    JSStringRelease(string);
    return result;
}

Value JSEngine::fromJS(JSValueRef value, const JSConversionLimits& limits) {
    // An object crosses as the prelude's text, written in one pass by the engine: far fewer calls
    // into it than a read of every property (a queue of tracks is thousands of objects).
    if (!serializeFunction_ || !JSValueIsObject(ctx_, value)) return fromJSEach(value, limits);
    JSValueRef arguments[] = {value, JSValueMakeNumber(ctx_, static_cast<double>(limits.maxValues)),
                              JSValueMakeNumber(ctx_, limits.maxDepth),
                              JSValueMakeNumber(ctx_, static_cast<double>(std::max<std::size_t>(limits.sliceLength, 1)))};
    JSValueRef exception = nullptr;
    JSValueRef text = JSObjectCallAsFunction(ctx_, serializeFunction_, nullptr, 4, arguments, &exception);
    if (exception) throw JSThrownValue(ctx_, exception);
    if (JSValueIsNumber(ctx_, text)) {
        if (JSValueToNumber(ctx_, text, nullptr) == 2) tooDeep(limits);
        tooLarge(limits);
    }
    const std::size_t written = limits.maxValues;
    if (JSValueIsString(ctx_, text)) {
        if (auto result = readText(text, written, limits.maxDepth, nullptr)) return std::move(*result);
    } else if (JSValueIsObject(ctx_, text)) {
        // Slices of a long list: their items make one list, within one budget of values.
        JSObjectRef slices = JSValueToObject(ctx_, text, nullptr);
        const double count = JSValueToNumber(ctx_, getProperty(slices, "length"), nullptr);
        List list;
        std::size_t remaining = written > 0 ? written - 1 : 0;  // the list itself
        bool complete = written > 0;
        for (unsigned k = 0; complete && k < count; ++k) {
            std::size_t used = 0;
            auto slice = readText(JSObjectGetPropertyAtIndex(ctx_, slices, k, nullptr), remaining + 1, limits.maxDepth, &used);
            if (!slice || !slice->asList()) {
                complete = false;
                break;
            }
            remaining -= used - 1;
            for (auto& item : *slice->asList()) list.push_back(std::move(item));
        }
        if (complete) return Value(std::move(list));
    }
    // The prelude writes only what the reader reads, within the same limits; should they ever
    // disagree, the value is read again one property at a time rather than lost.
    return fromJSEach(value, limits);
}

Value JSEngine::fromJSEach(JSValueRef value, const JSConversionLimits& limits) {
    Conversion conversion(*this, limits);
    return conversion.convert(value);
}

std::string JSEngine::toString(JSValueRef value) {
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
        reportUncaught(describe(exception));
        return nullptr;
    }
    return result;
}

JSValueRef JSEngine::evaluate(const std::string& source, const std::string& sourceURL) {
    JSStr script(source);
    JSStr url(sourceURL);
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(ctx_, script, nullptr, url, 1, &exception);
    if (exception) {
        reportUncaught(describe(exception));
        return nullptr;
    }
    return result;
}

std::string JSEngine::describe(JSValueRef value) {
    if (describeFunction_) {
        JSValueRef exception = nullptr;
        JSValueRef text = JSObjectCallAsFunction(ctx_, describeFunction_, nullptr, 1, &value, &exception);
        if (!exception && text) return toString(text);
    }
    return toString(value);
}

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
        if (argc > 0) e.clearTimeout(static_cast<int>(JSValueToNumber(e.ctx_, argv[0], nullptr)));
        return nullptr;
    }));

    objectPrototype_ = JSObjectGetPrototype(ctx_, JSObjectMake(ctx_, nullptr, nullptr));
    JSValueProtect(ctx_, objectPrototype_);
    JSValueRef installer = evaluate(kPreludeSource, "runtime-prelude.js");
    JSValueRef helpers = installer ? call(JSValueToObject(ctx_, installer, nullptr), {natives}) : nullptr;
    if (!helpers || !JSValueIsObject(ctx_, helpers)) {
        std::fprintf(stderr, "Runtime: the JavaScript host could not install its API\n");
        return;
    }
    JSObjectRef object = JSValueToObject(ctx_, helpers, nullptr);
    auto keep = [&](const char* name) {
        JSObjectRef f = JSValueToObject(ctx_, getProperty(object, name), nullptr);
        JSValueProtect(ctx_, f);
        return f;
    };
    describeFunction_ = keep("describe");
    dispatchEventFunction_ = keep("dispatchEvent");
    runComponentFunction_ = keep("runComponent");
    isArrayFunction_ = keep("isArray");
    entriesFunction_ = keep("entries");
    serializeFunction_ = keep("serialize");
    makeObjectFunction_ = keep("makeObject");
    settleAllFunction_ = keep("settleAll");
    asyncMethodFunction_ = keep("asyncMethod");
    forgetCallFunction_ = keep("forgetCall");

    JSObjectRef onRejection = makeFunction([](JSEngine& e, std::size_t argc, const JSValueRef argv[]) -> JSValueRef {
        std::string reason = argc > 1 ? e.describe(argv[1]) : std::string("undefined");
        e.reportUncaught("unhandled promise rejection: " + reason);
        return nullptr;
    });
    JSGlobalContextSetUnhandledRejectionCallback(ctx_, onRejection, nullptr);
}

void JSEngine::dispatchEvent(const std::string& name, const std::optional<Value>& body) {
    if (!dispatchEventFunction_) return;
    call(dispatchEventFunction_, {makeString(name), JSValueMakeBoolean(ctx_, body.has_value()), toJS(body)});
}

bool JSEngine::runComponent(const std::string& name, long rootTag, const Dictionary& initialProperties) {
    if (!runComponentFunction_) return false;
    return call(runComponentFunction_, {makeString(name), JSValueMakeNumber(ctx_, static_cast<double>(rootTag)),
                                        toJS(Value(initialProperties))}) != nullptr;
}

int JSEngine::setTimeout(JSObjectRef callback, double milliseconds) {
    int id = ++nextTimer_;
    JSValueProtect(ctx_, callback);
    timers_[id] = callback;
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

void JSEngine::clearTimeout(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    JSValueUnprotect(ctx_, it->second);
    timers_.erase(it);
}

void JSEngine::fireTimer(int id) {
    auto it = timers_.find(id);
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
        List arguments;
        for (std::size_t i = 0; i < argc; ++i) arguments.push_back(e.fromJS(argv[i]));
        return e.toJS(function(arguments));
    }));
}

void JSHost::definePromiseFunction(const std::string& path, PromiseFunction function) {
    // Settled as a module's promise method is: the call's number first (see JSEngine::asyncMethod).
    JSObjectRef native = engine_.makeFunction([function = std::move(function)](JSEngine& e, std::size_t argc,
                                                                             const JSValueRef argv[]) -> JSValueRef {
        if (argc == 0) return nullptr;
        const double callId = JSValueToNumber(e.context(), argv[0], nullptr);
        List arguments;
        for (std::size_t i = 1; i < argc; ++i) arguments.push_back(e.fromJS(argv[i]));
        PromiseResolveBlock resolve;
        PromiseRejectBlock reject;
        e.makeCallSettlers(callId, resolve, reject);
        function(arguments, resolve, reject);
        return nullptr;
    });
    engine_.setPath(path, engine_.asyncMethod(native));
}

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
    return engine_.evaluate(*source, URL::fileURLWithPath(path).absoluteString()) != nullptr;
}

}  // namespace platform
