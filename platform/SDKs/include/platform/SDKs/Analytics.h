#pragma once
// The analytics service. It is configured once per process from its configuration file in the
// application package, a property list of text entries:
//   <plist><dict><key>APP_ID</key><string>...</string>...</dict></plist>
#include <memory>
#include <string>

#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/Value.h"

namespace platform {

// The configuration file's resource name and extension in the main bundle.
inline constexpr char AnalyticsConfigurationResource[] = "AnalyticsConfig";
inline constexpr char AnalyticsConfigurationExtension[] = "plist";

class AnalyticsApp : public NSObject {
public:
    // The app that configure() made; nullptr until then.
    static std::shared_ptr<AnalyticsApp> defaultApp();
    // Reads the configuration file and makes the default app. A missing or unreadable file, a file
    // without "APP_ID", or a second configure is reported on standard error and changes nothing.
    static void configure();

    // The file's entries.
    const Dictionary& options() const { return options_; }

    // Test control: how often configure() was called.
    static int configureCallCountForTesting();

    explicit AnalyticsApp(Dictionary options) : options_(std::move(options)) {}

private:
    const Dictionary options_;
};

}  // namespace platform
