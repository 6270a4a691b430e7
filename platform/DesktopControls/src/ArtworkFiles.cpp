// The now-playing artwork as files the desktop can read. The directory of an instance is named
// after its process, so that one started later can tell the directories of instances that died
// without cleaning up.
#include "ArtworkFiles.h"

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace platform::mpris {
namespace {

std::filesystem::path runtimeDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime ? runtime : g_get_user_runtime_dir();
}

std::string artworkPrefix(const std::string& applicationName) { return applicationName + "-artwork-"; }

void removeStaleArtwork(const std::filesystem::path& directory, const std::string& applicationName) {
    const auto prefix = artworkPrefix(applicationName);
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const char* digits = name.c_str() + prefix.size();
        char* after = nullptr;
        const long pid = std::strtol(digits, &after, 10);
        if (after == digits || *after != '-' || pid <= 0 || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

}  // namespace

void ArtworkFiles::open() {
    runtimeDirectory_ = runtimeDirectory();
    removeStaleArtwork(runtimeDirectory_, applicationName_);
}

void ArtworkFiles::update(const std::shared_ptr<MPMediaItemArtwork>& artwork) {
    if (artwork == artwork_) return;
    artwork_ = artwork;
    if (!url_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
        url_.clear();
    }
    auto image = artwork ? artwork->imageWithSize(artwork->bounds()) : nullptr;
    if (!image || image->data().empty()) return;
    if (directory_.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(runtimeDirectory_, ignored);
        auto pattern =
            (runtimeDirectory_ / (artworkPrefix(applicationName_) + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (!g_mkdtemp_full(pattern.data(), 0700)) return;
        directory_ = pattern;
    }
    const auto& data = image->data();
    const char* extension = ".img";
    if (data.size() > 3 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') extension = ".png";
    else if (data.size() > 2 && data[0] == 0xFF && data[1] == 0xD8) extension = ".jpg";
    else if (data.size() > 2 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F') extension = ".gif";
    file_ = std::filesystem::path(directory_) / ("artwork-" + std::to_string(++written_) + extension);
    std::ofstream out(file_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) return;
    gchar* uri = g_filename_to_uri(file_.c_str(), nullptr, nullptr);
    if (uri) url_ = uri;
    g_free(uri);
}

void ArtworkFiles::removeAll() {
    if (directory_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace platform::mpris
