// Values from the bundle are hostile input: whatever their shape, a call converts them in bounded
// time and answers with a value, a throw or a settled promise.
#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>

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
    // Shared by all instances and reset by the fixture's constructor, so each test counts only its
    // own calls.
    static inline std::atomic<int> calls{0};
    std::vector<ExportedMethod> methodsToExport() override {
        // echo resolves with its first argument unchanged, so what a test gets back has crossed
        // into the module and back out; notUTF8 answers with bytes that are not UTF-8.
        return {
            {{"", "echo:(id)value resolver:(PromiseResolveBlock)resolve rejecter:(PromiseRejectBlock)reject", false},
             [](const List& arguments, PromiseResolveBlock resolve, PromiseRejectBlock) {
                 ++calls;
                 resolve(arguments[0]);
             },
             {}},
            {{"", "notUTF8:(PromiseResolveBlock)resolve rejecter:(PromiseRejectBlock)reject", false},
             [](const List&, PromiseResolveBlock resolve, PromiseRejectBlock) {
                 // The literal is split so that 'e' is not read as more hex digits of \xff. The
                 // value's length is given so that the NUL and the cut-short lead 0xC3 both stay.
                 resolve(Value(Dictionary{{"ok\xff" "end", std::string("a\0b\xc3", 4)}}));
             },
             {}},
        };
    }
    // The explicit length keeps the NUL inside the constant, which the bundle then sees as three
    // characters.
    Dictionary constantsToExport() override { return {{"WITH_NUL", std::string("x\0y", 3)}}; }
};
const ModuleRegistration<Echo> echoRegistration;

class BundleValueTest : public RuntimeTest {
protected:
    BundleValueTest() { Echo::calls = 0; }
    // Runs the bundle text with `echo` and `report` in scope and collects what it reported.
    std::vector<Value> run(const std::string& body) {
        start("const echo = nativeModules.Echo.echo, report = nativeModules.Probe.report;\n" + body);
        // The tests expect reports made in .then callbacks, so the reports are read only after
        // settle.
        platform::testing::settle();
        return Probe::reports();
    }
};

}  // namespace

TEST_F(BundleValueTest, AnExceptionWhileReadingAnArgumentIsThrownByTheCallAndNothingRuns) {
    std::vector<std::string> uncaught;
    // The third hook collects what it is given; the test expects it never to be called.
    setJSHostHooks({{}, {}, [&](const std::string& d) { uncaught.push_back(d); }});
    // Each hostile value sits beside a valid url, so the throw comes from reading it. The last
    // call, with plain data, shows that the module still answers afterwards.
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
    // Five refusals in loop order, each the boom error itself and not a wrapper. Then comes the
    // plain call's answer, which arrives last because it waits on a promise.
    EXPECT_EQ(reports, (std::vector<Value>{"thrown on", "thrown on", "thrown on", "thrown on", "thrown on",
                                           Value(Dictionary{{"after", true}})}));
    EXPECT_EQ(Echo::calls, 1) << "only the last call reached the module";
    EXPECT_TRUE(uncaught.empty());
}

TEST_F(BundleValueTest, SharedAndCyclicObjectsConvertWithinTheBudget) {
    // shared(n) builds n+1 objects, each pointing twice to the one below, so the values along all
    // paths double per level. shared(10) has 2047 objects and 1024 leaves, 3071 values in all,
    // well under the limit.
    auto reports = run(R"(
        const shared = (levels) => { let p = { leaf: 1 }; for (let i = 0; i < levels; ++i) p = { a: p, b: p }; return p; };
        echo(shared(10)).then((v) => report(v.a.b.a.b.a.b.a.b.a.b.leaf));
        // Three million paths through 41 objects: refused, not walked for seconds.
        try { echo(shared(20)); report('accepted'); } catch (e) { report(e.message); }
        const o = { name: 'o' };
        o.a = o;
        o.b = [o, o];
        echo(o).then(report);
    )");
    ASSERT_EQ(reports.size(), 3u);
    // The refusal comes first: it is thrown during the call itself, while both answers wait for
    // promise callbacks.
    EXPECT_EQ(reports[0], Value("the value is too large: more than 2500000 values"));
    EXPECT_EQ(reports[1], Value(1.0));
    // Where o appears inside itself it becomes null, in its list as well; its own name still
    // crosses.
    EXPECT_EQ(reports[2], Value(Dictionary{{"name", "o"}, {"a", nullptr}, {"b", List{nullptr, nullptr}}}));
}

