// How values cross between the platform and the bundle's JavaScript: three ways each way.
//
// Native to JavaScript (toJS):
// - JSON text that the engine parses: a list of up to 256 items or a dictionary, when JSON carries
//   every value in it as it is (no dates, data, numbers that are not finite, texts holding NUL or
//   "__proto__" keys);
// - slices of JSON text for a list of more than 256 items, whose items then make one array at once;
//   a slice that JSON cannot carry goes item by item;
// - value by value (toJSEach) for whatever JSON cannot carry: dates, data, and a dictionary made
//   with its entries defined by the prelude.
//
// JavaScript to native (fromJS):
// - a tape of the whole value, which the prelude writes and JSONText reads: every object except an
//   array of more than 256 items;
// - tapes of slices of 256 items for a longer array, read into one list within one budget;
// - property by property (fromJSEach) for a value that is not an object, before the prelude is
//   installed, and should a tape ever not read back. It reads a value exactly as the prelude's
//   serialize does, which the tests hold the two to.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "JSEngine.h"
#include "JSONText.h"

namespace platform {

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

}  // namespace platform
