#pragma once
// The splash screen: the initial view of a storyboard laid over the root view until the bundle
// hides it (nativeModules.SplashCover.hide()) or the bundle fails to load.
//
// A storyboard is "<name>.storyboard" in the application package, lines of "key = value" (lines
// that start with '#' are comments). "initialView" names the view; the other keys are its attributes.
#include <map>
#include <memory>
#include <string>

#include "platform/Runtime/NativeModule.h"
#include "platform/UIKit/UIView.h"

namespace platform {

// The view a storyboard describes.
class StoryboardView : public UIView {
public:
    static std::shared_ptr<StoryboardView> create(std::string name, std::map<std::string, std::string> attributes,
                                                  CGRect frame);
    const std::string& name() const { return name_; }
    const std::map<std::string, std::string>& attributes() const { return attributes_; }

private:
    StoryboardView(std::string name, std::map<std::string, std::string> attributes, CGRect frame)
        : UIView(frame), name_(std::move(name)), attributes_(std::move(attributes)) {}
    const std::string name_;
    const std::map<std::string, std::string> attributes_;
};

class SplashCover : public NativeModule {
public:
    static std::string moduleName() { return "SplashCover"; }

    // Main thread. Lays the storyboard's initial view over rootView. A storyboard that is missing
    // or names no initial view is reported on standard error, and nothing is shown.
    static void showWithStoryboard(const std::string& storyboardName, const std::shared_ptr<UIView>& rootView);
    // Main thread. Takes the splash view away; nothing happens when none is shown.
    static void hide();
    // Whether a splash view still covers a root view; readable from any thread.
    static bool isVisible();
    // The splash view being shown, if any (main thread).
    static std::shared_ptr<StoryboardView> splashView();

    // For the bundle: hide() and isVisible(), both promises; they run on the main queue.
    std::vector<ExportedMethod> methodsToExport() override;
    std::shared_ptr<DispatchQueue> preferredMethodQueue() override { return DispatchQueue::main(); }
};

}  // namespace platform
