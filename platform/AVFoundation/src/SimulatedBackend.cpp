/*
 * A media backend that plays no real media. Sources are described as dictionaries keyed by URL
 * text, and streams play them against the clock, reporting on one serial queue. describe registers
 * a source. inspect answers from the description after its load delay. open records the request,
 * counts the stream and starts a SimulatedStream, which first reports ready or failed. The stream
 * then moves a playhead at rate times elapsed time and fires timed metadata, stalls, break-offs
 * and the end at their media times. Requests, the open stream count and the playing volume are
 * kept for tests to read.
 */
#include "platform/AVFoundation/SimulatedBackend.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "platform/AVFoundation/AVAudioSession.h"
#include "platform/AVFoundation/MediaStreamReports.h"
#include "platform/Dispatch/Clock.h"
#include "platform/Dispatch/ConfinementChecker.h"

namespace platform {
namespace {

// Positions computed from the clock may land a hair short of the time they were planned for.
constexpr double kEpsilon = 1e-6;
// Media times are held in thousandths of a second.
constexpr CMTimeScale kTimescale = 1000;
constexpr long kNetworkConnectionLost = -1005;
// The playhead stops here (some 30,000 years), where a double still tells microseconds apart: past
// it a mark half a second ahead would be the playhead itself, and waiting for it would never end.
constexpr double kMaxPosition = 1e12;
// The shortest wait for a mark still ahead. However fast the rate, a timer must land after the
// time it was planned at, or the playhead would not have moved when it fires.
constexpr double kMinDelay = 1e-9;
// The fastest the playhead moves, whatever rate the player asks for (the player keeps reporting the
// rate it was given): far above any real player's, and slow enough that playing a source through
// takes clock time.
constexpr double kMaxRate = 100;
// The least clock time between the playhead starting off (the source ready, or a seek) and the end
// of the source, however short the source: a player that replays what ended, or goes on to the next
// short source, then waits on the clock instead of going round at one instant.
constexpr std::int64_t kMinPlayThroughNs = 10'000'000;

CMTime seconds(double s) { return CMTimeMakeWithSeconds(s, kTimescale); }

std::shared_ptr<NSError> urlError(long code) { return NSError::create(NSURLErrorDomain, code); }

// --- Reading a description ---------------------------------------------------------------------

std::optional<double> numberAt(const Dictionary& d, const char* key) {
    // A missing key gives none, so the caller keeps its default.
    const Value* v = d.find(key);
    return v ? v->asNumber() : std::nullopt;
}

std::optional<bool> boolAt(const Dictionary& d, const char* key) {
    const Value* v = d.find(key);
    return v ? v->asBool() : std::nullopt;
}

std::optional<std::string> stringAt(const Dictionary& d, const char* key) {
    const Value* v = d.find(key);
    return v ? v->asString() : std::nullopt;
}

// A value that is not a dictionary gives null, and the list readers skip it. Only the fields
// present are set.
std::shared_ptr<AVMetadataItem> metadataItemFrom(const Value& value) {
    const Dictionary* d = value.asDictionary();
    if (!d) return nullptr;
    AVMetadataItemProperties p;
    p.identifier = stringAt(*d, "identifier");
    p.keySpace = stringAt(*d, "keySpace");
    // A null key counts as no key.
    if (const Value* key = d->find("key"); key && !key->isNull()) p.key = *key;
    p.commonKey = stringAt(*d, "commonKey");
    if (const Value* v = d->find("value")) p.value = *v;
    // Numbers in a description are seconds, turned into CMTime at the millisecond timescale.
    if (auto time = numberAt(*d, "time")) p.time = seconds(*time);
    if (auto duration = numberAt(*d, "duration")) p.duration = seconds(*duration);
    p.locale = stringAt(*d, "locale");
    if (const Value* extra = d->find("extraAttributes"))
        if (const Dictionary* attributes = extra->asDictionary()) p.extraAttributes = *attributes;
    return AVMetadataItem::create(std::move(p));
}

std::vector<std::shared_ptr<AVMetadataItem>> metadataItemsFrom(const Value* value) {
    std::vector<std::shared_ptr<AVMetadataItem>> items;
    if (const List* list = value ? value->asList() : nullptr)
        for (const Value& entry : *list)
            if (auto item = metadataItemFrom(entry)) items.push_back(std::move(item));
    return items;
}

std::shared_ptr<AVTimedMetadataGroup> groupFrom(const Value& value) {
    const Dictionary* d = value.asDictionary();
    if (!d) return nullptr;
    // A group with no time starts at zero. A group with no duration gets an invalid duration in
    // its range.
    const CMTime start = seconds(numberAt(*d, "time").value_or(0));
    const auto duration = numberAt(*d, "duration");
    return AVTimedMetadataGroup::create(metadataItemsFrom(d->find("items")),
                                        CMTimeRangeMake(start, duration ? seconds(*duration) : kCMTimeInvalid));
}

std::vector<std::shared_ptr<AVTimedMetadataGroup>> groupsFrom(const Value* value) {
    std::vector<std::shared_ptr<AVTimedMetadataGroup>> groups;
    if (const List* list = value ? value->asList() : nullptr)
        for (const Value& entry : *list)
            if (auto group = groupFrom(entry)) groups.push_back(std::move(group));
    return groups;
}

std::vector<CMTimeRange> rangesFrom(const std::vector<std::pair<double, double>>& pairs) {
    std::vector<CMTimeRange> ranges;
    for (const auto& [start, end] : pairs) ranges.push_back(CMTimeRangeFromTimeToTime(seconds(start), seconds(end)));
    return ranges;
}

}  // namespace

// Keys that are absent, or that the value's conversion does not answer, leave the source's
// defaults in place.
SimulatedSource SimulatedSource::fromDictionary(const Dictionary& d) {
    SimulatedSource s;
    if (auto v = numberAt(d, "duration")) s.duration = *v;
    if (auto v = boolAt(d, "live")) s.live = *v;
    if (auto v = numberAt(d, "liveWindow")) s.liveWindow = *v;
    if (auto v = boolAt(d, "playable")) s.playable = *v;
    if (auto v = boolAt(d, "failPlayableKey")) s.failPlayableKey = *v;
    if (auto v = numberAt(d, "loadDelay")) s.loadDelay = *v;
    if (auto v = numberAt(d, "seekDelay")) s.seekDelay = *v;
    // The failure code is read only as an integer.
    if (const Value* v = d.find("failWithCode"))
        if (auto code = v->asInteger()) s.failWithCode = static_cast<long>(*code);
    if (auto v = numberAt(d, "failToPlayToEndAt")) s.failToPlayToEndAt = *v;
    if (auto v = numberAt(d, "stallAt")) s.stallAt = *v;
    if (auto v = numberAt(d, "stallFor")) s.stallFor = *v;
    if (const Value* v = d.find("loadedRanges")) {
        if (const List* list = v->asList()) {
            std::vector<std::pair<double, double>> ranges;
            for (const Value& entry : *list) {
                const List* pair = entry.asList();
                // Entries that are not lists of exactly two numbers are skipped.
                if (!pair || pair->size() != 2) continue;
                auto start = (*pair)[0].asNumber();
                auto end = (*pair)[1].asNumber();
                if (start && end) ranges.emplace_back(*start, *end);
            }
            // A list that is given but empty still replaces the default, so the stream reports no
            // loaded ranges instead of the whole duration.
            s.loadedRanges = std::move(ranges);
        }
    }
    s.commonMetadata = metadataItemsFrom(d.find("commonMetadata"));
    if (const Value* v = d.find("chapters"))
        if (const Dictionary* chapters = v->asDictionary())
            for (const auto& [locale, groups] : *chapters) s.chapters.emplace_back(locale, groupsFrom(&groups));
    if (const Value* v = d.find("metadataFormats"))
        if (const Dictionary* formats = v->asDictionary())
            for (const auto& [format, items] : *formats) s.metadataFormats.emplace_back(format, metadataItemsFrom(&items));
    s.timedMetadata = groupsFrom(d.find("timedMetadata"));
    return s;
}

// --- Streams -----------------------------------------------------------------------------------

class SimulatedStream final : public MediaStream, public std::enable_shared_from_this<SimulatedStream> {
public:
    // Builds one mark per timed metadata group at its start, plus the stall, the break-off and,
    // for non-live sources, the end at the duration. Marks sort by time, and ties sort by kind in
    // the order metadata, stall, fail, end. stable_sort keeps groups with the same start in their
    // listed order. So a group at 5 s and an end at 5 s fire the group first.
    SimulatedStream(std::shared_ptr<SimulatedBackend> backend, std::optional<SimulatedSource> source,
                    std::weak_ptr<MediaStreamListener> listener)
        : backend_(std::move(backend)), source_(std::move(source)), listener_(std::move(listener)) {
        if (source_) {
            const auto& s = *source_;
            // The duration goes through seconds(), so the end mark falls on the same
            // millisecond-rounded time as the reported duration. A live source has no duration and
            // no end mark.
            if (!s.live) duration_ = CMTimeGetSeconds(seconds(s.duration));
            for (std::size_t i = 0; i < s.timedMetadata.size(); ++i)
                marks_.push_back({CMTimeGetSeconds(s.timedMetadata[i]->timeRange().start), Mark::metadata, i});
            if (s.stallAt) marks_.push_back({*s.stallAt, Mark::stall, 0});
            if (s.failToPlayToEndAt) marks_.push_back({*s.failToPlayToEndAt, Mark::fail, 0});
            if (duration_) marks_.push_back({*duration_, Mark::end, 0});
            std::stable_sort(marks_.begin(), marks_.end(), [](const Mark& a, const Mark& b) {
                return a.time < b.time || (a.time == b.time && a.kind < b.kind);
            });
        }
    }

