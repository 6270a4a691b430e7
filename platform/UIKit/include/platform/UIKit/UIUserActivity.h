#pragma once
// User activities that the phone hands to the application (a web page opened in it, say).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/URL.h"

namespace platform {

// The activity type of a web page that the phone opens in the application.
inline constexpr char NSUserActivityTypeBrowsingWeb[] = "NSUserActivityTypeBrowsingWeb";

class NSUserActivity : public NSObject {
public:
    static std::shared_ptr<NSUserActivity> create(std::string activityType) {
        return std::shared_ptr<NSUserActivity>(new NSUserActivity(std::move(activityType)));
    }

    const std::string& activityType() const { return activityType_; }
    const std::optional<URL>& webpageURL() const { return webpageURL_; }
    void setWebpageURL(std::optional<URL> url) { webpageURL_ = std::move(url); }

protected:
    explicit NSUserActivity(std::string activityType) : activityType_(std::move(activityType)) {}

private:
    const std::string activityType_;
    std::optional<URL> webpageURL_;
};

// Handed to the delegate with a user activity; the application may call it with the objects that
// continue the activity.
using UIUserActivityRestorationHandler = std::function<void(const std::vector<std::shared_ptr<NSObject>>&)>;

}  // namespace platform
