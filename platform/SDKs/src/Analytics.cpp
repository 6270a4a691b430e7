/*
 * Carries out the one-time analytics setup: configure() reads the configuration plist from the
 * main bundle, collects each key/string pair with a regular expression, and publishes an
 * AnalyticsApp in a mutex-guarded slot that defaultApp() reads. Every configure() call is counted
 * before any check, and each refusal goes to standard error through report().
 */
#include "platform/SDKs/Analytics.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "platform/Foundation/Bundle.h"

namespace platform {
namespace {

std::mutex& appMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<AnalyticsApp>& appSlot() {
    static std::shared_ptr<AnalyticsApp> app;
    return app;
}
std::atomic<int> configureCalls{0};

void report(const std::string& why) {
    std::fprintf(stderr, "Analytics: not configured: %s\n", why.c_str());
    std::fflush(stderr);
}

}  // namespace

std::shared_ptr<AnalyticsApp> AnalyticsApp::defaultApp() {
    std::lock_guard lock(appMutex());
    return appSlot();
}

int AnalyticsApp::configureCallCountForTesting() { return configureCalls.load(); }

void AnalyticsApp::configure() {
    configureCalls.fetch_add(1);
    std::lock_guard lock(appMutex());
    // The lock is held for the whole read, so of two concurrent calls only one can fill the slot.
    if (appSlot()) return report("configure() was called before");
    auto path = NSBundle::mainBundle()->pathForResource(AnalyticsConfigurationResource, AnalyticsConfigurationExtension);
    if (!path) {
        return report(std::string("the application package has no ") + AnalyticsConfigurationResource + "." +
                      AnalyticsConfigurationExtension);
    }
    std::ifstream in(*path);
    std::stringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    Dictionary options;
    // Matches only a <key> followed, after optional whitespace, by a <string>; entries with other
    // value elements are skipped.
    static const std::regex entry(R"(<key>([^<]*)</key>\s*<string>([^<]*)</string>)");
    for (std::sregex_iterator it(content.begin(), content.end(), entry), end; it != end; ++it)
        options.set((*it)[1].str(), (*it)[2].str());
    if (!options.contains("APP_ID")) return report(*path + " has no APP_ID");
    appSlot() = std::make_shared<AnalyticsApp>(std::move(options));
}

}  // namespace platform
