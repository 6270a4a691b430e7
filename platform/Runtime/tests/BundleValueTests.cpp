// Values from the bundle are hostile input: whatever their shape, a call converts them in bounded
// time and answers with a value, a throw or a settled promise.
#include <atomic>

#include "RuntimeFixture.h"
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
