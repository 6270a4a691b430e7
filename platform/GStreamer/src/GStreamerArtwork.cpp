// A file's embedded pictures reach readers of its metadata as files of ours: the readers take the
// artwork as a location (a file URL), not as bytes.
#include <gst/tag/tag.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "GStreamerInternal.h"
#include "platform/Foundation/InstanceDirectory.h"

namespace platform::gstreamer {
namespace {

constexpr char kDirectoryPrefix[] = "wavelantern-pictures-";

// The file name's extension from the bytes themselves, whatever the tag says; none when they are
// not a picture of a format a desktop reads.
const char* extensionOf(const unsigned char* data, std::size_t size) {
    const auto starts = [&](const char* magic, std::size_t length, std::size_t at = 0) {
        return size >= at + length && std::memcmp(data + at, magic, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return ".png";
    if (starts("\xff\xd8\xff", 3)) return ".jpg";
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return ".gif";
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return ".webp";
    if (starts("BM", 2) && size > 26) return ".bmp";
    return nullptr;
}

// What a picture is for: lower ranks stand for the artwork first.
int rankOf(GstSample* sample, bool preview) {
    if (preview) return 3;
    const GstStructure* info = gst_sample_get_info(sample);
    gint type = GST_TAG_IMAGE_TYPE_NONE;
    if (info && gst_structure_has_field(info, "image-type")) gst_structure_get_enum(info, "image-type", GST_TYPE_TAG_IMAGE_TYPE, &type);
    if (type == GST_TAG_IMAGE_TYPE_FRONT_COVER) return 0;
    // No kind, or an undefined one (m4a's covr, a plain APIC): most files mean the cover.
    if (type == GST_TAG_IMAGE_TYPE_NONE || type == GST_TAG_IMAGE_TYPE_UNDEFINED) return 1;
    return 2;
}

// The process's picture files: one per distinct picture, in a private directory made at the first
// picture and removed when the process exits normally. Those of processes that died are removed at
// the first tags read.
class PictureFiles {
public:
    static PictureFiles& shared() {
        // Never destroyed: the removal at exit must find it whatever else is destroyed first.
        static auto* files = new PictureFiles;
        return *files;
    }

    std::optional<std::string> urlFor(const unsigned char* data, std::size_t size, const char* extension) {
        GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
        g_checksum_update(checksum, data, static_cast<gssize>(size));
        std::string name = g_checksum_get_string(checksum);
        g_checksum_free(checksum);
        name += extension;

        std::lock_guard lock(mutex_);
        // The directory may have gone while the process runs (a clean-up of the runtime
        // directory): then it is made again and the pictures written again, not named gone.
        std::error_code ignored;
        if (directory_ && !std::filesystem::is_directory(*directory_, ignored)) {
            directory_.reset();
            urls_.clear();
            triedDirectory_ = false;
        }
        if (auto known = urls_.find(name); known != urls_.end()) {
            if (std::filesystem::exists(*directory_ / name, ignored)) return known->second;
            urls_.erase(known);
        }
        if (!directory_ && !makeDirectory()) return std::nullopt;
        const auto path = *directory_ / name;
        // Under another name until complete, so that a reader never sees part of a picture.
        const auto partial = *directory_ / (name + ".part");
        std::FILE* out = std::fopen(partial.c_str(), "wbx");
        if (!out) return std::nullopt;
        const bool written = std::fwrite(data, 1, size, out) == size;
        if (std::fclose(out) != 0 || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
            std::remove(partial.c_str());
            return std::nullopt;
        }
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (!uri) return std::nullopt;
        std::string url = uri;
        g_free(uri);
        urls_.emplace(std::move(name), url);
        return url;
    }

    // Once, at the first tags the process reads, whether or not they hold a picture.
    void removeStale() {
        std::lock_guard lock(mutex_);
        removeStaleLocked();
    }

private:
    void removeStaleLocked() {
        if (removedStale_) return;
        removedStale_ = true;
        removeStaleInstanceDirectories(userRuntimeDirectory(), kDirectoryPrefix);
    }

    bool makeDirectory() {
        if (triedDirectory_) return false;
        triedDirectory_ = true;
        removeStaleLocked();
        directory_ = makeInstanceDirectory(userRuntimeDirectory(), kDirectoryPrefix);
        if (!directory_) return false;
        if (!removalRegistered_) std::atexit([] { shared().remove(); });
        removalRegistered_ = true;
        return true;
    }

    void remove() {
        std::lock_guard lock(mutex_);
        if (!directory_) return;
        std::error_code ignored;
        std::filesystem::remove_all(*directory_, ignored);
        directory_.reset();
        urls_.clear();
    }

    std::mutex mutex_;
    bool removedStale_ = false;
    bool triedDirectory_ = false;
    bool removalRegistered_ = false;
    std::optional<std::filesystem::path> directory_;
    std::map<std::string, std::string> urls_;  // file name -> its URL
};

}  // namespace

std::optional<std::string> artworkURL(const GstTagList* tags) {
    if (!tags) return std::nullopt;
    PictureFiles::shared().removeStale();
    // The best-ranked usable picture; the first of its rank.
    GstSample* chosen = nullptr;
    int chosenRank = 4;
    for (const bool preview : {false, true}) {
        const char* tag = preview ? GST_TAG_PREVIEW_IMAGE : GST_TAG_IMAGE;
        const guint count = gst_tag_list_get_tag_size(tags, tag);
        for (guint i = 0; i < count; ++i) {
            const GValue* value = gst_tag_list_get_value_index(tags, tag, i);
            if (!value || !G_VALUE_HOLDS(value, GST_TYPE_SAMPLE)) continue;
            auto* sample = static_cast<GstSample*>(g_value_get_boxed(value));
            GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
            if (!buffer) continue;
            const gsize size = gst_buffer_get_size(buffer);
            if (size == 0 || size > kMaxArtworkBytes) continue;
            const int rank = rankOf(sample, preview);
            if (rank >= chosenRank) continue;
            unsigned char head[12] = {};
            const gsize headSize = gst_buffer_extract(buffer, 0, head, sizeof head);
            // Only the start is sniffed here; extensionOf checks BMP's length against the whole.
            if (!extensionOf(head, headSize == sizeof head ? size : headSize)) continue;
            chosen = sample;
            chosenRank = rank;
        }
    }
    if (!chosen) return std::nullopt;
    GstBuffer* buffer = gst_sample_get_buffer(chosen);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return std::nullopt;
    std::optional<std::string> url;
    if (const char* extension = extensionOf(map.data, map.size)) url = PictureFiles::shared().urlFor(map.data, map.size, extension);
    gst_buffer_unmap(buffer, &map);
    return url;
}

}  // namespace platform::gstreamer
