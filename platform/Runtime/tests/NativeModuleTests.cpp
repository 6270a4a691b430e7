/*
 * Defines test native modules, registered through static ModuleRegistration objects, and checks
 * how the runtime bridges them to the bundle. The tests cover promise settlement, exported
 * constants, events from a RuntimeEventEmitter, the bounded backlog of latest-only events,
 * main-queue setup, one-at-a-time calls per module and argument checks against the method
 * declarations. Each ExportedMethod pairs a declaration with either a promise-style body taking
 * resolve and reject, or a synchronous body returning a value; only scale uses the second form,
 * with its flag set to true. Modules record threads, order and overlap in static atomics that
 * tests read after settling.
 */
#include <atomic>
#include <future>
#include <thread>

#include <gmock/gmock.h>

#include "RuntimeFixture.h"
#include "platform/Runtime/RuntimeEventEmitter.h"
#include "platform/Runtime/JSHost.h"

using namespace platform;
using runtime_test::Probe;
using runtime_test::RuntimeTest;

namespace {

// Answers its promises more than once, in both orders, and exports constants.
class Promises : public NativeModule {
public:
    // The bundle reaches the module under this name, as nativeModules.Promises.
    static std::string moduleName() { return "Promises"; }
    std::vector<ExportedMethod> methodsToExport() override {
        return {
            {{"", "resolveTwice:(PromiseResolveBlock)resolve rejecter:(PromiseRejectBlock)reject", false},
             [](const List&, PromiseResolveBlock resolve, PromiseRejectBlock reject) {
                 // Only the first answer counts: the bundle must see resolved 1, not 2 and not the
                 // late rejection.
                 resolve(Value(1));
                 resolve(Value(2));
                 reject("late", "Too late.", nullptr);
             },
             {}},
            {{"", "rejectThenResolve:(PromiseResolveBlock)resolve rejecter:(PromiseRejectBlock)reject", false},
             [](const List&, PromiseResolveBlock resolve, PromiseRejectBlock reject) {
                 // The rejection wins and resolve(3) is ignored; in JavaScript it surfaces as an
                 // Error carrying code and message.
                 reject("bad_thing", "It went wrong.", nullptr);
                 resolve(Value(3));
             },
             {}},
            // Settled from another queue, as modules do when they answer from a callback.
            {{"", "resolveLater:(id)value resolver:(PromiseResolveBlock)resolve rejecter:(PromiseRejectBlock)reject", false},
             [](const List& arguments, PromiseResolveBlock resolve, PromiseRejectBlock) {
                 // Copies the first argument into the closure so the value outlives this call; the
                 // answer arrives after the method has returned.
                 DispatchQueue::global()->async([resolve, value = arguments[0]] { resolve(value); });
             },
             {}},
            {{"", "resolveNothing:(PromiseResolveBlock)resolve rejecter:(PromiseRejectBlock)reject", false},
             [](const List&, PromiseResolveBlock resolve, PromiseRejectBlock) { resolve(std::nullopt); },
             {}},
            {{"", "scale:(nonnull NSNumber *)index by:(double)factor label:(NSString *)label", true},
             {},
             [](const List& arguments) -> std::optional<Value> { return Value(*arguments[0].asNumber() * *arguments[1].asNumber()); }},
        };
    }
    // Nested dictionaries, lists and null must arrive in the bundle unchanged, and 0 must arrive
    // as a JavaScript number.
    Dictionary constantsToExport() override {
        return {{"REPEAT_OFF", 0}, {"STATE_NONE", "none"}, {"NESTED", Dictionary{{"list", List{1, "two", nullptr}}}}};
    }
};

// Records how calls arrive: in which order, on which queue, and whether two ever overlapped.
class Sequencer : public NativeModule {
public:
    static std::string moduleName() { return "Sequencer"; }
    // Counts calls currently running; finding it nonzero on entry means two calls overlapped.
    static inline std::atomic<int> inFlight{0};
    static inline std::atomic<bool> overlapped{false};
    // Set when a call runs anywhere but the module's method queue, or when the module is already
    // gone.
    static inline std::atomic<bool> offQueue{false};
    static inline std::mutex mutex;
    // Argument values in the order the calls ran, guarded by mutex.
    static inline std::vector<int> order;

