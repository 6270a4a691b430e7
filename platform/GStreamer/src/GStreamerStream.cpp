#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "GStreamerInternal.h"
#include "platform/Dispatch/ConfinementChecker.h"
#include "platform/GLibThread/GLibThread.h"
#include "platform/AVFoundation/AVAsset.h"
#include "platform/AVFoundation/AVAudioSession.h"
#include "platform/AVFoundation/AVAudioTimePitchAlgorithm.h"
#include "platform/AVFoundation/MediaStreamReports.h"

namespace platform::gstreamer {
namespace {

constexpr double kEpsilon = 1e-3;
// playbin's flags: audio, with its own volume element (no video, no subtitles).
constexpr guint kPlayFlagAudio = 1u << 1;
constexpr guint kPlayFlagSoftVolume = 1u << 4;
// How long a local path may take to open before the stream gives up on it.
constexpr std::chrono::milliseconds kOpenBound{15'000};
// The pipeline plays at most this many times real time, whatever rate is asked: rates in the
// thousands keep a core busy decoding, and rates of a billion and more corrupt memory inside the
// pipeline's elements.
constexpr double kMaxRate = 32;
// The least time from the playhead starting off (ready, or a seek) to a reported end of a source
// with (next to) no media: one that the player replays at once (a repeated queue) would otherwise
// go round on a core. A source with media to play is held up by nothing: its end comes when it
// comes, however fast a sink plays it.
constexpr auto kMinPlayThrough = std::chrono::milliseconds(20);
// How long opening (to the preroll) may take before the source counts as timed out.
constexpr guint kOpeningTimeoutSeconds = 15;

// Which of the formats the backend reads carries the tags: from the caps that type finding saw
// (the outermost format wins: an ICY stream's, then an ID3 wrapper's, then a Xiph container's).
TagFormat tagFormatOf(GstElement* pipeline) {
    auto rank = [](TagFormat f) { return f == TagFormat::icy ? 3 : f == TagFormat::id3 ? 2 : f == TagFormat::vorbisComment ? 1 : 0; };
    TagFormat best = TagFormat::none;
    forEachIn(gst_bin_iterate_recurse(GST_BIN(pipeline)), [&](gpointer element) {
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(element));
        if (!factory || std::string(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) != "typefind") return true;
        GstCaps* caps = nullptr;
        g_object_get(element, "caps", &caps, nullptr);
        if (!caps) return true;
        TagFormat format = TagFormat::none;
        if (gst_caps_get_size(caps) > 0) {
            const std::string name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
            if (name == "application/x-id3" || name == "audio/mpeg") format = TagFormat::id3;
            else if (name == "application/x-icy") format = TagFormat::icy;
            else if (name == "audio/ogg" || name == "audio/x-flac" || name == "application/ogg") format = TagFormat::vorbisComment;
        }
        gst_caps_unref(caps);
        if (rank(format) > rank(best)) best = format;
        return true;
    });
    return best;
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

// Adds the values of `from` that `into` does not have yet (the same tags reach the bus again from
// every element that passes them on).
void appendNewValues(GstTagList*& into, const GstTagList* from) {
    if (!into) into = gst_tag_list_new_empty();
    const gint count = gst_tag_list_n_tags(from);
    for (gint i = 0; i < count; ++i) {
        const gchar* tag = gst_tag_list_nth_tag_name(from, i);
        const guint had = gst_tag_list_get_tag_size(into, tag);
        for (guint j = 0; j < gst_tag_list_get_tag_size(from, tag); ++j) {
            const GValue* value = gst_tag_list_get_value_index(from, tag, j);
            bool known = false;
            for (guint k = 0; k < had && !known; ++k)
                known = gst_value_compare(value, gst_tag_list_get_value_index(into, tag, k)) == GST_VALUE_EQUAL;
            if (!known) gst_tag_list_add_value(into, GST_TAG_MERGE_APPEND, tag, value);
        }
    }
}

// Sets the item's header fields and user agent on an HTTP source (any source with those
// properties); it sends them with every request it makes, redirects and reconnects included.
void applySourceOptions(GstElement* source, const SourceOptions& options) {
    GObjectClass* type = G_OBJECT_GET_CLASS(source);
    if (!options.headers.empty() && g_object_class_find_property(type, "extra-headers")) {
        GstStructure* headers = gst_structure_new_empty("extra-headers");
        for (const auto& [name, value] : options.headers) gst_structure_set(headers, name.c_str(), G_TYPE_STRING, value.c_str(), nullptr);
        g_object_set(source, "extra-headers", headers, nullptr);
        gst_structure_free(headers);
    }
    if (options.userAgent && g_object_class_find_property(type, "user-agent"))
        g_object_set(source, "user-agent", options.userAgent->c_str(), nullptr);
}

// The GLib threads that drive streams. A stream takes one for its life and hands it back when it
// closes, so the step from one track to the next starts no thread; a few wait for the next stream,
// any more end. Never destroyed: the waiting ones stay to the process's end.
class DriverThreads {
public:
    static DriverThreads& shared() {
        static auto* threads = new DriverThreads;
        return *threads;
    }

    std::shared_ptr<GLibThread> take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto thread = std::move(idle_.back());
                idle_.pop_back();
                return thread;
            }
        }
        auto thread = std::make_shared<GLibThread>("media-stream");
        thread->start();
        return thread;
    }

    // On the thread itself, once the stream it drove has let go of it.
    void giveBack(std::shared_ptr<GLibThread> thread) {
        {
            std::lock_guard lock(mutex_);
            if (idle_.size() < kIdle) {
                idle_.push_back(std::move(thread));
                return;
            }
        }
        // A thread cannot join itself: it is stopped from the pool.
        DispatchQueue::global()->async([thread = std::move(thread)] { thread->stop(); });
    }

private:
    // Enough for a track, the next one opening beside it, and one closing.
    static constexpr std::size_t kIdle = 3;
    std::mutex mutex_;
    std::vector<std::shared_ptr<GLibThread>> idle_;
};

