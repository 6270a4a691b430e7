/*
 * Looks at local paths on reusable threads with a bounded wait, makes the process's audio sink
 * choice once when GStreamer starts, and turns the backend's calls into streams. start() runs
 * ensureStarted() on its own thread; open(), inspect() and usingFallbackSink() call
 * ensureStarted() too, so each waits for that one run. The sink choice and fallbackSink_ are
 * written only inside that run and read after it. inspect() opens a stream into a fast fakesink on
 * the global queue and closes it once the listener has been told what the source holds.
 */
#include "platform/GStreamer/GStreamerBackend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "GStreamerInternal.h"
#include "platform/AVFoundation/AVAsset.h"
#include "platform/Dispatch/Dispatch.h"

namespace platform {
namespace gstreamer {

namespace {

// Opening or fstat failing gives unopenable; otherwise the file type picks regular or notRegular.
LocalFile lookAt(const std::string& path) {
    LocalFile result = LocalFile::unopenable;
    // Without blocking: a FIFO opens at once instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0) result = S_ISREG(info.st_mode) ? LocalFile::regular : LocalFile::notRegular;
        ::close(fd);
    }
    return result;
}

// The threads that look at local paths: one waits for the next look once it has answered, so that
// a track's start starts no thread. A look that outlasts its bound, or that nobody waits for,
// leaves its thread to end whenever the system lets it (detached: a thread stuck in the kernel
// cannot be joined within a bound); the next look takes another.
class PathLookers {
public:
    // Allocated once and never deleted, so no static destructor runs for it.
    static PathLookers& shared() {
        static auto* lookers = new PathLookers;
        return *lookers;
    }

    // Reuses the one idle looker when there is one; otherwise a new looker gets a detached thread,
    // whose own shared_ptr keeps the Looker alive after every caller has dropped it.
    std::shared_ptr<LocalFileLook::Looker> take() {
        {
            std::lock_guard lock(mutex_);
            if (idle_) return std::exchange(idle_, nullptr);
        }
        auto looker = std::make_shared<LocalFileLook::Looker>();
        std::thread(&PathLookers::serve, looker).detach();
        return looker;
    }

    // One waits; any other (after looks at the same time) ends.
    void giveBack(std::shared_ptr<LocalFileLook::Looker> looker) {
        {
            std::lock_guard lock(mutex_);
            // Only one looker waits at a time: with two looks at once, the second to come back is
            // abandoned and its thread returns from serve().
            if (!idle_) {
                idle_ = std::move(looker);
                return;
            }
        }
        abandon(*looker);
    }

    static void abandon(LocalFileLook::Looker& looker);

private:
    static void serve(std::shared_ptr<LocalFileLook::Looker> looker);

