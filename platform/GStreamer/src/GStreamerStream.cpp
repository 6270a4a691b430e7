#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "GStreamerInternal.h"
#include "platform/AVFoundation/AVAudioTimePitchAlgorithm.h"
#include "platform/AVFoundation/MediaStreamReports.h"

namespace platform::gstreamer {
namespace {

constexpr double kEpsilon = 1e-3;
constexpr CMTimeScale kTimescale = 1'000'000'000;
// playbin's flags: audio, with its own volume element (no video, no subtitles).
constexpr guint kPlayFlagAudio = 1u << 1;
constexpr guint kPlayFlagSoftVolume = 1u << 4;
constexpr char kWakeMessage[] = "wavelantern-wake";
constexpr GstClockTime kBusPollInterval = 250 * GST_MSECOND;
// The pipeline plays at most this many times real time, whatever rate is asked: rates in the
// thousands keep a core busy decoding, and rates of a billion and more corrupt memory inside the
// pipeline's elements.
constexpr double kMaxRate = 32;
// The least time from the playhead starting off (ready, or a seek) to a reported end: a source of
// no length that the player replays at once (a repeated queue) would otherwise go round on a core.
constexpr auto kMinPlayThrough = std::chrono::milliseconds(20);

CMTime seconds(double s) { return CMTimeMakeWithSeconds(s, kTimescale); }
double toSeconds(gint64 ns) { return static_cast<double>(ns) / 1e9; }
gint64 toNanoseconds(double s) { return static_cast<gint64>(std::llround(s * 1e9)); }

// The filter between decoder and sink: a switch between a tempo stage that keeps the pitch at
// rates other than 1 and a plain pass-through that lets the pitch follow the rate.
struct TempoSwitch {
    GstElement* bin = nullptr;
    GstElement* out = nullptr;  // output-selector
    GstElement* in = nullptr;   // input-selector
    GstPad* keepPitchOut = nullptr;
    GstPad* keepPitchIn = nullptr;
    GstPad* varispeedOut = nullptr;
    GstPad* varispeedIn = nullptr;

    static std::optional<TempoSwitch> make() {
        TempoSwitch t;
        GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
        t.out = gst_element_factory_make("output-selector", nullptr);
        GstElement* tempo = gst_element_factory_make("scaletempo", nullptr);
        GstElement* plain = gst_element_factory_make("identity", nullptr);
        t.in = gst_element_factory_make("input-selector", nullptr);
        if (!convert || !t.out || !tempo || !plain || !t.in) {
            for (GstElement* e : {convert, t.out, tempo, plain, t.in})
                if (e) gst_object_unref(gst_object_ref_sink(e));
            return std::nullopt;
        }
        t.bin = gst_bin_new("tempo");
        gst_bin_add_many(GST_BIN(t.bin), convert, t.out, tempo, plain, t.in, nullptr);
        g_object_set(t.out, "pad-negotiation-mode", 2 /* active */, nullptr);
        gst_element_link(convert, t.out);
        t.keepPitchOut = gst_element_request_pad_simple(t.out, "src_%u");
        t.varispeedOut = gst_element_request_pad_simple(t.out, "src_%u");
        t.keepPitchIn = gst_element_request_pad_simple(t.in, "sink_%u");
        t.varispeedIn = gst_element_request_pad_simple(t.in, "sink_%u");
        link(t.keepPitchOut, tempo, t.keepPitchIn);
        link(t.varispeedOut, plain, t.varispeedIn);
        GstPad* sink = gst_element_get_static_pad(convert, "sink");
        GstPad* src = gst_element_get_static_pad(t.in, "src");
        gst_element_add_pad(t.bin, gst_ghost_pad_new("sink", sink));
        gst_element_add_pad(t.bin, gst_ghost_pad_new("src", src));
        gst_object_unref(sink);
        gst_object_unref(src);
        t.select(true);
        return t;
    }

    void select(bool keepPitch) const {
        g_object_set(out, "active-pad", keepPitch ? keepPitchOut : varispeedOut, nullptr);
        g_object_set(in, "active-pad", keepPitch ? keepPitchIn : varispeedIn, nullptr);
    }

