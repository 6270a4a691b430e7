/*
 * Turns incoming links into RuntimeOpenURLNotification posts whose userInfo holds the link's
 * absolute string under "url". Each RuntimeHandle observes that notification and hands it to its
 * bundle as a "url" event.
 */
#include "platform/Runtime/LinkHandler.h"

#include "platform/Foundation/NotificationCenter.h"

namespace platform {
namespace {

void postURL(const URL& url) {
    NSNotificationCenter::defaultCenter()->post(RuntimeOpenURLNotification, nullptr,
                                                Dictionary{{"url", url.absoluteString()}});
}

}  // namespace

bool LinkHandler::openURL(const std::shared_ptr<UIApplication>&, const URL& url, const Dictionary&) {
    postURL(url);
    return true;
}

bool LinkHandler::continueUserActivity(const std::shared_ptr<UIApplication>&,
                                       const std::shared_ptr<NSUserActivity>& userActivity,
                                       const UIUserActivityRestorationHandler&) {
    // Only a web-browsing activity that carries a URL is handled; every other activity returns
    // false and posts nothing.
    if (!userActivity || userActivity->activityType() != NSUserActivityTypeBrowsingWeb || !userActivity->webpageURL())
        return false;
    postURL(*userActivity->webpageURL());
    return true;
}

}  // namespace platform
