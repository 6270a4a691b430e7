#pragma once
// What the backend's parts share; GStreamer's types stay out of the public header.
#include <gst/gst.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/AVFoundation/AVMetadataItem.h"
#include "platform/GStreamer/GStreamerBackend.h"

namespace platform::gstreamer {

// The key spaces (and metadata formats) of the tag formats the backend reads.
inline constexpr char kFormatID3[] = "org.id3";
inline constexpr char kFormatVorbisComment[] = "org.xiph.vorbis-comment";
inline constexpr char kKeySpaceVorbisComment[] = "org.xiph.vorbis-comment";
inline constexpr char kKeyStreamTitle[] = "StreamTitle";

enum class TagFormat { none, id3, vorbisComment, icy };

// The common items of a tag list (title, artist, album, genre, artwork, ...).
std::vector<std::shared_ptr<AVMetadataItem>> commonItems(const GstTagList* tags, CMTime time = kCMTimeInvalid);
// The items of a tag list under a format's key space ("id3/TIT2", vorbis "TITLE", icy "StreamTitle").
std::vector<std::shared_ptr<AVMetadataItem>> formatItems(const GstTagList* tags, TagFormat format,
                                                         CMTime time = kCMTimeInvalid);
// A URI GStreamer can open for a URL (file paths escaped as GStreamer wants them).
std::string uriFor(const URL& url);
GStreamerError describe(const GError* error, const char* debug);

// What a local path is, found without blocking on it: only a regular file is handed to GStreamer,
// whose file source would wait in open() for a FIFO's writer, or read a device for ever. The look
// runs on a thread of its own and gives up after `bound` (a stalled network mount); that thread
// then ends whenever the system lets it.
enum class LocalFile { regular, notRegular, unopenable, timedOut };
LocalFile probeLocalFile(const std::string& path, std::chrono::milliseconds bound);

// The audio sink a stream plays into, as the backend chose it.
struct SinkChoice {
    enum class Kind { automatic, clockedFake, fastFake, description } kind = Kind::automatic;
    std::string description;
};
GstElement* makeSink(const SinkChoice& choice);

std::shared_ptr<MediaStream> openStream(const URL& url, const SinkChoice& sink,
                                        std::weak_ptr<MediaStreamListener> listener);

}  // namespace platform::gstreamer
