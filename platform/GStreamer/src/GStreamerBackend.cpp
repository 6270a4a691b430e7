#include "platform/GStreamer/GStreamerBackend.h"

#include <gst/pbutils/pbutils.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "GStreamerInternal.h"
#include "platform/AVFoundation/AVAsset.h"
#include "platform/Dispatch/Dispatch.h"

namespace platform {
namespace gstreamer {
namespace {

// How long an inspection may take before it counts as timed out.
constexpr GstClockTime kInspectionTimeout = 15 * GST_SECOND;

// Which of the formats the backend reads carries the tags, from the source's outermost caps.
TagFormat tagFormatOf(GstDiscovererInfo* info) {
    GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(info);
    if (!top) return TagFormat::none;
    TagFormat format = TagFormat::none;
    if (GstCaps* caps = gst_discoverer_stream_info_get_caps(top)) {
        if (gst_caps_get_size(caps) > 0) {
            const std::string name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
            if (name == "application/x-id3" || name == "audio/mpeg") format = TagFormat::id3;
            else if (name == "application/x-icy") format = TagFormat::icy;
            else if (name == "audio/ogg" || name == "audio/x-flac" || name == "application/ogg") format = TagFormat::vorbisComment;
        }
        gst_caps_unref(caps);
    }
    gst_discoverer_stream_info_unref(top);
    return format;
}

void addChapters(const GstTocEntry* entry, std::map<std::string, std::vector<std::shared_ptr<AVTimedMetadataGroup>>>& byLocale,
                 std::vector<std::string>& order) {
    if (gst_toc_entry_get_entry_type(entry) == GST_TOC_ENTRY_TYPE_CHAPTER) {
        gint64 start = 0, stop = 0;
        gst_toc_entry_get_start_stop_times(entry, &start, &stop);
        const CMTime startTime = fromClockTime(static_cast<GstClockTime>(std::max<gint64>(start, 0)));
        const CMTime duration = stop > start ? fromClockTime(static_cast<GstClockTime>(stop - start)) : kCMTimeInvalid;
        const GstTagList* tags = gst_toc_entry_get_tags(entry);
        std::string locale = "und";
        gchar* language = nullptr;
        if (tags && gst_tag_list_get_string(tags, GST_TAG_LANGUAGE_CODE, &language) && language) locale = language;
        g_free(language);
        std::vector<std::shared_ptr<AVMetadataItem>> items;
        for (auto& item : commonItems(tags, startTime)) items.push_back(std::move(item));
        if (!byLocale.count(locale)) order.push_back(locale);
        byLocale[locale].push_back(AVTimedMetadataGroup::create(std::move(items), CMTimeRangeMake(startTime, duration)));
    }
    for (GList* l = gst_toc_entry_get_sub_entries(entry); l; l = l->next)
        addChapters(static_cast<const GstTocEntry*>(l->data), byLocale, order);
}

MediaInspection inspectNow(const URL& url) {
    MediaInspection inspection;
    GstClockTime timeout = kInspectionTimeout;
    if (url.isFileURL()) {
        // Opening is part of the time limit: the discoverer's own timeout does not reach a file
        // source blocked in open().
        const auto started = std::chrono::steady_clock::now();
        switch (probeLocalFile(url.path(), std::chrono::milliseconds(kInspectionTimeout / GST_MSECOND))) {
            case LocalFile::timedOut:
                inspection.error = NSError::create(NSURLErrorDomain, NSURLErrorTimedOut);
                return inspection;
            case LocalFile::notRegular:
                // A FIFO, a device, a socket or a directory: nothing that plays to an end.
                inspection.playable = false;
                return inspection;
            case LocalFile::regular:
            case LocalFile::unopenable: break;  // the discoverer says why
        }
        const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
        timeout = std::max<GstClockTime>(GST_SECOND, kInspectionTimeout - std::min<GstClockTime>(kInspectionTimeout, spent.count()));
    }
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(timeout, &error);
    if (!discoverer) {
        inspection.error = errorFromGStreamer(toGStreamerError(error, nullptr), url);
        g_clear_error(&error);
        return inspection;
    }
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uriFor(url).c_str(), &error);
    const GstDiscovererResult result = info ? gst_discoverer_info_get_result(info) : GST_DISCOVERER_ERROR;
    switch (result) {
        case GST_DISCOVERER_OK: {
            GList* audio = gst_discoverer_info_get_audio_streams(info);
            inspection.playable = audio != nullptr;
            gst_discoverer_stream_info_list_free(audio);
            const TagFormat format = tagFormatOf(info);
            // Live: GStreamer says so, the source sends ICY metadata, or it has no length and
            // cannot seek. A file without a known length (yet) is no live source.
            const GstClockTime duration = gst_discoverer_info_get_duration(info);
            const bool known = GST_CLOCK_TIME_IS_VALID(duration) && duration > 0;
            const bool live = gst_discoverer_info_get_live(info) || format == TagFormat::icy ||
                              (!known && !gst_discoverer_info_get_seekable(info));
            inspection.duration = live ? kCMTimeIndefinite : known ? fromClockTime(duration) : kCMTimeInvalid;
            GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(info);
            const GstTagList* container = top && GST_IS_DISCOVERER_CONTAINER_INFO(top)
                                              ? gst_discoverer_container_info_get_tags(GST_DISCOVERER_CONTAINER_INFO(top))
                                              : nullptr;
            GstTagList* tags = containerTagsFirst(gst_discoverer_info_get_tags(info), container);
            if (top) gst_discoverer_stream_info_unref(top);
            inspection.commonMetadata = commonItems(tags);
            auto items = formatItems(tags, format);
            if (!items.empty()) {
                const char* name = format == TagFormat::id3 ? kFormatID3
                                   : format == TagFormat::icy ? AVMetadataKeySpaceIcy.c_str()
                                                              : kFormatVorbisComment;
                inspection.metadataFormats.emplace_back(name, std::move(items));
            }
            gst_tag_list_unref(tags);
            if (const GstToc* toc = gst_discoverer_info_get_toc(info)) {
                std::map<std::string, std::vector<std::shared_ptr<AVTimedMetadataGroup>>> byLocale;
                std::vector<std::string> order;
                for (GList* l = gst_toc_get_entries(toc); l; l = l->next)
                    addChapters(static_cast<const GstTocEntry*>(l->data), byLocale, order);
                for (const auto& locale : order) inspection.chapters.emplace_back(locale, std::move(byLocale[locale]));
            }
            break;
        }
        case GST_DISCOVERER_MISSING_PLUGINS:
            // Data that is there, in a form nothing here decodes: inspected, and not playable.
            inspection.playable = false;
            break;
        case GST_DISCOVERER_TIMEOUT:
            inspection.error = NSError::create(NSURLErrorDomain, NSURLErrorTimedOut);
            break;
        default: {
            // The discoverer keeps the first error it saw. A generic stream error first is its
            // source's (decoders and type finding say what they could not read); an HTTP source
            // that failed before the server answered is diagnosed.
            auto reported = toGStreamerError(error, nullptr);
            reported.fromSource = reported.domain == "gst-stream-error-quark" && reported.code == GST_STREAM_ERROR_FAILED;
            auto described = explainFailure(reported, std::nullopt, url, true, nullptr);
            if (described.domain == "gst-stream-error-quark") {
                // Not media at all: inspected, and not playable.
                inspection.playable = false;
                break;
            }
            inspection.error = errorFromGStreamer(described, url);
            break;
        }
    }
    g_clear_error(&error);
    if (info) gst_discoverer_info_unref(info);
    g_object_unref(discoverer);
    return inspection;
}

}  // namespace

LocalFile probeLocalFile(const std::string& path, std::chrono::milliseconds bound) {
    struct Probe {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<LocalFile> result;
    };
    auto probe = std::make_shared<Probe>();
    // Detached: a thread stuck in the kernel cannot be joined within a bound; it holds what it uses.
    std::thread([probe, path] {
        LocalFile result = LocalFile::unopenable;
        // Without blocking: a FIFO opens at once instead of waiting for a writer.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            struct stat info {};
            if (::fstat(fd, &info) == 0) result = S_ISREG(info.st_mode) ? LocalFile::regular : LocalFile::notRegular;
            ::close(fd);
        }
        std::lock_guard lock(probe->mutex);
        probe->result = result;
        probe->done.notify_all();
    }).detach();
    std::unique_lock lock(probe->mutex);
    if (!probe->done.wait_for(lock, bound, [&] { return probe->result.has_value(); })) return LocalFile::timedOut;
    return *probe->result;
}