    void release() {
        for (GstPad* pad : {keepPitchOut, keepPitchIn, varispeedOut, varispeedIn})
            if (pad) gst_object_unref(pad);
        keepPitchOut = keepPitchIn = varispeedOut = varispeedIn = nullptr;
    }

private:
    static void link(GstPad* from, GstElement* through, GstPad* to) {
        GstPad* sink = gst_element_get_static_pad(through, "sink");
        GstPad* src = gst_element_get_static_pad(through, "src");
        gst_pad_link(from, sink);
        gst_pad_link(src, to);
        gst_object_unref(sink);
        gst_object_unref(src);
    }
};

// One playbin and the thread that reads its bus. The thread holds the core; the stream handed to
// the caller holds it too and closes it when dropped.
class Core final : public std::enable_shared_from_this<Core> {
public:
    Core(URL url, std::weak_ptr<MediaStreamListener> listener) : url_(std::move(url)), listener_(std::move(listener)) {}

    ~Core() {
        g_object_unref(cancellable_);
        tempo_.release();
        if (pipeline_) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
        if (bus_) gst_object_unref(bus_);
    }

    void start(const SinkChoice& sink) {
        pipeline_ = gst_element_factory_make("playbin", nullptr);
        if (!pipeline_) {
            failBeforeStart("playbin is missing");
            return;
        }
        gst_object_ref_sink(pipeline_);
        bus_ = gst_element_get_bus(pipeline_);
        g_object_set(pipeline_, "uri", uriFor(url_).c_str(), "flags", kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
        if (GstElement* video = gst_element_factory_make("fakesink", nullptr)) g_object_set(pipeline_, "video-sink", video, nullptr);
        if (GstElement* audio = makeSink(sink)) g_object_set(pipeline_, "audio-sink", audio, nullptr);
        if (auto tempo = TempoSwitch::make()) {
            tempo_ = *tempo;
            g_object_set(pipeline_, "audio-filter", tempo_.bin, nullptr);
        }
        thread_ = std::thread([self = shared_from_this()] { self->readBus(); });
        if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
            // The reason is on the bus, where the thread reads it.
        }
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
        }
        g_cancellable_cancel(cancellable_);
        if (bus_) {
            // A pipeline that stopped (after an error) flushes its bus; the wake-up must get through.
            gst_bus_set_flushing(bus_, FALSE);
            gst_bus_post(bus_, gst_message_new_application(nullptr, gst_structure_new_empty(kWakeMessage)));
        }
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
            else
                thread_.join();
        }
        if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
    }

    void setRate(double rate) {
        std::lock_guard lock(mutex_);
        rate_ = rate > 0 ? std::min(rate, kMaxRate) : 0;  // NaN: stopped
        applyRateLocked();
    }

    void setVolume(float volume) {
        if (pipeline_) g_object_set(pipeline_, "volume", static_cast<double>(std::clamp(volume, 0.0f, 1.0f)), nullptr);
    }

    void setAudioTimePitchAlgorithm(const std::string& algorithm) {
        std::lock_guard lock(mutex_);
        if (tempo_.bin) tempo_.select(algorithm != AVAudioTimePitchAlgorithmVarispeed);
    }

    void seek(double target, std::function<void()> done) {
        std::lock_guard lock(mutex_);
        if (closed_ || broken_) return;
        if (!(target >= 0)) target = 0;
        if (duration_) target = std::min(target, *duration_);
        ended_ = false;
        startedAt_ = std::chrono::steady_clock::now();
        if (done) seekDones_.push_back(std::move(done));
        seekTarget_ = target;
        if (!ready_) {
            startAt_ = target;  // applied once the source has prerolled
            return;
        }
        issueSeekLocked(target);
        seeking_ = true;
    }

    double position() const {
        std::lock_guard lock(mutex_);
        return positionLocked();
    }

    double secondsUntil(double mediaSeconds) const {
        std::lock_guard lock(mutex_);
        if (!advancingLocked()) return std::numeric_limits<double>::infinity();
        const double pos = positionLocked();
        if (mediaSeconds < pos - kEpsilon) return std::numeric_limits<double>::infinity();
        if (duration_ && mediaSeconds > *duration_ + kEpsilon) return std::numeric_limits<double>::infinity();
        return std::max(0.0, mediaSeconds - pos) / rate_;
    }

private:
    using Report = MediaStreamReport;

