#pragma once
// The engine's errors. They carry no text of their own: a description is the platform's generic one,
// built from the domain (the qualified type name) and the code (the case's 0-based position).
// PlaybackError is a value that travels in events and is never thrown; QueueError is thrown by the
// queue operations.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "platform/Foundation/Error.h"

namespace sonquill::AudioPlayerError {

class PlaybackError {
public:
    static constexpr const char* errorDomain = "Sonquill.AudioPlayerError.PlaybackError";

    enum class Case {
        invalidSourceUrl,
        failedToLoadKeyValue,
        notConnectedToInternet,
        playbackFailed,
        itemWasUnplayable
    };

    // `text` is the location text that failed to become a URL.
    static PlaybackError invalidSourceUrl(std::string text) {
        return PlaybackError(Case::invalidSourceUrl, std::move(text));
    }
    static PlaybackError failedToLoadKeyValue() { return PlaybackError(Case::failedToLoadKeyValue); }
    static PlaybackError notConnectedToInternet() { return PlaybackError(Case::notConnectedToInternet); }
    static PlaybackError playbackFailed() { return PlaybackError(Case::playbackFailed); }
    static PlaybackError itemWasUnplayable() { return PlaybackError(Case::itemWasUnplayable); }

    Case kind() const { return kind_; }
    // The payload of invalidSourceUrl; empty for the other cases.
    const std::string& text() const { return text_; }

    std::string domain() const { return errorDomain; }
    long code() const { return static_cast<long>(kind_); }
    std::string localizedDescription() const;
    std::shared_ptr<platform::NSError> toNSError() const;

    bool operator==(const PlaybackError&) const = default;

private:
    explicit PlaybackError(Case kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

    Case kind_;
    std::string text_;
};

class QueueError : public std::exception {
public:
    static constexpr const char* errorDomain = "Sonquill.AudioPlayerError.QueueError";

    enum class Case { invalidIndex, noCurrentItem, empty };

    static QueueError invalidIndex(std::int64_t index, std::string message) {
        return QueueError(Case::invalidIndex, index, std::move(message));
    }
    static QueueError noCurrentItem() { return QueueError(Case::noCurrentItem); }
    static QueueError empty() { return QueueError(Case::empty); }

    Case kind() const { return kind_; }
    // The payload of invalidIndex: the offending index and the rule it broke; 0 and empty otherwise.
    std::int64_t index() const { return index_; }
    const std::string& message() const { return message_; }

    std::string domain() const { return errorDomain; }
    long code() const { return static_cast<long>(kind_); }
    std::string localizedDescription() const;
    std::shared_ptr<platform::NSError> toNSError() const;

    // The message of invalidIndex, the generic description for the other cases.
    const char* what() const noexcept override { return what_.c_str(); }

    bool operator==(const QueueError& other) const {
        return kind_ == other.kind_ && index_ == other.index_ && message_ == other.message_;
    }

private:
    explicit QueueError(Case kind, std::int64_t index = 0, std::string message = {});

    Case kind_;
    std::int64_t index_;
    std::string message_;
    std::string what_;
};

}  // namespace sonquill::AudioPlayerError
