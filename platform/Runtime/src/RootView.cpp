/*
 * Makes root views, each with a fresh tag, that ask their runtime to run their component with
 * their initial properties. The view's flag is set only by a run that succeeded.
 */
#include "platform/Runtime/RootView.h"

#include "platform/UIKit/UIWindow.h"

namespace platform {

std::shared_ptr<RuntimeRootView> RuntimeRootView::create(const std::shared_ptr<RuntimeHandle>& runtime,
                                                         std::string componentName, Dictionary initialProperties) {
    // Shared by all views in the process: the first view gets tag 1, the next 2.
    static std::atomic<long> nextRootTag{1};
    auto view = std::shared_ptr<RuntimeRootView>(
        new RuntimeRootView(runtime, std::move(componentName), std::move(initialProperties), nextRootTag++));
    if (runtime) {
        runtime->runApplication(view->componentName_, view->rootTag_, view->initialProperties_,
                                [flag = view->componentDidRun_](bool ran) {
                                    if (ran) flag->store(true);
                                });
    }
    return view;
}

RuntimeRootView::RuntimeRootView(std::shared_ptr<RuntimeHandle> runtime, std::string componentName,
                                 Dictionary initialProperties, long rootTag)
    : UIView(UIScreen::mainScreen()->bounds()),
      runtime_(runtime),
      componentName_(std::move(componentName)),
      initialProperties_(std::move(initialProperties)),
      rootTag_(rootTag) {}

}  // namespace platform
