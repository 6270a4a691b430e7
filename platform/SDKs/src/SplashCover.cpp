/*
 * Runs the splash cover: showWithStoryboard parses a key = value storyboard from the main bundle
 * into a StoryboardView sized to the root view's bounds and adds it as the root's last subview,
 * and hide removes it. The view pointer is confined to the main thread, while an atomic flag
 * mirrors it so isVisible can be read from any thread. The first show also subscribes, once per
 * process, to the runtime's load-failure notification. The bundle reaches hide and isVisible
 * through exported promise methods.
 */
#include "platform/SDKs/SplashCover.h"

#include <atomic>
#include <cstdio>
#include <fstream>

#include "platform/Dispatch/ConfinementChecker.h"
#include "platform/Foundation/Bundle.h"
#include "platform/Foundation/NotificationCenter.h"
#include "platform/Runtime/RuntimeHandle.h"

namespace platform {
namespace {

const ModuleRegistration<SplashCover> registration;

// The splash view lives on the main thread; the flag mirrors it for readers elsewhere.
const auto onMain = ConfinementChecker::mainThread();
std::shared_ptr<StoryboardView> shownView;
std::atomic<bool> visible{false};

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    auto e = s.find_last_not_of(" \t\r");
    // Example: "  a = b " trims to "a = b"; a line of only blanks and tabs gives an empty string
    // because b is npos.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A bundle that fails to load never hides the splash, so the splash goes by itself.
void observeLoadFailure() {
    // The static initializer runs once, so repeated shows add a single observer; the returned
    // NSObject is kept alive for the whole process.
    static const auto observer = [] {
        auto o = std::make_shared<NSObject>();
        NSNotificationCenter::defaultCenter()->addObserver(
            o, [](const NSNotification&) { SplashCover::hide(); }, RuntimeJavaScriptDidFailToLoadNotification, nullptr);
        return o;
    }();
    (void)observer;
}

}  // namespace

std::shared_ptr<StoryboardView> StoryboardView::create(std::string name, std::map<std::string, std::string> attributes,
                                                       CGRect frame) {
    return std::shared_ptr<StoryboardView>(new StoryboardView(std::move(name), std::move(attributes), frame));
}

void SplashCover::showWithStoryboard(const std::string& storyboardName, const std::shared_ptr<UIView>& rootView) {
    observeLoadFailure();
    auto path = NSBundle::mainBundle()->pathForResource(storyboardName, "storyboard");
    if (!path || !rootView) {
        std::fprintf(stderr, "SplashCover: no storyboard named %s in the application package\n", storyboardName.c_str());
        return;
    }
    std::ifstream in(*path);
    std::map<std::string, std::string> attributes;
    std::string initialView;
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        auto equals = line.find('=');
        // The split is at the first '=', so "a = b=c" gives key a and value b=c.
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        auto key = trim(line.substr(0, equals));
        auto value = trim(line.substr(equals + 1));
        // A later initialView line replaces an earlier one; every other key becomes an attribute.
        if (key == "initialView") {
            initialView = value;
        } else {
            attributes[key] = value;
        }
    }
    if (initialView.empty()) {
        std::fprintf(stderr, "SplashCover: the storyboard %s names no initialView\n", storyboardName.c_str());
        return;
    }
    // Removes any splash already shown, so a second show replaces it rather than stacking two
    // views.
    hide();
    onMain.check();
    shownView = StoryboardView::create(initialView, std::move(attributes), rootView->bounds());
    rootView->addSubview(shownView);
    visible.store(true);
}

void SplashCover::hide() {
    onMain.check();
    if (!shownView) return;
    shownView->removeFromSuperview();
    shownView = nullptr;
    visible.store(false);
}

bool SplashCover::isVisible() { return visible.load(); }

std::shared_ptr<StoryboardView> SplashCover::splashView() { return shownView; }

std::vector<ExportedMethod> SplashCover::methodsToExport() {
    return {
        {{"", "hide:(PromiseResolveBlock)resolve rejecter:(PromiseRejectBlock)reject", false},
         [](const List&, PromiseResolveBlock resolve, PromiseRejectBlock) {
             hide();
             resolve(Value(true));
         },
         {}},
        {{"", "isVisible:(PromiseResolveBlock)resolve rejecter:(PromiseRejectBlock)reject", false},
         [](const List&, PromiseResolveBlock resolve, PromiseRejectBlock) { resolve(Value(isVisible())); },
         {}},
    };
}

}  // namespace platform
