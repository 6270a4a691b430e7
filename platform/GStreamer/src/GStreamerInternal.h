#pragma once
// What the backend's parts share; GStreamer's types stay out of the public header.
#include <gio/gio.h>
#include <gst/gst.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/AVFoundation/AVMetadataItem.h"
#include "platform/GStreamer/GStreamerBackend.h"

namespace platform::gstreamer {

// GStreamer counts time in nanoseconds; the platform's times keep them exact at this scale.
inline constexpr CMTimeScale kTimescale = 1'000'000'000;
inline CMTime fromClockTime(GstClockTime t) { return CMTimeMake(static_cast<std::int64_t>(t), kTimescale); }
inline CMTime timeFromSeconds(double s) { return CMTimeMakeWithSeconds(s, kTimescale); }
inline double toSeconds(gint64 ns) { return static_cast<double>(ns) / 1e9; }
inline gint64 toNanoseconds(double s) { return static_cast<gint64>(std::llround(s * 1e9)); }

// Calls `each` with every object an iterator yields until it answers false, then frees the iterator.
template <typename Each>
void forEachIn(GstIterator* it, Each each) {
    GValue value = G_VALUE_INIT;
    bool more = true;
    while (more && gst_iterator_next(it, &value) == GST_ITERATOR_OK) {
        more = each(g_value_get_object(&value));
        g_value_reset(&value);
    }
    g_value_unset(&value);
    gst_iterator_free(it);
}

// The key spaces (and metadata formats) of the tag formats the backend reads.
inline constexpr char kFormatID3[] = "org.id3";
inline constexpr char kFormatVorbisComment[] = "org.xiph.vorbis-comment";
inline constexpr char kKeySpaceVorbisComment[] = "org.xiph.vorbis-comment";
inline constexpr char kKeyStreamTitle[] = "StreamTitle";

enum class TagFormat { none, id3, vorbisComment, icy };

// The common items of a tag list (title, artist, album, genre, artwork, ...). The artwork is the
// file URL of the picture artworkURL chooses.
std::vector<std::shared_ptr<AVMetadataItem>> commonItems(const GstTagList* tags, CMTime time = kCMTimeInvalid);
// Pictures larger than this are no artwork.
inline constexpr std::size_t kMaxArtworkBytes = 16 * 1024 * 1024;
// The file URL of the picture that stands for a tag list's artwork, written once per distinct
// picture into a private directory of the process under the user's runtime directory: the first
// front cover, else the first picture of no stated kind, else the first of any other kind, else the
// first preview image; only pictures whose bytes are of a known image format, up to kMaxArtworkBytes.
std::optional<std::string> artworkURL(const GstTagList* tags);
// The items of a tag list under a format's key space ("id3/TIT2", vorbis "TITLE", icy "StreamTitle").
std::vector<std::shared_ptr<AVMetadataItem>> formatItems(const GstTagList* tags, TagFormat format,
                                                         CMTime time = kCMTimeInvalid);
// The tags of a whole source with the container's own values first: where a tag has values of the
// container and of a stream (a matroska file's title and its track's name), readers that take the
// first value take the container's. `container`: the container's own (global) tags, if any.
GstTagList* containerTagsFirst(const GstTagList* tags, const GstTagList* container);
// A URI GStreamer can open for a URL (file paths escaped as GStreamer wants them).
std::string uriFor(const URL& url);
GStreamerError toGStreamerError(const GError* error, const char* debug);
// An ERROR or WARNING message, with its HTTP status and whether the source element posted it.
GStreamerError toGStreamerError(GstMessage* message);
// Connects to the URL's server as an HTTP source would; the reason when that fails (none when it
// connects or is cancelled).
std::optional<GStreamerError> diagnoseConnection(const URL& url, GCancellable* cancellable);
// What a failure the pipeline reported comes down to: the first resource error the source posted
// where the report itself is generic ("internal data stream error"); for an HTTP source that may
// have failed before the server answered, while opening, what a diagnosing connection finds.
// May block for that connection (bounded, and cut short through `cancellable`).
GStreamerError explainFailure(const GStreamerError& reported, const std::optional<GStreamerError>& sourceError,
                              const URL& url, bool opening, GCancellable* cancellable);

// What a local path is, found without blocking on it: only a regular file is handed to GStreamer,
// whose file source would wait in open() for a FIFO's writer, or read a device for ever. The look
// begins at once on another thread, kept for the next look; result() waits for it at most `bound`
// (a stalled network mount), once. A thread whose look nobody waits for to its end ends whenever
// the system lets it.
enum class LocalFile { regular, notRegular, unopenable, timedOut };
class LocalFileLook {
public:
    explicit LocalFileLook(const std::string& path);
    ~LocalFileLook();
    LocalFileLook(const LocalFileLook&) = delete;
    LocalFileLook& operator=(const LocalFileLook&) = delete;
    LocalFile result(std::chrono::milliseconds bound);

    struct Looker;

private:
    std::shared_ptr<Looker> looker_;
};
LocalFile probeLocalFile(const std::string& path, std::chrono::milliseconds bound);

// The audio sink a stream plays into, as the backend chose it.
struct SinkChoice {
    enum class Kind { automatic, clockedFake, fastFake, description } kind = Kind::automatic;
    std::string description;
};
GstElement* makeSink(const SinkChoice& choice);

// What an item asks of the HTTP source of its stream, from the asset's options: header fields
// and a user agent for every request (redirects and reconnects included).
struct SourceOptions {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> userAgent;
    static SourceOptions from(const Dictionary& options);
};

// Opens a stream. It tells what it learnt of the source at preroll (mediaStreamInspected) before
// it is ready, or why it could not open it before it fails.
std::shared_ptr<MediaStream> openStream(const URL& url, const SourceOptions& options, const SinkChoice& sink,
                                        std::weak_ptr<MediaStreamListener> listener);

}  // namespace platform::gstreamer
