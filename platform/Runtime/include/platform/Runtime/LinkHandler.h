#pragma once
// Incoming links. The application delegate hands URLs and user activities to these class
// operations; every runtime passes them on to its bundle as the event "url" with the body {url}.
#include <memory>

#include "platform/Foundation/URL.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIUserActivity.h"

namespace platform {

// Posted on the default center with the user info {"url": absolute string}.
inline constexpr char RuntimeOpenURLNotification[] = "RuntimeOpenURLNotification";

class LinkHandler {
public:
    // Passes the URL on; answers true.
    static bool openURL(const std::shared_ptr<UIApplication>& application, const URL& url, const Dictionary& options);
    // Passes on the web page of a web-browsing activity and answers true; any other activity (or
    // one without a web page) is not passed on and is answered with false.
    static bool continueUserActivity(const std::shared_ptr<UIApplication>& application,
                                     const std::shared_ptr<NSUserActivity>& userActivity,
                                     const UIUserActivityRestorationHandler& restorationHandler);
};

}  // namespace platform
