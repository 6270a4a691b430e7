/*
 * Turns fuzz input into platform values and judges the results. ValueMaker draws each value's kind
 * and then its contents from one borrowed FuzzedDataProvider, recursing through value, list and
 * dictionary until a depth limit ends the nesting. isPlain says whether a value holds only data
 * kinds, checked all the way down. same compares two values by kind, by number bits and by order.
 */
#pragma once
// Builds platform values from fuzz input: every kind, the awkward numbers and texts, keys mostly
// from the vocabulary the readers look for so that mutations reach past "key absent".
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/Foundation/Value.h"

namespace fuzzing {

class ValueMaker {
public:
    // The provider is held by reference, so it must outlive the maker. The keys vocabulary may be
    // empty.
    ValueMaker(FuzzedDataProvider& in, std::vector<std::string> keys) : in_(in), keys_(std::move(keys)) {}

    platform::Value value(int depth = 0) {
        using platform::Value;
        // From depth 4 on the range stops at 6, so lists and dictionaries can no longer be chosen.
        // Example: value(3) picks a list, list(4) calls value(4), and those items are all scalars.
        // Once the input is used up, draws return the range's minimum, so value() yields null.
        switch (in_.ConsumeIntegralInRange<int>(0, depth >= 4 ? 6 : 8)) {
            case 0: return Value::null();
            case 1: return Value(in_.ConsumeBool());
            case 2: return Value(in_.ConsumeIntegral<std::int64_t>());
            case 3: return Value(number());
            case 4: return Value(text());
            case 5: return Value(key());
            case 6: return Value(in_.ConsumeFloatingPoint<double>());
            case 7: return Value(list(depth + 1));
            // Only 8 reaches here, since the range never goes above 8.
            default: return Value(dictionary(depth + 1));
        }
    }

    platform::Dictionary dictionary(int depth = 0) {
        platform::Dictionary out;
        const int n = in_.ConsumeIntegralInRange<int>(0, 8);
        // Each entry draws its key before its value. The items keep this depth, because value()
        // already passed depth + 1. The loop ends early when the input runs out, so a dictionary
        // can be shorter than n.
        for (int i = 0; i < n && in_.remaining_bytes() > 0; ++i) out.set(key(), value(depth));
        return out;
    }

    platform::List list(int depth = 0) {
        platform::List out;
        const int n = in_.ConsumeIntegralInRange<int>(0, 6);
        // Up to 6 items, with the same early stop and the same depth rule as dictionary().
        for (int i = 0; i < n && in_.remaining_bytes() > 0; ++i) out.push_back(value(depth));
        return out;
    }

    double number() {
        static const double awkward[] = {0.0,
                                         -0.0,
                                         1.0,
                                         -1.0,
                                         0.5,
                                         9007199254740993.0,
                                         1e16,
                                         1e300,
                                         -1e300,
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::denorm_min(),
                                         4294967295.0,
                                         2147483648.0};
        // std::size ties the draw range to the table's length, so a new entry needs no other
        // change.
        return awkward[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(awkward) - 1)];
    }

    std::string text() {
        static const char* const awkward[] = {"", "https://example.com/a.mp3", "file:///tmp", "file:///dev/zero", "/",
                                              ".", "~", "http://", "data:,x", "a\0b", "\xff\xfe", "%", "%zz",
                                              "http://[::1", "http://a b/c d"};
        // Half the texts come from the table; the rest are random, up to 64 characters.
        if (in_.ConsumeBool()) return awkward[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(awkward) - 1)];
        return in_.ConsumeRandomLengthString(64);
    }

    std::string key() {
        // With a non-empty vocabulary, three of the draw's four outcomes pick from it. An empty
        // one skips the draw, so keys_.size() - 1 is never computed on zero.
        if (!keys_.empty() && in_.ConsumeIntegralInRange<int>(0, 3) != 0)
            return keys_[in_.ConsumeIntegralInRange<std::size_t>(0, keys_.size() - 1)];
        return in_.ConsumeRandomLengthString(16);
    }

private:
    // Every value drawn consumes the same input the caller goes on reading.
    FuzzedDataProvider& in_;
    std::vector<std::string> keys_;
};

// Plain data: null, Booleans, numbers, texts, and lists and dictionaries of plain data.
inline bool isPlain(const platform::Value& value) {
    using Kind = platform::Value::Kind;
    // Kinds not listed fall to default and are not plain. Empty lists and dictionaries are plain.
    // Dictionary keys are not examined, only the items.
    switch (value.kind()) {
        case Kind::Null:
        case Kind::Bool:
        case Kind::Int:
        case Kind::UInt:
        case Kind::Double:
        case Kind::Float:
        case Kind::String: return true;
        case Kind::List:
            for (const auto& item : *value.asList())
                if (!isPlain(item)) return false;
            return true;
        case Kind::Dictionary:
            for (const auto& [key, item] : *value.asDictionary())
                if (!isPlain(item)) return false;
            return true;
        default: return false;
    }
}

// Exactly the same value: the same kind, a number with the same bits (-0 is not 0; NaN is NaN),
// dictionaries with the same keys in the same order.
inline bool same(const platform::Value& a, const platform::Value& b) {
    using Kind = platform::Value::Kind;
    // A kind mismatch decides at once, so Int 1 and Double 1.0 are not the same.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::Double:
        case Kind::Float: {
            const double x = *a.asNumber(), y = *b.asNumber();
            // NaN never equals itself under ==, so it is matched first. The test x == y holds for
            // 0.0 and -0.0, but their sign bits differ, so the result is false.
            return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
        }
        case Kind::List: {
            const auto &x = *a.asList(), &y = *b.asList();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!same(x[i], y[i])) return false;
            return true;
        }
        case Kind::Dictionary: {
            // Entries are compared by position, not by lookup. The same pairs in a different order
            // are therefore not the same.
            const auto &x = a.asDictionary()->entries(), &y = b.asDictionary()->entries();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (x[i].first != y[i].first || !same(x[i].second, y[i].second)) return false;
            return true;
        }
        // Texts, integers, null and Booleans use the Value's own ==.
        default: return a == b;
    }
}

}  // namespace fuzzing