    ~SimulatedStream() override { close(); }

    void start() {
        // The output volume is a factor of the volume this stream plays at.
        auto token = AVAudioSession::sharedInstance()->addOutputVolumeObserver([weak = weak_from_this()](float) {
            if (auto self = weak.lock()) self->applyVolume();
        });
        {
            MutexLock lock(mutex_);
            outputVolumeToken_ = std::move(token);
        }
        // Readiness is posted, not run here, so open returns the stream before any report reaches
        // the listener.
        backend_->queue()->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->becomeReady();
        });
    }

    // Reanchoring first keeps the media already played at the old rate. For example, at rate 1,
    // two seconds after anchoring at 0, setRate(2) sets the anchor to 2 and the playhead moves
    // twice as fast from there.
    void setRate(double rate) override {
        MutexLock lock(mutex_);
        reanchorLocked();
        // Comparisons with NaN are false, so NaN, zero and negative rates all stop the playhead.
        // Rates above 100 play at 100.
        rate_ = rate > 0 ? std::min(rate, kMaxRate) : 0;  // NaN: stopped
        planLocked();
    }

    // The playhead moves at once. done runs on the backend queue after seekDelay, and only if the
    // stream is still open then.
    void seek(double target, std::function<void()> done) override {
        MutexLock lock(mutex_);
        if (done) {
            auto finish = [weak = weak_from_this(), done = std::move(done)] {
                auto self = weak.lock();
                if (!self) return;
                {
                    MutexLock lock(self->mutex_);
                    if (self->closed_) return;
                }
                done();
            };
            const double delay = source_ ? source_->seekDelay : 0;
            if (delay > 0)
                backend_->queue()->asyncAfter(DispatchTime::afterSeconds(delay), std::move(finish));
            else
                backend_->queue()->async(std::move(finish));
        }
        reanchorLocked();
        // A negative or NaN target becomes 0. The target is then capped at kMaxPosition and at the
        // duration.
        if (!(target >= 0)) target = 0;
        target = std::min(target, kMaxPosition);
        if (duration_) target = std::min(target, *duration_);
        anchor_ = target;
        // Restarting startedNs_ makes the end after a seek wait at least kMinPlayThroughNs too.
        startedNs_ = now();
        ended_ = false;
        // Marks that playing reaches again fire again; a stall or a break-off happens once.
        for (auto& mark : marks_)
            if (mark.kind == Mark::metadata || mark.kind == Mark::end) mark.done = false;
        planLocked();
    }

    void setVolume(float volume) override {
        {
            MutexLock lock(mutex_);
            volume_ = volume;
        }
        // Called after the lock is released, because applyVolume takes the stream's lock itself.
        applyVolume();
    }

    double position() const override {
        MutexLock lock(mutex_);
        return positionLocked();
    }

    // Answers infinity when the playhead is not moving, or when the time is behind it, past the
    // end or past kMaxPosition. For example, at position 3 and rate 2, asking for 7 gives 2
    // seconds.
    double secondsUntil(double mediaSeconds) const override {
        MutexLock lock(mutex_);
        if (!advancingLocked()) return std::numeric_limits<double>::infinity();
        const double pos = positionLocked();
        // kEpsilon lets a time the playhead has only just passed still count as now.
        if (mediaSeconds < pos - kEpsilon) return std::numeric_limits<double>::infinity();
        if (duration_ && mediaSeconds > *duration_ + kEpsilon) return std::numeric_limits<double>::infinity();
        if (mediaSeconds > kMaxPosition) return std::numeric_limits<double>::infinity();
        return waitFor(mediaSeconds - pos);
    }

    // Only the first close lowers the backend's open stream count.
    void close() override {
        bool wasOpen;
        std::shared_ptr<NSObject> token;
        {
            MutexLock lock(mutex_);
            wasOpen = !closed_;
            closed_ = true;
            // Bumping the generation turns any timer that planLocked already scheduled into a
            // no-op.
            ++generation_;
            token = std::move(outputVolumeToken_);
        }
        AVAudioSession::sharedInstance()->removeOutputVolumeObserver(token);
        if (wasOpen) {
            MutexLock lock(backend_->mutex_);
            --backend_->openStreams_;
        }
    }