    bool advancingLocked() const {
        return ready_ && !ended_ && !broken_ && !closed_ && !buffering_ && rate_ > 0;
    }

    double positionLocked() const {
        if (ended_ && duration_) return *duration_;
        if (seekTarget_) return *seekTarget_;
        if (!ready_) return startAt_;
        gint64 ns = 0;
        if (pipeline_ && gst_element_query_position(pipeline_, GST_FORMAT_TIME, &ns) && ns >= 0) {
            const double pos = toSeconds(ns);
            lastPosition_ = duration_ ? std::min(pos, *duration_) : pos;
        }
        return lastPosition_;
    }

    void issueSeekLocked(double target) {
        const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
        const double rate = segmentRate_ > 0 ? segmentRate_ : 1.0;
        gst_element_seek(pipeline_, rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, toNanoseconds(target),
                         GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
    }

    // Brings the pipeline in line with the asked rate: paused at 0, a rate seek from the playhead
    // for a new rate, playing otherwise (unless buffering or at the end).
    void applyRateLocked() {
        if (!ready_ || broken_ || closed_) return;
        if (rate_ <= 0) {
            gst_element_set_state(pipeline_, GST_STATE_PAUSED);
            return;
        }
        if (std::abs(rate_ - segmentRate_) > 1e-9 && !ended_) {
            const double from = positionLocked();
            segmentRate_ = rate_;
            issueSeekLocked(from);
        }
        if (!buffering_ && !ended_) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }

    void failBeforeStart(const std::string& why) {
        auto error = errorFromGStreamer({"gst-core-error-quark", 12, why, ""}, url_);
        if (auto listener = listener_.lock()) listener->mediaStreamFailed(error);
    }

    void readBus() {
        for (;;) {
            // Bounded, so that a wake-up lost to a flushing bus only delays closing.
            GstMessage* message = gst_bus_timed_pop(bus_, kBusPollInterval);
            {
                std::lock_guard lock(mutex_);
                if (closed_) {
                    if (message) gst_message_unref(message);
                    return;
                }
            }
            if (!message) continue;
            handle(message);
            gst_message_unref(message);
        }
    }

    // Notes the first resource error the source posts; for an ERROR, the platform error it comes
    // down to. Classifying may take a connection attempt, so it runs before the lock is taken.
    std::shared_ptr<NSError> classify(GstMessage* message) {
        const GStreamerError described = describe(message);
        std::optional<GStreamerError> sourceError;
        bool opening = false;
        {
            std::lock_guard lock(mutex_);
            if (described.fromSource && described.domain == "gst-resource-error-quark" && !sourceError_)
                sourceError_ = described;
            if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR || broken_) return nullptr;
            sourceError = sourceError_;
            opening = !ready_;
        }
        return errorFromGStreamer(explainFailure(described, sourceError, url_, opening, cancellable_), url_);
    }

