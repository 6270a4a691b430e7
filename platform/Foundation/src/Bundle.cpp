/*
 * Resolves the process's main bundle lazily and finds resource files inside a bundle folder. The
 * main bundle is built once, under one shared mutex, from the override path or from the
 * executable's folder when none is set. Setting a path drops the cached bundle, so the next
 * mainBundle() call rebuilds it. Resource lookup joins name and extension onto the bundle path and
 * answers only for regular files.
 */
#include "platform/Foundation/Bundle.h"

#include <filesystem>
#include <mutex>

namespace platform {
namespace {

struct MainBundleState {
    std::mutex mutex;
    std::string overridePath;
    std::shared_ptr<NSBundle> bundle;
};

MainBundleState& state() {
    // Allocated and never freed, so calls made while statics are being destroyed still find a live
    // mutex.
    static auto* s = new MainBundleState;  // read from any thread, up to the process's end
    return *s;
}

std::string executableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the working directory is used instead; if that fails too, the
    // result is an empty string.
    if (ec) return std::filesystem::current_path(ec).string();
    return exe.parent_path().string();
}

}  // namespace

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(std::string path) {
    return std::shared_ptr<NSBundle>(new NSBundle(std::move(path)));
}

std::shared_ptr<NSBundle> NSBundle::mainBundle() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.bundle) s.bundle = bundleWithPath(s.overridePath.empty() ? executableFolder() : s.overridePath);
    return s.bundle;
}

void NSBundle::setMainBundlePath(std::string path) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.overridePath = std::move(path);
    s.bundle = nullptr;
}

std::optional<std::string> NSBundle::pathForResource(const std::string& name, const std::string& extension) const {
    if (name.empty()) return std::nullopt;
    // An empty extension uses the name alone: ("song", "") looks for <path>/song, ("song", "mp3")
    // for <path>/song.mp3.
    auto file = std::filesystem::path(path_) / (extension.empty() ? name : name + "." + extension);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    return file.string();
}

std::optional<URL> NSBundle::URLForResource(const std::string& name, const std::string& extension) const {
    auto path = pathForResource(name, extension);
    if (!path) return std::nullopt;
    return URL::fileURLWithPath(*path);
}

}  // namespace platform
