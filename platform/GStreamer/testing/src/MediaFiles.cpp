/*
 * Writes short sine-tone audio files for tests by building a GStreamer launch pipeline from a
 * ToneFile. writeToneFile builds an audiotestsrc chain, adds the encoder and muxer tail chosen by
 * encoderFor, and points the sink named out at the target path. It then gives the tags from
 * tagsFor, and the table of contents from tocFor when there are chapters, to every element in the
 * bin that accepts tags or a TOC. The pipeline runs until end-of-stream or an error, with a
 * 60-second bound, and the call returns the error text or nothing on success.
 */
#include "platform/GStreamer/testing/MediaFiles.h"

#include <gst/gst.h>
#include <gst/tag/tag.h>

#include <cmath>
#include <mutex>

#include "GStreamerInternal.h"

namespace platform {
namespace {

constexpr int kSampleRate = 44100;
// Each buffer holds a tenth of a second (4410 samples), so writeToneFile asks for ten buffers per
// second of tone.
constexpr int kSamplesPerBuffer = kSampleRate / 10;

// With `trackName`, a tag injector (named "track") before the muxer gives the track its own title.
const char* encoderFor(const ToneFile& file) {
    const bool trackName = file.trackName.has_value();
    switch (file.format) {
        case ToneFile::Format::ogg: return "vorbisenc ! oggmux";
        case ToneFile::Format::flac: return "flacenc";
        // xingmux is added only when frameCountHeader is set, and id3v2mux takes the tags for
        // every mp3.
        case ToneFile::Format::mp3: return file.frameCountHeader ? "lamemp3enc ! xingmux ! id3v2mux" : "lamemp3enc ! id3v2mux";
        case ToneFile::Format::wav: return "wavenc";
        case ToneFile::Format::opus: return "audioresample ! opusenc ! oggmux";  // Opus takes 48 kHz
        case ToneFile::Format::matroska:
            // This branch is the only one that adds an element named track, and writeToneFile
            // reads trackName only when it finds that element.
            return trackName ? "vorbisenc ! taginject name=track ! matroskamux" : "vorbisenc ! matroskamux";
    }
    // A format value outside the enumerators falls back to Ogg Vorbis.
    return "vorbisenc ! oggmux";
}

// Returns a new tag list that the caller must unref. Text tags are added only when they are set.
// Pictures are appended in order: the listed pictures first, then the built-in artwork as a front
// cover when artwork is set.
GstTagList* tagsFor(const ToneFile& file) {
    GstTagList* tags = gst_tag_list_new_empty();
    auto add = [&](const char* tag, const std::optional<std::string>& text) {
        if (text) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, tag, text->c_str(), nullptr);
    };
    add(GST_TAG_TITLE, file.title);
    add(GST_TAG_ARTIST, file.artist);
    add(GST_TAG_ALBUM, file.album);
    add(GST_TAG_GENRE, file.genre);
    auto addPicture = [&](const std::vector<unsigned char>& bytes, GstTagImageType type) {
        // Bytes that the tag library cannot turn into an image sample give null and are skipped.
        // The tag list keeps its own reference, so the local one is released.
        if (GstSample* image = gst_tag_image_data_to_image_sample(bytes.data(), static_cast<guint>(bytes.size()), type)) {
            gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_IMAGE, image, nullptr);
            gst_sample_unref(image);
        }
    };
    for (const auto& picture : file.pictures)
        addPicture(picture.bytes, picture.frontCover ? GST_TAG_IMAGE_TYPE_FRONT_COVER : GST_TAG_IMAGE_TYPE_ILLUSTRATION);
    if (file.artwork) addPicture(toneFileArtwork(), GST_TAG_IMAGE_TYPE_FRONT_COVER);
    return tags;
}

// Each chapter runs from its own start to the next chapter's start, and the last one runs to the
// file's length. For example, chapters at 0 and 1.5 in a 3 s file give 0–1.5 s and 1.5–3 s.
// Chapters must therefore be listed in order of start time. Their ids are chapter0, chapter1 and
// so on.
GstToc* tocFor(const ToneFile& file) {
    GstToc* toc = gst_toc_new(GST_TOC_SCOPE_GLOBAL);
    GstTocEntry* edition = gst_toc_entry_new(GST_TOC_ENTRY_TYPE_EDITION, "edition");
    for (std::size_t i = 0; i < file.chapters.size(); ++i) {
        const auto& [start, title] = file.chapters[i];
        const double stop = i + 1 < file.chapters.size() ? file.chapters[i + 1].first : file.seconds;
        GstTocEntry* chapter = gst_toc_entry_new(GST_TOC_ENTRY_TYPE_CHAPTER, ("chapter" + std::to_string(i)).c_str());
        // Seconds are scaled to nanoseconds by GST_SECOND and truncated to integers.
        gst_toc_entry_set_start_stop_times(chapter, static_cast<gint64>(start * GST_SECOND),
                                           static_cast<gint64>(stop * GST_SECOND));
        GstTagList* tags = gst_tag_list_new(GST_TAG_TITLE, title.c_str(), nullptr);
        // The chapter takes ownership of its tag list, and the edition takes ownership of each
        // chapter.
        gst_toc_entry_set_tags(chapter, tags);
        gst_toc_entry_append_sub_entry(edition, chapter);
    }
    gst_toc_append_entry(toc, edition);
    return toc;
}

}  // namespace

