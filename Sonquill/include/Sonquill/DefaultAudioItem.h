/*
 * Entries are built only through the static create functions, which answer shared_ptr; the
 * constructors are protected so that subclass constructors can chain to them. Each subclass guards
 * its extra field with the base's protected fieldsMutex_, so one lock covers all seven fields of
 * an entry. Getters answer values, not references, so a caller never holds a reference into
 * guarded state, and setters replace a value whole. Each subclass offers two factories: one takes
 * its extra value, the other uses the default stated on it.
 */
#pragma once
// Ready-made entries for clients: DefaultAudioItem answers AudioItem from six stored fields; each
// subclass adds one field and the companion interface that it answers. Every field may be written
// while the entry is queued and read by the player on any thread, so the fields sit behind a small
// lock; the lock is never held while a handler runs.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Sonquill/AudioItem.h"
#include "platform/Foundation/ThreadSafety.h"

namespace sonquill {

// Answers AudioItem's artist, title, albumTitle and sourceType from stored fields; audioUrl and
// artwork are its own accessors, and AudioItem sees them only through sourceUrl and loadArtwork.
class DefaultAudioItem : public AudioItem {
public:
    // Stores the six values unchanged; the location is not validated.
    static std::shared_ptr<DefaultAudioItem> create(std::string audioUrl, std::optional<std::string> artist,
                                                    std::optional<std::string> title,
                                                    std::optional<std::string> albumTitle, SourceType sourceType,
                                                    std::shared_ptr<platform::UIImage> artwork);

    // Not an AudioItem override: AudioItem reads the location through sourceUrl.
    virtual std::string audioUrl() const;
    // Replaces the stored location as given, with no more validation than create applies.
    virtual void setAudioUrl(std::string audioUrl);
    // Each getter answers a copy taken under fieldsMutex_, so the caller keeps a value that a
    // concurrent setter cannot change underneath it.
    std::optional<std::string> artist() const override;
    virtual void setArtist(std::optional<std::string> artist);
    std::optional<std::string> title() const override;
    virtual void setTitle(std::optional<std::string> title);
    std::optional<std::string> albumTitle() const override;
    virtual void setAlbumTitle(std::optional<std::string> albumTitle);
    SourceType sourceType() const override;
    virtual void setSourceType(SourceType sourceType);
    // Virtual but not an override; the AudioItem path to the artwork is loadArtwork.
    virtual std::shared_ptr<platform::UIImage> artwork() const;
    virtual void setArtwork(std::shared_ptr<platform::UIImage> artwork);

    // audioUrl().
    std::string sourceUrl() const override;
    // Calls the handler at once, on the calling thread, with the current artwork (nullptr when
    // there is none); never defers and never loads anything.
    void loadArtwork(ArtworkHandler handler) const override;

protected:
    // Protected: clients get instances from create, and subclass constructors pass the six base
    // values through here.
    DefaultAudioItem(std::string audioUrl, std::optional<std::string> artist, std::optional<std::string> title,
                     std::optional<std::string> albumTitle, SourceType sourceType,
                     std::shared_ptr<platform::UIImage> artwork);

    // Mutable so that the const getters can lock it; protected so that each subclass's extra field
    // is guarded by this same lock instead of one of its own.
    mutable platform::Mutex fieldsMutex_;

private:
    std::string audioUrl_ GUARDED_BY(fieldsMutex_);
    std::optional<std::string> artist_ GUARDED_BY(fieldsMutex_);
    std::optional<std::string> title_ GUARDED_BY(fieldsMutex_);
    std::optional<std::string> albumTitle_ GUARDED_BY(fieldsMutex_);
    SourceType sourceType_ GUARDED_BY(fieldsMutex_);
    std::shared_ptr<platform::UIImage> artwork_ GUARDED_BY(fieldsMutex_);
};

// Adds the time-pitch algorithm answered to TimePitching.
class DefaultAudioItemTimePitching : public DefaultAudioItem, public TimePitching {
public:
    // The algorithm defaults to AVAudioTimePitchAlgorithmTimeDomain.
    static std::shared_ptr<DefaultAudioItemTimePitching> create(std::string audioUrl, std::optional<std::string> artist,
                                                                std::optional<std::string> title,
                                                                std::optional<std::string> albumTitle,
                                                                SourceType sourceType,
                                                                std::shared_ptr<platform::UIImage> artwork);
    // Like the six-value create, but with an explicit algorithm instead of the default.
    static std::shared_ptr<DefaultAudioItemTimePitching> create(std::string audioUrl, std::optional<std::string> artist,
                                                                std::optional<std::string> title,
                                                                std::optional<std::string> albumTitle,
                                                                SourceType sourceType,
                                                                std::shared_ptr<platform::UIImage> artwork,
                                                                platform::AVAudioTimePitchAlgorithm pitchAlgorithmType);