private:
    // Records what the stream would play at: the player's volume under the output volume. Under
    // the stream's lock, so that a later product is never overwritten by an earlier one.
    void applyVolume() {
        MutexLock lock(mutex_);
        if (closed_) return;
        const float effective = volume_ * AVAudioSession::sharedInstance()->outputVolume();
        // The backend's lock is taken inside the stream's. playingVolume_ is one value for the
        // backend, written by whichever stream applied its volume last.
        MutexLock backendLock(backend_->mutex_);
        backend_->playingVolume_ = effective;
    }

    // The order of Kind sets the tie order in the sort. index is used only by metadata marks, as
    // the position in the source's timedMetadata.
    struct Mark {
        double time;
        enum Kind { metadata, stall, fail, end } kind;
        std::size_t index;
        bool done = false;
    };
    using Report = MediaStreamReport;

    bool advancingLocked() const REQUIRES(mutex_) {
        return ready_ && !stalled_ && !ended_ && !broken_ && !closed_ && rate_ > 0;
    }

    // The position is the anchor plus elapsed clock time times the rate, capped at the duration
    // and at kMaxPosition. For example, an anchor of 4 with 1.5 s elapsed at rate 2 gives 7, which
    // becomes 6 if the duration is 6.
    double positionLocked() const REQUIRES(mutex_) {
        double pos = anchor_;
        if (advancingLocked()) pos += static_cast<double>(now() - anchorNs_) / 1e9 * rate_;
        if (duration_) pos = std::min(pos, *duration_);
        return std::min(pos, kMaxPosition);
    }

    // Real seconds until playing covers this much media; never a wait that ends where it began.
    double waitFor(double media) const REQUIRES(mutex_) {
        // No media left to cover, or NaN, means fire now.
        if (!(media > 0)) return 0;
        // For example, 3 media seconds at rate 2 wait 1.5 s.
        return std::max(media / rate_, kMinDelay);
    }

    static std::int64_t now() { return currentClock().uptimeNanoseconds(); }

    // Folds the time played so far into the anchor, so a change of rate or state applies only from
    // now.
    void reanchorLocked() REQUIRES(mutex_) {
        anchor_ = positionLocked();
        anchorNs_ = now();
    }

    // Plans the next mark that playing will reach; earlier plans are void.
    void planLocked() REQUIRES(mutex_) {
        // The generation is bumped before the early return, so even a stopped stream voids the
        // timers it planned before.
        const unsigned generation = ++generation_;
        if (!advancingLocked()) return;
        const double pos = positionLocked();
        for (const auto& mark : marks_) {
            // Marks are sorted, so the first one that is neither done nor behind the playhead is
            // the next one reached.
            if (mark.done || mark.time < pos - kEpsilon) continue;
            // A mark past kMaxPosition is never reached, so nothing is planned.
            if (mark.time > kMaxPosition) return;
            double delay = waitFor(mark.time - pos);
            if (mark.kind == Mark::end)
                delay = std::max(delay, static_cast<double>(startedNs_ + kMinPlayThroughNs - now()) / 1e9);
            auto fire = [weak = weak_from_this(), generation] {
                if (auto self = weak.lock()) self->reachMarks(generation);
            };
            // A zero delay is posted straight to the queue instead of on a timer.
            if (delay == 0)
                backend_->queue()->async(std::move(fire));
            else
                backend_->queue()->asyncAfter(DispatchTime::afterSeconds(delay), std::move(fire));
            return;
        }
    }

    void becomeReady() {
        std::vector<Report> reports;
        {
            MutexLock lock(mutex_);
            if (closed_) return;
            std::shared_ptr<NSError> error;
            // The failure is chosen in this order: no source means the file does not exist, then
            // the described failure code, then unplayable.
            if (!source_)
                error = urlError(NSURLErrorFileDoesNotExist);
            else if (source_->failWithCode)
                error = urlError(*source_->failWithCode);
            else if (!source_->playable)
                error = urlError(NSURLErrorResourceUnavailable);
            if (error) {
                broken_ = true;
                reports.push_back([error](MediaStreamListener& l) { l.mediaStreamFailed(error); });
            } else {
                ready_ = true;
                anchorNs_ = startedNs_ = now();
                const auto& s = *source_;
                const CMTime duration = s.live ? kCMTimeIndefinite : seconds(s.duration);
                std::vector<CMTimeRange> loaded;
                // Loaded ranges are the described ones if given, else the whole duration for
                // non-live sources, else none. Seekable is the whole duration for non-live
                // sources, from 0 to liveWindow for live ones that have a window, else none.
                if (s.loadedRanges)
                    loaded = rangesFrom(*s.loadedRanges);
                else if (!s.live)
                    loaded = {CMTimeRangeMake(kCMTimeZero, duration)};
                std::vector<CMTimeRange> seekable;
                if (!s.live)
                    seekable = {CMTimeRangeMake(kCMTimeZero, duration)};
                else if (s.liveWindow)
                    seekable = {CMTimeRangeMake(kCMTimeZero, seconds(*s.liveWindow))};
                reports.push_back([=](MediaStreamListener& l) { l.mediaStreamReady(duration, loaded, seekable); });
                // Ready is always followed by likely-to-keep-up, then the first mark is planned.
                reports.push_back([](MediaStreamListener& l) { l.mediaStreamLikelyToKeepUpChanged(true); });
                planLocked();
            }
        }
        // Reports are delivered after the lock is released.
        deliver(reports);
    }

    void reachMarks(unsigned generation) {
        std::vector<Report> reports;
        {
            MutexLock lock(mutex_);
            // A timer from a voided plan, or one landing while the playhead is stopped, does
            // nothing.
            if (generation != generation_ || !advancingLocked()) return;
            reanchorLocked();
            std::vector<std::shared_ptr<AVTimedMetadataGroup>> groups;
            auto flushGroups = [&] {
                if (groups.empty()) return;
                reports.push_back([groups](MediaStreamListener& l) { l.mediaStreamTimedMetadata(groups); });
                groups.clear();
            };
            for (auto& mark : marks_) {
                // The walk takes every mark within kEpsilon of the playhead. Metadata marks that
                // fall together go out as one report.
                if (mark.done || mark.time < anchor_ - kEpsilon) continue;
                if (mark.time > anchor_ + kEpsilon) break;
                mark.done = true;
                // A timer landing a hair short of its mark moves the playhead up to the mark's
                // time.
                anchor_ = std::max(anchor_, mark.time);
                if (mark.kind == Mark::metadata) {
                    groups.push_back(source_->timedMetadata[mark.index]);
                    continue;
                }
                // Metadata reached before a stall, a break-off or the end is reported ahead of it.
                flushGroups();
                if (mark.kind == Mark::stall) {
                    stalled_ = true;
                    reports.push_back([](MediaStreamListener& l) {
                        l.mediaStreamLikelyToKeepUpChanged(false);
                        l.mediaStreamStalled();
                    });
                    // The stall lasts stallFor seconds, after which recover lets the playhead move
                    // again.
                    backend_->queue()->asyncAfter(DispatchTime::afterSeconds(source_->stallFor),
                                                  [weak = weak_from_this()] {
                                                      if (auto self = weak.lock()) self->recover();
                                                  });
                    // Marks at the same time after a stall wait until the playhead moves again.
                    break;
                }
                if (mark.kind == Mark::fail) {
                    broken_ = true;
                    // The break-off uses the described failure code if there is one, else the
                    // connection-lost code.
                    auto error = urlError(source_->failWithCode.value_or(kNetworkConnectionLost));
                    reports.push_back([error](MediaStreamListener& l) { l.mediaStreamFailedToPlayToEnd(error); });
                    break;
                }
                ended_ = true;
                reports.push_back([](MediaStreamListener& l) { l.mediaStreamReachedEnd(); });
                break;
            }
            flushGroups();
            // After a stall, break-off or end the stream is not advancing, so this only voids
            // older plans.
            planLocked();
        }
        deliver(reports);
    }

    void recover() {
        {
            MutexLock lock(mutex_);
            // Only a stream still stalled and unbroken recovers. A seek does not end a stall.
            if (closed_ || broken_ || !stalled_) return;
            stalled_ = false;
            // The anchor was fixed when the stall began, so restarting the clock here leaves the
            // stalled time unplayed.
            anchorNs_ = now();
            planLocked();
        }
        deliver({[](MediaStreamListener& l) { l.mediaStreamLikelyToKeepUpChanged(true); }});
    }

    // On the backend's serial queue, so reports keep their order.
    void deliver(const std::vector<Report>& reports) {
        // Checks that deliver runs confined to the backend's queue.
        onBackendQueue_.check();
        // The delivery is given a check of whether the stream is still open.
        deliverMediaStreamReports(listener_, reports, [this] {
            MutexLock lock(mutex_);
            return !closed_;
        });
    }

    const std::shared_ptr<SimulatedBackend> backend_;
    const ConfinementChecker onBackendQueue_;
    const std::optional<SimulatedSource> source_;
    const std::weak_ptr<MediaStreamListener> listener_;
    // Set only for sources that are described and not live.
    std::optional<double> duration_;  // none: live (or missing)

    mutable Mutex mutex_;
    std::vector<Mark> marks_ GUARDED_BY(mutex_);
    bool ready_ GUARDED_BY(mutex_) = false;
    bool stalled_ GUARDED_BY(mutex_) = false;
    bool ended_ GUARDED_BY(mutex_) = false;
    bool broken_ GUARDED_BY(mutex_) = false;  // failed to open, or broke off
    bool closed_ GUARDED_BY(mutex_) = false;
    double rate_ GUARDED_BY(mutex_) = 0;
    double anchor_ GUARDED_BY(mutex_) = 0;             // the playhead at anchorNs_
    std::int64_t anchorNs_ GUARDED_BY(mutex_) = 0;
    std::int64_t startedNs_ GUARDED_BY(mutex_) = 0;    // when the playhead last started off: ready, or a seek
    // Counts plans, and a timer fires only while its generation is still the current one.
    unsigned generation_ GUARDED_BY(mutex_) = 0;
    float volume_ GUARDED_BY(mutex_) = 1;  // the player's
    std::shared_ptr<NSObject> outputVolumeToken_ GUARDED_BY(mutex_);
};

