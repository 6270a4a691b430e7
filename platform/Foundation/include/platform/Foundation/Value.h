#pragma once
// The platform's any-typed value and its text-keyed dictionary (insertion order kept).
// Readers are lenient: asX() gives nothing for a value of another kind. A number is never a
// Boolean and a Boolean is never a number. An absent value (std::optional empty) and the null
// value (Value::null()) are different things.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Foundation/URL.h"

namespace platform {

class NSObject;
class Value;
class Dictionary;

using Data = std::vector<std::uint8_t>;
using List = std::vector<Value>;

// A point in wall-clock time, seconds since 1970.
struct Date {
    double secondsSince1970 = 0;
    bool operator==(const Date&) const = default;
};

class Value {
public:
    enum class Kind { Null, Bool, Int, UInt, Double, Float, String, Data, Date, URL, List, Dictionary, Object };

    Value() = default;  // null
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(std::int64_t{i}) {}
    Value(long i) : v_(std::int64_t{i}) {}
    Value(long long i) : v_(std::int64_t{i}) {}
    Value(unsigned u) : v_(std::uint64_t{u}) {}
    Value(unsigned long u) : v_(std::uint64_t{u}) {}
    Value(unsigned long long u) : v_(std::uint64_t{u}) {}
    Value(double d) : v_(d) {}
    Value(float f) : v_(f) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}
    Value(URL u);
    Value(List l);
    Value(Dictionary d);
    // Shares a dictionary that nobody changes any more; nullptr gives null.
    Value(std::shared_ptr<const Dictionary> d);
    Value(std::shared_ptr<NSObject> o);
    template <class T, class = std::enable_if_t<std::is_base_of_v<NSObject, T>>>
    Value(std::shared_ptr<T> o) : Value(std::static_pointer_cast<NSObject>(std::move(o))) {}

    static Value null() { return Value(); }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    std::optional<bool> asBool() const;
    // Any numeric kind, as a double.
    std::optional<double> asNumber() const;
    // Integer kinds, and doubles or floats that hold a whole number.
    std::optional<std::int64_t> asInteger() const;
    std::optional<std::string> asString() const;
    const std::string* stringPtr() const { return std::get_if<std::string>(&v_); }
    const Data* asData() const { return std::get_if<Data>(&v_); }
    std::optional<Date> asDate() const;
    const URL* asURL() const;
    const List* asList() const;
    const Dictionary* asDictionary() const;
    // The dictionary itself, to keep without copying it; nullptr for a value of another kind.
    std::shared_ptr<const Dictionary> sharedDictionary() const;
    std::shared_ptr<NSObject> asObject() const;
    template <class T>
    std::shared_ptr<T> asObject() const { return std::dynamic_pointer_cast<T>(asObject()); }

    // Deep equality; objects compare by identity; numbers of different kinds compare by exact value.
    bool operator==(const Value& other) const;

private:
    // Texts and data stay inline; a URL (several texts) lives out of line, shared like lists and
    // dictionaries, which keeps every value small: queues hold many of them.
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, float, std::string, Data, Date,
                 std::shared_ptr<const URL>, std::shared_ptr<const List>, std::shared_ptr<const Dictionary>,
                 std::shared_ptr<NSObject>>
        v_;
};

class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    // The value under key, or nullptr when the key is absent.
    const Value* find(const std::string& key) const;
    std::optional<Value> get(const std::string& key) const;
    // Replaces the value in place when the key exists, appends it otherwise.
    void set(std::string key, Value value);
    // Removes the key; answers whether it was present.
    bool erase(const std::string& key);
    // Room for count entries in all, so that filling a dictionary of known size allocates once.
    void reserve(std::size_t count) { entries_.reserve(count); }

    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }

    // Same keys with equal values; order does not matter.
    bool operator==(const Dictionary& other) const;

private:
    // Small dictionaries are searched in order; from kIndexedFrom entries on, an open-addressing
    // table of entry positions (0 = free, else position + 1) finds keys in constant time.
    static constexpr std::size_t kIndexedFrom = 16;
    std::ptrdiff_t position(const std::string& key) const;
    void reindex();

    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_;
};

}  // namespace platform
