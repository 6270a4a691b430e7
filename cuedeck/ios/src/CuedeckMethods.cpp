// The queue and playback methods. They run one at a time on the runtime's method queue, which is
// what makes their check-then-act steps on the queue safe: only these methods change the queue.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "CuedeckInternal.h"
#include "Sonquill/AudioPlayerError.h"
#include "cuedeck/Cuedeck.h"
#include "cuedeck/Metadata.h"
#include "cuedeck/Track.h"

namespace cuedeck {
namespace {

using platform::Dictionary;
using platform::List;
using platform::Value;
using QueueError = sonquill::AudioPlayerError::QueueError;

// Error codes and messages shared by several methods below.
constexpr char kIndexOutOfBounds[] = "index_out_of_bounds";
constexpr char kTrackIndexOutOfBounds[] = "The track index is out of bounds";
constexpr char kInvalidTrackObject[] = "invalid_track_object";
constexpr char kMissingRequiredKey[] = "Track is missing a required key";

// Every dictionary as a Track, or nothing when one of them has no usable url.
// Each track keeps the bundle's dictionary itself.
std::optional<std::vector<std::shared_ptr<sonquill::AudioItem>>> makeTracks(const List& objects) {
    // This one shared empty dictionary is used for any element that is not a dictionary. It has no
    // "url", so Track::create gives nullptr and the whole list is refused.
    static const auto empty = std::make_shared<const Dictionary>();
    std::vector<std::shared_ptr<sonquill::AudioItem>> tracks;
    tracks.reserve(objects.size());
    for (const Value& object : objects) {
        auto dictionary = object.sharedDictionary();
        auto track = Track::create(dictionary ? std::move(dictionary) : empty);
        // All or nothing: one bad element drops the tracks built so far, and the queue is never
        // partly changed.
        if (!track) return std::nullopt;
        tracks.push_back(std::move(track));
    }
    return tracks;
}

// The engine's queue errors mean the same as the checks made before the call; the promise still
// resolves.
template <class Operation>
void ignoringQueueErrors(Operation operation) {
    // Only QueueError is swallowed; any other exception passes on to the caller.
    try {
        operation();
    } catch (const QueueError&) {
    }
}

}  // namespace

// Read fresh on each call. The methods run one at a time, so the value holds until the calling
// method itself changes the queue.
std::int64_t Cuedeck::queueLength() const { return player_->queue()->count(); }

std::shared_ptr<Track> Cuedeck::trackAt(std::int64_t index) const {
    // nullptr when the engine returns no item, or one that is not a Track.
    return std::dynamic_pointer_cast<Track>(player_->queue()->itemAt(index));
}

// ---- Queue edits

void Cuedeck::add(const List& objects, std::int64_t trackIndex, Resolve resolve, Reject reject) {
    // -1 means append. With 3 tracks, -1 becomes 3 and 0 inserts first; 4, and any other negative
    // value, is refused below.
    std::int64_t index = trackIndex == -1 ? queueLength() : trackIndex;
    if (!checkInitialized(reject)) return;
    if (index < 0 || index > queueLength()) return reject(kIndexOutOfBounds, kTrackIndexOutOfBounds, nullptr);
    auto tracks = makeTracks(objects);
    if (!tracks) return reject(kInvalidTrackObject, kMissingRequiredKey, nullptr);
    // The promise resolves with the position the new tracks were inserted at, not with their
    // count.
    ignoringQueueErrors([&] { player_->insertItems(std::move(*tracks), index); });
    resolve(Value(index));
}

void Cuedeck::move(std::int64_t fromIndex, std::int64_t toIndex, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    // fromIndex must name an existing entry: with 3 tracks, 0 to 2.
    if (fromIndex < 0 || fromIndex >= queueLength())
        return reject(kIndexOutOfBounds, "The fromIndex is out of bounds", nullptr);
    // No upper bound: the engine puts an entry moved past the end last.
    if (toIndex < 0) return reject(kIndexOutOfBounds, "The toIndex is out of bounds", nullptr);
    ignoringQueueErrors([&] { player_->moveItem(fromIndex, toIndex); });
    resolve(Value::null());
}

void Cuedeck::load(const Dictionary& trackDict, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    auto track = Track::create(trackDict);
    if (!track) return reject(kInvalidTrackObject, kMissingRequiredKey, nullptr);
    player_->load(track, true);
    // The resolved value is the current index read after the load, not a fixed position.
    resolve(Value(player_->currentIndex()));
}

void Cuedeck::remove(const List& objects, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    std::int64_t length = queueLength();
    std::vector<std::int64_t> indexes;
    for (const Value& object : objects) {
        // An element that is not a number names no position: out of bounds like a bad number.
        auto number = object.asNumber();
        // Fractions are dropped, so 2.7 names 2. NaN becomes the lowest value and is refused.
        std::int64_t index = number ? integerValue(*number) : -1;
        // Every index is checked against the length taken before any removal. One bad index
        // refuses the whole call and nothing is removed.
        if (index < 0 || index >= length) return reject(kIndexOutOfBounds, "One or more of the indexes were out of bounds.", nullptr);
        indexes.push_back(index);
    }
    // Highest first, so that each removal leaves the positions still to come in place.
    player_->removeItems(std::move(indexes));
    resolve(Value::null());
}

void Cuedeck::removeUpcomingTracks(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    player_->removeUpcomingItems();
    resolve(Value::null());
}

void Cuedeck::setQueue(const List& objects, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    // The tracks are built before the clear, so a bad element leaves the old queue untouched.
    auto tracks = makeTracks(objects);
    if (!tracks) return reject(kInvalidTrackObject, kMissingRequiredKey, nullptr);
    player_->clear();
    player_->addItems(std::move(*tracks));
    resolve(Value::null());
}

void Cuedeck::reset(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    // Unlike setQueue with an empty list, reset also stops the player before emptying the queue.
    player_->stop();
    player_->clear();
    resolve(Value::null());
}

// ---- Navigation

void Cuedeck::skip(std::int64_t trackIndex, double initialTime, Resolve resolve, Reject reject) {
    if (trackIndex < 0 || trackIndex >= queueLength()) return reject(kIndexOutOfBounds, kTrackIndexOutOfBounds, nullptr);
    if (!checkInitialized(reject)) return;
    std::printf("Skipping to track: %lld\n", static_cast<long long>(trackIndex));
    std::fflush(stdout);
    // The jump keeps playing only when the player is playing now; from paused or any other state
    // the new track waits.
    bool playWhenReady = player_->playerState() == sonquill::AVPlayerWrapperState::playing;
    ignoringQueueErrors([&] { player_->jumpToIndex(trackIndex, playWhenReady); });
    // A negative initialTime such as -1 means no seek; 0 seeks to the start. The seek comes after
    // the jump, so it applies to the new track.
    if (initialTime >= 0) player_->seekTo(initialTime);
    resolve(Value::null());
}

void Cuedeck::skipToNext(double initialTime, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    player_->next();
    // Same rule as skip: only a non-negative initialTime seeks, after the move.
    if (initialTime >= 0) player_->seekTo(initialTime);
    resolve(Value::null());
}

void Cuedeck::skipToPrevious(double initialTime, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    player_->previous();
    if (initialTime >= 0) player_->seekTo(initialTime);
    resolve(Value::null());
}

// ---- Transport and player properties

void Cuedeck::play(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    player_->play();
    resolve(Value::null());
}

void Cuedeck::pause(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    player_->pause();
    resolve(Value::null());
}

void Cuedeck::stop(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    player_->stop();
    resolve(Value::null());
}

void Cuedeck::setPlayWhenReady(bool playWhenReady, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    player_->setPlayWhenReady(playWhenReady);
    resolve(Value::null());
}

void Cuedeck::getPlayWhenReady(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    resolve(Value(player_->playWhenReady()));
}

void Cuedeck::retry(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    player_->reload(true);
    resolve(Value::null());
}

void Cuedeck::seekTo(double time, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    player_->seekTo(time);
    resolve(Value::null());
}

void Cuedeck::seekBy(double offset, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    player_->seekBy(offset);
    resolve(Value::null());
}

void Cuedeck::setRepeatMode(std::int64_t repeatMode, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    // Any value but 0, 1 or 2 sets off (5 gives off). The conversion goes by number, so both enums
    // must give off, track and queue the same values.
    RepeatMode mode = repeatModeFromRawValue(repeatMode).value_or(RepeatMode::off);
    player_->setRepeatMode(static_cast<sonquill::RepeatMode>(static_cast<int>(mode)));
    resolve(Value::null());
}

void Cuedeck::getRepeatMode(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    resolve(Value(sonquill::rawValue(player_->repeatMode())));
}

// A volume or rate that is no number (NaN, an infinity) leaves the player's as it was; any finite
// one passes unchecked.
void Cuedeck::setVolume(float volume, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    if (std::isfinite(volume)) player_->setVolume(volume);
    resolve(Value::null());
}

void Cuedeck::getVolume(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    resolve(Value(player_->volume()));
}

void Cuedeck::setRate(float rate, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    if (std::isfinite(rate)) player_->setRate(rate);
    resolve(Value::null());
}

void Cuedeck::getRate(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    resolve(Value(player_->rate()));
}

// ---- Queue reads

void Cuedeck::getTrack(std::int64_t trackIndex, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    auto track = trackAt(trackIndex);
    // No Track at that index resolves null rather than rejecting, unlike updateMetadataForTrack,
    // which rejects.
    resolve(track ? Value(track->originalObject()) : Value::null());
}

void Cuedeck::getQueue(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    const auto items = player_->items();
    List queue;
    queue.reserve(items.size());
    for (const auto& item : items)
        if (const auto* track = dynamic_cast<const Track*>(item.get())) queue.push_back(Value(track->originalObject()));
    resolve(Value(std::move(queue)));
}

void Cuedeck::getActiveTrack(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    auto track = trackAt(player_->currentIndex());
    resolve(track ? Value(track->originalObject()) : Value::null());
}

void Cuedeck::getActiveTrackIndex(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    std::int64_t index = player_->currentIndex();
    // An index outside the queue, such as a negative one, resolves null instead of a number.
    resolve(index >= 0 && index < queueLength() ? Value(index) : Value::null());
}

// ---- Position and state reads

void Cuedeck::getDuration(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    resolve(Value(player_->duration()));
}

void Cuedeck::getBufferedPosition(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    resolve(Value(player_->bufferedPosition()));
}

void Cuedeck::getPosition(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    resolve(Value(player_->currentTime()));
}

void Cuedeck::getProgress(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    Dictionary progress;
    // The same three numbers as the progress event, without its "track" entry.
    progress.set("position", player_->currentTime());
    progress.set("duration", player_->duration());
    progress.set("buffered", player_->bufferedPosition());
    resolve(Value(std::move(progress)));
}

void Cuedeck::getPlaybackState(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    // Uses the player's current error, not the one that came with the last state event.
    resolve(Value(playbackStateBody(player_->playerState())));
}

// ---- Now-playing metadata

void Cuedeck::updateMetadataForTrack(std::int64_t trackIndex, const Dictionary& metadata, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    auto track = trackAt(trackIndex);
    if (!track) return reject(kIndexOutOfBounds, kTrackIndexOutOfBounds, nullptr);
    // The track's stored fields change whether or not it is playing. The system's now-playing info
    // changes only when it is the current index.
    track->applyMetadata(metadata);
    if (trackIndex == player_->currentIndex()) applyNowPlayingMetadata(player_, metadata);
    resolve(Value::null());
}

void Cuedeck::clearNowPlayingMetadata(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    player_->nowPlayingInfoController()->clear();
    resolve(Value::null());
}

void Cuedeck::updateNowPlayingMetadata(const Dictionary& metadata, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    applyNowPlayingMetadata(player_, metadata);
    resolve(Value::null());
}

// ---- Sleep timer: no timer set answers with no value at all, not null.

namespace {
// Shared by the three timer methods that report the timer back.
std::optional<Value> sleepTimerValue(const std::optional<Dictionary>& timer) {
    return timer ? std::optional<Value>(Value(*timer)) : std::nullopt;
}
}  // namespace

void Cuedeck::getSleepTimer(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    resolve(sleepTimerValue(player_->sleepTimer()));
}

void Cuedeck::setSleepTimer(double time, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    player_->setSleepTimer(time);
    // Resolves with the timer as the player reports it right after setting it.
    resolve(sleepTimerValue(player_->sleepTimer()));
}

void Cuedeck::sleepWhenActiveTrackReachesEnd(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    player_->sleepWhenCurrentItemReachesEnd();
    resolve(sleepTimerValue(player_->sleepTimer()));
}

void Cuedeck::clearSleepTimer(Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;
    player_->clearSleepTimer();
    // Clearing answers null, not the empty value the other timer methods give.
    resolve(Value::null());
}

}  // namespace cuedeck