// --- The backend -------------------------------------------------------------------------------

SimulatedBackend::SimulatedBackend() : queue_(DispatchQueue::create("platform.avfoundation.simulated-media")) {}

std::shared_ptr<SimulatedBackend> SimulatedBackend::create() {
    return std::shared_ptr<SimulatedBackend>(new SimulatedBackend());
}

std::shared_ptr<SimulatedBackend> SimulatedBackend::shared() {
    // Never destroyed, so streams and queued blocks that still refer to it may outlive static
    // teardown.
    static auto* backend = new std::shared_ptr<SimulatedBackend>(create());
    return *backend;
}

// Sources are found by exact URL text. Describing the same text again replaces the earlier source.
void SimulatedBackend::describe(const std::string& urlText, SimulatedSource source) {
    MutexLock lock(mutex_);
    for (auto& [url, existing] : sources_) {
        if (url == urlText) {
            existing = std::move(source);
            return;
        }
    }
    sources_.emplace_back(urlText, std::move(source));
}

void SimulatedBackend::forgetForTesting(const std::string& urlText) {
    MutexLock lock(mutex_);
    std::erase_if(sources_, [&](const auto& entry) { return entry.first == urlText; });
}

std::vector<SimulatedBackend::Request> SimulatedBackend::requestsForTesting() const {
    MutexLock lock(mutex_);
    return requests_;
}

