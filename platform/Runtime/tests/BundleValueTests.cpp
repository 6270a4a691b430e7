// Values from the bundle are hostile input: whatever their shape, a call converts them in bounded
// time and answers with a value, a throw or a settled promise.
#include <atomic>
#include <cmath>
#include <limits>

#include "RuntimeFixture.h"
#include "JSEngine.h"
#include "JSONText.h"
#include "Unicode.h"

using namespace platform;
using runtime_test::Probe;
using runtime_test::RuntimeTest;

namespace {

// Answers with what it was given, and counts the calls that reached it.
class Echo : public NativeModule {
public:
    static std::string moduleName() { return "Echo"; }
    static inline std::atomic<int> calls{0};
    std::vector<ExportedMethod> methodsToExport() override {
        return {
            {{"", "echo:(id)value resolver:(PromiseResolveBlock)resolve rejecter:(PromiseRejectBlock)reject", false},
             [](const List& arguments, PromiseResolveBlock resolve, PromiseRejectBlock) {
                 ++calls;
                 resolve(arguments[0]);
             },
             {}},
            {{"", "notUTF8:(PromiseResolveBlock)resolve rejecter:(PromiseRejectBlock)reject", false},
             [](const List&, PromiseResolveBlock resolve, PromiseRejectBlock) {
                 resolve(Value(Dictionary{{"ok\xff" "end", std::string("a\0b\xc3", 4)}}));
             },
             {}},
        };
    }
    Dictionary constantsToExport() override { return {{"WITH_NUL", std::string("x\0y", 3)}}; }
};
const ModuleRegistration<Echo> echoRegistration;

class BundleValueTest : public RuntimeTest {
protected:
    BundleValueTest() { Echo::calls = 0; }
    // Runs the bundle text with `echo` and `report` in scope and collects what it reported.
    std::vector<Value> run(const std::string& body) {
        start("const echo = nativeModules.Echo.echo, report = nativeModules.Probe.report;\n" + body);
        platform::testing::settle();
        return Probe::reports();
    }
};

}  // namespace

TEST_F(BundleValueTest, AnExceptionWhileReadingAnArgumentIsThrownByTheCallAndNothingRuns) {
    std::vector<std::string> uncaught;
    setJSHostHooks({{}, {}, [&](const std::string& d) { uncaught.push_back(d); }});
    auto reports = run(R"(
        const boom = new Error('boom');
        const throwingKeys = new Proxy({}, { ownKeys() { throw boom; } });
        const throwingGetter = { get x() { throw boom; } };
        const throwingDate = new Date(0);
        throwingDate.valueOf = () => { throw boom; };
        for (const hostile of [throwingKeys, throwingGetter, [throwingKeys], { deep: { x: throwingGetter } }, throwingDate]) {
            try { report(typeof echo({ url: 'https://a.b/c', extra: hostile })); }
            catch (e) { report(e === boom ? 'thrown on' : `other: ${e}`); }
        }
        echo({ after: true }).then(report);
    )");
    EXPECT_EQ(reports, (std::vector<Value>{"thrown on", "thrown on", "thrown on", "thrown on", "thrown on",
                                           Value(Dictionary{{"after", true}})}));
    EXPECT_EQ(Echo::calls, 1) << "only the last call reached the module";
    EXPECT_TRUE(uncaught.empty());
}

TEST_F(BundleValueTest, SharedAndCyclicObjectsConvertOnceWithinTheBudget) {
    auto reports = run(R"(
        const shared = (levels) => { let p = { leaf: 1 }; for (let i = 0; i < levels; ++i) p = { a: p, b: p }; return p; };
        echo(shared(10)).then((v) => report(v.a.b.a.b.a.b.a.b.a.b.leaf));
        // Two million paths through 41 objects: refused at once, not walked for seconds.
        try { echo(shared(20)); report('accepted'); } catch (e) { report(e.message); }
        const o = { name: 'o' };
        o.a = o;
        o.b = [o, o];
        echo(o).then(report);
    )");
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], Value("the value is too large: more than 1000000 values"));
    EXPECT_EQ(reports[1], Value(1.0));
    EXPECT_EQ(reports[2], Value(Dictionary{{"name", "o"}, {"a", nullptr}, {"b", List{nullptr, nullptr}}}));
}

TEST_F(BundleValueTest, AnArraysLengthIsNotTrustedBeforeItsElementsExist) {
    auto reports = run(R"(
        const huge = [];
        huge.length = 2 ** 32 - 1;
        try { echo(huge); report('accepted'); } catch (e) { report(e.message); }
        const sparse = [];
        sparse[3] = 'x';
        echo(sparse).then(report);
    )");
    EXPECT_EQ(reports, (std::vector<Value>{"the value is too large: more than 1000000 values",
                                           Value(List{nullptr, nullptr, nullptr, "x"})}));
}

