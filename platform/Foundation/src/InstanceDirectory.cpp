/*
 * Creates private per-process folders named prefix, process id, '-' and a random suffix, and
 * removes such folders left behind by processes that no longer exist. The process id in the name
 * is how the cleanup tells whose folder it is, so both functions need the same parent and prefix.
 */
#include "platform/Foundation/InstanceDirectory.h"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

std::filesystem::path userRuntimeDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty XDG_RUNTIME_DIR counts as unset, and GLib's choice is used.
    return runtime && *runtime ? runtime : g_get_user_runtime_dir();
}

std::optional<std::filesystem::path> makeInstanceDirectory(const std::filesystem::path& parent, const std::string& prefix) {
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
    auto pattern = (parent / (prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    // g_mkdtemp_full fills in the XXXXXX in place, so pattern ends up holding the created name;
    // mode 0700 gives access to the owner only.
    if (!g_mkdtemp_full(pattern.data(), 0700)) return std::nullopt;
    return std::filesystem::path(pattern);
}

void removeStaleInstanceDirectories(const std::filesystem::path& parent, const std::string& prefix) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const char* digits = name.c_str() + prefix.size();
        char* after = nullptr;
        errno = 0;
        const long pid = std::strtol(digits, &after, 10);
        // Skips names without a positive number followed by '-', with an out-of-range number, or
        // with this process's own id. With prefix "app-", the name "app-123-abc" reads pid 123.
        if (after == digits || *after != '-' || errno == ERANGE || pid <= 0 || pid == ::getpid()) continue;
        // Only a process that is certainly gone: one of another user answers EPERM.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) std::filesystem::remove_all(it->path(), ignored);
    }
}

}  // namespace platform