// One playbin and the thread that drives it: a GLib thread that the stream has to itself while it
// is open, which reads the pipeline's bus through a watch on its context. That thread is the only
// one that changes the pipeline's state or seeks it: callers record what they want under the lock
// and post a wake-up to the thread, which reads the wish under the lock and acts on it with the
// lock released (a pad probe or a signal that takes the lock could otherwise deadlock against a
// state change). Blocks posted to the thread hold the driver; the stream handed to the caller
// holds it too and closes it when dropped.
class PipelineDriver final : public std::enable_shared_from_this<PipelineDriver> {
public:
    PipelineDriver(URL url, SourceOptions options, std::weak_ptr<MediaStreamListener> listener)
        : url_(std::move(url)), options_(std::move(options)), listener_(std::move(listener)) {}

    ~PipelineDriver() {
        g_object_unref(cancellable_);
        if (containerTags_) gst_tag_list_unref(containerTags_);
        if (allTags_) gst_tag_list_unref(allTags_);
        if (toc_) gst_toc_unref(toc_);
        if (pipeline_) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
        if (bus_) gst_object_unref(bus_);
    }

    void start(const SinkChoice& sink) {
        // Under way while the pipeline is made.
        if (url_.isFileURL()) localFileLook_.emplace(url_.path());
        pipeline_ = gst_element_factory_make("playbin", nullptr);
        if (!pipeline_) {
            failBeforeStart({"gst-core-error-quark", GST_CORE_ERROR_MISSING_PLUGIN, "playbin is missing", ""});
            return;
        }
        gst_object_ref_sink(pipeline_);
        bus_ = gst_element_get_bus(pipeline_);
        g_object_set(pipeline_, "uri", uriFor(url_).c_str(), "flags", kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
        outputVolumeChanged();  // from the first buffer on
        if (GstElement* video = gst_element_factory_make("fakesink", nullptr)) g_object_set(pipeline_, "video-sink", video, nullptr);
        if (GstElement* audio = makeSink(sink)) g_object_set(pipeline_, "audio-sink", audio, nullptr);
        addTempo();
        // The pipeline (with this handler and the probes it adds) goes before the driver.
        g_signal_connect(pipeline_, "source-setup", G_CALLBACK(&PipelineDriver::onSourceSetup), this);
        thread_ = DriverThreads::shared().take();
        thread_->post([self = shared_from_this()] { self->run(); });
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
        }
        g_cancellable_cancel(cancellable_);
        if (!thread_) return;  // never started
        // The pipeline stops and the bus goes unwatched on the thread, which then goes back to the
        // pool. Nobody waits for it: stopping a pipeline takes milliseconds, which the next track
        // would otherwise spend before it opens. Nothing the stream reports reaches the listener
        // from here on, and the block holds the driver until the pipeline is down.
        thread_->post([self = shared_from_this()] {
            self->unwatchBus();
            if (self->pipeline_) gst_element_set_state(self->pipeline_, GST_STATE_NULL);
            DriverThreads::shared().giveBack(self->thread_);
        });
    }

    void setRate(double rate) {
        {
            std::lock_guard lock(mutex_);
            rate_ = rate > 0 ? std::min(rate, kMaxRate) : 0;  // NaN: stopped
        }
        wake();
    }

    // The stream plays at the player's volume under the system's output volume; either may change
    // from any thread. Applied under a lock of its own, so that a later product is never
    // overwritten by an earlier one.
    void setVolume(float volume) {
        std::lock_guard lock(volumeMutex_);
        playerVolume_ = std::clamp(volume, 0.0f, 1.0f);
        applyVolumeLocked();
    }

    void outputVolumeChanged() {
        std::lock_guard lock(volumeMutex_);
        applyVolumeLocked();
    }

    void applyVolumeLocked() {
        const float output = AVAudioSession::sharedInstance()->outputVolume();
        if (pipeline_) g_object_set(pipeline_, "volume", static_cast<double>(playerVolume_ * output), nullptr);
    }

    void setAudioTimePitchAlgorithm(const std::string& algorithm) {
        {
            std::lock_guard lock(mutex_);
            keepPitch_ = algorithm != AVAudioTimePitchAlgorithmVarispeed;
        }
        wake();
    }

    void seek(double target, std::function<void()> done) {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || phase_ == Phase::failed) return;
            if (!(target >= 0)) target = 0;
            if (duration_) target = std::min(target, *duration_);
            if (phase_ == Phase::ended) phase_ = Phase::ready;
            startedAt_ = std::chrono::steady_clock::now();
            if (done) wantedSeekDones_.push_back(std::move(done));
            wantedSeek_ = target;
            seekTarget_ = target;
        }
        wake();
    }

    double position() const {
        const auto queried = queryPosition();
        std::lock_guard lock(mutex_);
        return positionLocked(queried);
    }

    double secondsUntil(double mediaSeconds) const {
        const auto queried = queryPosition();
        std::lock_guard lock(mutex_);
        if (!advancingLocked()) return std::numeric_limits<double>::infinity();
        const double pos = positionLocked(queried);
        if (mediaSeconds < pos - kEpsilon) return std::numeric_limits<double>::infinity();
        if (duration_ && mediaSeconds > *duration_ + kEpsilon) return std::numeric_limits<double>::infinity();
        return std::max(0.0, mediaSeconds - pos) / rate_;
    }

