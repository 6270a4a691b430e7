#pragma once
// The player's fourteen event channels and their payloads.
#include <memory>
#include <optional>
#include <vector>

#include "Sonquill/AVPlayerWrapperState.h"
#include "Sonquill/AudioPlayerError.h"
#include "Sonquill/AudioItem.h"
#include "Sonquill/Event.h"
#include "platform/AVFoundation/AVMetadataItem.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace sonquill {

// A new state; for failed, also the error of that very failure, written with it in one step, so that
// a listener never pairs the state with another failure's error read later.
struct StateChangeEventData {
    AVPlayerWrapperState state = AVPlayerWrapperState::idle;
    std::optional<AudioPlayerError::PlaybackError> error;
};

struct SeekEventData {
    double seconds = 0;
    bool didFinish = false;
};

struct CurrentItemEventData {
    std::shared_ptr<AudioItem> item;
    std::optional<int> index;
    std::shared_ptr<AudioItem> lastItem;
    std::optional<int> lastIndex;
    std::optional<double> lastPosition;
};

// The engine's own emissions always carry an error; a listener may still meet none.
using FailEventData = std::shared_ptr<platform::NSError>;
using MetadataItems = std::vector<std::shared_ptr<platform::AVMetadataItem>>;
using TimedMetadataGroups = std::vector<std::shared_ptr<platform::AVTimedMetadataGroup>>;
// The sleep-timer dictionary, or none when no timer is set.
using SleepTimerEventData = std::optional<platform::Dictionary>;

// A plain value: copies share the same fourteen channels.
struct EventHolder {
    std::shared_ptr<Event<StateChangeEventData>> stateChange = Event<StateChangeEventData>::create();
    std::shared_ptr<Event<bool>> playWhenReadyChange = Event<bool>::create();
    std::shared_ptr<Event<PlaybackEndedReason>> playbackEnd = Event<PlaybackEndedReason>::create();
    std::shared_ptr<Event<double>> secondElapse = Event<double>::create();
    std::shared_ptr<Event<FailEventData>> fail = Event<FailEventData>::create();
    std::shared_ptr<Event<SeekEventData>> seek = Event<SeekEventData>::create();
    std::shared_ptr<Event<double>> updateDuration = Event<double>::create();
    std::shared_ptr<Event<MetadataItems>> receiveCommonMetadata = Event<MetadataItems>::create();
    std::shared_ptr<Event<TimedMetadataGroups>> receiveTimedMetadata = Event<TimedMetadataGroups>::create();
    std::shared_ptr<Event<TimedMetadataGroups>> receiveChapterMetadata = Event<TimedMetadataGroups>::create();
    std::shared_ptr<Event<NoPayload>> didRecreateAVPlayer = Event<NoPayload>::create();
    std::shared_ptr<Event<CurrentItemEventData>> currentItem = Event<CurrentItemEventData>::create();
    std::shared_ptr<Event<SleepTimerEventData>> sleepTimerChange = Event<SleepTimerEventData>::create();
    std::shared_ptr<Event<NoPayload>> sleepTimerComplete = Event<NoPayload>::create();
};

}  // namespace sonquill
