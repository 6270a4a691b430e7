#pragma once
// Windows and the screen. A window shows its root view controller's view; the key window is the
// one the application marks with makeKeyAndVisible().
#include <memory>

#include "platform/UIKit/UIView.h"
#include "platform/UIKit/UIViewController.h"

namespace platform {

class UIScreen : public NSObject {
public:
    static std::shared_ptr<UIScreen> mainScreen();
    // A phone-sized screen, in points.
    CGRect bounds() const { return CGRectMake(0, 0, 390, 844); }
};

class UIWindow : public UIView {
public:
    static std::shared_ptr<UIWindow> create(CGRect frame = UIScreen::mainScreen()->bounds());

    std::shared_ptr<UIViewController> rootViewController() const { return rootViewController_; }
    // Installs the controller's view as the window's content, filling the window.
    void setRootViewController(std::shared_ptr<UIViewController> controller);

    // Shows the window and makes it the application's key window.
    void makeKeyAndVisible();
    bool isKeyWindow() const;

protected:
    explicit UIWindow(CGRect frame) : UIView(frame) { setHidden(true); }

private:
    std::shared_ptr<UIViewController> rootViewController_;
};

}  // namespace platform
