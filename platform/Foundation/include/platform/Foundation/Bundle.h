#pragma once
// The application package: a folder that holds the executable and its resources. The main bundle
// is the folder of the running executable unless a test or the bundle runner points it elsewhere.
#include <memory>
#include <optional>
#include <string>

#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/URL.h"

namespace platform {

class NSBundle : public NSObject {
public:
    static std::shared_ptr<NSBundle> mainBundle();
    static std::shared_ptr<NSBundle> bundleWithPath(std::string path);

    const std::string& bundlePath() const { return path_; }
    // The file URL of "<name>.<extension>" in the package (just "<name>" for an empty extension),
    // or nothing when the package holds no such regular file.
    std::optional<URL> URLForResource(const std::string& name, const std::string& extension) const;
    std::optional<std::string> pathForResource(const std::string& name, const std::string& extension) const;

    // For the bundle runner and tests: makes mainBundle() the folder at path; an empty path brings the executable's
    // folder back. Safe to call from any thread.
    static void setMainBundlePath(std::string path);

protected:
    explicit NSBundle(std::string path) : path_(std::move(path)) {}

private:
    const std::string path_;
};

}  // namespace platform
