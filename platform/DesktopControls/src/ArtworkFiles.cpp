// The now-playing artwork as files the desktop can read. The directory of an instance is named
// after its process, so that one started later can tell the directories of instances that died
// without cleaning up.
#include "ArtworkFiles.h"

#include <gio/gio.h>

#include <fstream>

#include "platform/Foundation/InstanceDirectory.h"

namespace platform::mpris {
namespace {

// Shared by open and update, so the sweep for stale directories matches the directories this class
// creates.
std::string artworkPrefix(const std::string& applicationName) { return applicationName + "-artwork-"; }

}  // namespace

// update later creates its directory under the path found here.
void ArtworkFiles::open() {
    onOwner_.check();
    runtimeDirectory_ = userRuntimeDirectory();
    removeStaleInstanceDirectories(runtimeDirectory_, artworkPrefix(applicationName_));
}

void ArtworkFiles::update(const std::shared_ptr<MPMediaItemArtwork>& artwork) {
    onOwner_.check();
    // Compared by pointer, not by image content.
    if (artwork == artwork_) return;
    artwork_ = artwork;
    // The previous file goes before anything else, so a missing, empty or unwritable new image
    // leaves url empty; removal errors are ignored.
    if (!url_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
        url_.clear();
    }
    auto image = artwork ? artwork->imageWithSize(artwork->bounds()) : nullptr;
    if (!image || image->data().empty()) return;
    // The directory is made on the first image. If that fails, url stays empty and a later update
    // with different artwork tries again.
    if (directory_.empty()) {
        auto made = makeInstanceDirectory(runtimeDirectory_, artworkPrefix(applicationName_));
        if (!made) return;
        directory_ = made->string();
    }
    const auto& data = image->data();
    const char* extension = ".img";
    // The extension follows the image's leading bytes, falling back to .img.
    if (data.size() > 3 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') extension = ".png";
    else if (data.size() > 2 && data[0] == 0xFF && data[1] == 0xD8) extension = ".jpg";
    else if (data.size() > 2 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F') extension = ".gif";
    // The counter gives every image a new file name.
    file_ = std::filesystem::path(directory_) / ("artwork-" + std::to_string(++written_) + extension);
    std::ofstream out(file_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A failed write leaves url empty.
    if (!out.flush()) return;
    gchar* uri = g_filename_to_uri(file_.c_str(), nullptr, nullptr);
    if (uri) url_ = uri;
    g_free(uri);
}

void ArtworkFiles::removeAll() {
    onOwner_.check();
    // There is nothing to remove when no image was ever written; removal errors are ignored.
    if (directory_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace platform::mpris