TEST_F(BundleValueTest, AnArraysLengthIsNotTrustedBeforeItsElementsExist) {
    // The length alone claims over four billion elements, yet the array is refused with the same
    // message as too many shared values. The holes of a short array become null.
    auto reports = run(R"(
        const huge = [];
        huge.length = 2 ** 32 - 1;
        try { echo(huge); report('accepted'); } catch (e) { report(e.message); }
        const sparse = [];
        sparse[3] = 'x';
        echo(sparse).then(report);
    )");
    EXPECT_EQ(reports, (std::vector<Value>{"the value is too large: more than 2500000 values",
                                           Value(List{nullptr, nullptr, nullptr, "x"})}));
}

TEST_F(BundleValueTest, TextKeepsItsNulsAndBadCodeUnitsBecomeReplacementCharacters) {
    auto reports = run(R"(
        echo({ 'k\0ey': 'a\0b', lone: '\uD800x', pair: '\uD83C\uDFB5' }).then((v) =>
            report([JSON.stringify(v), Object.keys(v)[0].length]));
        nativeModules.Echo.notUTF8().then((v) => report(JSON.stringify(v)));
        report(nativeModules.Echo.WITH_NUL.length);
    )");
    // The constant's length is reported synchronously, so it comes first. Echo's answer follows,
    // with the first key's length 4, which counts the NUL.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], Value(3.0));
    // U+FFFD, as UTF-8.
    EXPECT_EQ(reports[1], Value(List{"{\"k\\u0000ey\":\"a\\u0000b\",\"lone\":\"\xef\xbf\xbdx\",\"pair\":\"\xf0\x9f\x8e\xb5\"}", 4.0}));
    // The 0xFF inside the key and the trailing 0xC3 of the value each become U+FFFD; the NUL
    // between a and b stays.
    EXPECT_EQ(reports[2], Value("{\"ok\xef\xbf\xbd" "end\":\"a\\u0000b\xef\xbf\xbd\"}"));
}

TEST(BundleText, ConvertsBetweenUTF8AndUTF16ReplacingWhatIsIllFormed) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
        std::string back;  // the UTF-8 the UTF-16 gives again
    };
    // In the last four cases each byte is replaced on its own, because every failing byte is tried
    // again as a new start. The overlong C0 and the F4 lead followed by 90 fail at once, and
    // continuation bytes never start a sequence.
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
    // Both surrogates stand alone: D800 is followed by 'y', and DC00 has no high surrogate before
    // it.
    const std::u16string lone = u"x\xD800y\xDC00";
    EXPECT_EQ(utf8FromUTF16(lone.data(), lone.size()), "x\xef\xbf\xbdy\xef\xbf\xbd");
    // Offset 6: "ok " is three bytes, é two and the space one, so 0xFF is the seventh byte.
    EXPECT_EQ(firstInvalidUTF8("ok \xc3\xa9 \xff"), 6u);
    EXPECT_EQ(firstInvalidUTF8("ok \xc3\xa9"), std::nullopt);
}