TEST_F(BundleValueTest, TextKeepsItsNulsAndBadCodeUnitsBecomeReplacementCharacters) {
    auto reports = run(R"(
        echo({ 'k\0ey': 'a\0b', lone: '\uD800x', pair: '\uD83C\uDFB5' }).then((v) =>
            report([JSON.stringify(v), Object.keys(v)[0].length]));
        nativeModules.Echo.notUTF8().then((v) => report(JSON.stringify(v)));
        report(nativeModules.Echo.WITH_NUL.length);
    )");
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], Value(3.0));
    // U+FFFD, as UTF-8.
    EXPECT_EQ(reports[1], Value(List{"{\"k\\u0000ey\":\"a\\u0000b\",\"lone\":\"\xef\xbf\xbdx\",\"pair\":\"\xf0\x9f\x8e\xb5\"}", 4.0}));
    EXPECT_EQ(reports[2], Value("{\"ok\xef\xbf\xbd" "end\":\"a\\u0000b\xef\xbf\xbd\"}"));
}

TEST(BundleText, ConvertsBetweenUTF8AndUTF16ReplacingWhatIsIllFormed) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
        std::string back;  // the UTF-8 the UTF-16 gives again
    };
    const Case cases[] = {
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", u"\u00e9\u20ac\U0001F3B5", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5"},
        {"\xff", u"\uFFFD", "\xef\xbf\xbd"},
        {"\xc3", u"\uFFFD", "\xef\xbf\xbd"},                    // cut short
        {"\xc0\xaf", u"\uFFFD\uFFFD", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
        {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16FromUTF8(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(utf8FromUTF16(c.utf16.data(), c.utf16.size()), c.back) << c.utf8;
    }
    const std::u16string lone = u"x\xD800y\xDC00";
    EXPECT_EQ(utf8FromUTF16(lone.data(), lone.size()), "x\xef\xbf\xbdy\xef\xbf\xbd");
    EXPECT_EQ(firstInvalidUTF8("ok \xc3\xa9 \xff"), 6u);
    EXPECT_EQ(firstInvalidUTF8("ok \xc3\xa9"), std::nullopt);
}

// Plain data crosses as JSON text; everything JSON would carry differently is read property by
// property. Either way the module gets the same value.
TEST_F(BundleValueTest, PlainDataAndWhatJSONWouldChangeConvertAlike) {
    auto reports = run(R"(
        const deep = (levels) => { let p = { leaf: 1 }; for (let i = 0; i < levels; ++i) p = { in: p }; return p; };
        const inheriting = Object.create({ inherited: 1 });
        inheriting.own = 2;
        const bare = Object.create(null);
        bare.a = 1;
        const values = [
          { n: -0, m: 0 },
          [NaN, Infinity, -Infinity],
          { d: new Date(1500) },
          { f() {}, g: 1 },
          inheriting,
          bare,
          [undefined, , 'x', null],
          { u: undefined, v: null },
          [2 ** 53 + 1, 1e308, 5e-324, 0.1, -12],
          { 'é"\\\n': '\u00e9\t"\\/\b\f\r', emoji: '\uD83C\uDFB5' },
          { list: [[], {}, [[1]]], t: true, no: false },
        ];
        for (const v of values) echo(v).then(report);
        echo(deep(70)).then((v) => { let depth = 0; while (v && v.in !== undefined) { v = v.in; ++depth; } report([depth, v]); });
        Object.prototype.polluted = 'yes';
        echo({ a: 1 }).then(report);
        delete Object.prototype.polluted;
    )");
    const double inf = std::numeric_limits<double>::infinity();
    ASSERT_EQ(reports.size(), 13u);
    const auto* signed0 = reports[0].asDictionary();
    ASSERT_TRUE(signed0);
    EXPECT_TRUE(std::signbit(*signed0->find("n")->asNumber()));
    EXPECT_FALSE(std::signbit(*signed0->find("m")->asNumber()));
    ASSERT_TRUE(reports[1].asList());
    EXPECT_TRUE(std::isnan(*(*reports[1].asList())[0].asNumber()));
    EXPECT_EQ(List((*reports[1].asList()).begin() + 1, (*reports[1].asList()).end()), (List{inf, -inf}));
    EXPECT_EQ(reports[2], Value(Dictionary{{"d", Date{1.5}}}));
    EXPECT_EQ(reports[3], Value(Dictionary{{"f", nullptr}, {"g", 1.0}}));
    EXPECT_EQ(reports[4], Value(Dictionary{{"own", 2.0}, {"inherited", 1.0}}));
    EXPECT_EQ(reports[5], Value(Dictionary{{"a", 1.0}}));
    EXPECT_EQ(reports[6], Value(List{nullptr, nullptr, "x", nullptr}));
    EXPECT_EQ(reports[7], Value(Dictionary{{"v", nullptr}}));
    EXPECT_EQ(reports[8], Value(List{9007199254740992.0, 1e308, 5e-324, 0.1, -12.0}));
    EXPECT_EQ(reports[9], Value(Dictionary{{"\xc3\xa9\"\\\n", "\xc3\xa9\t\"\\/\b\f\r"}, {"emoji", "\xf0\x9f\x8e\xb5"}}));
    EXPECT_EQ(reports[10], Value(Dictionary{{"list", List{List{}, Dictionary{}, List{List{1.0}}}}, {"t", true}, {"no", false}}));
    // Objects below the depth limit end in null.
    EXPECT_EQ(reports[11], Value(List{64.0, nullptr}));
    EXPECT_EQ(reports[12], Value(Dictionary{{"a", 1.0}, {"polluted", "yes"}}));
}

// Long lists cross in slices: the items keep their order across slices, and an item JSON cannot
// carry changes only its own slice.
TEST_F(BundleValueTest, LongListsCrossInSlicesAlike) {
    auto reports = run(R"(
        const long = [];
        for (let i = 0; i < 700; i++) long.push(i === 300 ? { at: new Date(2000) } : { i, name: `item ${i}` });
        echo(long).then(report);
        echo(long.filter((item) => item.i !== undefined)).then((v) => report(v.length));
    )");
    ASSERT_EQ(reports.size(), 2u);
    ASSERT_TRUE(reports[0].asList());
    const List& items = *reports[0].asList();
    ASSERT_EQ(items.size(), 700u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == 300) {
            EXPECT_EQ(items[i], Value(Dictionary{{"at", Date{2.0}}}));
            continue;
        }
        EXPECT_EQ(items[i], Value(Dictionary{{"i", static_cast<double>(i)}, {"name", "item " + std::to_string(i)}})) << i;
    }
    EXPECT_EQ(reports[1], Value(699.0));
}