    platform::AVAudioTimePitchAlgorithm pitchAlgorithmType() const override;
    // Not virtual, unlike the base's setters, so a further subclass cannot override how the
    // algorithm is written.
    void setPitchAlgorithmType(platform::AVAudioTimePitchAlgorithm pitchAlgorithmType);

protected:
    DefaultAudioItemTimePitching(std::string audioUrl, std::optional<std::string> artist,
                                 std::optional<std::string> title, std::optional<std::string> albumTitle,
                                 SourceType sourceType, std::shared_ptr<platform::UIImage> artwork,
                                 platform::AVAudioTimePitchAlgorithm pitchAlgorithmType);

private:
    // Guarded by the base's lock, so the algorithm is read and written under the same mutex as the
    // six base fields.
    platform::AVAudioTimePitchAlgorithm pitchAlgorithmType_ GUARDED_BY(fieldsMutex_);
};

// Adds a start position answered to InitialTiming.
class DefaultAudioItemInitialTime : public DefaultAudioItem, public InitialTiming {
public:
    // The start position defaults to 0.
    static std::shared_ptr<DefaultAudioItemInitialTime> create(std::string audioUrl, std::optional<std::string> artist,
                                                               std::optional<std::string> title,
                                                               std::optional<std::string> albumTitle,
                                                               SourceType sourceType,
                                                               std::shared_ptr<platform::UIImage> artwork);
    // Like the six-value create, but with an explicit start position instead of 0.
    static std::shared_ptr<DefaultAudioItemInitialTime> create(std::string audioUrl, std::optional<std::string> artist,
                                                               std::optional<std::string> title,
                                                               std::optional<std::string> albumTitle,
                                                               SourceType sourceType,
                                                               std::shared_ptr<platform::UIImage> artwork,
                                                               double initialTime);

    double initialTime() const override;
    // Not virtual, like the other subclass setters.
    void setInitialTime(double initialTime);

protected:
    DefaultAudioItemInitialTime(std::string audioUrl, std::optional<std::string> artist,
                                std::optional<std::string> title, std::optional<std::string> albumTitle,
                                SourceType sourceType, std::shared_ptr<platform::UIImage> artwork, double initialTime);

private:
    // Guarded by the base's lock, as are the inherited fields.
    double initialTime_ GUARDED_BY(fieldsMutex_);
};

// Adds a dictionary of options answered to AssetOptionsProviding as assetOptions.
class DefaultAudioItemAssetOptionsProviding : public DefaultAudioItem, public AssetOptionsProviding {
public:
    // The options default to an empty dictionary.
    static std::shared_ptr<DefaultAudioItemAssetOptionsProviding> create(
        std::string audioUrl, std::optional<std::string> artist, std::optional<std::string> title,
        std::optional<std::string> albumTitle, SourceType sourceType, std::shared_ptr<platform::UIImage> artwork);
    // Like the six-value create, but with explicit options instead of an empty dictionary.
    static std::shared_ptr<DefaultAudioItemAssetOptionsProviding> create(
        std::string audioUrl, std::optional<std::string> artist, std::optional<std::string> title,
        std::optional<std::string> albumTitle, SourceType sourceType, std::shared_ptr<platform::UIImage> artwork,
        platform::Dictionary options);

    // Virtual, unlike setOptions; answers a copy of the dictionary taken under the lock.
    virtual platform::Dictionary options() const;
    void setOptions(platform::Dictionary options);
    // options().
    platform::Dictionary assetOptions() const override;

protected:
    DefaultAudioItemAssetOptionsProviding(std::string audioUrl, std::optional<std::string> artist,
                                          std::optional<std::string> title, std::optional<std::string> albumTitle,
                                          SourceType sourceType, std::shared_ptr<platform::UIImage> artwork,
                                          platform::Dictionary options);

private:
    // Guarded by the base's lock, as are the other fields.
    platform::Dictionary options_ GUARDED_BY(fieldsMutex_);
};

}  // namespace sonquill
