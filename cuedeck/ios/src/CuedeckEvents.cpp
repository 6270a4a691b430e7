// The engine's events turned into the bundle's named events. Each listener runs on its engine
// event's own serial queue and reads the player when it runs, not when the engine emitted.
#include "Sonquill/NowPlayingInfo.h"
#include "cuedeck/Cuedeck.h"
#include "cuedeck/EventEmitter.h"
#include "cuedeck/EventType.h"
#include "cuedeck/Metadata.h"
#include "cuedeck/Track.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/UIKit/UIApplication.h"

namespace cuedeck {
namespace {

using platform::Dictionary;
using platform::Value;
using sonquill::AVPlayerWrapperState;
using PlaybackError = sonquill::AudioPlayerError::PlaybackError;

// Every event goes through the shared emitter; an absent body is passed on as absent rather than
// as null.
void emit(EventType type, std::optional<Value> body = std::nullopt) { EventEmitter::shared().emit(type, std::move(body)); }
// Used only by the two timed-metadata events below.
void emitLatest(EventType type, Value body) { EventEmitter::shared().emitLatest(type, std::move(body)); }

// Both playback error bodies have this shape: {"code": ..., "message": ...}.
Dictionary errorBody(const char* code, const char* message) { return Dictionary{{"code", code}, {"message", message}}; }

// Remote-control reception belongs to the application object, which lives on the main thread.
void setReceivingRemoteControlEvents(bool receiving) {
    // Reception changes later on the main queue, so this returns at once; two quick calls keep
    // their order because the main queue is serial.
    platform::DispatchQueue::main()->async([receiving] {
        auto application = platform::UIApplication::sharedApplication();
        // Without an application object there is nothing to switch.
        if (!application) return;
        if (receiving) {
            application->beginReceivingRemoteControlEvents();
        } else {
            application->endReceivingRemoteControlEvents();
        }
    });
}

}  // namespace

// Reads the player's error at the time of the call, unlike the state listener, which uses the
// error delivered with the state.
Dictionary Cuedeck::playbackErrorBody() { return playbackErrorBody(player_->playbackError()); }

Dictionary Cuedeck::playbackErrorBody(const std::optional<PlaybackError>& error) {
    // No error at all still gives a body, the generic one, so a failed state always carries an
    // "error" entry.
    if (!error) return errorBody("ios_playback_error", "A playback error occurred");
    switch (error->kind()) {
        case PlaybackError::Case::invalidSourceUrl: return errorBody("ios_invalid_source_url", "The source url was invalid");
        case PlaybackError::Case::failedToLoadKeyValue: return errorBody("ios_failed_to_load_resource", "Failed to load resource");
        case PlaybackError::Case::notConnectedToInternet:
            return errorBody("ios_not_connected_to_internet",
                             "A network resource was requested, but an internet connection has not been established "
                             "and can\xE2\x80\x99t be established automatically.");
        case PlaybackError::Case::playbackFailed: return errorBody("ios_playback_failed", "Playback of the track failed");
        case PlaybackError::Case::itemWasUnplayable: return errorBody("ios_track_unplayable", "The track could not be played");
    }
    // Reached only for a kind the switch does not name.
    return errorBody("ios_playback_error", "A playback error occurred");
}

Dictionary Cuedeck::playbackStateBody(AVPlayerWrapperState state) {
    return playbackStateBody(state, player_->playbackError());
}

Dictionary Cuedeck::playbackStateBody(AVPlayerWrapperState state, const std::optional<PlaybackError>& error) {
    // Example: idle gives {"state": "none"}; failed with no error gives {"state": "error",
    // "error": {"code": "ios_playback_error", ...}}.
    Dictionary body{{"state", std::string(stateText(state))}};
    if (state == AVPlayerWrapperState::failed) body.set("error", playbackErrorBody(error));
    return body;
}

// The error is the one that came with the state: by the time this runs the player may have failed
// again, or cleared its error while loading the next item.
void Cuedeck::onPlayerStateChange(const sonquill::StateChangeEventData& change) {
    const auto state = change.state;
    emit(EventType::PlaybackState, Value(playbackStateBody(state, change.error)));
    // Only the end of the queue adds a second event. Its index and position are read from the
    // player now, not taken from the change.
    if (state != AVPlayerWrapperState::ended) return;
    Dictionary body;
    body.set("track", player_->currentIndex());
    body.set("position", player_->currentTime());
    emit(EventType::PlaybackQueueEnded, Value(std::move(body)));
}

void Cuedeck::onActiveItemChange(const sonquill::CurrentItemEventData& data) {
    if (data.item) {
        setReceivingRemoteControlEvents(true);
        // The live-stream flag is written only when the player manages the now-playing info
        // itself. An item that is not a Track counts as not live.
        if (player_->automaticallyUpdateNowPlayingInfo()) {
            auto track = std::dynamic_pointer_cast<Track>(data.item);
            bool live = track && track->isLiveStream().value_or(false);
            player_->nowPlayingInfoController()->setKeyValue(sonquill::NowPlayingInfoProperty::isLiveStream(live).share());
        }
    } else {
        setReceivingRemoteControlEvents(false);
    }
    // Moving between two items keeps the session as it is.
    if (!data.item || !data.lastItem) applyAudioSessionConfiguration();

    // A missing last position reports 0, as on the first item after an empty queue.
    double lastPosition = data.lastPosition.value_or(0);
    auto lastTrack = std::dynamic_pointer_cast<Track>(data.lastItem);
    auto track = std::dynamic_pointer_cast<Track>(data.item);

    // The first body carries the bundle's own track dictionaries and the second only indexes, with
    // the new index under "nextTrack". Both go out, in this order, for every change, including a
    // change to no item.
    Dictionary active;
    active.set("lastPosition", lastPosition);
    if (data.lastIndex) active.set("lastIndex", *data.lastIndex);
    if (lastTrack) active.set("lastTrack", lastTrack->originalObject());
    if (data.index) active.set("index", *data.index);
    if (track) active.set("track", track->originalObject());
    emit(EventType::PlaybackActiveTrackChanged, Value(std::move(active)));

    Dictionary changed;
    changed.set("position", lastPosition);
    if (data.lastIndex) changed.set("lastIndex", *data.lastIndex);
    if (data.index) changed.set("nextTrack", *data.index);
    emit(EventType::PlaybackTrackChanged, Value(std::move(changed)));
}

void Cuedeck::onSecondElapsed(double) {
    // While the flag is false, or while there is no current item, no progress event is sent.
    if (!shouldEmitProgressEvent_.load()) return;
    if (!player_->currentItem()) return;
    Dictionary body;
    body.set("position", player_->currentTime());
    body.set("duration", player_->duration());
    body.set("buffered", player_->bufferedPosition());
    body.set("track", player_->currentIndex());
    emit(EventType::PlaybackProgressUpdated, Value(std::move(body)));
}

void Cuedeck::onPlaybackFailure(const sonquill::FailEventData& error) {
    // A null error is still reported, as {"error": null}, rather than leaving the event out.
    emit(EventType::PlaybackError, Value(Dictionary{{"error", error ? Value(error->localizedDescription()) : Value::null()}}));
}

void Cuedeck::onPlayWhenReadyChange(bool playWhenReady) {
    applyAudioSessionConfiguration();
    emit(EventType::PlaybackPlayWhenReadyChanged, Value(Dictionary{{"playWhenReady", playWhenReady}}));
}

void Cuedeck::onSleepTimerChange(const sonquill::SleepTimerEventData& timer) {
    // A cleared timer sends the event with no body, not an empty dictionary.
    emit(EventType::SleepTimerChanged, timer ? std::optional<Value>(Value(*timer)) : std::nullopt);
}

void Cuedeck::onSleepTimerComplete() { emit(EventType::SleepTimerComplete); }

void Cuedeck::onChapterMetadata(const sonquill::TimedMetadataGroups& groups) {
    emit(EventType::MetadataChapterReceived, Value(Dictionary{{"metadata", MetadataAdapter::groupedMetadata(groups)}}));
}

// A stream may change its title with every metadata block, thousands of times a second: every title
// reaches a bundle that keeps up, and only a backlog gives way to newer ones.
void Cuedeck::onTimedMetadata(const sonquill::TimedMetadataGroups& groups) {
    emitLatest(EventType::MetadataTimedReceived, Value(Dictionary{{"metadata", MetadataAdapter::groupedMetadata(groups)}}));
    MetadataAdapter::Items items;
    // Only the first group feeds the stream info. With no groups, or a null first group, the items
    // stay empty, and streamInfo then sends all six fields as null with no "source".
    if (!groups.empty() && groups.front()) items = groups.front()->items();
    emitLatest(EventType::PlaybackMetadataReceived, Value(MetadataAdapter::streamInfo(items)));
}

void Cuedeck::onCommonMetadata(const sonquill::MetadataItems& items) {
    // Raw entries are left out of this event (skipRaw is true), unlike the chapter and timed
    // events, whose groups include them.
    emit(EventType::MetadataCommonReceived, Value(Dictionary{{"metadata", MetadataAdapter::commonMetadata(items, true)}}));
}

}  // namespace cuedeck
