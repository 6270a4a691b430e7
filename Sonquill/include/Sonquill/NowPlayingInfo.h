/*
 * Two kinds of now-playing entry share one interface. Each holds a case tag and an optional
 * payload, and callers read getKey and getValue through NowPlayingInfoKeyValue pointers, usually
 * gathered into NowPlayingInfoKeyValues lists with share(). MediaItemProperty keeps its raw
 * payload in a variant and converts it when getValue is called. NowPlayingInfoProperty receives
 * typed input in its factories but stores only a ready value. NowPlayingInfoCenter is the abstract
 * target the dictionary is read from and written to, with from() adapting the platform's center.
 */
#pragma once
// Typed entries of the system's now-playing dictionary: each knows its system key and turns its
// payload into the value the center expects; an absent payload removes the key.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Foundation/URL.h"
#include "platform/Foundation/Value.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"

namespace sonquill {

// Entries have no setters, so an entry's key and payload are fixed once it is built.
class NowPlayingInfoKeyValue {
public:
    virtual ~NowPlayingInfoKeyValue() = default;
    virtual std::string getKey() const = 0;
    // None removes the key.
    virtual std::optional<platform::Value> getValue() const = 0;
};

using NowPlayingInfoKeyValues = std::vector<std::shared_ptr<const NowPlayingInfoKeyValue>>;

class MediaItemProperty final : public NowPlayingInfoKeyValue {
public:
    enum class Case { artist, title, albumTitle, duration, artwork };

    static MediaItemProperty artist(std::optional<std::string> v) { return {Case::artist, std::move(v)}; }
    static MediaItemProperty title(std::optional<std::string> v) { return {Case::title, std::move(v)}; }
    static MediaItemProperty albumTitle(std::optional<std::string> v) { return {Case::albumTitle, std::move(v)}; }
    // duration(std::nullopt) yields monostate and so removes the key, while duration(0.0) stores
    // 0.0. A zero length is therefore kept rather than dropped.
    static MediaItemProperty duration(std::optional<double> v) { return {Case::duration, v ? Payload(*v) : Payload()}; }
    static MediaItemProperty artwork(std::shared_ptr<platform::MPMediaItemArtwork> v) {
        // A null artwork pointer is treated like a missing one: it becomes monostate, not a stored
        // null pointer.
        return {Case::artwork, v ? Payload(std::move(v)) : Payload()};
    }

    Case kind() const { return case_; }
    std::string getKey() const override;
    std::optional<platform::Value> getValue() const override;
    // Shared, for the controller's entry lists.
    std::shared_ptr<const NowPlayingInfoKeyValue> share() const { return std::make_shared<MediaItemProperty>(*this); }

private:
    using Payload = std::variant<std::monostate, std::string, double, std::shared_ptr<platform::MPMediaItemArtwork>>;
    // Used by the three text factories. An absent string becomes monostate, so the variant holds a
    // string only when text was given.
    MediaItemProperty(Case c, std::optional<std::string> text) : case_(c), payload_(text ? Payload(*text) : Payload()) {}
    MediaItemProperty(Case c, Payload p) : case_(c), payload_(std::move(p)) {}
    Case case_;
    // monostate marks no payload. Otherwise the alternative follows the case: string for artist,
    // title and albumTitle, double for duration, the artwork pointer for artwork.
    Payload payload_;
};

class NowPlayingInfoProperty final : public NowPlayingInfoKeyValue {
public:
    enum class Case {
        collectionIdentifier, availableLanguageOptions, assetUrl, chapterCount, chapterNumber,
        currentLanguageOptions, defaultPlaybackRate, elapsedPlaybackTime, externalContentIdentifier,
        externalUserProfileIdentifier, isLiveStream, mediaType, playbackProgress, playbackQueueCount,
        playbackQueueIndex, playbackRate, serviceIdentifier
    };
    using LanguageOptionGroups = std::vector<std::shared_ptr<platform::MPNowPlayingInfoLanguageOptionGroup>>;
    using LanguageOptions = std::vector<std::shared_ptr<platform::MPNowPlayingInfoLanguageOption>>;

    // Each factory takes its payload as an optional; passing none builds an entry whose getValue
    // is none, which removes that key.
    static NowPlayingInfoProperty collectionIdentifier(std::optional<std::string> v);
    static NowPlayingInfoProperty availableLanguageOptions(std::optional<LanguageOptionGroups> v);
    static NowPlayingInfoProperty assetUrl(std::optional<platform::URL> v);
    static NowPlayingInfoProperty chapterCount(std::optional<std::uint64_t> v);
    static NowPlayingInfoProperty chapterNumber(std::optional<std::uint64_t> v);
    static NowPlayingInfoProperty currentLanguageOptions(std::optional<LanguageOptions> v);
    static NowPlayingInfoProperty defaultPlaybackRate(std::optional<double> v);
    static NowPlayingInfoProperty elapsedPlaybackTime(std::optional<double> v);
    static NowPlayingInfoProperty externalContentIdentifier(std::optional<platform::Value> v);
    static NowPlayingInfoProperty externalUserProfileIdentifier(std::optional<platform::Value> v);
    static NowPlayingInfoProperty isLiveStream(std::optional<bool> v);
    static NowPlayingInfoProperty mediaType(std::optional<platform::MPNowPlayingInfoMediaType> v);
    static NowPlayingInfoProperty playbackProgress(std::optional<float> v);
    static NowPlayingInfoProperty playbackQueueCount(std::optional<std::uint64_t> v);
    static NowPlayingInfoProperty playbackQueueIndex(std::optional<std::uint64_t> v);
    static NowPlayingInfoProperty playbackRate(std::optional<double> v);
    static NowPlayingInfoProperty serviceIdentifier(std::optional<std::string> v);

    Case kind() const { return case_; }
    std::string getKey() const override;
    std::optional<platform::Value> getValue() const override { return value_; }
    // Copies this entry into a new shared object, so a list keeps its own unchangeable copy even
    // after the original goes out of scope.
    std::shared_ptr<const NowPlayingInfoKeyValue> share() const { return std::make_shared<NowPlayingInfoProperty>(*this); }

private:
    // Private, so entries come only from the named factories, which hand over the payload already
    // converted.
    NowPlayingInfoProperty(Case c, std::optional<platform::Value> v) : case_(c), value_(std::move(v)) {}
    Case case_;
    // The payload, already in the form the center stores.
    std::optional<platform::Value> value_;
};

// The system center seen by the engine.
class NowPlayingInfoCenter {
public:
    virtual ~NowPlayingInfoCenter() = default;
    virtual std::optional<platform::Dictionary> nowPlayingInfo() const = 0;
    // Replaces the whole dictionary in one call rather than single keys, so a caller merges
    // changes into its own copy before writing it here.
    virtual void setNowPlayingInfo(std::optional<platform::Dictionary> info) = 0;

    // The platform's center through this interface.
    static std::shared_ptr<NowPlayingInfoCenter> from(std::shared_ptr<platform::MPNowPlayingInfoCenter> center);
};

}  // namespace sonquill
