#include "platform/UIKit/UIApplication.h"

#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Dispatch/Dispatch.h"
#include "platform/Dispatch/Process.h"
#include "platform/UIKit/UIWindow.h"

namespace platform {
namespace {

struct ClassTable {
    std::mutex mutex;
    std::map<std::string, ClassFactory> classes;
};

ClassTable& classTable() {
    static auto* table = new ClassTable;  // filled by static initialisers of any translation unit
    return *table;
}

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

// The application object and its delegate live as long as the process: never destroyed, so that
// no teardown of theirs runs after the statics they use are gone.
std::shared_ptr<UIApplication>& sharedSlot() {
    static auto* app = new std::shared_ptr<UIApplication>;
    return *app;
}

}  // namespace

void registerClass(const std::string& name, ClassFactory factory) {
    auto& table = classTable();
    std::lock_guard lock(table.mutex);
    table.classes[name] = std::move(factory);
}

ClassFactory NSClassFromString(const std::string& name) {
    auto& table = classTable();
    std::lock_guard lock(table.mutex);
    auto it = table.classes.find(name);
    return it == table.classes.end() ? ClassFactory{} : it->second;
}

std::string detail::demangledClassName(const std::type_info& type) {
    int status = 0;
    char* raw = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && raw ? raw : type.name();
    std::free(raw);
    // Only the class's own name: the runtime's class names carry no namespaces.
    if (auto colon = name.rfind("::"); colon != std::string::npos && name.find('<') == std::string::npos)
        name = name.substr(colon + 2);
    return name;
}

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
    std::lock_guard lock(sharedMutex());
    return sharedSlot();
}

std::shared_ptr<UIApplicationDelegate> UIApplication::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void UIApplication::setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<UIWindow> UIApplication::keyWindow() const {
    std::lock_guard lock(mutex_);
    return keyWindow_.lock();
}

void UIApplication::setKeyWindow(const std::shared_ptr<UIWindow>& window) {
    std::lock_guard lock(mutex_);
    keyWindow_ = window;
}

bool UIApplication::deliverOpenURL(const URL& url, const Dictionary& options) {
    auto d = delegate();
    if (!d) return false;
    return d->openURL(std::static_pointer_cast<UIApplication>(shared_from_this()), url, options);
}

bool UIApplication::deliverUserActivity(const std::shared_ptr<NSUserActivity>& userActivity,
                                        UIUserActivityRestorationHandler restorationHandler) {
    auto d = delegate();
    if (!d) return false;
    if (!restorationHandler) restorationHandler = [](const std::vector<std::shared_ptr<NSObject>>&) {};
    return d->continueUserActivity(std::static_pointer_cast<UIApplication>(shared_from_this()), userActivity,
                                   restorationHandler);
}

std::shared_ptr<UIApplication> UIApplicationStart(const std::optional<std::string>& principalClassName,
                                                  const std::optional<std::string>& delegateClassName,
                                                  std::optional<Dictionary> launchOptions) {
    std::shared_ptr<UIApplication> app;
    if (principalClassName) {
        auto factory = NSClassFromString(*principalClassName);
        app = factory ? std::dynamic_pointer_cast<UIApplication>(factory()) : nullptr;
        if (!app) throw std::invalid_argument("no application class named " + *principalClassName);
    } else {
        app = std::make_shared<UIApplication>();
    }
    {
        std::lock_guard lock(sharedMutex());
        sharedSlot() = app;
    }
    if (delegateClassName) {
        auto factory = NSClassFromString(*delegateClassName);
        auto object = factory ? factory() : nullptr;
        auto delegate = std::dynamic_pointer_cast<UIApplicationDelegate>(object);
        if (!delegate) throw std::invalid_argument("no application delegate class named " + *delegateClassName);
        app->setDelegate(std::move(delegate));
    }
    DispatchQueue::main()->async([app, launchOptions = std::move(launchOptions)] {
        if (auto delegate = app->delegate()) delegate->didFinishLaunchingWithOptions(app, launchOptions);
    });
    return app;
}

namespace {

bool startsEscape(const std::string& text, std::size_t at) {
    return at + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 1])) &&
           std::isxdigit(static_cast<unsigned char>(text[at + 2]));
}

// Link text as a person types it: what cannot stand in a URL (a space, letters beyond ASCII, a "%"
// that starts no escape, a second "#") is escaped; escapes and the URL's own punctuation stay.
std::string escapeTypedLink(const std::string& text) {
    // A "%" that starts no escape and a second "#" are escaped first, so that every "%" and "#"
    // left is one the URL's own encoder may keep.
    std::string marked;
    bool fragment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && !startsEscape(text, i)) marked += "%25";
        else if (c == '#' && fragment) marked += "%23";
        else marked += c;
        fragment = fragment || c == '#';
    }
    return percentEncode(marked, ":/?#[]@%");
}

}  // namespace

// URL text is taken as it is ("https://...", "wavelantern://play?url=..."), with what a person
// types into it unescaped ("file:///music/with space.mp3") escaped.
std::optional<URL> linkFromArgument(const std::string& argument) {
    const auto colon = argument.find(':');
    if (colon != std::string::npos && colon > 1 && argument.find('/') > colon) {
        if (auto url = URL::URLWithString(argument)) return url;
        if (auto url = URL::URLWithString(escapeTypedLink(argument))) return url;
    }
    if (argument.empty()) return std::nullopt;
    std::error_code ignored;
    auto absolute = std::filesystem::absolute(argument, ignored);
    return URL::fileURLWithPath(absolute.empty() ? argument : absolute.string());
}

int UIApplicationMain(int argc, char* argv[], const std::optional<std::string>& principalClassName,
                      const std::optional<std::string>& delegateClassName) {
    // The arguments are links that open the application, as the phone delivers a link that
    // launches it: each one is opened after launching, in order.
    std::vector<URL> links;
    for (int i = 1; i < argc; ++i) {
        if (auto link = linkFromArgument(argv[i]))
            links.push_back(std::move(*link));
        else
            std::fprintf(stderr, "ignoring the argument \"%s\": not a link or a path\n", argv[i]);
    }
    // The termination signals are taken by one waiting thread rather than a handler, so that the
    // run loop is stopped from ordinary code. Blocking them here, before any other thread exists,
    // makes every later thread inherit the mask.
    // An inherited "ignore" (a shell's background jobs have it for SIGINT) would discard them.
    // A closed terminal's SIGHUP ends the application as SIGTERM does, unless it was started to
    // outlive its terminal (an ignored SIGHUP, as `nohup` leaves it).
    sigset_t termination;
    sigemptyset(&termination);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        if (std::signal(number, SIG_DFL) == SIG_IGN && number == SIGHUP) {
            std::signal(number, SIG_IGN);
            continue;
        }
        sigaddset(&termination, number);
    }
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);
    std::thread([termination] {
        int signal = 0;
        sigwait(&termination, &signal);
        // Through the main queue, so that a signal that comes before the loop runs still ends it.
        DispatchQueue::main()->async([] { RunLoop::stopMain(); });
    }).detach();

    auto app = UIApplicationStart(principalClassName, delegateClassName);
    // Queued behind launching, so the delegate (and through it the bundle) is in place first.
    DispatchQueue::main()->async([app, links = std::move(links)] {
        for (const auto& link : links) app->deliverOpenURL(link, Dictionary{});
    });
    RunLoop::runMain();

    if (auto delegate = app->delegate()) delegate->willTerminate(app);
    stopDispatchWorkers();
    std::fflush(nullptr);
    return 0;
}

}  // namespace platform
