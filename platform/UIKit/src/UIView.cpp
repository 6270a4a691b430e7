/*
 * Keeps a tree of views in which each parent owns its subviews through shared pointers and each
 * child points back to its parent weakly, so a view is in at most one subview list at a time.
 * Windows put their root controller's view into that tree. Only one window is key:
 * makeKeyAndVisible registers the window with the shared application, and isKeyWindow compares
 * against it.
 */
#include "platform/UIKit/UIView.h"

#include <algorithm>

#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIViewController.h"
#include "platform/UIKit/UIWindow.h"

namespace platform {

// addSubview and makeKeyAndVisible call shared_from_this, so views must already be owned by a
// shared pointer, as create does.
std::shared_ptr<UIView> UIView::create(CGRect frame) { return std::shared_ptr<UIView>(new UIView(frame)); }

// Null and self are ignored. Adding a view to its current parent moves it to the end of the list,
// on top.
void UIView::addSubview(const std::shared_ptr<UIView>& view) {
    if (!view || view.get() == this) return;
    // Detaching first keeps a view out of two parents' lists at once.
    view->removeFromSuperview();
    subviews_.push_back(view);
    view->superview_ = std::static_pointer_cast<UIView>(shared_from_this());
}

void UIView::removeFromSuperview() {
    // Locks before the reset so the parent is still reachable; with no live parent this only
    // clears the link.
    auto parent = superview_.lock();
    superview_.reset();
    if (!parent) return;
    auto& siblings = parent->subviews_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; }),
                   siblings.end());
}

// A view counts as its own descendant. Otherwise this walks the weak parent chain upward, so a
// null view gives false.
bool UIView::isDescendantOfView(const UIView* view) const {
    if (view == this) return true;
    for (auto parent = superview_.lock(); parent; parent = parent->superview_.lock())
        if (parent.get() == view) return true;
    return false;
}

std::shared_ptr<UIView> UIViewController::view() {
    // Created on first access, sized to the main screen's bounds.
    if (!view_) view_ = UIView::create(UIScreen::mainScreen()->bounds());
    return view_;
}

std::shared_ptr<UIScreen> UIScreen::mainScreen() {
    // One instance per process, built on first call.
    static auto screen = std::make_shared<UIScreen>();
    return screen;
}

std::shared_ptr<UIWindow> UIWindow::create(CGRect frame) { return std::shared_ptr<UIWindow>(new UIWindow(frame)); }

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
    // Checks isViewLoaded first because view() would create a view only for it to be removed.
    if (rootViewController_ && rootViewController_->isViewLoaded()) rootViewController_->view()->removeFromSuperview();
    rootViewController_ = std::move(controller);
    if (!rootViewController_) return;
    auto content = rootViewController_->view();
    content->setFrame(bounds());
    addSubview(content);
}

void UIWindow::makeKeyAndVisible() {
    // Without a shared application the window is shown but no key window is recorded.
    setHidden(false);
    if (auto app = UIApplication::sharedApplication())
        app->setKeyWindow(std::static_pointer_cast<UIWindow>(shared_from_this()));
}

bool UIWindow::isKeyWindow() const {
    auto app = UIApplication::sharedApplication();
    // False when no application exists.
    return app && app->keyWindow().get() == this;
}

}  // namespace platform