    void handle(GstMessage* message) {
        std::shared_ptr<NSError> failure;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING)
            failure = classify(message);
        std::vector<Report> reports;
        std::vector<std::function<void()>> dones;
        bool stop = false;
        std::chrono::steady_clock::duration endHold{};
        {
            std::lock_guard lock(mutex_);
            switch (GST_MESSAGE_TYPE(message)) {
                case GST_MESSAGE_ASYNC_DONE: asyncDoneLocked(reports, dones); break;
                case GST_MESSAGE_BUFFERING: {
                    gint percent = 100;
                    gst_message_parse_buffering(message, &percent);
                    bufferingLocked(percent, reports);
                    break;
                }
                case GST_MESSAGE_TAG: {
                    GstTagList* tags = nullptr;
                    gst_message_parse_tag(message, &tags);
                    tagsLocked(tags, reports);
                    if (tags) gst_tag_list_unref(tags);
                    break;
                }
                case GST_MESSAGE_EOS:
                    if (broken_ || ended_) break;
                    if (!duration_ && !url_.isFileURL()) {
                        // A live stream has no end: the source going away is a broken connection.
                        broken_ = stop = true;
                        auto error = NSError::create(NSURLErrorDomain, NSURLErrorNetworkConnectionLost);
                        reports.push_back([error](MediaStreamListener& l) { l.mediaStreamFailedToPlayToEnd(error); });
                    } else {
                        ended_ = true;
                        endHold = startedAt_ + kMinPlayThrough - std::chrono::steady_clock::now();
                        reports.push_back([](MediaStreamListener& l) { l.mediaStreamReachedEnd(); });
                    }
                    break;
                case GST_MESSAGE_ERROR: {
                    if (broken_ || !failure) break;
                    auto mapped = failure;
                    broken_ = stop = true;
                    seekDones_.clear();
                    if (ready_)
                        reports.push_back([mapped](MediaStreamListener& l) { l.mediaStreamFailedToPlayToEnd(mapped); });
                    else
                        reports.push_back([mapped](MediaStreamListener& l) { l.mediaStreamFailed(mapped); });
                    break;
                }
                default: break;
            }
        }
        if (stop) gst_element_set_state(pipeline_, GST_STATE_NULL);
        if (endHold > endHold.zero()) std::this_thread::sleep_for(endHold);
        deliver(reports);
        for (auto& done : dones) {
            {
                std::lock_guard lock(mutex_);
                if (closed_) return;
            }
            done();
        }
    }

    void asyncDoneLocked(std::vector<Report>& reports, std::vector<std::function<void()>>& dones) {
        if (broken_) return;
        if (!ready_) {
            if (startAt_ > 0 && !startSeekIssued_) {
                startSeekIssued_ = true;
                issueSeekLocked(startAt_);
                return;
            }
            becomeReadyLocked(reports);
            dones = std::move(seekDones_);
            seekDones_.clear();
            seekTarget_.reset();
            lastPosition_ = startAt_;
            applyRateLocked();
            return;
        }
        if (seeking_) {
            seeking_ = false;
            seekTarget_.reset();
            dones = std::move(seekDones_);
            seekDones_.clear();
        }
        applyRateLocked();
    }

    void becomeReadyLocked(std::vector<Report>& reports) {
        ready_ = true;
        startedAt_ = std::chrono::steady_clock::now();
        gint64 ns = -1;
        gboolean seekable = FALSE;
        gint64 seekStart = 0, seekEnd = -1;
        if (GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME)) {
            if (gst_element_query(pipeline_, query)) gst_query_parse_seeking(query, nullptr, &seekable, &seekStart, &seekEnd);
            gst_query_unref(query);
        }
        // A source that cannot seek and is no file is live, whatever length its header claims.
        if (gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &ns) && ns > 0 && (seekable || url_.isFileURL()))
            duration_ = toSeconds(ns);
        const CMTime duration = duration_ ? seconds(*duration_) : kCMTimeIndefinite;
        std::vector<CMTimeRange> loaded, seekableRanges;
        if (duration_) {
            loaded = {CMTimeRangeMake(kCMTimeZero, duration)};
            if (seekable) seekableRanges = {CMTimeRangeMake(kCMTimeZero, duration)};
        } else if (seekable && seekEnd > seekStart) {
            seekableRanges = {CMTimeRangeFromTimeToTime(seconds(toSeconds(seekStart)), seconds(toSeconds(seekEnd)))};
        }
        const bool likely = !buffering_;
        reports.push_back([=](MediaStreamListener& l) { l.mediaStreamReady(duration, loaded, seekableRanges); });
        reports.push_back([likely](MediaStreamListener& l) { l.mediaStreamLikelyToKeepUpChanged(likely); });
        for (auto& group : pendingGroups_)
            reports.push_back([group](MediaStreamListener& l) { l.mediaStreamTimedMetadata({group}); });
        pendingGroups_.clear();
    }

    void bufferingLocked(int percent, std::vector<Report>& reports) {
        const bool buffering = percent < 100;
        if (buffering == buffering_) return;
        buffering_ = buffering;
        if (!ready_ || ended_ || broken_) return;
        if (buffering) {
            gst_element_set_state(pipeline_, GST_STATE_PAUSED);
            const bool playing = rate_ > 0;
            reports.push_back([playing](MediaStreamListener& l) {
                l.mediaStreamLikelyToKeepUpChanged(false);
                if (playing) l.mediaStreamStalled();
            });
        } else {
            reports.push_back([](MediaStreamListener& l) { l.mediaStreamLikelyToKeepUpChanged(true); });
            applyRateLocked();
        }
    }

    // Whether the source is an ICY stream: its tags then travel down from an icydemux that the
    // pipeline plugged behind the HTTP source (they reach the bus from downstream elements).
    bool icySourceLocked() {
        if (icy_) return true;
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline_));
        GValue value = G_VALUE_INIT;
        while (!icy_ && gst_iterator_next(it, &value) == GST_ITERATOR_OK) {
            GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&value)));
            icy_ = factory && std::string(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == "icydemux";
            g_value_reset(&value);
        }
        g_value_unset(&value);
        gst_iterator_free(it);
        return icy_;
    }

    // Stream titles (ICY) become timed metadata at the playhead; other tags only when they change
    // after the stream is ready, since those it starts with are the asset's own.
    void tagsLocked(const GstTagList* tags, std::vector<Report>& reports) {
        if (!tags) return;
        const bool icy = icySourceLocked() && gst_tag_list_get_value_index(tags, GST_TAG_TITLE, 0);
        const CMTime at = seconds(positionLocked());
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
        if (!icy && (first || !ready_)) return;
        auto group = AVTimedMetadataGroup::create(std::move(items), CMTimeRangeMake(at, kCMTimeInvalid));
        if (!ready_) {
            pendingGroups_.push_back(group);
            return;
        }
        reports.push_back([group](MediaStreamListener& l) { l.mediaStreamTimedMetadata({group}); });
    }

    // On the bus thread only, so reports keep their order.
    void deliver(const std::vector<Report>& reports) {
        deliverMediaStreamReports(listener_, reports, [this] {
            std::lock_guard lock(mutex_);
            return !closed_;
        });
    }

    const URL url_;
    const std::weak_ptr<MediaStreamListener> listener_;
    GstElement* pipeline_ = nullptr;
    GstBus* bus_ = nullptr;
    GCancellable* const cancellable_ = g_cancellable_new();  // cut short by close()
    TempoSwitch tempo_;
    std::thread thread_;

    mutable std::mutex mutex_;
    bool ready_ = false;
    bool ended_ = false;
    bool broken_ = false;
    bool closed_ = false;
    bool buffering_ = false;
    bool seeking_ = false;
    bool startSeekIssued_ = false;
    bool icy_ = false;
    double rate_ = 0;
    double segmentRate_ = 1;
    double startAt_ = 0;
    std::chrono::steady_clock::time_point startedAt_;  // when the playhead last started off
    std::optional<double> duration_;  // none: live
    std::optional<double> seekTarget_;
    mutable double lastPosition_ = 0;
    std::vector<std::function<void()>> seekDones_;
    std::vector<std::shared_ptr<AVTimedMetadataGroup>> pendingGroups_;
    std::string lastTags_;
    std::string lastIcyTags_;
    std::optional<GStreamerError> sourceError_;  // the first resource error the source posted
};

class GStreamerStream final : public MediaStream {
public:
    explicit GStreamerStream(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    ~GStreamerStream() override { core_->close(); }

    void setRate(double rate) override { core_->setRate(rate); }
    void seek(double seconds, std::function<void()> done) override { core_->seek(seconds, std::move(done)); }
    void setVolume(float volume) override { core_->setVolume(volume); }
    void setAudioTimePitchAlgorithm(const std::string& algorithm) override { core_->setAudioTimePitchAlgorithm(algorithm); }
    double position() const override { return core_->position(); }
    double secondsUntil(double mediaSeconds) const override { return core_->secondsUntil(mediaSeconds); }
    void close() override { core_->close(); }

private:
    const std::shared_ptr<Core> core_;
};

}  // namespace

std::shared_ptr<MediaStream> openStream(const URL& url, const SinkChoice& sink, std::weak_ptr<MediaStreamListener> listener) {
    auto core = std::make_shared<Core>(url, std::move(listener));
    core->start(sink);
    return std::make_shared<GStreamerStream>(std::move(core));
}

}  // namespace platform::gstreamer