namespace {

bool isFakeSink(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory && std::string(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == "fakesink";
}

// Whether the system's audio output opens: the automatic sink finds a real device and gets ready.
bool audioDeviceOpens() {
    GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
    if (!sink) return false;
    gst_object_ref_sink(sink);
    bool opens = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    if (opens && GST_IS_BIN(sink)) {
        forEachIn(gst_bin_iterate_elements(GST_BIN(sink)), [&](gpointer element) {
            if (isFakeSink(GST_ELEMENT(element))) opens = false;
            return true;
        });
    }
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
    return opens;
}

GstElement* fakeSink(bool sync) {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (sink) g_object_set(sink, "sync", sync ? TRUE : FALSE, nullptr);
    return sink;
}

}  // namespace

GstElement* makeSink(const SinkChoice& choice) {
    switch (choice.kind) {
        case SinkChoice::Kind::automatic: return gst_element_factory_make("autoaudiosink", nullptr);
        case SinkChoice::Kind::clockedFake: return fakeSink(true);
        case SinkChoice::Kind::fastFake: return fakeSink(false);
        case SinkChoice::Kind::description: {
            GError* error = nullptr;
            GstElement* sink = gst_parse_bin_from_description(choice.description.c_str(), TRUE, &error);
            if (!sink) {
                g_printerr("%s: cannot make the sink \"%s\": %s\n", kAudioSinkEnvironmentVariable,
                           choice.description.c_str(), error ? error->message : "unknown error");
                g_clear_error(&error);
                return fakeSink(true);
            }
            return sink;
        }
    }
    return fakeSink(true);
}

// The process's sink choice, made once with GStreamer's initialisation.
SinkChoice& sinkChoice() {
    static SinkChoice choice;
    return choice;
}

}  // namespace gstreamer

