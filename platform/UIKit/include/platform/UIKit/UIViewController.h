#pragma once
// A plain view controller: it owns one view.
#include <memory>

#include "platform/Foundation/NSObject.h"
#include "platform/UIKit/UIView.h"

namespace platform {

class UIViewController : public NSObject {
public:
    static std::shared_ptr<UIViewController> create() {
        return std::shared_ptr<UIViewController>(new UIViewController);
    }

    // The controller's view; a plain full-screen view is made on first use when none was set.
    std::shared_ptr<UIView> view();
    void setView(std::shared_ptr<UIView> view) { view_ = std::move(view); }
    bool isViewLoaded() const { return view_ != nullptr; }

protected:
    UIViewController() = default;

private:
    std::shared_ptr<UIView> view_;
};

}  // namespace platform
