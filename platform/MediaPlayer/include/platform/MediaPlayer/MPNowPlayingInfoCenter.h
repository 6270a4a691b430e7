#pragma once
// The system's now-playing information: one dictionary that the lock screen and accessories show.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/AVFoundation/SystemPlayback.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/Value.h"
#include "platform/MediaPlayer/MPChangeObservers.h"
#include "platform/UIKit/CGGeometry.h"
#include "platform/UIKit/UIImage.h"
#include "platform/Foundation/ThreadSafety.h"

namespace platform {

// Keys of the item's own metadata.
inline constexpr const char* MPMediaItemPropertyArtist = "MPMediaItemPropertyArtist";
inline constexpr const char* MPMediaItemPropertyTitle = "MPMediaItemPropertyTitle";
inline constexpr const char* MPMediaItemPropertyAlbumTitle = "MPMediaItemPropertyAlbumTitle";
inline constexpr const char* MPMediaItemPropertyPlaybackDuration = "MPMediaItemPropertyPlaybackDuration";
inline constexpr const char* MPMediaItemPropertyArtwork = "MPMediaItemPropertyArtwork";

// Keys of the playback information.
inline constexpr const char* MPNowPlayingInfoCollectionIdentifier = "MPNowPlayingInfoCollectionIdentifier";
inline constexpr const char* MPNowPlayingInfoPropertyAvailableLanguageOptions = "MPNowPlayingInfoPropertyAvailableLanguageOptions";
inline constexpr const char* MPNowPlayingInfoPropertyAssetURL = "MPNowPlayingInfoPropertyAssetURL";
inline constexpr const char* MPNowPlayingInfoPropertyChapterCount = "MPNowPlayingInfoPropertyChapterCount";
inline constexpr const char* MPNowPlayingInfoPropertyChapterNumber = "MPNowPlayingInfoPropertyChapterNumber";
inline constexpr const char* MPNowPlayingInfoPropertyCurrentLanguageOptions = "MPNowPlayingInfoPropertyCurrentLanguageOptions";
inline constexpr const char* MPNowPlayingInfoPropertyDefaultPlaybackRate = "MPNowPlayingInfoPropertyDefaultPlaybackRate";
inline constexpr const char* MPNowPlayingInfoPropertyElapsedPlaybackTime = "MPNowPlayingInfoPropertyElapsedPlaybackTime";
inline constexpr const char* MPNowPlayingInfoPropertyExternalContentIdentifier = "MPNowPlayingInfoPropertyExternalContentIdentifier";
inline constexpr const char* MPNowPlayingInfoPropertyExternalUserProfileIdentifier = "MPNowPlayingInfoPropertyExternalUserProfileIdentifier";
inline constexpr const char* MPNowPlayingInfoPropertyIsLiveStream = "MPNowPlayingInfoPropertyIsLiveStream";
inline constexpr const char* MPNowPlayingInfoPropertyMediaType = "MPNowPlayingInfoPropertyMediaType";
inline constexpr const char* MPNowPlayingInfoPropertyPlaybackProgress = "MPNowPlayingInfoPropertyPlaybackProgress";
inline constexpr const char* MPNowPlayingInfoPropertyPlaybackQueueCount = "MPNowPlayingInfoPropertyPlaybackQueueCount";
inline constexpr const char* MPNowPlayingInfoPropertyPlaybackQueueIndex = "MPNowPlayingInfoPropertyPlaybackQueueIndex";
inline constexpr const char* MPNowPlayingInfoPropertyPlaybackRate = "MPNowPlayingInfoPropertyPlaybackRate";
inline constexpr const char* MPNowPlayingInfoPropertyServiceIdentifier = "MPNowPlayingInfoPropertyServiceIdentifier";

enum class MPNowPlayingInfoMediaType : unsigned { none = 0, audio = 1, video = 2 };

// A language option (an audible or legible track), kept as plain values.
class MPNowPlayingInfoLanguageOption : public NSObject {
public:
    static std::shared_ptr<MPNowPlayingInfoLanguageOption> create(std::string languageTag, std::string displayName) {
        return std::shared_ptr<MPNowPlayingInfoLanguageOption>(new MPNowPlayingInfoLanguageOption(std::move(languageTag), std::move(displayName)));
    }
    const std::string languageTag;
    const std::string displayName;

private:
    MPNowPlayingInfoLanguageOption(std::string tag, std::string name) : languageTag(std::move(tag)), displayName(std::move(name)) {}
};

class MPNowPlayingInfoLanguageOptionGroup : public NSObject {
public:
    static std::shared_ptr<MPNowPlayingInfoLanguageOptionGroup> create(
        std::vector<std::shared_ptr<MPNowPlayingInfoLanguageOption>> options, bool allowEmptySelection) {
        return std::shared_ptr<MPNowPlayingInfoLanguageOptionGroup>(new MPNowPlayingInfoLanguageOptionGroup(std::move(options), allowEmptySelection));
    }
    const std::vector<std::shared_ptr<MPNowPlayingInfoLanguageOption>> languageOptions;
    const bool allowEmptySelection;

private:
    MPNowPlayingInfoLanguageOptionGroup(std::vector<std::shared_ptr<MPNowPlayingInfoLanguageOption>> o, bool e)
        : languageOptions(std::move(o)), allowEmptySelection(e) {}
};

// Artwork: a size and a handler that renders the image for a requested size.
class MPMediaItemArtwork : public NSObject {
public:
    using RequestHandler = std::function<std::shared_ptr<UIImage>(CGSize)>;
    static std::shared_ptr<MPMediaItemArtwork> create(CGSize boundsSize, RequestHandler handler) {
        return std::shared_ptr<MPMediaItemArtwork>(new MPMediaItemArtwork(boundsSize, std::move(handler)));
    }
    CGSize bounds() const { return boundsSize_; }
    std::shared_ptr<UIImage> imageWithSize(CGSize size) const { return handler_ ? handler_(size) : nullptr; }

private:
    MPMediaItemArtwork(CGSize s, RequestHandler h) : boundsSize_(s), handler_(std::move(h)) {}
    const CGSize boundsSize_;
    const RequestHandler handler_;
};

// Whether the application's audio plays, as the system sees it: the system media player reports
// it (no item, an item at its end or a failed player is stopped) and the default center follows,
// apart from what the application writes into the dictionary.
enum class MPNowPlayingPlaybackState : unsigned { unknown = 0, playing = 1, paused = 2, stopped = 3, interrupted = 4 };

// One write of the now-playing information or of the playback state, as an observer hears of it,
// with both as they stood right after the write.
struct MPNowPlayingInfoChange {
    std::optional<Dictionary> info;
    std::size_t push = 0;   // counts the writes of either: a later write has a higher number
    DispatchTime at;        // when it was written, on the platform clock
    MPNowPlayingPlaybackState playbackState = MPNowPlayingPlaybackState::unknown;
    bool infoChanged = true;  // false: only the playback state was written
};

class MPNowPlayingInfoCenter {
public:
    // The process's one center.
    static std::shared_ptr<MPNowPlayingInfoCenter> defaultCenter();