std::shared_ptr<GStreamerBackend> GStreamerBackend::create() {
    return std::shared_ptr<GStreamerBackend>(new GStreamerBackend());
}

GStreamerBackend::~GStreamerBackend() {
    if (starter_.joinable()) starter_.join();
}

void GStreamerBackend::setNoAudioDeviceHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    noAudioDeviceHandler_ = std::move(handler);
}

void GStreamerBackend::start() {
    std::lock_guard lock(mutex_);
    if (starter_.joinable()) return;
    starter_ = std::thread([this] { ensureStarted(); });
}

bool GStreamerBackend::usingFallbackSink() {
    ensureStarted();
    std::lock_guard lock(mutex_);
    return fallbackSink_;
}

void GStreamerBackend::ensureStarted() {
    std::call_once(started_, [this] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            g_printerr("GStreamer cannot start: %s\n", error ? error->message : "unknown error");
            g_clear_error(&error);
        }
        using Kind = gstreamer::SinkChoice::Kind;
        auto& choice = gstreamer::sinkChoice();
        const char* variable = std::getenv(kAudioSinkEnvironmentVariable);
        const std::string wanted = variable ? variable : "";
        bool fallback = false;
        if (wanted.empty() || wanted == "auto") {
            fallback = !gstreamer::audioDeviceOpens();
            choice.kind = fallback ? Kind::clockedFake : Kind::automatic;
        } else if (wanted == "fakesink") {
            choice.kind = Kind::clockedFake;
        } else if (wanted == "fakesink-fast") {
            choice.kind = Kind::fastFake;
        } else {
            choice.kind = Kind::description;
            choice.description = wanted;
        }
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            fallbackSink_ = fallback;
            if (fallback) handler = noAudioDeviceHandler_;
        }
        if (handler) handler();
    });
}

void GStreamerBackend::inspect(const URL& url, const Dictionary&, std::function<void(MediaInspection)> done) {
    // Inspection blocks while the source is read, so it runs on the shared pool, not on a queue
    // that others wait for.
    DispatchQueue::global()->async([self = shared_from_this(), url, done = std::move(done)] {
        self->ensureStarted();
        done(gstreamer::inspectNow(url));
    });
}

std::shared_ptr<MediaStream> GStreamerBackend::open(const URL& url, const Dictionary&,
                                                    std::weak_ptr<MediaStreamListener> listener) {
    ensureStarted();
    return gstreamer::openStream(url, gstreamer::sinkChoice(), std::move(listener));
}

}  // namespace platform
