/*
 * Checks the public shape of the two error families. Each case's numeric code is its position in
 * the family, and the error and its NSError form report the same domain and code. The description
 * is the platform's generic text built from the domain and the code alone. Equality also compares
 * payloads. QueueError is thrown and caught as std::exception, so what() and the typed accessors
 * are checked through the base class.
 */
#include <gtest/gtest.h>

#include "Sonquill/AudioPlayerError.h"

using namespace sonquill::AudioPlayerError;

namespace {

const std::string kPlaybackDomain = "Sonquill.AudioPlayerError.PlaybackError";
const std::string kQueueDomain = "Sonquill.AudioPlayerError.QueueError";

// Each pair holds a factory-built error and the code it must report, so invalidSourceUrl must be 0
// and itemWasUnplayable 4.
TEST(AudioPlayerError, CodesAreCasePositions) {
    const std::pair<PlaybackError, long> playback[] = {
        {PlaybackError::invalidSourceUrl("bad url"), 0}, {PlaybackError::failedToLoadKeyValue(), 1},
        {PlaybackError::notConnectedToInternet(), 2},    {PlaybackError::playbackFailed(), 3},
        {PlaybackError::itemWasUnplayable(), 4},
    };
    // Every error is checked twice, directly and after toNSError, so the two forms cannot drift
    // apart.
    for (const auto& [error, code] : playback) {
        EXPECT_EQ(error.domain(), kPlaybackDomain);
        EXPECT_EQ(error.code(), code);
        const auto nsError = error.toNSError();
        EXPECT_EQ(nsError->domain(), kPlaybackDomain);
        EXPECT_EQ(nsError->code(), code);
    }
    const std::pair<QueueError, long> queue[] = {
        {QueueError::invalidIndex(7, "m"), 0}, {QueueError::noCurrentItem(), 1}, {QueueError::empty(), 2}};
    for (const auto& [error, code] : queue) {
        EXPECT_EQ(error.domain(), kQueueDomain);
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.toNSError()->code(), code);
    }
}

TEST(AudioPlayerError, DescriptionIsThePlatformsGenericOne) {
    // The apostrophe is U+2019, as the platform writes it.
    EXPECT_EQ(PlaybackError::playbackFailed().localizedDescription(),
              "The operation couldn\u2019t be completed. (Sonquill.AudioPlayerError.PlaybackError error 3.)");
    EXPECT_EQ(QueueError::empty().localizedDescription(),
              "The operation couldn\u2019t be completed. (Sonquill.AudioPlayerError.QueueError error 2.)");
    // The two errors differ only in their URL payload, and the descriptions must still match, so
    // only domain and code feed the text.
    EXPECT_EQ(PlaybackError::invalidSourceUrl("x").localizedDescription(),
              PlaybackError::invalidSourceUrl("y").toNSError()->localizedDescription())
        << "the payload never shows in the description";
}

TEST(AudioPlayerError, QueueErrorIsThrownWithItsIndexAndMessage) {
    const std::string message = "Index) has to be positive and smaller than the count of current items (3)";
    try {
        throw QueueError::invalidIndex(-1, message);
    } catch (const std::exception& thrown) {
        EXPECT_EQ(std::string(thrown.what()), message);
        const auto* error = dynamic_cast<const QueueError*>(&thrown);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), QueueError::Case::invalidIndex);
        EXPECT_EQ(error->index(), -1);
        EXPECT_EQ(error->message(), message);
    }
    // For the payload-free empty case, what() must give exactly the localized description, the
    // "QueueError error 2." text above.
    EXPECT_EQ(std::string(QueueError::empty().what()), QueueError::empty().localizedDescription());
}

TEST(AudioPlayerError, EqualityIncludesThePayload) {
    EXPECT_EQ(PlaybackError::invalidSourceUrl("a"), PlaybackError::invalidSourceUrl("a"));
    EXPECT_NE(PlaybackError::invalidSourceUrl("a"), PlaybackError::invalidSourceUrl("b"));
    EXPECT_NE(PlaybackError::playbackFailed(), PlaybackError::itemWasUnplayable());
    EXPECT_EQ(QueueError::invalidIndex(1, "m"), QueueError::invalidIndex(1, "m"));
    EXPECT_NE(QueueError::invalidIndex(1, "m"), QueueError::invalidIndex(2, "m"));
    EXPECT_NE(QueueError::empty(), QueueError::noCurrentItem());
}

}  // namespace