    std::vector<ExportedMethod> methodsToExport() override {
        // A weak pointer keeps the exported closure from owning the module; the call locks it to
        // reach methodQueue.
        std::weak_ptr<NativeModule> weak = std::static_pointer_cast<NativeModule>(shared_from_this());
        return {{{"", "append:(nonnull NSNumber *)value resolver:(PromiseResolveBlock)resolve rejecter:(PromiseRejectBlock)reject", false},
                 [weak](const List& arguments, PromiseResolveBlock resolve, PromiseRejectBlock) {
                     if (inFlight.fetch_add(1) != 0) overlapped = true;
                     auto self = weak.lock();
                     if (!self || !self->methodQueue()->isCurrent()) offQueue = true;
                     for (int i = 0; i < 50; ++i) std::this_thread::yield();  // room for a second call to overlap
                     {
                         std::lock_guard lock(mutex);
                         // Recording happens while inFlight is still raised, so an overlapping
                         // call would both flag overlap and possibly reorder this list.
                         order.push_back(static_cast<int>(*arguments[0].asInteger()));
                     }
                     inFlight.fetch_sub(1);
                     // Resolving after the decrement means the next call cannot start until this
                     // one has fully left the counted region.
                     resolve(std::nullopt);
                 },
                 {}}};
    }
};

class MainSetup : public NativeModule {
public:
    static std::string moduleName() { return "MainSetup"; }
    // Asks for main-queue setup; the constructor and constantsToExport each record whether they
    // ran on the main thread.
    static bool requiresMainQueueSetup() { return true; }
    static inline std::atomic<bool> constructedOnMain{false};
    static inline std::atomic<bool> constantsOnMain{false};
    MainSetup() { constructedOnMain = isMainThread(); }
    Dictionary constantsToExport() override {
        constantsOnMain = isMainThread();
        return {};
    }
};

class PlainSetup : public NativeModule {
public:
    static std::string moduleName() { return "PlainSetup"; }
    // Starts true so the test can pass only if the constructor really ran off the main thread and
    // wrote false.
    static inline std::atomic<bool> constructedOnMain{true};
    PlainSetup() { constructedOnMain = isMainThread(); }
};

class Emitter : public RuntimeEventEmitter {
public:
    static std::string moduleName() { return "Emitter"; }
    // Only these event names may be sent; any other is reported on standard error with its name
    // quoted.
    std::vector<std::string> supportedEvents() override { return {"tick", "quiet", "title"}; }
};

// Constructed during static initialisation, before any test body runs.
const ModuleRegistration<Promises> promisesRegistration;
const ModuleRegistration<Sequencer> sequencerRegistration;
const ModuleRegistration<MainSetup> mainSetupRegistration;
const ModuleRegistration<PlainSetup> plainSetupRegistration;
const ModuleRegistration<Emitter> emitterRegistration;

}  // namespace

// The bundle's calls complete in any order, so only the set of reports is compared.
TEST_F(RuntimeTest, APromiseSettlesOnceWithTheFirstAnswer) {
    start(R"(
        const P = nativeModules.Promises, report = nativeModules.Probe.report;
        P.resolveTwice().then(v => report(['resolved', v]), e => report(['rejected', e.code]));
        P.rejectThenResolve().then(v => report(['resolved', v]),
                                   e => report(['rejected', e.code, e.message, e instanceof Error]));
        P.resolveLater({a: [1, null]}).then(v => report(['later', v]));
        P.resolveNothing().then(v => report(['nothing', v === undefined]));
    )");
    // Answers arrive in the order the module gives them, not in call order.
    EXPECT_THAT(Probe::reports(), ::testing::UnorderedElementsAre(
                                      Value(List{"resolved", 1}),
                                      Value(List{"rejected", "bad_thing", "It went wrong.", true}),
                                      Value(List{"later", Dictionary{{"a", List{1, nullptr}}}}),
                                      Value(List{"nothing", true})));
}

TEST_F(RuntimeTest, ConstantsAndEventsReachTheBundle) {
    start(R"(
        const report = nativeModules.Probe.report, P = nativeModules.Promises;
        report([P.REPEAT_OFF, typeof P.REPEAT_OFF, P.STATE_NONE, P.NESTED]);
        nativeEvents.addListener('tick', function (body) {
            report(['tick', arguments.length, body, 'gone' in body, body.gone === null]);
        });
        nativeEvents.addListener('quiet', function () { report(['quiet', arguments.length]); });
        const removed = nativeEvents.addListener('quiet', () => report(['removed listener ran']));
        removed.remove();
    )");
    // Returns the runtime's instance of the module, so events sent through it reach this bundle.
    auto emitter = runtime->module<Emitter>();
    ASSERT_NE(emitter, nullptr);
    ::testing::internal::CaptureStderr();
    // A Value::null member arrives as a real null, so 'gone' in body is true.
    emitter->sendEvent("tick", Value(Dictionary{{"position", 1.5}, {"gone", Value::null()}}));
    // With no body, the listener is called with zero arguments.
    emitter->sendEvent("quiet");
    // An undeclared name reaches no listener and is reported on standard error.
    emitter->sendEvent("not-supported", Value(1));
    platform::testing::settle();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("\"not-supported\""), std::string::npos);

    auto reports = Probe::reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], Value(List{0, "number", "none", Dictionary{{"list", List{1, "two", nullptr}}}}));
    EXPECT_EQ(reports[1], Value(List{"tick", 1, Dictionary{{"position", 1.5}, {"gone", nullptr}}, true, true}));
    EXPECT_EQ(reports[2], Value(List{"quiet", 0}));
}