    // None and an empty dictionary are different: none means no now-playing information at all.
    std::optional<Dictionary> nowPlayingInfo() const;
    void setNowPlayingInfo(std::optional<Dictionary> info);

    // The default center follows the system media player's reports of its playback starting,
    // pausing or stopping; a write here stands until the next report.
    MPNowPlayingPlaybackState playbackState() const;
    void setPlaybackState(MPNowPlayingPlaybackState state);

    // The information and the playback state as they stand, numbered as the changes that observers
    // hear: a change with a higher number came after it.
    MPNowPlayingInfoChange currentChange() const;

    // Test control: how many times the information was written.
    std::size_t pushCountForTesting() const;

    // Observers hear of every write on the writer's thread, after it took effect. Writes from two
    // threads may be heard out of order; the push number tells which is the later one.
    using Observer = std::function<void(const MPNowPlayingInfoChange&)>;
    std::shared_ptr<NSObject> addChangeObserver(Observer observer) { return observers_.add(std::move(observer)); }
    void removeChangeObserver(const std::shared_ptr<NSObject>& token) { observers_.remove(token); }

private:
    // A report older than the last one followed is dropped: reports from two threads may arrive out of order.
    void followSystemPlayback(const SystemPlayback::Report& report);
    void writePlaybackStateLocked(MPNowPlayingPlaybackState state, MPNowPlayingInfoChange& change) REQUIRES(mutex_);

    MPChangeObservers<const MPNowPlayingInfoChange&> observers_;
    mutable platform::Mutex mutex_;
    std::optional<Dictionary> info_ GUARDED_BY(mutex_);
    std::size_t pushes_ GUARDED_BY(mutex_) = 0;
    std::size_t writes_ GUARDED_BY(mutex_) = 0;
    MPNowPlayingPlaybackState playbackState_ GUARDED_BY(mutex_) = MPNowPlayingPlaybackState::unknown;
    std::uint64_t followedReport_ GUARDED_BY(mutex_) = 0;
};

}  // namespace platform
