/*
 * Checks that adding a view takes it from its former parent and puts it on top of the new one.
 * Also checks that a window installs its root controller's view at its own bounds, starts hidden,
 * and that making a second window key takes key status from the first.
 */
#include <gtest/gtest.h>

#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIWindow.h"

using namespace platform;

TEST(UIViewTest, AddingAViewTakesItFromItsFormerSuperview) {
    auto a = UIView::create();
    auto b = UIView::create();
    auto child = UIView::create();
    a->addSubview(child);
    b->addSubview(UIView::create());
    b->addSubview(child);  // on top of b's first subview

    // addSubview detached the child from a before adding it to b.
    EXPECT_TRUE(a->subviews().empty());
    ASSERT_EQ(b->subviews().size(), 2u);
    EXPECT_EQ(b->subviews().back(), child);
    EXPECT_EQ(child->superview(), b);
    EXPECT_TRUE(child->isDescendantOfView(b.get()));
    EXPECT_FALSE(child->isDescendantOfView(a.get()));

    // Detaching removes only the child and leaves b's first subview.
    child->removeFromSuperview();
    EXPECT_EQ(b->subviews().size(), 1u);
    EXPECT_EQ(child->superview(), nullptr);
}

TEST(UIWindowTest, ShowsItsRootViewControllersViewAndOnlyOneWindowIsKey) {
    // Creates the shared application; without it makeKeyAndVisible would record no key window.
    UIApplicationStart(std::nullopt, std::nullopt);
    auto first = UIWindow::create();
    auto controller = UIViewController::create();
    auto content = UIView::create();
    // With a view set, the controller's view() returns it and creates no view of its own.
    controller->setView(content);
    first->setRootViewController(controller);

    EXPECT_EQ(content->superview(), first);
    // The root view is sized to the window's bounds.
    EXPECT_EQ(content->frame(), first->bounds());
    EXPECT_TRUE(first->isHidden());
    first->makeKeyAndVisible();
    EXPECT_FALSE(first->isHidden());
    EXPECT_TRUE(first->isKeyWindow());

    auto second = UIWindow::create();
    // The application records a single key window, so this replaces the first.
    second->makeKeyAndVisible();
    EXPECT_TRUE(second->isKeyWindow());
    EXPECT_FALSE(first->isKeyWindow());
    EXPECT_EQ(UIApplication::sharedApplication()->keyWindow(), second);
}
