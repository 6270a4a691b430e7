#pragma once
// Private directories of a running process under the user's runtime directory, which the session
// empties when it ends. Each is named after the process that made it, so that a process started
// later can remove those of processes that died without cleaning up.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// $XDG_RUNTIME_DIR, or GLib's user runtime directory when that is unset or empty.
std::filesystem::path userRuntimeDirectory();

// A new directory `parent`/`prefix`<pid>-<random>, readable by the user only (mode 0700); `parent`
// is created when missing. None when it cannot be made.
std::optional<std::filesystem::path> makeInstanceDirectory(const std::filesystem::path& parent, const std::string& prefix);

// Removes, with their contents, the directories under `parent` that makeInstanceDirectory made with
// `prefix` for processes that no longer run. Those of this process and of running ones stay.
void removeStaleInstanceDirectories(const std::filesystem::path& parent, const std::string& prefix);

}  // namespace platform