private:
    using Report = MediaStreamReport;
    // opening: until the first preroll (and the seek asked for before it) is done; ended: held at
    // the end until a seek; failed: reported, and nothing follows.
    enum class Phase { opening, ready, ended, failed };

    bool advancingLocked() const {
        return phase_ == Phase::ready && !closed_ && !buffering_ && rate_ > 0;
    }

    // The pipeline's playhead, asked without the lock (a query travels through the elements).
    std::optional<double> queryPosition() const {
        gint64 ns = 0;
        if (pipeline_ && gst_element_query_position(pipeline_, GST_FORMAT_TIME, &ns) && ns >= 0) return toSeconds(ns);
        return std::nullopt;
    }

    std::optional<double> queryDuration() const {
        gint64 ns = 0;
        if (pipeline_ && gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &ns) && ns > 0) return toSeconds(ns);
        return std::nullopt;
    }

    double positionLocked(std::optional<double> queried) const {
        if (phase_ == Phase::ended && duration_) return *duration_;
        if (seekTarget_) return *seekTarget_;
        if (phase_ == Phase::opening) return 0;
        if (queried && phase_ == Phase::ready) lastPosition_ = duration_ ? std::min(*queried, *duration_) : *queried;
        return lastPosition_;
    }

    // The block holds the driver; once it is closed, apply() does nothing.
    void wake() {
        if (thread_) thread_->post([self = shared_from_this()] { self->apply(); });
    }

    void failBeforeStart(const GStreamerError& why) {
        MediaInspection inspection;
        inspection.error = errorFromGStreamer(why, url_);
        if (auto listener = listener_.lock()) {
            listener->mediaStreamInspected(inspection);
            listener->mediaStreamFailed(inspection.error);
        }
    }

    // The tempo element is playbin's audio filter (playbin converts the samples for it): at rate 1
    // it passes buffers through, at other rates it stretches them so that the pitch stays. For
    // varispeed its pads hide the rate from it: it sees each segment at rate 1, and the segment it
    // passes on gets the real rate back, so that the sink plays the samples faster.
    void addTempo() {
        GstElement* tempo = gst_element_factory_make("scaletempo", nullptr);
        if (!tempo) return;  // rates then play as varispeed
        for (auto [name, callback] : {std::pair{"sink", &PipelineDriver::intoTempo}, std::pair{"src", &PipelineDriver::outOfTempo}}) {
            GstPad* pad = gst_element_get_static_pad(tempo, name);
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, callback, this, nullptr);
            gst_object_unref(pad);
        }
        g_object_set(pipeline_, "audio-filter", tempo, nullptr);
        hasTempo_ = true;
    }

    // Whether the pitch at the segment's rate depends on keepPitch_.
    bool pitchChangesAtRateLocked() const { return hasTempo_ && std::abs(segmentRate_ - 1) > 1e-9; }

    // On a streaming thread, for each event that reaches the tempo element.
    static GstPadProbeReturn intoTempo(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<PipelineDriver*>(data);
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        std::optional<double> hidden;
        if (!self->keepPitch_ && segment->rate != 1.0) hidden = segment->rate;
        {
            std::lock_guard lock(self->hiddenRateMutex_);
            self->hiddenRate_ = hidden;
        }
        if (hidden) setSegmentRate(info, 1.0);
        return GST_PAD_PROBE_OK;
    }

    // On a streaming thread, for each event the tempo element passes on.
    static GstPadProbeReturn outOfTempo(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<PipelineDriver*>(data);
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
        std::optional<double> hidden;
        {
            std::lock_guard lock(self->hiddenRateMutex_);
            hidden = std::exchange(self->hiddenRate_, std::nullopt);
        }
        if (hidden) setSegmentRate(info, *hidden);
        return GST_PAD_PROBE_OK;
    }

    // Puts a copy of the probed segment event at another rate in its place.
    static void setSegmentRate(GstPadProbeInfo* info, double rate) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        GstSegment changed = *segment;
        changed.rate = rate;
        GstEvent* replacement = gst_event_new_segment(&changed);
        gst_event_set_seqnum(replacement, gst_event_get_seqnum(event));
        gst_event_unref(event);
        GST_PAD_PROBE_INFO_DATA(info) = replacement;
    }

    // On a streaming thread, as the pipeline makes its source.
    static void onSourceSetup(GstElement*, GstElement* source, gpointer data) {
        auto* self = static_cast<PipelineDriver*>(data);
        applySourceOptions(source, self->options_);
        if (!g_object_class_find_property(G_OBJECT_GET_CLASS(source), "extra-headers")) return;  // no HTTP source
        if (GstPad* pad = gst_element_get_static_pad(source, "src")) {
            gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_QUERY_UPSTREAM),
                              &PipelineDriver::onHttpSourcePad, self, nullptr);
            gst_object_unref(pad);
        }
    }

    // Many servers answer a Range request with the whole file (and say nothing of ranges). The HTTP
    // source then fails the request, and a demuxer that seeks to learn the length (Ogg's) would
    // never play: the source answers as one that cannot seek once the server's first answer shows
    // it does not take ranges, and the file plays from start to end.
    static GstPadProbeReturn onHttpSourcePad(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<PipelineDriver*>(data);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            const GstStructure* headers = GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_DOWNSTREAM_STICKY ? gst_event_get_structure(event) : nullptr;
            if (headers && gst_structure_has_name(headers, "http-headers")) {
                const GstStructure* response = nullptr;
                if (const GValue* value = gst_structure_get_value(headers, "response-headers"); value && GST_VALUE_HOLDS_STRUCTURE(value))
                    response = gst_value_get_structure(value);
                guint status = 0;
                gst_structure_get_uint(headers, "http-status-code", &status);
                bool ranges = status == 206;
                if (response) {
                    for (gint i = 0; i < gst_structure_n_fields(response) && !ranges; ++i) {
                        const std::string name = gst_structure_nth_field_name(response, i);
                        if (g_ascii_strcasecmp(name.c_str(), "accept-ranges") != 0) continue;
                        const gchar* text = gst_structure_get_string(response, name.c_str());
                        ranges = text && g_ascii_strcasecmp(text, "bytes") == 0;
                    }
                }
                self->rangesRefused_ = !ranges;
            }
            return GST_PAD_PROBE_OK;
        }
        GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
        if (GST_QUERY_TYPE(query) != GST_QUERY_SEEKING || !self->rangesRefused_) return GST_PAD_PROBE_OK;
        GstFormat format = GST_FORMAT_UNDEFINED;
        gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
        gst_query_set_seeking(query, format, FALSE, 0, -1);
        return GST_PAD_PROBE_HANDLED;
    }

    // --- On the driver's thread ------------------------------------------------------------------

    // The watch and the timeout call back with the bare driver: they are destroyed on this thread
    // by the tear-down, whose block holds the driver.
    void run() {
        onThread_.check();
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
        }
        busWatch_ = gst_bus_create_watch(bus_);
        g_source_set_callback(busWatch_, G_SOURCE_FUNC(&PipelineDriver::onBusMessage), this, nullptr);
        thread_->attach(busWatch_);
        openingTimeout_ = g_timeout_source_new_seconds(kOpeningTimeoutSeconds);
        g_source_set_callback(openingTimeout_, G_SOURCE_FUNC(&PipelineDriver::onOpeningTimeout), this, nullptr);
        thread_->attach(openingTimeout_);
        if (!openable()) return;
        // Prerolling opens the source; here, so that a slow source keeps no caller waiting.
        const GstStateChangeReturn change = gst_element_set_state(pipeline_, GST_STATE_PAUSED);
        if (change == GST_STATE_CHANGE_NO_PREROLL) {
            // A live source: no preroll, so no ASYNC_DONE either; it is ready as it is.
            std::vector<Report> reports;
            {
                std::lock_guard lock(mutex_);
                noPreroll_ = true;
                if (phase_ == Phase::opening) {
                    MediaInspection inspection;
                    inspection.playable = true;
                    inspection.duration = kCMTimeIndefinite;
                    reports.push_back([inspection](MediaStreamListener& l) { l.mediaStreamInspected(inspection); });
                    becomeReadyLocked(std::nullopt, false, reports);
                }
            }
            deliver(reports);
            apply();
        }
    }

    void unwatchBus() {
        onThread_.check();
        for (GSource** source : {&busWatch_, &openingTimeout_}) {
            if (!*source) continue;
            g_source_destroy(*source);
            g_source_unref(*source);
            *source = nullptr;
        }
    }

    // Opening that reaches no preroll in time: the source does not answer.
    static gboolean onOpeningTimeout(gpointer data) {
        auto* self = static_cast<PipelineDriver*>(data);
        std::vector<Report> reports;
        {
            std::lock_guard lock(self->mutex_);
            if (self->closed_ || self->phase_ != Phase::opening) return G_SOURCE_REMOVE;
            self->failLocked(NSError::create(NSURLErrorDomain, NSURLErrorTimedOut), reports);
        }
        self->deliver(reports);
        self->stopPipeline();
        return G_SOURCE_REMOVE;
    }

    // A local path that is no regular file would hold the file source in open() (a FIFO) or
    // never end (a device): it fails as a source that cannot be opened.
    bool openable() {
        if (!localFileLook_) return true;
        const LocalFile kind = localFileLook_->result(kOpenBound);
        if (kind == LocalFile::regular || kind == LocalFile::unopenable) return true;  // GStreamer says why
        std::vector<Report> reports;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            // A FIFO, a device, a socket or a directory is nothing that plays to an end.
            const bool timedOut = kind == LocalFile::timedOut;
            failLocked(timedOut ? NSError::create(NSURLErrorDomain, NSURLErrorTimedOut)
                                : errorFromGStreamer({"gst-stream-error-quark", GST_STREAM_ERROR_WRONG_TYPE, "not a regular file", ""}, url_),
                       reports, !timedOut);
        }
        deliver(reports);
        return false;
    }

    // The watch pops each message off the bus and unrefs it once this returns.
    static gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
        auto* self = static_cast<PipelineDriver*>(data);
        {
            std::lock_guard lock(self->mutex_);
            if (self->closed_) return G_SOURCE_CONTINUE;
        }
        self->handle(message);
        return G_SOURCE_CONTINUE;
    }

    struct Failure {
        std::shared_ptr<NSError> error;
        bool notMedia = false;  // the data is there and nothing here reads it
    };

    // Notes the first resource error the source posts; for an ERROR, the platform error it comes
    // down to. Classifying may take a connection attempt, so it runs without the lock.
    std::optional<Failure> classify(GstMessage* message) {
        const GStreamerError described = toGStreamerError(message);
        std::optional<GStreamerError> sourceError;
        bool opening = false;
        {
            std::lock_guard lock(mutex_);
            if (described.fromSource && described.domain == "gst-resource-error-quark" && !sourceError_)
                sourceError_ = described;
            if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR || phase_ == Phase::failed) return std::nullopt;
            sourceError = sourceError_;
            opening = phase_ == Phase::opening;
        }
        const GStreamerError explained = explainFailure(described, sourceError, url_, opening, cancellable_);
        return Failure{errorFromGStreamer(explained, url_), explained.domain == "gst-stream-error-quark"};
    }

    void handle(GstMessage* message) {
        std::vector<Report> reports;
        std::vector<std::function<void()>> dones;
        bool changesWish = true;
        switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_ASYNC_DONE: asyncDone(reports, dones); break;
            case GST_MESSAGE_DURATION_CHANGED: durationChanged(reports); break;
            case GST_MESSAGE_BUFFERING: {
                gint percent = 100;
                gst_message_parse_buffering(message, &percent);
                std::lock_guard lock(mutex_);
                bufferingLocked(percent, reports);
                break;
            }
            case GST_MESSAGE_TAG: {
                GstTagList* tags = nullptr;
                gst_message_parse_tag(message, &tags);
                this->tags(tags, reports);
                if (tags) gst_tag_list_unref(tags);
                break;
            }
            case GST_MESSAGE_EOS: endOfStream(reports); break;
            case GST_MESSAGE_WARNING:
                classify(message);
                changesWish = false;
                break;
            case GST_MESSAGE_ERROR:
                if (auto failure = classify(message)) failed(std::move(failure->error), reports, failure->notMedia);
                break;
            case GST_MESSAGE_TOC: {
                GstToc* toc = nullptr;
                gst_message_parse_toc(message, &toc, nullptr);
                if (toc_) gst_toc_unref(toc_);
                toc_ = toc;
                changesWish = false;
                break;
            }
            case GST_MESSAGE_CLOCK_LOST: {
                // The clock went away (a sink that provided it); a trip through PAUSED picks a new one.
                bool playing;
                {
                    std::lock_guard lock(mutex_);
                    playing = appliedState_ == GST_STATE_PLAYING;
                }
                if (playing) {
                    gst_element_set_state(pipeline_, GST_STATE_PAUSED);
                    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
                }
                break;
            }
            case GST_MESSAGE_LATENCY: gst_bin_recalculate_latency(GST_BIN(pipeline_)); break;
            default: changesWish = false; break;
        }
        deliver(reports);
        for (auto& done : dones) {
            {
                std::lock_guard lock(mutex_);
                if (closed_) return;
            }
            done();
        }
        if (changesWish) apply();
    }

    // Brings the pipeline in line with what is asked: a seek asked for, a rate seek from the
    // playhead for a new rate, and PLAYING or PAUSED. Only this thread changes the pipeline.
    void apply() {
        const auto queried = queryPosition();
        std::optional<double> seekTo;
        double seekRate = 1;
        std::optional<GstState> state;
        std::vector<std::function<void()>> refused;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || (phase_ != Phase::ready && phase_ != Phase::ended)) return;
            if (wantedSeek_ && noPreroll_) {
                // A live source does not seek: the playhead stays where it is.
                wantedSeek_.reset();
                seekTarget_.reset();
                refused = std::move(wantedSeekDones_);
                wantedSeekDones_.clear();
            } else if (wantedSeek_) {
                seekTo = *wantedSeek_;
                wantedSeek_.reset();
                if (rate_ > 0) segmentRate_ = rate_;
                segmentKeepsPitch_ = keepPitch_;
                seekDonesInFlight_.insert(seekDonesInFlight_.end(), std::make_move_iterator(wantedSeekDones_.begin()),
                                          std::make_move_iterator(wantedSeekDones_.end()));
                wantedSeekDones_.clear();
                ++seeksInFlight_;
            } else if (phase_ == Phase::ready && rate_ > 0 && !noPreroll_ &&
                       (std::abs(rate_ - segmentRate_) > 1e-9 || (pitchChangesAtRateLocked() && segmentKeepsPitch_ != keepPitch_))) {
                // A new rate, or a new way to play the rate there is, takes a new segment: from the playhead.
                seekTo = positionLocked(queried);
                segmentRate_ = rate_;
                segmentKeepsPitch_ = keepPitch_;
                ++seeksInFlight_;
            }
            seekRate = segmentRate_;
            const GstState wanted = phase_ == Phase::ready && rate_ > 0 && !buffering_ ? GST_STATE_PLAYING : GST_STATE_PAUSED;
            if (wanted != appliedState_) {
                appliedState_ = wanted;
                state = wanted;
            }
        }
        if (seekTo) {
            const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
            if (!gst_element_seek(pipeline_, seekRate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, toNanoseconds(*seekTo),
                                  GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE)) {
                // Refused at once: no ASYNC_DONE will come for it, so it is done as far as it goes.
                std::vector<std::function<void()>> dones;
                {
                    std::lock_guard lock(mutex_);
                    dones = seekDoneLocked();
                }
                for (auto& done : dones) done();
            }
        }
        if (state) gst_element_set_state(pipeline_, *state);
        for (auto& done : refused) done();
    }

    // A seek finished: its completions run once no later seek is waiting.
    std::vector<std::function<void()>> seekDoneLocked() {
        if (seeksInFlight_ > 0) --seeksInFlight_;
        if (seeksInFlight_ > 0 || wantedSeek_) return {};
        if (seekTarget_) lastPosition_ = *seekTarget_;
        seekTarget_.reset();
        auto dones = std::move(seekDonesInFlight_);
        seekDonesInFlight_.clear();
        return dones;
    }

    void asyncDone(std::vector<Report>& reports, std::vector<std::function<void()>>& dones) {
        std::optional<double> startSeek;
        {
            std::lock_guard lock(mutex_);
            if (phase_ == Phase::failed || closed_) return;
            if (phase_ != Phase::opening) {
                // Flushing seeks issued while one runs are settled together by one answer of the
                // pipeline: waiting for one answer each would hold the playhead at the target for good.
                if (seeksInFlight_ > 0) {
                    seeksInFlight_ = 1;
                    dones = seekDoneLocked();
                }
                return;
            }
            if (wantedSeek_ && !startSeekIssued_) {
                // A start position asked for before the preroll: seek there first, ready after.
                if (*wantedSeek_ > 0) {
                    startSeekIssued_ = true;
                    startSeek = *wantedSeek_;
                }
                wantedSeek_.reset();
            }
        }
        if (startSeek) {
            const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
            if (gst_element_seek(pipeline_, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, toNanoseconds(*startSeek),
                                 GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE))
                return;
        }
        prerolled(reports, dones);
    }

    void prerolled(std::vector<Report>& reports, std::vector<std::function<void()>>& dones) {
        // Asked outside the lock: queries travel through the elements.
        const auto duration = queryDuration();
        gboolean seekable = FALSE;
        gint64 seekStart = 0, seekEnd = -1;
        if (GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME)) {
            if (gst_element_query(pipeline_, query)) gst_query_parse_seeking(query, nullptr, &seekable, &seekStart, &seekEnd);
            gst_query_unref(query);
        }
        const bool icy = icySource();
        // The source's own answer: the pipeline's would call any clock-synchronised sink live.
        gboolean latencyLive = FALSE;
        GstElement* source = nullptr;
        g_object_get(pipeline_, "source", &source, nullptr);
        if (source) {
            if (GstQuery* query = gst_query_new_latency()) {
                if (gst_element_query(source, query)) gst_query_parse_latency(query, &latencyLive, nullptr, nullptr);
                gst_query_unref(query);
            }
            gst_object_unref(source);
        }
        gint audioStreams = 0;
        g_object_get(pipeline_, "n-audio", &audioStreams, nullptr);
        const TagFormat format = tagFormatOf(pipeline_);
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::opening) return;
        icy_ = icy;
        latencyLive_ = latencyLive;
        reports.push_back([inspection = inspectionLocked(duration, audioStreams > 0, format)](MediaStreamListener& l) {
            l.mediaStreamInspected(inspection);
        });
        // Seekable ranges of a source whose length is not known yet.
        if (!duration && seekable && seekEnd > seekStart) {
            seekableRanges_ = {CMTimeRangeFromTimeToTime(timeFromSeconds(toSeconds(seekStart)), timeFromSeconds(toSeconds(seekEnd)))};
        }
        becomeReadyLocked(duration, seekable, reports);
        // The start seek is done; one asked while it ran is issued now, and completes on its own.
        if (!wantedSeek_) {
            dones = std::move(wantedSeekDones_);
            wantedSeekDones_.clear();
            lastPosition_ = seekTarget_.value_or(0);
            seekTarget_.reset();
        }
    }

    // Live only when GStreamer says so (no preroll, or a source that answers the latency query as live) or the
    // source sends ICY metadata. Anything else has an end, whether its length is known or not:
    // a file sent without a length, or one that cannot seek, is still a file.
    bool liveLocked() const { return noPreroll_ || latencyLive_ || icy_; }

    // What the asset's keys are, from what the preroll learnt.
    MediaInspection inspectionLocked(std::optional<double> duration, bool hasAudio, TagFormat format) const {
        MediaInspection inspection;
        inspection.playable = hasAudio;
        inspection.duration = liveLocked() ? kCMTimeIndefinite : duration ? timeFromSeconds(*duration) : kCMTimeInvalid;
        GstTagList* tags = containerTagsFirst(allTags_, containerTags_);
        inspection.commonMetadata = commonItems(tags);
        auto items = formatItems(tags, format);
        if (!items.empty()) {
            const char* name = format == TagFormat::id3   ? kFormatID3
                               : format == TagFormat::icy ? AVMetadataKeySpaceIcy.c_str()
                                                          : kFormatVorbisComment;
            inspection.metadataFormats.emplace_back(name, std::move(items));
        }
        gst_tag_list_unref(tags);
        if (toc_) {
            std::map<std::string, std::vector<std::shared_ptr<AVTimedMetadataGroup>>> byLocale;
            std::vector<std::string> order;
            for (GList* l = gst_toc_get_entries(toc_); l; l = l->next) addChapters(static_cast<const GstTocEntry*>(l->data), byLocale, order);
            for (const auto& locale : order) inspection.chapters.emplace_back(locale, std::move(byLocale[locale]));
        }
        return inspection;
    }

    void becomeReadyLocked(std::optional<double> duration, bool seekable, std::vector<Report>& reports) {
        phase_ = Phase::ready;
        startedAt_ = std::chrono::steady_clock::now();
        live_ = liveLocked();
        if (!live_) duration_ = duration;
        seekable_ = seekable && !live_;
        const CMTime reported = live_ ? kCMTimeIndefinite : duration_ ? timeFromSeconds(*duration_) : kCMTimeInvalid;
        const auto ranges = rangesLocked();
        const auto loaded = ranges.first;
        const auto seekableRanges = live_ ? std::vector<CMTimeRange>{} : ranges.second;
        const bool likely = !buffering_;
        reports.push_back([=](MediaStreamListener& l) { l.mediaStreamReady(reported, loaded, seekableRanges); });
        reports.push_back([likely](MediaStreamListener& l) { l.mediaStreamLikelyToKeepUpChanged(likely); });
        for (auto& group : pendingGroups_)
            reports.push_back([group](MediaStreamListener& l) { l.mediaStreamTimedMetadata({group}); });
        pendingGroups_.clear();
    }

    std::pair<std::vector<CMTimeRange>, std::vector<CMTimeRange>> rangesLocked() const {
        if (!duration_) return {{}, seekable_ ? seekableRanges_ : std::vector<CMTimeRange>{}};
        const CMTimeRange whole = CMTimeRangeMake(kCMTimeZero, timeFromSeconds(*duration_));
        return {{whole}, seekable_ ? std::vector<CMTimeRange>{whole} : std::vector<CMTimeRange>{}};
    }

    // Learns a new length: a duration-changed message, or the playhead where the stream ended.
    void lengthLearntLocked(double length, std::vector<Report>& reports) {
        if (live_ || !(length > 0)) return;
        if (duration_ && std::abs(*duration_ - length) < kEpsilon) return;
        duration_ = length;
        const auto ranges = rangesLocked();
        const auto& loaded = ranges.first;
        const auto& seekableRanges = ranges.second;
        const CMTime reported = timeFromSeconds(length);
        reports.push_back([=](MediaStreamListener& l) { l.mediaStreamDurationChanged(reported, loaded, seekableRanges); });
    }

    // The pipeline knows better now (a parser that has read more of a file without a length
    // header). A length short of the playhead is not believed: the media is at least that long.
    void durationChanged(std::vector<Report>& reports) {
        const auto duration = queryDuration();
        const auto queried = queryPosition();
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::ready || !duration) return;
        lengthLearntLocked(std::max(*duration, positionLocked(queried)), reports);
    }

    void endOfStream(std::vector<Report>& reports) {
        const auto queried = queryPosition();
        bool stop = false;
        std::chrono::steady_clock::duration endHold{};
        {
            std::lock_guard lock(mutex_);
            if (phase_ != Phase::ready) return;
            if (live_) {
                // A live stream has no end: the source going away is a broken connection.
                failLocked(NSError::create(NSURLErrorDomain, NSURLErrorNetworkConnectionLost), reports);
                stop = true;
            } else {
                // Where it ended is its length, whatever was estimated before.
                if (queried && *queried > 0) lengthLearntLocked(*queried, reports);
                else if (!duration_) lengthLearntLocked(lastPosition_, reports);
                phase_ = Phase::ended;
                if (!duration_ || *duration_ < std::chrono::duration<double>(kMinPlayThrough).count())
                    endHold = startedAt_ + kMinPlayThrough - std::chrono::steady_clock::now();
                reports.push_back([](MediaStreamListener& l) { l.mediaStreamReachedEnd(); });
            }
        }
        if (stop) stopPipeline();
        if (endHold > endHold.zero()) std::this_thread::sleep_for(endHold);
    }

    // The one place where an error message becomes the item's failure.
    void failed(std::shared_ptr<NSError> error, std::vector<Report>& reports, bool notMedia) {
        {
            std::lock_guard lock(mutex_);
            if (phase_ == Phase::failed || closed_) return;
            failLocked(std::move(error), reports, notMedia);
        }
        stopPipeline();
    }

    // Reported once: whatever follows (a second error, an EOS) finds the stream failed. Failing
    // while opening tells the asset first: a source that is there but is no media it reads
    // (`notMedia`) is not playable; any other failure is every key's error.
    void failLocked(std::shared_ptr<NSError> error, std::vector<Report>& reports, bool notMedia = false) {
        const bool ready = phase_ != Phase::opening;
        if (!ready) {
            MediaInspection inspection;
            if (!notMedia) inspection.error = error;
            reports.push_back([inspection](MediaStreamListener& l) { l.mediaStreamInspected(inspection); });
        }
        phase_ = Phase::failed;
        wantedSeek_.reset();
        wantedSeekDones_.clear();
        seekDonesInFlight_.clear();
        if (ready)
            reports.push_back([error](MediaStreamListener& l) { l.mediaStreamFailedToPlayToEnd(error); });
        else
            reports.push_back([error](MediaStreamListener& l) { l.mediaStreamFailed(error); });
    }

    void stopPipeline() {
        {
            std::lock_guard lock(mutex_);
            appliedState_ = GST_STATE_NULL;
        }
        gst_element_set_state(pipeline_, GST_STATE_NULL);
    }

    void bufferingLocked(int percent, std::vector<Report>& reports) {
        const bool buffering = percent < 100;
        if (buffering == buffering_) return;
        buffering_ = buffering;
        if (phase_ != Phase::ready) return;
        if (buffering) {
            const bool playing = rate_ > 0;
            reports.push_back([playing](MediaStreamListener& l) {
                l.mediaStreamLikelyToKeepUpChanged(false);
                if (playing) l.mediaStreamStalled();
            });
        } else {
            reports.push_back([](MediaStreamListener& l) { l.mediaStreamLikelyToKeepUpChanged(true); });
        }
    }

    // Whether the source is an ICY stream: its tags then travel down from an icydemux that the
    // pipeline plugged behind the HTTP source (they reach the bus from downstream elements).
    bool icySource() {
        if (icy_) return true;
        bool icy = false;
        forEachIn(gst_bin_iterate_recurse(GST_BIN(pipeline_)), [&](gpointer element) {
            GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(element));
            icy = factory && std::string(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == "icydemux";
            return !icy;
        });
        return icy;
    }

    // Stream titles (ICY) become timed metadata at the playhead; other tags only when they change
    // after the stream is ready, since those it starts with are the asset's own.
    void tags(const GstTagList* tags, std::vector<Report>& reports) {
        if (!tags) return;
        {
            std::lock_guard lock(mutex_);
            if (phase_ == Phase::opening) {
                // The source's own tags, for the asset: the container's (global) apart, so that
                // they come first where a stream has values of its own for the same tag.
                appendNewValues(allTags_, tags);
                if (gst_tag_list_get_scope(tags) == GST_TAG_SCOPE_GLOBAL) appendNewValues(containerTags_, tags);
            }
        }
        const bool icySourced = icySource();
        const auto queried = queryPosition();
        std::lock_guard lock(mutex_);
        icy_ = icySourced;
        const bool icy = icy_ && gst_tag_list_get_value_index(tags, GST_TAG_TITLE, 0);
        const CMTime at = timeFromSeconds(positionLocked(queried));
        std::vector<std::shared_ptr<AVMetadataItem>> items;
        std::string signature;
        if (icy) {
            // The ICY items first (they name the source), then the title in the common key space,
            // where readers look for a title whatever the format.
            items = formatItems(tags, TagFormat::icy, at);
            for (auto& item : commonItems(tags, at))
                if (item->commonKey() == AVMetadataCommonKeyTitle) items.push_back(std::move(item));
        } else {
            items = commonItems(tags, at);
            std::erase_if(items, [](const auto& item) { return item->commonKey() == AVMetadataCommonKeyArtwork; });
        }
        if (items.empty()) return;
        for (const auto& item : items) signature += item->identifier().value_or("") + "=" + item->stringValue().value_or("") + "\n";
        std::string& last = icy ? lastIcyTags_ : lastTags_;
        if (signature == last) return;
        const bool first = last.empty();
        last = signature;
        const bool ready = phase_ != Phase::opening;
        if (!icy && (first || !ready)) return;
        auto group = AVTimedMetadataGroup::create(std::move(items), CMTimeRangeMake(at, kCMTimeInvalid));
        if (!ready) {
            pendingGroups_.push_back(group);
            return;
        }
        reports.push_back([group](MediaStreamListener& l) { l.mediaStreamTimedMetadata({group}); });
    }

    // On the driver's thread only, so reports keep their order.
    void deliver(const std::vector<Report>& reports) {
        onThread_.check();
        deliverMediaStreamReports(listener_, reports, [this] {
            std::lock_guard lock(mutex_);
            return !closed_;
        });
    }

    const URL url_;
    const SourceOptions options_;
    const std::weak_ptr<MediaStreamListener> listener_;
    GstElement* pipeline_ = nullptr;
    GstBus* bus_ = nullptr;
    GCancellable* const cancellable_ = g_cancellable_new();  // cut short by close()
    std::optional<LocalFileLook> localFileLook_;  // a file's: begun by start(), asked by run()
    std::shared_ptr<GLibThread> thread_;  // set by start(), before any other thread sees the driver
    // The driver's thread: bound by the first check, in run().
    const ConfinementChecker onThread_;
    GSource* busWatch_ = nullptr;
    GSource* openingTimeout_ = nullptr;  // the thread's
    // What opening learnt of the source; the driver's thread's.
    GstTagList* containerTags_ = nullptr;
    GstTagList* allTags_ = nullptr;
    GstToc* toc_ = nullptr;

    mutable std::mutex mutex_;
    Phase phase_ = Phase::opening;
    bool closed_ = false;
    bool buffering_ = false;
    bool noPreroll_ = false;
    std::atomic<bool> rangesRefused_{false};  // the HTTP source's server does not take ranges
    bool latencyLive_ = false;
    bool live_ = false;
    bool seekable_ = false;
    bool icy_ = false;
    bool startSeekIssued_ = false;
    double rate_ = 0;
    double segmentRate_ = 1;
    // Whether rates other than 1 keep the pitch; the streaming threads read it as a segment passes.
    std::atomic<bool> keepPitch_{true};
    bool segmentKeepsPitch_ = true;  // what the last segment the driver asked for was played with
    bool hasTempo_ = false;          // set by start()
    // A varispeed segment's rate while the tempo element passes it on at rate 1; the streaming thread's.
    std::mutex hiddenRateMutex_;
    std::optional<double> hiddenRate_;
    GstState appliedState_ = GST_STATE_PAUSED;  // what the driver's thread last asked of the pipeline
    std::optional<double> duration_;            // none: live, or not known yet
    std::vector<CMTimeRange> seekableRanges_;   // while the length is not known
    std::optional<double> seekTarget_;          // the playhead while a seek is asked or under way
    std::optional<double> wantedSeek_;          // asked, not issued yet
    std::vector<std::function<void()>> wantedSeekDones_;
    int seeksInFlight_ = 0;
    std::vector<std::function<void()>> seekDonesInFlight_;
    mutable double lastPosition_ = 0;
    std::vector<std::shared_ptr<AVTimedMetadataGroup>> pendingGroups_;
    std::string lastTags_;
    std::string lastIcyTags_;
    std::optional<GStreamerError> sourceError_;         // the first resource error the source posted
    std::mutex volumeMutex_;
    float playerVolume_ = 1;  // guarded by volumeMutex_
    std::chrono::steady_clock::time_point startedAt_;  // when the playhead last started off
};