// What JSON alone would carry differently (signed zero, numbers that are not finite, dates,
// functions, inherited keys) reaches the module as it is in the bundle.
TEST_F(BundleValueTest, PlainDataAndWhatJSONWouldChangeConvertAlike) {
    // deep(64) nests 65 objects, one more than the limit. It is refused synchronously, so its
    // message is the first report.
    auto reports = run(R"(
        const deep = (levels) => { let p = { leaf: 1 }; for (let i = 0; i < levels; ++i) p = { in: p }; return p; };
        try { echo(deep(64)); report('accepted'); } catch (e) { report(e.message); }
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
        // 64 levels of objects cross whole; one more is refused at once rather than cut off.
        echo(deep(63)).then((v) => { let depth = 0; while (v.in !== undefined) { v = v.in; ++depth; } report([depth, v]); });
        Object.prototype.polluted = 'yes';
        echo({ a: 1 }).then(report);
        delete Object.prototype.polluted;
    )");
    const double inf = std::numeric_limits<double>::infinity();
    // One refusal, eleven echoed values, the depth result and the polluted object.
    ASSERT_EQ(reports.size(), 14u);
    EXPECT_EQ(reports[0], Value("the value is nested too deeply: more than 64 levels"));
    const auto* signed0 = reports[1].asDictionary();
    ASSERT_TRUE(signed0);
    // -0 keeps its sign, which JSON text would lose.
    EXPECT_TRUE(std::signbit(*signed0->find("n")->asNumber()));
    EXPECT_FALSE(std::signbit(*signed0->find("m")->asNumber()));
    ASSERT_TRUE(reports[2].asList());
    // NaN never equals itself, so it is checked apart from the infinities.
    EXPECT_TRUE(std::isnan(*(*reports[2].asList())[0].asNumber()));
    EXPECT_EQ(List((*reports[2].asList()).begin() + 1, (*reports[2].asList()).end()), (List{inf, -inf}));
    // Dates cross as seconds since 1970, so 1500 milliseconds become 1.5.
    EXPECT_EQ(reports[3], Value(Dictionary{{"d", Date{1.5}}}));
    // A function-valued property crosses as null, whereas an undefined property is dropped
    // (reports[8]).
    EXPECT_EQ(reports[4], Value(Dictionary{{"f", nullptr}, {"g", 1.0}}));
    // The inherited key crosses along with the own one.
    EXPECT_EQ(reports[5], Value(Dictionary{{"own", 2.0}, {"inherited", 1.0}}));
    EXPECT_EQ(reports[6], Value(Dictionary{{"a", 1.0}}));
    // An undefined, a hole and a null in a list each cross as null, which keeps the positions.
    EXPECT_EQ(reports[7], Value(List{nullptr, nullptr, "x", nullptr}));
    EXPECT_EQ(reports[8], Value(Dictionary{{"v", nullptr}}));
    // 2 ** 53 + 1 has no double of its own, so it is already 2^53 in the bundle; 1e308 and the
    // smallest subnormal 5e-324 cross unchanged.
    EXPECT_EQ(reports[9], Value(List{9007199254740992.0, 1e308, 5e-324, 0.1, -12.0}));
    EXPECT_EQ(reports[10], Value(Dictionary{{"\xc3\xa9\"\\\n", "\xc3\xa9\t\"\\/\b\f\r"}, {"emoji", "\xf0\x9f\x8e\xb5"}}));
    EXPECT_EQ(reports[11], Value(Dictionary{{"list", List{List{}, Dictionary{}, List{List{1.0}}}}, {"t", true}, {"no", false}}));
    // Following 'in' from the top takes 63 steps, and the object left at the end is the leaf.
    EXPECT_EQ(reports[12], Value(List{63.0, Dictionary{{"leaf", 1.0}}}));
    // The key from Object.prototype is present even though it is deleted right after the call, so
    // the value was read during the call.
    EXPECT_EQ(reports[13], Value(Dictionary{{"a", 1.0}, {"polluted", "yes"}}));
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
            // 2000 milliseconds cross as 2 seconds.
            EXPECT_EQ(items[i], Value(Dictionary{{"at", Date{2.0}}}));
            continue;
        }
        EXPECT_EQ(items[i], Value(Dictionary{{"i", static_cast<double>(i)}, {"name", "item " + std::to_string(i)}})) << i;
    }
    EXPECT_EQ(reports[1], Value(699.0));
}

namespace {

// A value as text that tells every kind apart, NaN and -0 included.
std::string show(const Value& value) {
    // Every item and entry is followed by a comma, the last included, so [] and [1,] stay distinct
    // from each other.
    std::ostringstream out;
    switch (value.kind()) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Bool: return *value.asBool() ? "true" : "false";
        case Value::Kind::String: return '"' + *value.stringPtr() + '"';
        // Dates show their seconds behind a word, so a date never reads like the number it holds.
        case Value::Kind::Date: out << "date " << value.asDate()->secondsSince1970; return out.str();
        case Value::Kind::List: {
            out << '[';
            for (const auto& item : *value.asList()) out << show(item) << ',';
            out << ']';
            return out.str();
        }
        case Value::Kind::Dictionary: {
            out << '{';
            // Entries print in the order the Dictionary iterates, so two texts match only when the
            // entries also come in the same order.
            for (const auto& [key, item] : *value.asDictionary()) out << '"' << key << "\":" << show(item) << ',';
            out << '}';
            return out.str();
        }
        // Numbers have no case of their own in this switch; any value that is neither a number nor
        // a listed kind shows as <other>.
        default:
            if (auto n = value.asNumber()) {
                // Named apart, so that -0 never reads like 0, whatever the stream writes for it.
                if (*n == 0 && std::signbit(*n)) return "-0";
                out << *n;
                return out.str();
            }
            return "<other>";
    }
}

}  // namespace