    std::mutex mutex_;
    std::shared_ptr<LocalFileLook::Looker> idle_;
};

}  // namespace

// path and asked carry the request, result the answer; mutex guards all of them and changed wakes
// both the serving thread and the waiter.
struct LocalFileLook::Looker {
    std::mutex mutex;
    std::condition_variable changed;
    std::string path;
    bool asked = false;
    bool abandoned = false;  // nobody waits for it: it ends after the look in hand
    std::optional<LocalFile> result;
};

void PathLookers::abandon(LocalFileLook::Looker& looker) {
    std::lock_guard lock(looker.mutex);
    looker.abandoned = true;
    looker.changed.notify_all();
}

// The path is looked at without the mutex, so a look stuck in the kernel never blocks result()'s
// timed wait or abandon(). An abandoned looker ends after the look it has in hand; one abandoned
// while idle ends at once.
void PathLookers::serve(std::shared_ptr<LocalFileLook::Looker> looker) {
    std::unique_lock lock(looker->mutex);
    for (;;) {
        looker->changed.wait(lock, [&] { return looker->asked || looker->abandoned; });
        if (!looker->asked) return;
        const std::string path = looker->path;
        lock.unlock();
        const LocalFile result = lookAt(path);
        lock.lock();
        looker->asked = false;
        looker->result = result;
        looker->changed.notify_all();
        if (looker->abandoned) return;
    }
}

// The result is cleared because a reused looker still holds its previous answer, which result()
// would otherwise return at once.
LocalFileLook::LocalFileLook(const std::string& path) : looker_(PathLookers::shared().take()) {
    std::lock_guard lock(looker_->mutex);
    looker_->path = path;
    looker_->result.reset();
    looker_->asked = true;
    looker_->changed.notify_all();
}

// looker_ is still held only when result() never got an answer (timed out or was never called);
// abandoning lets its thread end after the look it has in hand.
LocalFileLook::~LocalFileLook() {
    if (looker_) PathLookers::abandon(*looker_);
}

// Gives one answer per look: a success gives the looker back and clears looker_, so a later call
// returns timedOut. If lookAt takes longer than bound, timedOut is returned and looker_ is kept
// for the destructor.
LocalFile LocalFileLook::result(std::chrono::milliseconds bound) {
    if (!looker_) return LocalFile::timedOut;  // asked before
    std::unique_lock lock(looker_->mutex);
    if (!looker_->changed.wait_for(lock, bound, [&] { return looker_->result.has_value(); })) {
        lock.unlock();
        return LocalFile::timedOut;  // the destructor lets the thread go
    }
    const LocalFile result = *looker_->result;
    lock.unlock();
    PathLookers::shared().giveBack(std::exchange(looker_, nullptr));
    return result;
}

// The temporary look is destroyed after result() returns, abandoning its thread only if that call
// timed out.
LocalFile probeLocalFile(const std::string& path, std::chrono::milliseconds bound) {
    return LocalFileLook(path).result(bound);
}

namespace {

bool isFakeSink(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory && std::string(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == "fakesink";
}

// Whether the system's audio output opens: the automatic sink finds a real device and gets ready.
bool audioDeviceOpens() {
    // autoaudiosink can reach READY while holding only a fakesink inside; a fakesink child
    // therefore counts as no device.
    GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
    if (!sink) return false;
    // Takes the floating reference, so the unref below frees the element.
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
    // With sync the fakesink keeps to the clock, so playback takes real time; without it buffers
    // go through as fast as they decode.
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
            // TRUE ghosts the bin's unlinked pads so the description can be linked like a single
            // element. On failure the reason is printed and a clocked fakesink plays instead.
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
    // The constructor is private; the object lives in a shared_ptr because inspect() needs
    // shared_from_this().
    return std::shared_ptr<GStreamerBackend>(new GStreamerBackend());
}

GStreamerBackend::~GStreamerBackend() {
    // The starter thread runs ensureStarted() on this object, so it must end before the object
    // does.
    if (starter_.joinable()) starter_.join();
}

void GStreamerBackend::setNoAudioDeviceHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    noAudioDeviceHandler_ = std::move(handler);
}

void GStreamerBackend::start() {
    std::lock_guard lock(mutex_);
    // starter_ is never reset, so only the first start() makes a thread; later calls do nothing.
    if (starter_.joinable()) return;
    starter_ = std::thread([this] { ensureStarted(); });
}

bool GStreamerBackend::usingFallbackSink() {
    ensureStarted();
    std::lock_guard lock(mutex_);
    return fallbackSink_;
}

void GStreamerBackend::ensureStarted() {
    // Concurrent callers block until the first run ends. A failed gst_init_check is only printed;
    // the sink choice is still made.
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
            // For example, with the variable unset and no device that opens, the choice is
            // clockedFake, fallbackSink_ becomes true and the handler runs.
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
        // The handler is copied under mutex_ and called outside it, so a handler that calls
        // setNoAudioDeviceHandler does not deadlock. It runs on whichever thread does this first
        // run.
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            fallbackSink_ = fallback;
            if (fallback) handler = noAudioDeviceHandler_;
        }
        if (handler) handler();
    });
}

void GStreamerBackend::inspect(const URL& url, const Dictionary& options, std::function<void(MediaInspection)> done) {
    // A stream of its own, into a silent sink, told what it learns at opening and closed then.
    struct Inspector final : MediaStreamListener {
        std::function<void(MediaInspection)> done;
        std::mutex mutex;
        void mediaStreamInspected(MediaInspection inspection) override {
            std::function<void(MediaInspection)> call;
            {
                std::lock_guard lock(mutex);
                // Taking done out under the lock makes it run at most once, even if the stream
                // reports an inspection twice.
                call = std::exchange(done, nullptr);
            }
            if (call) call(std::move(inspection));
        }
        void mediaStreamReady(CMTime, std::vector<CMTimeRange>, std::vector<CMTimeRange>) override {}
        void mediaStreamFailed(std::shared_ptr<NSError>) override {}
        void mediaStreamLikelyToKeepUpChanged(bool) override {}
        void mediaStreamStalled() override {}
        void mediaStreamLoadedRangesChanged(std::vector<CMTimeRange>) override {}
        void mediaStreamTimedMetadata(std::vector<std::shared_ptr<AVTimedMetadataGroup>>) override {}
        void mediaStreamReachedEnd() override {}
        void mediaStreamFailedToPlayToEnd(std::shared_ptr<NSError>) override {}
    };
    // The wait for the inspection blocks, so it runs on the global queue; the captured self keeps
    // the backend alive meanwhile.
    DispatchQueue::global()->async([self = shared_from_this(), url, options, done = std::move(done)]() mutable {
        self->ensureStarted();
        auto inspector = std::make_shared<Inspector>();
        auto finished = std::make_shared<std::promise<void>>();
        inspector->done = [done = std::move(done), finished](MediaInspection inspection) {
            done(std::move(inspection));
            finished->set_value();
        };
        // fastFake lets the stream preroll without waiting on the clock and without sound.
        auto stream = gstreamer::openStream(url, gstreamer::SourceOptions::from(options),
                                            {gstreamer::SinkChoice::Kind::fastFake, {}}, inspector);
        // The stream reports on a thread of its own; it is closed here, once it has told.
        finished->get_future().wait();
        stream->close();
    });
}

std::shared_ptr<MediaStream> GStreamerBackend::open(const URL& url, const Dictionary& options,
                                                    std::weak_ptr<MediaStreamListener> listener) {
    ensureStarted();
    return gstreamer::openStream(url, gstreamer::SourceOptions::from(options), gstreamer::sinkChoice(), std::move(listener));
}

}  // namespace platform