// The slices of one list are read within one budget of values: a bundle that makes JSON.stringify
// answer more than its value holds cannot multiply the budget by the number of slices.
TEST(BundleJSONSlices, StayWithinOneBudgetOfValues) {
    platform::testing::Environment environment;
    auto engine = JSEngine::start();
    std::optional<Value> sliced, forged;
    engine->post([&](JSEngine& e) {
        JSValueRef list = e.evaluate("Array.from({ length: 10 }, (_, i) => i)", "list.js");
        sliced = e.fromJS(list, {100, 64, 4});
        // Each forged slice holds 61 values, within the budget alone but not two together.
        JSValueRef forging = e.evaluate("JSON.stringify = () => '[' + '1,'.repeat(59) + '1]'; "
                                        "Array.from({ length: 40 }, (_, i) => i)", "forged.js");
        forged = e.fromJS(forging, {100, 64, 4});
    });
    platform::testing::settle();
    engine->stop();
    List expected;
    for (int i = 0; i < 10; ++i) expected.push_back(static_cast<double>(i));
    EXPECT_EQ(sliced, Value(expected));
    for (int i = 10; i < 40; ++i) expected.push_back(static_cast<double>(i));
    EXPECT_EQ(forged, Value(expected));  // read one property at a time instead
}

TEST(BundleJSONText, ReadsWhatTheEngineWritesAndRefusesTheRest) {
    struct Case {
        std::u16string text;
        std::optional<Value> expected;
    };
    const Case cases[] = {
        {u"{\"a\":[1,2.5e3,-0.25],\"b\":{\"c\":null}}",
         Value(Dictionary{{"a", List{1.0, 2500.0, -0.25}}, {"b", Dictionary{{"c", nullptr}}}})},
        {u" [ true , false ] ", Value(List{true, false})},
        {u"{\"a\":{\"b\":[1]},\"c\":[{}],\"d\":{\"e\":\"x\"}}",
         Value(Dictionary{{"a", Dictionary{{"b", List{1.0}}}}, {"c", List{Dictionary{}}}, {"d", Dictionary{{"e", "x"}}}})},
        {u"[\"\\ud800\\udc00\",\"\\udc00x\",\"\\u0000\"]", Value(List{"\xf0\x90\x80\x80", "\xef\xbf\xbdx", std::string("\0", 1)})},
        {u"{\"k\":1,\"k\":2}", Value(Dictionary{{"k", 2.0}})},
        {u"", std::nullopt},
        {u"[1,]", std::nullopt},
        {u"{\"a\" 1}", std::nullopt},
        {u"[\"unterminated", std::nullopt},
        {u"[\"\\x\"]", std::nullopt},
        {u"[\"\\u12\"]", std::nullopt},
        {u"[1e999999999999999999999999999999999999999999999999999999999999999]", std::nullopt},
        {u"[1] 2", std::nullopt},
        {u"[nul]", std::nullopt},
        {u"[[[[1]]]]", std::nullopt},  // deeper than allowed here
        {u"[1,2,3,4,5,6,7,8,9]", std::nullopt},  // more values than allowed here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valueFromJSON(c.text, 9, 3), c.expected) << std::string(c.text.begin(), c.text.end());
    }
}