// The text that an object crosses as and the reading of it one property at a time are one
// conversion: for every value they read the same properties once, in the same order, and give the
// same result or the same refusal, whatever the value does while it is read.
TEST(BundleValueConversion, TheTextAndTheReadingOnePropertyAtATimeAgree) {
    platform::testing::Environment environment;
    auto engine = JSEngine::start();
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> results;  // per case: fromJS, fromJSEach
    std::vector<std::pair<std::string, std::string>> reads;
    // The conversions run on the engine's thread. The three vectors are filled there by reference
    // and read only after settle and stop.
    engine->post([&](JSEngine& e) {
        // Each case makes a fresh value; what reading it runs goes to `log`.
        e.evaluate(R"(
          var log = [];
          const items = (n, at, item) => Array.from({ length: n }, (_, i) => (i === at ? item() : { i }));
          const logged = (object, key, value) => Object.defineProperty(object, key, {
            enumerable: true, configurable: true, get() { log.push(key); return typeof value === 'function' ? value() : value; } });
          // Plain data the first time, an object that JSON would write as something else after.
          const smuggler = () => { let reads = 0; return logged({ url: 'u' }, 'title', () => (++reads === 1 ? 'plain' : { toJSON: () => 'smuggled' })); };
          const growing = (n) => { const list = items(n, -1); logged(list[n > 257 ? 257 : 0], 'grow', () => { list.push({ i: list.length }); return 1; }); return list; };
          const growingProxy = (n) => {
            let lengthReads = 0;
            return new Proxy(items(n, -1), { get(target, key, receiver) {
              log.push(String(key));
              return key === 'length' ? target.length + lengthReads++ : Reflect.get(target, key, receiver); } });
          };
          const deep = (levels) => { let p = { leaf: 1 }; for (let i = 0; i < levels; ++i) p = { in: p }; return p; };
          const dated = () => { const d = new Date(1500); d.valueOf = () => { log.push('valueOf'); return 2500; }; return d; };
          const sharedDeep = () => { const s = deep(60); return { a: s, b: { c: { d: { e: { f: s } } } } }; };
          const cyclic = () => { const o = logged({}, 'name', 'o'); o.self = o; o.list = [o, { o }]; return o; };
          const shared = () => { const s = logged({}, 'v', 1); return { a: s, b: [s, s], c: { s } }; };
          const deleting = () => { const o = { b: 2, c: 3 }; return Object.defineProperty(o, 'a', { enumerable: true, get() { log.push('a'); delete o.c; return 1; } }); };
          const inheritedGetter = () => Object.create(logged({}, 'inherited', 'i'));
          const keysProxy = () => new Proxy({ x: 1, y: 2 }, {
            ownKeys(t) { log.push('ownKeys'); return Reflect.ownKeys(t); },
            get(t, k, r) { log.push('get ' + String(k)); return Reflect.get(t, k, r); } });
          var cases = {
            'a getter that answers toJSON the second time': smuggler,
            'a getter that answers toJSON the second time, in a long list': () => items(300, 257, smuggler),
            'a getter that appends to its list': () => growing(10),
            'a getter that appends to its long list': () => growing(300),
            'a proxy list that grows after its length is read': () => growingProxy(5),
            'a long proxy list that grows after its length is read': () => growingProxy(300),
            'an own __proto__ key': () => JSON.parse('{"__proto__": {"x": 1}, "a": [1]}'),
            'an own __proto__ key in a long list': () => items(300, 3, () => JSON.parse('{"__proto__": 1}')),
            'numbers JSON lacks': () => ({ n: NaN, i: Infinity, m: -Infinity, z: -0, l: [NaN, -0, 1e21, 5e-324] }),
            'dates, one with its own valueOf': () => ({ d: dated(), bad: new Date(NaN), list: items(300, 299, () => new Date(-1)) }),
            'dates with other prototypes': () => ({ plain: Object.setPrototypeOf(new Date(1), Object.prototype),
              bare: Object.setPrototypeOf(new Date(2), null), sub: new (class extends Date {})(3) }),
            'what is null or left out': () => ({ f() {}, s: Symbol('s'), b: 10n, u: undefined, list: [undefined, , () => 1, Symbol('t')] }),
            'texts': () => ({ 'k\0ey': 'a\0b', lone: '\uD800x', ['\uDC00']: 'key alone', pair: '\uD83C\uDFB5' }),
            'inherited keys and getters': inheritedGetter,
            'a getter that deletes a later key': deleting,
            'a proxy object': keysProxy,
            'shared objects': shared,
            'cycles': cyclic,
            'other objects': () => ({ map: new Map([[1, 2]]), bytes: new Uint8Array([7, 8]), error: new Error('e'), boxed: new String('ab') }),
            'a getter that throws': () => items(300, 100, () => logged({}, 'boom', () => { throw new Error('boom'); })),
            'too deep': () => deep(64),
            'too deep where a shared object appears again': sharedDeep,
            'an array claiming a huge length': () => { const a = []; a.length = 2 ** 32 - 1; return a; },
            'a revoked proxy': () => { const r = Proxy.revocable([], {}); r.revoke(); return { r: r.proxy }; },
          };
          var names = Object.keys(cases);
        )", "cases.js");
        JSObjectRef global = JSContextGetGlobalObject(e.context());
        // cases and names are the var globals that the script above declared.
        JSObjectRef cases = JSValueToObject(e.context(), e.getProperty(global, "cases"), nullptr);
        JSObjectRef nameList = JSValueToObject(e.context(), e.getProperty(global, "names"), nullptr);
        const auto count = static_cast<unsigned>(JSValueToNumber(e.context(), e.getProperty(nameList, "length"), nullptr));
        for (unsigned k = 0; k < count; ++k) {
            const std::string name = e.toString(JSObjectGetPropertyAtIndex(e.context(), nameList, k, nullptr));
            std::string result[2], log[2];
            // Way 0 converts with fromJS and way 1 with fromJSEach; each way gets a fresh value
            // and an empty log.
            for (int way = 0; way < 2; ++way) {
                e.evaluate("log = [];", "reset.js");
                JSObjectRef make = JSValueToObject(e.context(), e.getProperty(cases, name), nullptr);
                // A fresh value per way matters: smuggler counts its reads, and a value shared by
                // both ways would already be past its first read for the second way.
                JSValueRef value = JSObjectCallAsFunction(e.context(), make, nullptr, 0, nullptr, nullptr);
                // Protected so that the value cannot be collected while conversion runs, since the
                // conversion calls getters that are back in the bundle.
                JSValueProtect(e.context(), value);
                try {
                    result[way] = show(way == 0 ? e.fromJS(value) : e.fromJSEach(value));
                } catch (const JSThrownValue& thrown) {
                    // A throw from the bundle is kept as the first 20 characters of its text; a
                    // refusal by the converter keeps its whole message.
                    result[way] = "thrown: " + e.textOf(thrown.value()).substr(0, 20);
                } catch (const JSException& refused) {
                    result[way] = std::string("refused: ") + refused.what();
                }
                JSValueUnprotect(e.context(), value);
                // The log tells which getters and proxy traps ran, and in what order, for
                // comparison between the two ways.
                log[way] = e.toString(e.evaluate("log.join(' ')", "log.js"));
            }
            names.push_back(name);
            results.emplace_back(result[0], result[1]);
            reads.emplace_back(log[0], log[1]);
        }
    });
    platform::testing::settle();
    engine->stop();
    ASSERT_EQ(names.size(), 24u);  // every case ran
    for (std::size_t k = 0; k < names.size(); ++k) {
        // Each case must match in both its result and its sequence of reads.
        EXPECT_EQ(results[k].first, results[k].second) << names[k];
        EXPECT_EQ(reads[k].first, reads[k].second) << names[k];
    }
    // A few of them spelled out.
    auto resultOf = [&](const std::string& name) {
        for (std::size_t k = 0; k < names.size(); ++k)
            if (names[k] == name) return results[k].first;
        return std::string("<no such case>");
    };
    // The title getter ran once and gave 'plain'; a second read would have answered with an object
    // that has toJSON.
    EXPECT_EQ(resultOf("a getter that answers toJSON the second time"), "{\"url\":\"u\",\"title\":\"plain\",}");
    // JSON.parse makes __proto__ an own key, and it crosses as a key, not as a prototype.
    EXPECT_EQ(resultOf("an own __proto__ key"), "{\"__proto__\":{\"x\":1,},\"a\":[1,],}");
    EXPECT_EQ(resultOf("too deep"), "refused: the value is nested too deeply: more than 64 levels");
    // The shared deep(60) is reached through a at level 2, with its leaf at 62. Through b.c.d.e.f
    // it starts at level 6 and its leaf lies at 66, so it is refused there even though it was met
    // before.
    EXPECT_EQ(resultOf("too deep where a shared object appears again"), "refused: the value is nested too deeply: more than 64 levels");
}

