#pragma once
// Views: a frame and an ordered list of subviews, the last one drawn on top. Like the platform's
// views they belong to the main thread; nothing here takes a lock.
#include <memory>
#include <vector>

#include "platform/Foundation/NSObject.h"
#include "platform/UIKit/CGGeometry.h"

namespace platform {

class UIView : public NSObject {
public:
    static std::shared_ptr<UIView> create(CGRect frame = {});

    CGRect frame() const { return frame_; }
    void setFrame(CGRect frame) { frame_ = frame; }
    // The frame moved to the origin: the area that subviews are laid out in.
    CGRect bounds() const { return CGRect{CGPoint{}, frame_.size}; }

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }

    const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
    std::shared_ptr<UIView> superview() const { return superview_.lock(); }
    // Puts view on top of the others, taking it from its former superview first.
    void addSubview(const std::shared_ptr<UIView>& view);
    void removeFromSuperview();
    // Whether view is this view or lies somewhere beneath it.
    bool isDescendantOfView(const UIView* view) const;

protected:
    explicit UIView(CGRect frame) : frame_(frame) {}

private:
    CGRect frame_;
    bool hidden_ = false;
    std::vector<std::shared_ptr<UIView>> subviews_;
    std::weak_ptr<UIView> superview_;
};

}  // namespace platform