std::size_t SimulatedBackend::openStreamCountForTesting() const {
    MutexLock lock(mutex_);
    return openStreams_;
}

std::optional<float> SimulatedBackend::playingVolumeForTesting() const {
    MutexLock lock(mutex_);
    return playingVolume_;
}

// A described source wins. Otherwise an existing file, or an http or https URL, plays a default
// source, and other schemes are unplayable. A missing file, or one whose check fails, gives none.
std::optional<SimulatedSource> SimulatedBackend::sourceFor(const URL& url) const {
    {
        MutexLock lock(mutex_);
        for (const auto& [text, source] : sources_)
            if (text == url.absoluteString()) return source;
    }
    SimulatedSource source;
    if (url.isFileURL()) {
        std::error_code ignored;
        if (!std::filesystem::exists(url.path(), ignored)) return std::nullopt;
    } else if (url.scheme() != "http" && url.scheme() != "https") {
        source.playable = false;
    }
    return source;
}

// The request is recorded, then the answer is built from the source and posted to the backend
// queue after loadDelay. failPlayableKey marks the playable key failed, using the described
// failure code or else resource unavailable.
void SimulatedBackend::inspect(const URL& url, const Dictionary& options, std::function<void(MediaInspection)> done) {
    {
        MutexLock lock(mutex_);
        requests_.push_back({Request::Kind::inspect, url.absoluteString(), options});
    }
    const auto source = sourceFor(url);
    MediaInspection inspection;
    if (!source) {
        inspection.error = urlError(NSURLErrorFileDoesNotExist);
    } else {
        const auto& s = *source;
        if (s.failPlayableKey)
            inspection.failedKeys.emplace_back("playable",
                                               urlError(s.failWithCode.value_or(NSURLErrorResourceUnavailable)));
        inspection.playable = s.playable;
        inspection.duration = s.live ? kCMTimeIndefinite : seconds(s.duration);
        inspection.commonMetadata = s.commonMetadata;
        inspection.chapters = s.chapters;
        inspection.metadataFormats = s.metadataFormats;
    }
    auto finish = [done = std::move(done), inspection = std::move(inspection)]() mutable { done(std::move(inspection)); };
    // A source that does not exist answers with no delay.
    const double delay = source ? source->loadDelay : 0;
    if (delay > 0)
        queue_->asyncAfter(DispatchTime::afterSeconds(delay), std::move(finish));
    else
        queue_->async(std::move(finish));
}

std::shared_ptr<MediaStream> SimulatedBackend::open(const URL& url, const Dictionary& options,
                                                    std::weak_ptr<MediaStreamListener> listener) {
    {
        MutexLock lock(mutex_);
        requests_.push_back({Request::Kind::open, url.absoluteString(), options});
        // The count is raised before the stream exists, and the stream lowers it on its first
        // close.
        ++openStreams_;
    }
    auto stream = std::make_shared<SimulatedStream>(shared_from_this(), sourceFor(url), std::move(listener));
    // open returns a started stream, whose ready or failed report arrives later on the backend
    // queue.
    stream->start();
    return stream;
}

}  // namespace platform
