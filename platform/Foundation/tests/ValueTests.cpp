/*
 * Checks the dynamic Value type and its Dictionary. Kinds never convert into each other, and
 * asInteger accepts only whole numbers within int64. Equality is deep, compares numbers by exact
 * value across integer and floating kinds, and compares objects by identity. Dictionary keeps
 * insertion order, replaces in place and tells an absent key from one holding null.
 */
#include "platform/Foundation/Value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/Foundation/NSObject.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Value(true) is a Bool, not the number 1, so neither accessor answers for the other; numbers of
// every C++ kind, whether int, unsigned, double or float, answer asNumber.
TEST(Value, NumbersAndBooleansNeverReadAsEachOther) {
    EXPECT_EQ(Value(true).kind(), Value::Kind::Bool);
    EXPECT_EQ(Value(true).asBool(), true);
    EXPECT_EQ(Value(true).asNumber(), std::nullopt);
    EXPECT_EQ(Value(true).asInteger(), std::nullopt);
    for (const Value& number : {Value(0), Value(1u), Value(1.0), Value(1.0f)}) {
        EXPECT_EQ(number.asBool(), std::nullopt);
        EXPECT_TRUE(number.asNumber().has_value());
    }
    EXPECT_NE(Value(true), Value(1));
    EXPECT_NE(Value(false), Value(0));
    EXPECT_EQ(Value("1").asNumber(), std::nullopt);
    EXPECT_EQ(Value(1).asString(), std::nullopt);
}

