#pragma once
// The view that shows a root component of the bundle. Creating it asks the runtime to run the
// component with the view's root tag and the initial properties once the bundle has run.
#include <atomic>
#include <memory>
#include <string>

#include "platform/Foundation/Value.h"
#include "platform/Runtime/RuntimeHandle.h"
#include "platform/UIKit/UIView.h"

namespace platform {

class RuntimeRootView : public UIView {
public:
    static std::shared_ptr<RuntimeRootView> create(const std::shared_ptr<RuntimeHandle>& runtime,
                                                   std::string componentName, Dictionary initialProperties);

    const std::string& componentName() const { return componentName_; }
    const Dictionary& initialProperties() const { return initialProperties_; }
    long rootTag() const { return rootTag_; }
    std::shared_ptr<RuntimeHandle> runtime() const { return runtime_.lock(); }
    // Whether the root component has run; readable from any thread.
    bool componentDidRun() const { return componentDidRun_->load(); }

private:
    RuntimeRootView(std::shared_ptr<RuntimeHandle> runtime, std::string componentName, Dictionary initialProperties,
                    long rootTag);

    std::weak_ptr<RuntimeHandle> runtime_;
    const std::string componentName_;
    const Dictionary initialProperties_;
    const long rootTag_;
    std::shared_ptr<std::atomic<bool>> componentDidRun_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace platform