// A single static copy, so tagsFor and the tests compare against the same bytes.
const std::vector<unsigned char>& toneFileArtwork() {
    // A 4x4 orange square.
    static const std::vector<unsigned char> png = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
        0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x02, 0x00, 0x00, 0x00, 0x26, 0x93, 0x09, 0x29, 0x00, 0x00, 0x00, 0x10, 0x49,
        0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x38, 0x61, 0x23, 0x07, 0x47, 0x0c, 0xc4, 0x71, 0x00, 0xe2, 0x23, 0x12, 0x21,
        0x6d, 0x57, 0x89, 0xa6, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return png;
}

std::optional<std::string> writeToneFile(const std::string& path, const ToneFile& file) {
    // call_once runs gst_init once, even when several threads write files at the same time.
    static std::once_flag initialised;
    std::call_once(initialised, [] { gst_init(nullptr, nullptr); });

    // Seconds are rounded to whole tenths, with at least one buffer. For example, 2 s gives 20
    // buffers × 4410 = 88200 samples, which is 2 s at 44100 Hz; 0.02 s rounds to 0 and is raised
    // to 1 buffer.
    const int buffers = std::max(1, static_cast<int>(std::lround(file.seconds * 10)));
    const std::string description = "audiotestsrc name=source wave=sine freq=" + std::to_string(file.frequency) +
                                     " num-buffers=" + std::to_string(buffers) +
                                     " samplesperbuffer=" + std::to_string(kSamplesPerBuffer) +
                                     " ! audio/x-raw,rate=" + std::to_string(kSampleRate) +
                                     ",channels=2 ! audioconvert ! " + encoderFor(file) +
                                     " ! filesink name=out";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        std::string why = error ? error->message : "cannot build the encoder";
        g_clear_error(&error);
        return why;
    }
    // Parsing can succeed and still report a recoverable error, which is cleared here.
    g_clear_error(&error);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    // The path is set as a property after parsing, so it never goes through the launch syntax's
    // quoting.
    g_object_set(out, "location", path.c_str(), nullptr);
    gst_object_unref(out);
    if (GstElement* track = gst_bin_get_by_name(GST_BIN(pipeline), "track")) {
        // The injector's tags are the stream's own (its track), not the file's.
        gchar* quoted = g_strescape(file.trackName->c_str(), nullptr);
        const std::string tags = std::string("title=\"") + quoted + "\"";
        g_free(quoted);
        g_object_set(track, "tags", tags.c_str(), nullptr);
        gst_object_unref(track);
    }

    GstTagList* tags = tagsFor(file);
    GstToc* toc = file.chapters.empty() ? nullptr : tocFor(file);
    // Every tag setter in the bin, whether encoder or muxer, gets the same tags before the
    // pipeline starts.
    gstreamer::forEachIn(gst_bin_iterate_all_by_interface(GST_BIN(pipeline), GST_TYPE_TAG_SETTER), [&](gpointer setter) {
        gst_tag_setter_merge_tags(GST_TAG_SETTER(setter), tags, GST_TAG_MERGE_REPLACE);
        return true;
    });
    if (toc) {
        gstreamer::forEachIn(gst_bin_iterate_all_by_interface(GST_BIN(pipeline), GST_TYPE_TOC_SETTER), [&](gpointer setter) {
            gst_toc_setter_set_toc(GST_TOC_SETTER(setter), toc);
            return true;
        });
        // The TOC setters keep their own references, so the local TOC can be released.
        gst_toc_unref(toc);
    }
    gst_tag_list_unref(tags);

    std::optional<std::string> failure;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // A null message means neither end-of-stream nor an error arrived within 60 s.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!message) {
        failure = "encoding did not finish";
    } else {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* e = nullptr;
            gst_message_parse_error(message, &e, nullptr);
            failure = e ? e->message : "encoding failed";
            g_clear_error(&e);
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    // The pipeline is taken to NULL before it is released, so the sink finishes with the file.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return failure;
}

}  // namespace platform
