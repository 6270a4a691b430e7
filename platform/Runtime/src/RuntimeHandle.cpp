/*
 * Runs a JavaScript bundle in an engine and exposes the registered native modules to it. start()
 * creates each module (main-queue ones on the main thread, the rest on the engine thread), parses
 * each exported declaration into typed parameters, and installs one object per module under
 * nativeModules before loading the bundle between the host hooks. Bundle calls are checked against
 * the parsed types and run on the module's queue; a promise method answers through a pending call.
 * Events go the other way, posted to the engine thread, with latest-only ones coalesced per name.
 */
#include "platform/Runtime/RuntimeHandle.h"

#include <cctype>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <sstream>
#include <unordered_map>

#include "JSEngine.h"
#include "platform/Foundation/Bundle.h"
#include "platform/Foundation/NotificationCenter.h"
#include "platform/Runtime/RuntimeEventEmitter.h"
#include "platform/Runtime/LinkHandler.h"

namespace platform {

// ---------------------------------------------------------------------------------------------
// Method declarations: "part:(type)name part:(type)name ...".

namespace {

// The kind decides which values a call accepts and nullable whether null passes; resolver and
// rejecter mark the promise blocks, which leave the argument list after parsing.
struct Parameter {
    enum class Kind { any, number, boolean, string, dictionary, list, resolver, rejecter };
    std::string name;
    Kind kind = Kind::any;
    bool nullable = true;
};

// jsName is MethodInfo's name or else the first selector part; returnsPromise is set when the last
// two parameters are the resolve and reject blocks.
struct ParsedMethod {
    std::string jsName;
    std::vector<Parameter> arguments;  // what the bundle passes
    bool returnsPromise = false;
};

bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Strips only spaces, tabs and newlines; an all-blank string gives an empty result.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\n");
    auto e = s.find_last_not_of(" \t\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The kind is chosen by substring, the first match winning in this order: "NSString * _Nonnull" is
// a non-nullable string, and a type naming both PromiseResolveBlock and NSNumber is a resolver.
// Types with none of these words fall to the exact-name check below.
Parameter classify(const std::string& type, std::string name) {
    using Kind = Parameter::Kind;
    Parameter p;
    p.name = std::move(name);
    auto has = [&](const char* word) { return type.find(word) != std::string::npos; };
    p.nullable = !has("nonnull") && !has("_Nonnull");
    if (has("PromiseResolveBlock")) {
        p.kind = Kind::resolver;
    } else if (has("PromiseRejectBlock")) {
        p.kind = Kind::rejecter;
    } else if (has("NSNumber")) {
        p.kind = Kind::number;
    } else if (has("NSString")) {
        p.kind = Kind::string;
    } else if (has("NSDictionary")) {
        p.kind = Kind::dictionary;
    } else if (has("NSArray")) {
        p.kind = Kind::list;
    } else {
        // Only an exact name counts after trimming: "double" is a number, while "unsigned int" or
        // "const double" stays Kind::any and nullable.
        std::string base = trim(type);
        static const char* numbers[] = {"double", "float", "CGFloat", "NSInteger", "NSUInteger", "int", "long",
                                        "NSTimeInterval", "int64_t"};
        for (const char* n : numbers)
            if (base == n) {
                p.kind = Kind::number;
                p.nullable = false;  // a plain C number has no null
            }
        if (base == "BOOL" || base == "bool") {
            p.kind = Kind::boolean;
            p.nullable = false;
        }
    }
    return p;
}

// Nothing when the declaration cannot be read; problem says why.
std::optional<ParsedMethod> parseDeclaration(const MethodInfo& info, std::string& problem) {
    // Reads the selector left to right: an identifier, then ':', a type in parentheses and a
    // parameter name, repeated; a lone identifier is a method without parameters. Example:
    // "fetch:(NSString *)url resolver:(PromiseResolveBlock)resolve
    // rejecter:(PromiseRejectBlock)reject" gives jsName "fetch", one nullable string argument url,
    // and returnsPromise.
    const std::string& text = info.declaration;
    ParsedMethod method;
    std::vector<Parameter> parameters;
    std::string firstPart;
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    auto identifier = [&] {
        std::size_t start = i;
        while (i < text.size() && isIdentifierChar(text[i])) ++i;
        return text.substr(start, i - start);
    };
    for (;;) {
        skipSpace();
        if (i >= text.size()) break;
        std::string part = identifier();
        if (part.empty()) {
            problem = "unexpected '" + std::string(1, text[i]) + "'";
            return std::nullopt;
        }
        // The fallback jsName: "add" for "add:(double)a to:(double)b".
        if (firstPart.empty()) firstPart = part;
        skipSpace();
        if (i >= text.size()) {
            // Once a part has taken a parameter, every later part needs one too: "add:(double)a
            // to" fails here.
            if (!parameters.empty()) {
                problem = "selector part \"" + part + "\" without a parameter";
                return std::nullopt;
            }
            break;  // a method without parameters: "name"
        }
        if (text[i] != ':') {
            problem = "expected ':' after \"" + part + "\"";
            return std::nullopt;
        }
        ++i;
        skipSpace();
        if (i >= text.size() || text[i] != '(') {
            problem = "expected the type of \"" + part + "\"'s parameter in parentheses";
            return std::nullopt;
        }
        // The type is everything up to the first ')' after '('.
        auto close = text.find(')', i);
        if (close == std::string::npos) {
            problem = "unclosed '('";
            return std::nullopt;
        }
        std::string type = text.substr(i + 1, close - i - 1);
        i = close + 1;
        skipSpace();
        std::string name = identifier();
        if (name.empty()) {
            problem = "parameter of \"" + part + "\" without a name";
            return std::nullopt;
        }
        parameters.push_back(classify(type, name));
    }
    if (firstPart.empty()) {
        problem = "empty declaration";
        return std::nullopt;
    }
    using Kind = Parameter::Kind;
    // Any block must sit in the last two places, resolve before reject: "x:(PromiseRejectBlock)r
    // y:(PromiseResolveBlock)s" fails on the order.
    for (std::size_t k = 0; k < parameters.size(); ++k) {
        bool block = parameters[k].kind == Kind::resolver || parameters[k].kind == Kind::rejecter;
        if (!block) continue;
        bool lastTwo = parameters.size() >= 2 && k >= parameters.size() - 2;
        bool rightOrder = parameters[parameters.size() - 2].kind == Kind::resolver &&
                          parameters.back().kind == Kind::rejecter;
        if (!lastTwo || !rightOrder) {
            problem = "the resolve and reject blocks must be the last two parameters, in that order";
            return std::nullopt;
        }
        method.returnsPromise = true;
    }
    // The bundle does not pass the blocks, so they leave the arguments: three parameters become
    // one argument.
    if (method.returnsPromise) parameters.resize(parameters.size() - 2);
    if (info.isSync && method.returnsPromise) {
        problem = "a synchronous method cannot return a promise";
        return std::nullopt;
    }
    method.arguments = std::move(parameters);
    method.jsName = info.jsName.empty() ? firstPart : info.jsName;
    return method;
}

// Wording for refusal messages; any, resolver and rejecter all read "a value".
const char* kindName(Parameter::Kind kind) {
    switch (kind) {
        case Parameter::Kind::number: return "a number";
        case Parameter::Kind::boolean: return "a boolean";
        case Parameter::Kind::string: return "a string";
        case Parameter::Kind::dictionary: return "an object";
        case Parameter::Kind::list: return "an array";
        default: return "a value";
    }
}

// Null passes only a nullable parameter; Kind::any and the block kinds take every other value, and
// the remaining kinds need the matching Value shape.
bool fits(const Parameter& p, const Value& v) {
    using Kind = Parameter::Kind;
    if (v.isNull()) return p.nullable;
    switch (p.kind) {
        case Kind::number: return v.asNumber().has_value();
        case Kind::boolean: return v.asBool().has_value();
        case Kind::string: return v.stringPtr() != nullptr;
        case Kind::dictionary: return v.asDictionary() != nullptr;
        case Kind::list: return v.asList() != nullptr;
        default: return true;
    }
}

// A number, Boolean or text converts from no object but a function (which reads as null): any
// other object can be refused before it is read at all, so that its size costs nothing.
bool scalarRefusedUnread(const Parameter& p, JSContextRef ctx, JSValueRef value) {
    using Kind = Parameter::Kind;
    // Only number, Boolean and string parameters are refused early; other kinds read their value
    // in full.
    if (p.kind != Kind::number && p.kind != Kind::boolean && p.kind != Kind::string) return false;
    if (!JSValueIsObject(ctx, value)) return false;
    return !JSObjectIsFunction(ctx, JSValueToObject(ctx, value, nullptr));
}

}  // namespace

// methods and parsed are parallel: createModule pushes both or neither, so index k names the same
// method in each, and that index is what each installed function captures.
struct ModuleEntry {
    std::string name;
    std::shared_ptr<NativeModule> instance;
    std::shared_ptr<DispatchQueue> queue;
    std::vector<ExportedMethod> methods;
    std::vector<ParsedMethod> parsed;
    Dictionary constants;
};

namespace {

// A pending call of a module's promise method, with what its queued block takes out of it when it
// runs: the answer blocks, which a module may keep, then hold neither the module nor the arguments.
struct QueuedCall : PendingCall {
    // index picks the method in entry->methods once the queued block runs.
    QueuedCall(std::shared_ptr<ModuleEntry> entry, std::size_t index, List arguments)
        : entry(std::move(entry)), index(index), arguments(std::move(arguments)) {}
    std::shared_ptr<ModuleEntry> entry;
    const std::size_t index;
    List arguments;
};

// Builds one plain object per module holding its constants and a function per exported method,
// then sets it at nativeModules.<module name>. Each function's lambda captures the entry by value,
// so the module instance lives as long as the function.
void installModule(JSEngine& e, const std::shared_ptr<ModuleEntry>& entry) {
    JSGlobalContextRef ctx = e.context();
    JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
    for (const auto& [key, value] : entry->constants) e.setProperty(object, key, e.toJS(value));
    for (std::size_t index = 0; index < entry->methods.size(); ++index) {
        const ParsedMethod& parsed = entry->parsed[index];
        // A promise method's function takes the number of its pending call first (see
        // JSEngine::asyncMethod), then the bundle's arguments.
        auto function = e.makeFunction([entry, index](JSEngine& e, std::size_t argc, const JSValueRef argv[]) -> JSValueRef {
            const ParsedMethod& m = entry->parsed[index];
            const ExportedMethod& method = entry->methods[index];
            double callId = 0;
            // Only an asynchronous promise method takes the leading call number; a call to one
            // with no arguments at all runs nothing.
            if (m.returnsPromise && !method.info.isSync) {
                if (argc == 0) return nullptr;
                callId = JSValueToNumber(e.context(), argv[0], nullptr);
                ++argv;
                --argc;
            }
            // The texts of a refused call are only made when one is refused.
            auto where = [&] { return entry->name + "." + m.jsName; };
            // The count must match exactly once the call number is taken off: add(1) for two
            // parameters throws "Clock.add: expected 2 argument(s), got 1".
            if (argc != m.arguments.size()) {
                throw JSException(where() + ": expected " + std::to_string(m.arguments.size()) + " argument(s), got " +
                                  std::to_string(argc));
            }
            List arguments;
            arguments.reserve(argc);
            for (std::size_t k = 0; k < argc; ++k) {
                const Parameter& p = m.arguments[k];
                const bool refused = scalarRefusedUnread(p, e.context(), argv[k]);
                // A refused value is never converted: passing {} to a double parameter b throws
                // "Clock.add: argument 2 (b) must be a number".
                Value v = refused ? Value::null() : e.fromJS(argv[k]);
                if (refused || !fits(p, v)) {
                    throw JSException(where() + ": argument " + std::to_string(k + 1) + " (" + p.name + ") must be " +
                                      kindName(p.kind) + (p.nullable ? " or null" : ""));
                }
                arguments.push_back(std::move(v));
            }
            // A sync method runs here, on the engine thread, and its result goes straight back;
            // without a syncBody nothing runs.
            if (method.info.isSync) return method.syncBody ? e.toJS(method.syncBody(arguments)) : nullptr;
            if (!method.body) return nullptr;
            // The block reaches the method through the entry, which the call keeps, rather than
            // copying the body; the answer blocks are made where the method runs.
            if (m.returnsPromise) {
                // The pending call is started under the bundle's number before the work is queued.
                auto call = std::make_shared<QueuedCall>(entry, index, std::move(arguments));
                e.startCall(*call, callId);
                entry->queue->async([call = std::move(call)] {
                    // Moved into locals, which the block drops when it returns.
                    const auto entry = std::move(call->entry);
                    const List arguments = std::move(call->arguments);
                    PromiseResolveBlock resolve;
                    PromiseRejectBlock reject;
                    JSEngine::makeAnswerers(call, resolve, reject);
                    entry->methods[call->index].body(arguments, std::move(resolve), std::move(reject));
                });
                return nullptr;
            }
            // A plain asynchronous method gets answer blocks that do nothing, so whatever it
            // resolves or rejects is dropped.
            entry->queue->async([entry, index, arguments = std::move(arguments)] {
                entry->methods[index].body(arguments, [](std::optional<Value>) {},
                                       [](const std::string&, const std::string&, const std::shared_ptr<NSError>&) {});
            });
            return nullptr;
        });
        // Sync promise methods never parse, so this matches the test each function makes for the
        // call number.
        bool promise = parsed.returnsPromise && !entry->methods[index].info.isSync;
        e.setProperty(object, parsed.jsName, promise ? e.asyncMethod(function) : function);
    }
    // Set only after every method is in place, so the bundle sees the object complete.
    e.setPath("nativeModules." + entry->name, object);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The runtime.

std::shared_ptr<RuntimeHandle> RuntimeHandle::create(const std::shared_ptr<RuntimeHandleDelegate>& delegate,
                                                     std::optional<Dictionary> launchOptions) {
    // Construction and start are separate because start needs shared_from_this, which works only
    // once a shared_ptr owns the object.
    auto runtime = std::make_shared<RuntimeHandle>();
    runtime->launchOptions_ = std::move(launchOptions);
    runtime->start(delegate);
    return runtime;
}

// The latest-only events posted to the JavaScript thread and not yet delivered, by name, oldest
// first. Each waiting body has one delivery posted for it.
struct WaitingEvents {
    std::mutex mutex;
    // A name's queue is erased when it empties, so only names with waiting bodies are kept.
    std::unordered_map<std::string, std::deque<std::optional<Value>>> bodies;
};

// The waiting events are shared with the posted deliveries, which keep them alive after the handle
// is gone.
RuntimeHandle::RuntimeHandle() : waitingEvents_(std::make_shared<WaitingEvents>()) {}

// Stops the engine if the handle is dropped without invalidate, so invalidate can run twice.
RuntimeHandle::~RuntimeHandle() { invalidate(); }

void RuntimeHandle::start(const std::shared_ptr<RuntimeHandleDelegate>& delegate) {
    auto self = std::static_pointer_cast<RuntimeHandle>(shared_from_this());
    std::weak_ptr<RuntimeHandle> weak = self;
    // With no delegate, or none given, bundleURL_ stays empty and loadBundle fails.
    if (delegate) bundleURL_ = delegate->bundleURLForRuntime(self);

    // Incoming links reach the bundle as "url" events.
    linkObserver_ = std::make_shared<NSObject>();
    NSNotificationCenter::defaultCenter()->addObserver(
        linkObserver_,
        [weak](const NSNotification& notification) {
            // Weak, so the observer keeps no runtime alive; once it is gone, or when url is
            // missing or not a string, the notification is ignored.
            auto runtime = weak.lock();
            const Value* url = notification.userInfo ? notification.userInfo->find("url") : nullptr;
            if (runtime && url && url->stringPtr()) runtime->dispatchEvent("url", Dictionary{{"url", *url}});
        },
        RuntimeOpenURLNotification, nullptr);

    engine_ = JSEngine::start();

    // One snapshot serves both passes, so a class registered after this point is not created by
    // this runtime.
    auto classes = ModuleRegistry::moduleClasses();
    auto createMainQueueModules = [&] {
        for (const auto& c : classes)
            if (c.requiresMainQueueSetup) createModule(c);
    };
    // Main-queue modules must exist before the engine task below snapshots modules_; start does
    // not return until they are created.
    if (isMainThread() || DispatchQueue::main()->isCurrent()) {
        createMainQueueModules();
    } else {
        // On the main thread itself (a sync block would run here, on the calling thread).
        std::promise<void> created;
        DispatchQueue::main()->async([&] {
            createMainQueueModules();
            created.set_value();
        });
        // Blocks the calling thread until the main thread has run the creation, which also keeps
        // the by-reference captures valid.
        created.get_future().wait();
    }

    engine_->post([weak, classes](JSEngine& e) {
        auto runtime = weak.lock();
        // A runtime dropped before the engine thread gets here does nothing.
        if (!runtime) return;
        for (const auto& c : classes)
            if (!c.requiresMainQueueSetup) runtime->createModule(c);
        std::vector<std::shared_ptr<ModuleEntry>> modules;
        {
            std::lock_guard lock(runtime->modulesMutex_);
            modules = runtime->modules_;
        }
        // Installed before the bundle runs, so its top-level code can reach nativeModules.
        for (const auto& entry : modules) installModule(e, entry);
        auto hooks = currentJSHostHooks();
        JSHost host(e);
        // beforeBundle sees the installed modules; afterBundle runs whether the load succeeded or
        // failed.
        if (hooks.beforeBundle) hooks.beforeBundle(host);
        runtime->loadBundle();
        if (hooks.afterBundle) hooks.afterBundle(host);
    });
}

std::shared_ptr<ModuleEntry> RuntimeHandle::createModule(const ModuleClass& moduleClass) {
    // Null with a log line when the class has no factory or it makes no instance; start ignores
    // the result.
    auto instance = moduleClass.create ? moduleClass.create() : nullptr;
    if (!instance) {
        std::fprintf(stderr, "Runtime: the module %s could not be created\n", moduleClass.name.c_str());
        return nullptr;
    }
    auto entry = std::make_shared<ModuleEntry>();
    entry->name = moduleClass.name;
    entry->instance = instance;
    entry->queue = instance->preferredMethodQueue();
    // A module with no preferred queue gets its own, named from the module's name.
    if (!entry->queue) entry->queue = DispatchQueue::create("com.wavelantern.runtime." + moduleClass.name + "Queue");
    // attach comes before methodsToExport, so the module knows its runtime, name and queue while
    // listing its methods.
    instance->attach(std::static_pointer_cast<RuntimeHandle>(shared_from_this()), moduleClass.name, entry->queue);
    for (auto& method : instance->methodsToExport()) {
        std::string problem;
        auto parsed = parseDeclaration(method.info, problem);
        // An unreadable declaration drops only that method; the module's others still export.
        if (!parsed) {
            std::fprintf(stderr, "Runtime: %s: cannot export \"%s\": %s\n", moduleClass.name.c_str(),
                         method.info.declaration.c_str(), problem.c_str());
            continue;
        }
        entry->methods.push_back(std::move(method));
        entry->parsed.push_back(std::move(*parsed));
    }
    entry->constants = instance->constantsToExport();
    if (auto emitter = std::dynamic_pointer_cast<RuntimeEventEmitter>(instance))
        emitter->setSupportedEvents(emitter->supportedEvents());
    std::lock_guard lock(modulesMutex_);
    // Added only when complete, so every entry in modules_ has its methods, constants and queue.
    modules_.push_back(entry);
    return entry;
}

void RuntimeHandle::loadBundle() {
    // Each failure logs why, marks the load failed and posts the failure notification on the main
    // queue.
    auto fail = [this](const std::string& why) {
        std::fprintf(stderr, "Runtime: the JavaScript bundle did not load: %s\n", why.c_str());
        std::fflush(stderr);
        loadState_.store(LoadState::failed);
        postLoadNotification(false);
    };
    // The delegate finds none when the package holds no bundle: say where it looked.
    if (!bundleURL_) return fail("no bundle URL (package: " + NSBundle::mainBundle()->bundlePath() + ")");
    // Only local files load; any other URL fails here.
    if (!bundleURL_->isFileURL()) return fail(bundleURL_->absoluteString() + " is not a file URL");
    std::string problem;
    auto source = readScriptFile(bundleURL_->path(), problem);
    if (!source) return fail(problem);
    if (!engine_->evaluate(*source, bundleURL_->absoluteString()))
        return fail("it threw while loading (see the error above)");
    // Set before the notification is posted, so runApplication and observers see loaded.
    loadState_.store(LoadState::loaded);
    postLoadNotification(true);
}

void RuntimeHandle::postLoadNotification(bool loaded) {
    std::weak_ptr<RuntimeHandle> weak = std::static_pointer_cast<RuntimeHandle>(shared_from_this());
    // Holds only a weak reference; if the runtime is gone when this runs, the notification's
    // object is null.
    DispatchQueue::main()->async([weak, loaded] {
        NSNotificationCenter::defaultCenter()->post(
            loaded ? RuntimeJavaScriptDidLoadNotification : RuntimeJavaScriptDidFailToLoadNotification, weak.lock());
    });
}

std::shared_ptr<NativeModule> RuntimeHandle::moduleForName(const std::string& name) const {
    std::lock_guard lock(modulesMutex_);
    // The first entry with this exact name; null when none matches.
    for (const auto& entry : modules_)
        if (entry->name == name) return entry->instance;
    return nullptr;
}

void RuntimeHandle::dispatchEvent(const std::string& name, std::optional<Value> body) {
    if (!engine_) return;
    // Each call posts its own delivery; the body is moved into the task.
    engine_->post([name, body = std::move(body)](JSEngine& e) { e.dispatchEvent(name, body); });
}

void RuntimeHandle::dispatchLatestEvent(const std::string& name, std::optional<Value> body) {
    if (!engine_) return;
    {
        std::lock_guard lock(waitingEvents_->mutex);
        auto& waiting = waitingEvents_->bodies[name];
        waiting.push_back(std::move(body));
        // Example, with a limit of 3: four "tick" bodies arrive before any delivery runs. The
        // first three each post a delivery; the fourth pushes the size to 4, so body 1 is dropped
        // and nothing is posted, and the three deliveries hand out bodies 2, 3 and 4.
        if (waiting.size() > kLatestEventBacklog) {
            // A backlog: the oldest gives way, and the deliveries already posted carry the rest.
            waiting.pop_front();
            return;
        }
    }
    // Taken when the delivery runs, not when it was posted: what gave way meanwhile is skipped.
    engine_->post([waiting = waitingEvents_, name](JSEngine& e) {
        std::optional<Value> next;
        {
            std::lock_guard lock(waiting->mutex);
            auto found = waiting->bodies.find(name);
            // A delivery whose body is already gone does nothing.
            if (found == waiting->bodies.end() || found->second.empty()) return;
            next = std::move(found->second.front());
            found->second.pop_front();
            if (found->second.empty()) waiting->bodies.erase(found);
        }
        e.dispatchEvent(name, next);
    });
}

void RuntimeHandle::runApplication(const std::string& componentName, long rootTag, const Dictionary& initialProperties,
                                   std::function<void(bool)> done) {
    if (!engine_) return;
    std::weak_ptr<RuntimeHandle> weak = std::static_pointer_cast<RuntimeHandle>(shared_from_this());
    engine_->post([weak, componentName, rootTag, initialProperties, done = std::move(done)](JSEngine& e) {
        auto runtime = weak.lock();
        // done gets false when the runtime is gone, the bundle has not loaded or failed, or the
        // component did not run.
        bool ran = runtime && runtime->loadState() == LoadState::loaded &&
                   e.runComponent(componentName, rootTag, initialProperties);
        if (done) done(ran);
    });
}

void RuntimeHandle::invalidate() {
    // Runs from willTerminate and from the destructor; each step is skipped when start never set
    // it up.
    if (linkObserver_) NSNotificationCenter::defaultCenter()->removeObserver(linkObserver_.get());
    if (engine_) engine_->stop();
}

}  // namespace platform
