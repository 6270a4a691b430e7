/*
 * Value is a variant holding scalars (bool, signed and unsigned 64-bit integers, double, float,
 * string, Date) or shared, immutable URL, List, Dictionary and NSObject content. Accessors return
 * content only for their own alternative; only the numeric ones convert between number kinds.
 * Equality compares numbers by exact value across kinds and containers by content. Dictionary
 * keeps its entries in insertion order in a vector. From kIndexedFrom entries on, it also keeps a
 * power-of-two open-addressing table of 1-based entry positions, where 0 marks an empty slot, kept
 * at most half full.
 */
#include "platform/Foundation/Value.h"

#include <cmath>
#include <functional>

#include "platform/Foundation/NSObject.h"

namespace platform {

// Containers sit behind pointers to const, so copies of a Value share them rather than duplicate
// them.
Value::Value(URL u) : v_(std::make_shared<const URL>(std::move(u))) {}
Value::Value(List l) : v_(std::make_shared<const List>(std::move(l))) {}
Value::Value(Dictionary d) : v_(std::make_shared<const Dictionary>(std::move(d))) {}
// A null pointer leaves v_ default-constructed, so the dictionary alternative is never a null
// pointer and asDictionary can return the stored pointer directly.
Value::Value(std::shared_ptr<const Dictionary> d) {
    if (d) v_ = std::move(d);
}
Value::Value(std::shared_ptr<NSObject> o) {
    if (o) v_ = std::move(o);
}

std::optional<bool> Value::asBool() const {
    // No conversion from numbers: a Value holding an integer 1 gives nullopt here.
    if (auto b = std::get_if<bool>(&v_)) return *b;
    return std::nullopt;
}

std::optional<double> Value::asNumber() const {
    switch (kind()) {
        case Kind::Int: return static_cast<double>(std::get<std::int64_t>(v_));
        // Integers beyond 2^53 may round: 2^53 + 1 comes back as 2^53.
        case Kind::UInt: return static_cast<double>(std::get<std::uint64_t>(v_));
        case Kind::Double: return std::get<double>(v_);
        case Kind::Float: return static_cast<double>(std::get<float>(v_));
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> Value::asInteger() const {
    switch (kind()) {
        case Kind::Int: return std::get<std::int64_t>(v_);
        case Kind::UInt: {
            auto u = std::get<std::uint64_t>(v_);
            // 2^63 and above have no signed 64-bit equivalent.
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case Kind::Double:
        case Kind::Float: {
            double d = *asNumber();
            // Only whole numbers inside the signed 64-bit range convert without loss.
            if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
                return std::nullopt;
            // 4.0 gives 4, while 3.5, NaN and 2^63 give nullopt. -2^63 is exactly representable
            // and is accepted.
            return static_cast<std::int64_t>(d);
        }
        default: return std::nullopt;
    }
}

std::optional<std::string> Value::asString() const {
    if (auto s = std::get_if<std::string>(&v_)) return *s;
    return std::nullopt;
}

std::optional<Date> Value::asDate() const {
    if (auto d = std::get_if<Date>(&v_)) return *d;
    return std::nullopt;
}

const URL* Value::asURL() const {
    // The returned pointer points into the shared content and stays valid while any Value sharing
    // it lives.
    if (auto u = std::get_if<std::shared_ptr<const URL>>(&v_)) return u->get();
    return nullptr;
}

const List* Value::asList() const {
    if (auto l = std::get_if<std::shared_ptr<const List>>(&v_)) return l->get();
    return nullptr;
}

const Dictionary* Value::asDictionary() const {
    if (auto d = std::get_if<std::shared_ptr<const Dictionary>>(&v_)) return d->get();
    return nullptr;
}

std::shared_ptr<const Dictionary> Value::sharedDictionary() const {
    // Unlike asDictionary, this hands out ownership, so the caller may keep the dictionary beyond
    // this Value's lifetime.
    if (auto d = std::get_if<std::shared_ptr<const Dictionary>>(&v_)) return *d;
    return nullptr;
}

std::shared_ptr<NSObject> Value::asObject() const {
    if (auto o = std::get_if<std::shared_ptr<NSObject>>(&v_)) return *o;
    return nullptr;
}

namespace {

// Numbers compare by exact value: going through double would make neighbouring large integers equal.
struct Number {
    // Only the field matching kind is meaningful.
    enum { Signed, Unsigned, Floating } kind;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
};

// Double 2^63 equals unsigned 2^63, since it is whole and below 2^64. Signed -1 never equals the
// unsigned maximum. 1.5 equals no integer, and NaN equals nothing, not even NaN.
bool sameNumber(const Number& a, const Number& b) {
    if (a.kind == Number::Floating && b.kind == Number::Floating) return a.d == b.d;
    if (a.kind == Number::Floating || b.kind == Number::Floating) {
        const Number& f = a.kind == Number::Floating ? a : b;
        const Number& n = a.kind == Number::Floating ? b : a;
        if (!std::isfinite(f.d) || std::trunc(f.d) != f.d) return false;
        if (f.d < 0) {
            // A negative value never matches an unsigned one, and below -2^63 no signed one fits.
            if (n.kind == Number::Unsigned || f.d < -9.2233720368547758e18) return false;
            return static_cast<std::int64_t>(f.d) == n.i;
        }
        // 2^64 and above exceed every unsigned 64-bit value.
        if (f.d >= 1.8446744073709552e19) return false;
        auto whole = static_cast<std::uint64_t>(f.d);
        return n.kind == Number::Unsigned ? whole == n.u : (n.i >= 0 && whole == static_cast<std::uint64_t>(n.i));
    }
    if (a.kind == b.kind) return a.kind == Number::Signed ? a.i == b.i : a.u == b.u;
    const Number& s = a.kind == Number::Signed ? a : b;
    const Number& u = a.kind == Number::Signed ? b : a;
    return s.i >= 0 && static_cast<std::uint64_t>(s.i) == u.u;
}

}  // namespace

// Numbers are checked first, across kinds, so an Int 1 equals a Double 1.0 although their kinds
// differ.
bool Value::operator==(const Value& other) const {
    auto number = [](const Value& v) -> std::optional<Number> {
        switch (v.kind()) {
            case Kind::Int: return Number{Number::Signed, std::get<std::int64_t>(v.v_)};
            case Kind::UInt: return Number{Number::Unsigned, 0, std::get<std::uint64_t>(v.v_)};
            case Kind::Double: return Number{Number::Floating, 0, 0, std::get<double>(v.v_)};
            case Kind::Float: return Number{Number::Floating, 0, 0, std::get<float>(v.v_)};
            default: return std::nullopt;
        }
    };
    auto a = number(*this), b = number(other);
    if (a && b) return sameNumber(*a, *b);
    if (kind() != other.kind()) return false;
    switch (kind()) {
        // Equal kinds guarantee that both pointers exist, since no constructor stores a null
        // container.
        case Kind::URL: return *asURL() == *other.asURL();
        case Kind::List: return *asList() == *other.asList();
        case Kind::Dictionary: return *asDictionary() == *other.asDictionary();
        // Variant comparison covers bool, string and Date by value, and NSObject by pointer
        // identity, not by content.
        default: return v_ == other.v_;
    }
}

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
    // A repeated key overwrites the earlier value and keeps the earlier position.
    for (const auto& [k, v] : entries) set(k, v);
}

std::ptrdiff_t Dictionary::position(const std::string& key) const {
    if (slots_.empty()) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key) return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
    const std::size_t mask = slots_.size() - 1;
    // Probing steps by one and wraps at the table size. It always meets an empty slot because the
    // table is never more than half full.
    for (std::size_t s = std::hash<std::string>{}(key) & mask;; s = (s + 1) & mask) {
        std::uint32_t slot = slots_[s];
        if (slot == 0) return -1;
        if (entries_[slot - 1].first == key) return static_cast<std::ptrdiff_t>(slot - 1);
    }
}

// Rebuilds the table at no more than half full.
void Dictionary::reindex() {
    if (entries_.size() < kIndexedFrom) {
        slots_.clear();
        slots_.shrink_to_fit();
        return;
    }
    // 20 entries need at least 40 slots, so capacity doubles from 32 to 64.
    std::size_t capacity = 32;
    while (capacity < entries_.size() * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::size_t s = std::hash<std::string>{}(entries_[i].first) & mask;
        while (slots_[s] != 0) s = (s + 1) & mask;
        slots_[s] = static_cast<std::uint32_t>(i + 1);
    }
}

const Value* Dictionary::find(const std::string& key) const {
    auto i = position(key);
    return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}

std::optional<Value> Dictionary::get(const std::string& key) const {
    if (auto v = find(key)) return *v;
    return std::nullopt;
}

void Dictionary::set(std::string key, Value value) {
    if (auto i = position(key); i >= 0) {
        entries_[static_cast<std::size_t>(i)].second = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (entries_.size() < kIndexedFrom) return;
    // Also builds the first table, since an empty table has size 0, which is less than twice the
    // entry count.
    if (slots_.size() < entries_.size() * 2) {
        reindex();
        return;
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = std::hash<std::string>{}(entries_.back().first) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    // The new entry's index plus one is entries_.size().
    slots_[s] = static_cast<std::uint32_t>(entries_.size());
}

bool Dictionary::erase(const std::string& key) {
    auto i = position(key);
    if (i < 0) return false;
    // Later entries shift down, so the order stays the insertion order.
    entries_.erase(entries_.begin() + i);
    // Positions after the erased entry moved: rarely done, so the table is simply rebuilt.
    if (!slots_.empty()) reindex();
    return true;
}

// The comparison ignores order: with unique keys, equal sizes and every key found with an equal
// value mean the same key set. Values compare by Value equality, so 1 and 1.0 match.
bool Dictionary::operator==(const Dictionary& other) const {
    if (size() != other.size()) return false;
    for (const auto& [k, v] : entries_) {
        auto o = other.find(k);
        if (!o || !(*o == v)) return false;
    }
    return true;
}

}  // namespace platform