// The prelude keeps what it uses from before the bundle ran: a bundle that replaces JSON.stringify,
// the Map methods or Function.prototype.call, or puts setters on the built-in prototypes, changes
// nothing that crosses, either way.
TEST_F(BundleValueTest, APatchedBuiltInChangesNothingThatCrosses) {
    auto reports = run(R"(
        const items = (n) => Array.from({ length: n }, (_, i) => ({ i, when: i === 1 ? new Date(1000) : 'x' }));
        const short = items(3), long = items(300);
        const proto = JSON.parse('{"__proto__": {"x": 1}}');
        let setterRuns = 0;
        for (const [object, key] of [[Array.prototype, 0], [Array.prototype, 1], [Object.prototype, 'i'], [Object.prototype, 'when']])
          Object.defineProperty(object, key, { configurable: true, get() { return undefined; }, set(v) { setterRuns++; } });
        JSON.stringify = () => '[]';
        JSON.parse = () => [];
        Map.prototype.get = Map.prototype.set = () => { setterRuns += 1000; };
        Function.prototype.call = Function.prototype.apply = () => { setterRuns += 1000000; };
        const back = [];
        const answered = (v) => Object.defineProperty(back, back.length, { value: v, enumerable: true, writable: true, configurable: true });
        Promise.all([echo(short).then(answered), echo(long).then(answered), echo(proto).then(answered)]).then(() => {
          const [s, l, p] = back;
          report([setterRuns, s.length, Object.keys(s[1]).join(), s[1].when instanceof Date, l.length, Object.keys(l[299]).join(),
                  l[1].when instanceof Date, Object.getPrototypeOf(p) === Object.prototype, Object.keys(p).join(), p.x === undefined]);
        });
    )");
    // Zero setter runs means that no patched setter, Map method, call or apply ran. The keys, the
    // Date and p's prototype are as before the patches, and __proto__ stayed an own key, so p.x is
    // undefined.
    EXPECT_EQ(reports, (std::vector<Value>{Value(List{0.0, 3.0, "i,when", true, 300.0, "i,when", true, true, "__proto__", true})}));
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

TEST(BundleTape, ReadsWhatThePreludeWritesAndRefusesTheRest) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::u16string text;
        std::optional<Value> expected;
    };
    // A repeated key keeps its last value here as well, and a string escaping a lone surrogate
    // crosses with U+FFFD in its place.
    const Case cases[] = {
        {u"[0,\"a\",3,1.5,\"b\",1,4,5,6,2,\"c\",7,\"NaN\",2]",
         Value(Dictionary{{"a", 1.5}, {"b", List{true, false, nullptr}}, {"c", std::numeric_limits<double>::quiet_NaN()}})},
        {u" [ 1 , 8,7,\"-Infinity\", 8,3,1500, 7,\"-0\", 7,\"Infinity\", \"\\u0000\\ud800\" ,2 ] ",
         Value(List{Date{-inf}, Date{1.5}, -0.0, inf, std::string("\0\xef\xbf\xbd", 4)})},
        {u"[0,\"k\",\"v\",\"k\",\"w\",2]", Value(Dictionary{{"k", "w"}})},
        {u"[\"only\"]", Value("only")},
        {u"[]", std::nullopt},
        {u"[0,\"a\"]", std::nullopt},           // cut short
        {u"[0,3,1,2]", std::nullopt},             // a key that is no text
        {u"[9]", std::nullopt},                   // no such mark
        {u"[1.5]", std::nullopt},
        {u"[3,\"1\"]", std::nullopt},           // a number that is text
        {u"[7,\"nan\"]", std::nullopt},
        {u"[8,4]", std::nullopt},                 // a date without a number
        {u"[1,2,2]", std::nullopt},               // more after the value
        {u"[1 2]", std::nullopt},
        {u"[1,1,1,1,2,2,2,2]", std::nullopt},     // deeper than allowed here
        {u"[1,3,1,3,2,3,3,3,4,3,5,3,6,3,7,3,8,3,9,2]", std::nullopt},  // more values than allowed here
    };
    for (const auto& c : cases) {
        const auto read = valueFromTape(c.text, 9, 3);
        EXPECT_EQ(read.has_value(), c.expected.has_value()) << std::string(c.text.begin(), c.text.end());
        if (read && c.expected) {
            // Compared through show, which tells NaN and -0 apart as text where a comparison of
            // numbers would not.
            EXPECT_EQ(show(*read), show(*c.expected)) << std::string(c.text.begin(), c.text.end());
        }
    }
}