TEST(Value, AsIntegerTakesOnlyWholeNumbersThatFit) {
    struct Case {
        Value value;
        std::optional<std::int64_t> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 3.0 and 2.0f are whole and convert; -0.0 reads as 0; 3.5 has a fraction; NaN is no number;
    // 1e19 and the uint64 maximum lie above int64's maximum of about 9.22e18; a uint64 42 fits.
    const Case cases[] = {
        {Value(-7), -7},
        {Value(3.0), 3},
        {Value(2.0f), 2},
        {Value(-0.0), 0},
        {Value(3.5), std::nullopt},
        {Value(nan), std::nullopt},
        {Value(1e19), std::nullopt},
        {Value(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
        {Value(std::uint64_t{42}), 42},
        {Value("3"), std::nullopt},
    };
    // value_or(-1) keeps the failure message printable for the string case, which answers no
    // number.
    for (const auto& c : cases) EXPECT_EQ(c.value.asInteger(), c.expected) << c.value.asNumber().value_or(-1);
}

// A null shared_ptr makes a null Value, not an Object; Values of the same pointer are equal, and
// Values of different objects are unequal.
TEST(Value, NullObjectPointerIsNullAndObjectsCompareByIdentity) {
    EXPECT_TRUE(Value(std::shared_ptr<NSObject>()).isNull());
    auto a = std::make_shared<NSObject>();
    auto b = std::make_shared<NSObject>();
    EXPECT_EQ(Value(a).kind(), Value::Kind::Object);
    EXPECT_EQ(Value(a).asObject(), a);
    EXPECT_EQ(Value(a), Value(a));
    EXPECT_NE(Value(a), Value(b));
    EXPECT_EQ(Value(a).asString(), std::nullopt);
}

TEST(Value, EqualityIsDeepAndComparesNumbersByExactValue) {
    // nested and same differ only in representation (1 against 1.0, 2.0 against 2u, and key
    // order), while other changes one nested number.
    const Value nested = List{Value(1), Value(Dictionary{{"a", Value("x")}, {"b", Value(List{Value(2.0)})}})};
    const Value same = List{Value(1.0), Value(Dictionary{{"b", Value(List{Value(2u)})}, {"a", Value("x")}})};
    const Value other = List{Value(1), Value(Dictionary{{"a", Value("x")}, {"b", Value(List{Value(3)})}})};
    EXPECT_EQ(nested, same);  // keys in another order, numbers of other kinds
    EXPECT_NE(nested, other);
    EXPECT_NE(Value(List{Value(1)}), Value(List{Value(1), Value(1)}));
    EXPECT_NE(Value(Dictionary{{"a", Value()}}), Value(Dictionary{{"b", Value()}}));
    EXPECT_EQ(Value(), Value::null());
    EXPECT_NE(Value(), Value(0));
    EXPECT_NE(Value(""), Value());
    EXPECT_EQ(Value(URL::fileURLWithPath("/a b")), Value(URL::fileURLWithPath("/a b")));  // by text, not identity
    EXPECT_NE(Value(URL::fileURLWithPath("/a")), Value(URL::fileURLWithPath("/b")));

    // Neighbouring large integers stay apart, even though they share a double.
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    EXPECT_NE(Value(big), Value(big - 1));
    // UINT64_MAX and -1 have the same 64-bit pattern yet are different numbers.
    EXPECT_NE(Value(std::numeric_limits<std::uint64_t>::max()), Value(-1));
    // 2^63 is exactly representable as a double, so this pair is equal.
    EXPECT_EQ(Value(std::uint64_t{1} << 63), Value(9223372036854775808.0));
    // 2^53 + 1 has no double of its own and would round to 2^53; exact comparison keeps them
    // apart.
    EXPECT_NE(Value((std::int64_t{1} << 53) + 1), Value(9007199254740992.0));
    EXPECT_NE(Value(0.5), Value(0));
}

// find answers a pointer that is null when the key is absent, and get an optional, so a key
// holding null differs from a missing one; a dictionary with a null entry is not empty.
TEST(Dictionary, AbsentAndNullAreDifferent) {
    const Dictionary d{{"present", Value::null()}};
    EXPECT_TRUE(d.contains("present"));
    ASSERT_NE(d.find("present"), nullptr);
    EXPECT_TRUE(d.find("present")->isNull());
    EXPECT_EQ(d.get("present"), Value::null());

    EXPECT_FALSE(d.contains("absent"));
    EXPECT_EQ(d.find("absent"), nullptr);
    EXPECT_EQ(d.get("absent"), std::nullopt);
    EXPECT_NE(d, Dictionary{});
}

TEST(Dictionary, SetKeepsInsertionOrderAndReplacesInPlace) {
    // The duplicate "b" keeps its first position and takes the last value, 3; set on an existing
    // key keeps its position, while a key that is erased and set again moves to the end.
    Dictionary d{{"b", Value(1)}, {"a", Value(2)}, {"b", Value(3)}};
    d.set("c", Value(4));
    d.set("a", Value("two"));
    EXPECT_THAT(d.entries(), ElementsAre(Pair("b", Value(3)), Pair("a", Value("two")), Pair("c", Value(4))));

    EXPECT_TRUE(d.erase("a"));
    EXPECT_FALSE(d.erase("a"));
    d.set("a", Value(5));
    EXPECT_THAT(d.entries(), ElementsAre(Pair("b", Value(3)), Pair("c", Value(4)), Pair("a", Value(5))));
}

// Large dictionaries (a track may carry tens of thousands of keys) keep order, replace in place
// and find every key, also after erasing and re-adding, and once shrunk below the indexed size.
TEST(Dictionary, LargeDictionaryKeepsOrderThroughSetEraseAndCopy) {
    constexpr int kKeys = 40000;
    auto key = [](int i) { return "k" + std::to_string(i); };
    Dictionary d;
    for (int i = 0; i < kKeys; ++i) d.set(key(i), Value(i));
    d.set("k7", Value("seven"));
    for (int i : {0, 2, kKeys - 2}) ASSERT_TRUE(d.erase(key(i)));
    EXPECT_FALSE(d.erase("k0"));
    // Re-adding k0 after erasing it puts it last. The size is 40000 minus k2 and k39998, since k0
    // came back.
    d.set("k0", Value(-1));

    // The copy must carry both the order and working lookups, so every remaining key is looked up
    // in the copy.
    Dictionary copy = d;
    ASSERT_EQ(copy.size(), static_cast<std::size_t>(kKeys - 2));
    EXPECT_EQ(copy.entries().front().first, "k1");
    EXPECT_EQ(copy.entries().back(), Dictionary::Entry("k0", Value(-1)));
    EXPECT_EQ(copy.get("k7"), Value("seven"));
    EXPECT_FALSE(copy.contains("k2"));
    EXPECT_FALSE(copy.contains(key(kKeys - 2)));
    for (int i = 1; i < kKeys; ++i) {
        if (i == 2 || i == 7 || i == kKeys - 2) continue;
        ASSERT_EQ(copy.get(key(i)), Value(i)) << i;
    }
    EXPECT_EQ(copy, d);

    Dictionary small;
    for (int i = 0; i < 20; ++i) small.set(key(i), Value(i));
    // Erasing 17 of 20 keys leaves 3, which must still be found, while erased keys stay absent.
    for (int i = 0; i < 17; ++i) ASSERT_TRUE(small.erase(key(i)));
    EXPECT_EQ(small.size(), 3u);
    EXPECT_EQ(small.get("k19"), Value(19));
    EXPECT_FALSE(small.contains("k16"));
}

}  // namespace
}  // namespace platform