class GStreamerStream final : public MediaStream {
public:
    explicit GStreamerStream(std::shared_ptr<PipelineDriver> driver)
        : driver_(std::move(driver)),
          outputVolume_(AVAudioSession::sharedInstance()->addOutputVolumeObserver(
              [weak = std::weak_ptr<PipelineDriver>(driver_)](float) {
                  if (auto driver = weak.lock()) driver->outputVolumeChanged();
              })) {
        driver_->outputVolumeChanged();
    }
    ~GStreamerStream() override {
        AVAudioSession::sharedInstance()->removeOutputVolumeObserver(outputVolume_);
        driver_->close();
    }

    void setRate(double rate) override { driver_->setRate(rate); }
    void seek(double seconds, std::function<void()> done) override { driver_->seek(seconds, std::move(done)); }
    void setVolume(float volume) override { driver_->setVolume(volume); }
    void setAudioTimePitchAlgorithm(const std::string& algorithm) override { driver_->setAudioTimePitchAlgorithm(algorithm); }
    double position() const override { return driver_->position(); }
    double secondsUntil(double mediaSeconds) const override { return driver_->secondsUntil(mediaSeconds); }
    void close() override { driver_->close(); }

private:
    const std::shared_ptr<PipelineDriver> driver_;
    const std::shared_ptr<NSObject> outputVolume_;  // follows the output volume while the stream lives
};

}  // namespace

SourceOptions SourceOptions::from(const Dictionary& options) {
    SourceOptions out;
    if (const Value* headers = options.find(AVURLAssetHTTPHeaderFieldsKey))
        if (const Dictionary* fields = headers->asDictionary())
            for (const auto& [name, value] : *fields)
                if (auto text = value.asString()) out.headers.emplace_back(name, *text);
    if (const Value* agent = options.find(AVURLAssetHTTPUserAgentKey)) out.userAgent = agent->asString();
    return out;
}

std::shared_ptr<MediaStream> openStream(const URL& url, const SourceOptions& options, const SinkChoice& sink,
                                        std::weak_ptr<MediaStreamListener> listener) {
    auto driver = std::make_shared<PipelineDriver>(url, options, std::move(listener));
    driver->start(sink);
    return std::make_shared<GStreamerStream>(std::move(driver));
}

}  // namespace platform::gstreamer