// A bundle that cannot keep up with a latest-only event hears the newest ones, a bounded backlog,
// and every one of a few that waited; one it keeps up with hears every one.
TEST_F(RuntimeTest, LatestOnlyEventsGiveWayOnlyBeyondABoundedBacklog) {
    // held tells this thread the JavaScript thread has entered hold; release lets hold return.
    std::promise<void> held, release;
    auto releasing = release.get_future().share();
    // The first hook defines a global hold() that blocks the JavaScript thread until release is
    // set.
    setJSHostHooks({[&held, releasing](JSHost& host) {
                        host.defineFunction("hold", [&held, releasing](const List&) -> std::optional<Value> {
                            held.set_value();
                            releasing.wait();
                            return std::nullopt;
                        });
                    },
                    {},
                    {}});
    start(R"(
        nativeEvents.addListener('quiet', () => hold());
        nativeEvents.addListener('title', (body) => nativeModules.Probe.report(body));
        nativeEvents.addListener('tick', (body) => nativeModules.Probe.report(body));
    )");
    auto emitter = runtime->module<Emitter>();
    ASSERT_NE(emitter, nullptr);
    emitter->sendEvent("quiet");
    held.get_future().wait();  // the JavaScript thread is busy from here until the release
    // Three ticks fit within the backlog, so every one is delivered.
    for (int i = 0; i < 3; ++i) emitter->sendLatestEvent("tick", Value(Dictionary{{"t", i}}));
    // A thousand titles overflow the backlog, so only the newest are kept.
    for (int i = 0; i < 1000; ++i) emitter->sendLatestEvent("title", Value(Dictionary{{"n", i}}));
    release.set_value();
    platform::testing::settle();
    std::vector<Value> expected;
    for (int i = 0; i < 3; ++i) expected.push_back(Value(Dictionary{{"t", i}}));
    // For a backlog of B, the titles heard are n = 1000 − B through 999, in send order.
    for (int i = 1000 - static_cast<int>(RuntimeHandle::kLatestEventBacklog); i < 1000; ++i)
        expected.push_back(Value(Dictionary{{"n", i}}));
    EXPECT_EQ(Probe::reports(), expected);

    Probe::clear();
    // Settling after each send keeps the bundle caught up, so no title is dropped.
    for (int i = 0; i < 3; ++i) {
        emitter->sendLatestEvent("title", Value(Dictionary{{"n", i}}));
        platform::testing::settle();
    }
    EXPECT_EQ(Probe::reports(), (std::vector<Value>{Value(Dictionary{{"n", 0}}), Value(Dictionary{{"n", 1}}),
                                                    Value(Dictionary{{"n", 2}})}));
}

TEST_F(RuntimeTest, AModuleThatAsksForMainQueueSetupIsCreatedOnTheMainThread) {
    // Created from the test thread: the main-queue module must still be made on the main thread.
    delegate = std::make_shared<runtime_test::FileDelegate>(URL::fileURLWithPath(writeBundle("")));
    // Creating the runtime directly, rather than through start, keeps creation on the test thread,
    // which is not the main thread.
    runtime = RuntimeHandle::create(delegate);
    platform::testing::settle();
    ASSERT_NE(runtime->module<MainSetup>(), nullptr);
    EXPECT_TRUE(MainSetup::constructedOnMain);
    EXPECT_TRUE(MainSetup::constantsOnMain);
    ASSERT_NE(runtime->module<PlainSetup>(), nullptr);
    // The module without main-queue setup was built off the main thread.
    EXPECT_FALSE(PlainSetup::constructedOnMain);
}

TEST_F(RuntimeTest, CallsToOneModuleRunOneAtATimeInCallOrder) {
    start(R"(
        const calls = [];
        for (let i = 0; i < 40; i++) calls.push(nativeModules.Sequencer.append(i));
        Promise.all(calls).then(() => nativeModules.Probe.report('all answered'));
    )");
    // Forty calls issued in one loop must run in exactly the order 0 to 39.
    std::vector<int> expected(40);
    for (int i = 0; i < 40; ++i) expected[i] = i;
    // order is written under this mutex, so it is read under it too.
    std::lock_guard lock(Sequencer::mutex);
    EXPECT_EQ(Sequencer::order, expected);
    EXPECT_FALSE(Sequencer::overlapped);
    EXPECT_FALSE(Sequencer::offQueue);
    EXPECT_EQ(Probe::reports(), std::vector<Value>{Value("all answered")});
}

TEST_F(RuntimeTest, ArgumentsAreCheckedAgainstTheDeclaration) {
    start(R"(
        const report = nativeModules.Probe.report, P = nativeModules.Promises;
        report(P.scale(2, 1.5, null));
        for (const args of [[2, 1.5], [null, 1.5, 'x'], [2, 'fast', 'x'], [2, 1.5, 7]]) {
            try { P.scale(...args); report('accepted'); }
            catch (e) { report(e.message); }
        }
    )");
    // Argument numbers count from 1 and take their names from the declaration. Null is accepted
    // for the label but not for the nonnull index, and 7 is rejected as a label.
    EXPECT_EQ(Probe::reports(), (std::vector<Value>{
                                    Value(3.0),
                                    Value("Promises.scale: expected 3 argument(s), got 2"),
                                    Value("Promises.scale: argument 1 (index) must be a number"),
                                    Value("Promises.scale: argument 2 (factor) must be a number"),
                                    Value("Promises.scale: argument 3 (label) must be a string or null"),
                                }));
}
