/*
 * Relays between one backend stream and the asset and player item that share it. open makes the
 * relay, opens the backend stream with the relay as its listener, then stores the stream. Reports
 * that arrive before take are kept in kept_. take replays them to the item's listener under the
 * lock, and relay forwards every later report directly. The inspection callback runs at most once,
 * and closeUntaken shuts the stream only while no item holds it.
 */
#include "SharedMediaStream.h"

namespace platform::detail {

// The stream as the item sees it: the backend's stream, holding the relay that reports for it.
class SharedMediaStream::Taken final : public MediaStream {
public:
    // Holding the relay keeps the listener the backend reports to alive for as long as the item
    // keeps this stream.
    Taken(std::shared_ptr<MediaStream> stream, std::shared_ptr<SharedMediaStream> relay)
        : stream_(std::move(stream)), relay_(std::move(relay)) {}
    // Dropping the item's handle closes the backend stream.
    ~Taken() override { stream_->close(); }

    void setRate(double rate) override { stream_->setRate(rate); }
    void seek(double seconds, std::function<void()> done) override { stream_->seek(seconds, std::move(done)); }
    void setVolume(float volume) override { stream_->setVolume(volume); }
    void setAudioTimePitchAlgorithm(const std::string& algorithm) override { stream_->setAudioTimePitchAlgorithm(algorithm); }
    double position() const override { return stream_->position(); }
    double secondsUntil(double mediaSeconds) const override { return stream_->secondsUntil(mediaSeconds); }
    void close() override { stream_->close(); }

private:
    const std::shared_ptr<MediaStream> stream_;
    const std::shared_ptr<SharedMediaStream> relay_;
};

std::shared_ptr<SharedMediaStream> SharedMediaStream::open(MediaBackend& backend, const URL& url,
                                                           const Dictionary& options,
                                                           std::function<void(MediaInspection)> inspected) {
    auto shared = std::shared_ptr<SharedMediaStream>(new SharedMediaStream(std::move(inspected)));
    // The backend may already report through shared before this returns. Those reports are kept,
    // since nothing has taken the stream. take answers null until the stream is stored below.
    auto stream = backend.open(url, options, shared);
    MutexLock lock(shared->mutex_);
    shared->stream_ = std::move(stream);
    return shared;
}

std::shared_ptr<MediaStream> SharedMediaStream::take(std::weak_ptr<MediaStreamListener> listener) {
    std::vector<MediaStreamReport> kept;
    std::shared_ptr<MediaStream> stream;
    {
        MutexLock lock(mutex_);
        // There is only ever one taker. A closed relay, or one whose open has not yet stored the
        // stream, also gives null.
        if (taken_ || closed_ || !stream_) return nullptr;
        taken_ = true;
        stream = stream_;
        target_ = listener;
        // Replaying under the lock puts the kept reports ahead of any relay call that follows, in
        // the order they came. For example, ready and then likely-to-keep-up arrive in that order.
        // If the listener is already gone, they are dropped.
        if (auto receiver = listener.lock())
            for (const auto& report : kept_) report(*receiver);
        kept_.clear();
    }
    return std::make_shared<Taken>(std::move(stream), shared_from_this());
}

bool SharedMediaStream::closeUntaken() {
    std::shared_ptr<MediaStream> stream;
    {
        MutexLock lock(mutex_);
        // Once taken, closing belongs to the item through Taken. A second call after closing
        // answers true without closing again.
        if (taken_) return false;
        if (closed_) return true;
        closed_ = true;
        stream = std::move(stream_);
        kept_.clear();
    }
    // The stream is closed outside the lock and only once, since stream_ was moved out.
    if (stream) stream->close();
    return true;
}

void SharedMediaStream::relay(MediaStreamReport report) {
    MutexLock lock(mutex_);
    // After closeUntaken, every report is dropped.
    if (closed_) return;
    if (!taken_) {
        // No item has taken the stream yet, so the report waits in kept_ for take to replay it.
        kept_.push_back(std::move(report));
        return;
    }
    if (auto receiver = target_.lock()) report(*receiver);
}

void SharedMediaStream::mediaStreamInspected(MediaInspection inspection) {
    std::function<void(MediaInspection)> inspected;
    {
        MutexLock lock(mutex_);
        // The callback is moved out and cleared, so it runs at most once, and it runs outside the
        // lock.
        inspected = std::move(inspected_);
        inspected_ = nullptr;
    }
    if (inspected) inspected(std::move(inspection));
}

void SharedMediaStream::mediaStreamReady(CMTime duration, std::vector<CMTimeRange> loaded, std::vector<CMTimeRange> seekable) {
    relay([=](MediaStreamListener& l) { l.mediaStreamReady(duration, loaded, seekable); });
}
void SharedMediaStream::mediaStreamDurationChanged(CMTime duration, std::vector<CMTimeRange> loaded,
                                                   std::vector<CMTimeRange> seekable) {
    relay([=](MediaStreamListener& l) { l.mediaStreamDurationChanged(duration, loaded, seekable); });
}
void SharedMediaStream::mediaStreamFailed(std::shared_ptr<NSError> error) {
    relay([=](MediaStreamListener& l) { l.mediaStreamFailed(error); });
}
void SharedMediaStream::mediaStreamLikelyToKeepUpChanged(bool likely) {
    relay([=](MediaStreamListener& l) { l.mediaStreamLikelyToKeepUpChanged(likely); });
}
void SharedMediaStream::mediaStreamStalled() {
    relay([](MediaStreamListener& l) { l.mediaStreamStalled(); });
}
void SharedMediaStream::mediaStreamLoadedRangesChanged(std::vector<CMTimeRange> loaded) {
    relay([=](MediaStreamListener& l) { l.mediaStreamLoadedRangesChanged(loaded); });
}
void SharedMediaStream::mediaStreamTimedMetadata(std::vector<std::shared_ptr<AVTimedMetadataGroup>> groups) {
    relay([=](MediaStreamListener& l) { l.mediaStreamTimedMetadata(groups); });
}
void SharedMediaStream::mediaStreamReachedEnd() {
    relay([](MediaStreamListener& l) { l.mediaStreamReachedEnd(); });
}
void SharedMediaStream::mediaStreamFailedToPlayToEnd(std::shared_ptr<NSError> error) {
    relay([=](MediaStreamListener& l) { l.mediaStreamFailedToPlayToEnd(error); });
}

}  // namespace platform::detail
