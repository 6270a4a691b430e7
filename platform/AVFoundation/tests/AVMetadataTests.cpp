/*
 * Tests for metadata items and their helpers. They check that an item derives its identifier from
 * a key space and key, and those two from an identifier. They cover how identifier strings split
 * at their slash, and that filtering by identifier keeps input order. They also cover which value
 * kinds yield a string, that a timed group keeps its items and range, and that NSValue carries a
 * CMTime or CMTimeRange through a generic Value and back out with asObject.
 */
#include <gtest/gtest.h>

#include "platform/AVFoundation/AVMetadataItem.h"
#include "platform/AVFoundation/NSValue.h"

using namespace platform;

namespace {

// Goes both ways: an ID3 identifier gives the ID3 key space and the frame key, and a common-space
// key gives the common identifier and common key. A numeric key is written in decimal after the
// slash, and an item with no key has neither.
TEST(AVMetadataItem, IdentifierKeySpaceAndKeyDeriveFromEachOther) {
    const auto fromIdentifier = AVMetadataItem::create(AVMetadataIdentifierID3MetadataComposer, Value("Composer"));
    EXPECT_EQ(fromIdentifier->keySpace(), AVMetadataKeySpaceID3);
    EXPECT_EQ(fromIdentifier->key(), Value("TCOM"));
    // A common key is reported only for items in the common key space, so an ID3 composer item has
    // none even though a common composer notion exists.
    EXPECT_EQ(fromIdentifier->commonKey(), std::nullopt) << "only common-space items get a common key";

    AVMetadataItemProperties common;
    common.keySpace = AVMetadataKeySpaceCommon;
    common.key = Value(AVMetadataCommonKeyTitle);
    common.value = Value("Song");
    const auto fromKey = AVMetadataItem::create(common);
    EXPECT_EQ(fromKey->identifier(), AVMetadataCommonIdentifierTitle);
    EXPECT_EQ(fromKey->commonKey(), AVMetadataCommonKeyTitle);

    AVMetadataItemProperties numericKey;
    numericKey.keySpace = "custom";
    numericKey.key = Value(42);
    // The identifier is the key space, a slash, then the key in text, so space "custom" with key
    // 42 gives "custom/42".
    EXPECT_EQ(AVMetadataItem::create(numericKey)->identifier(), "custom/42");

    AVMetadataItemProperties bare;
    bare.value = Value("no key");
    const auto anonymous = AVMetadataItem::create(bare);
    EXPECT_EQ(anonymous->identifier(), std::nullopt);
    EXPECT_EQ(anonymous->keySpace(), std::nullopt);
    // An item created without a time reports an invalid time, not zero.
    EXPECT_FALSE(anonymous->time().isValid());
}

TEST(AVMetadataItem, IdentifierConstantsNameTheirKeySpace) {
    const std::pair<AVMetadataIdentifier, AVMetadataKeySpace> cases[] = {
        {AVMetadataCommonIdentifierCreationDate, AVMetadataKeySpaceCommon},
        {AVMetadataIdentifierID3MetadataOfficialArtistWebpage, AVMetadataKeySpaceID3},
        {AVMetadataIdentifieriTunesMetadataDiscCompilation, AVMetadataKeySpaceiTunes},
        {AVMetadataIdentifierQuickTimeMetadataYear, AVMetadataKeySpaceQuickTimeMetadata},
        {AVMetadataIdentifierIcyMetadataStreamURL, AVMetadataKeySpaceIcy},
    };
    for (const auto& [identifier, keySpace] : cases) {
        EXPECT_EQ(AVMetadataItem::keySpaceForIdentifier(identifier), keySpace) << identifier;
    }
    // A string with no slash has no key space. "id3/" has a key space but an empty key part, and
    // that gives no key.
    EXPECT_EQ(AVMetadataItem::keySpaceForIdentifier("noslash"), std::nullopt);
    EXPECT_EQ(AVMetadataItem::keyForIdentifier("id3/"), std::nullopt);
}

TEST(AVMetadataItem, FilterByIdentifierKeepsOrder) {
    const auto first = AVMetadataItem::create(AVMetadataCommonIdentifierTitle, Value(Data{1, 2}));
    const auto other = AVMetadataItem::create(AVMetadataCommonIdentifierArtist, Value("A"));
    const auto second = AVMetadataItem::create(AVMetadataCommonIdentifierTitle, Value("T"));
    // Filtering compares identifiers only, so an item holding Data matches as well as one holding
    // a string, and the matches come back in input order.
    const auto found = AVMetadataItem::metadataItemsFromArrayFilteredByIdentifier({first, other, second},
                                                                                  AVMetadataCommonIdentifierTitle);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], first);
    EXPECT_EQ(found[1], second);
    EXPECT_TRUE(
        AVMetadataItem::metadataItemsFromArrayFilteredByIdentifier({}, AVMetadataCommonIdentifierTitle).empty());
}

TEST(AVMetadataItem, StringValue) {
    // A string value comes only from strings and numbers. 7 gives "7" and 2.5 gives "2.5". Data,
    // Date, null and an absent value all give nullopt rather than an empty string.
    const std::pair<std::optional<Value>, std::optional<std::string>> cases[] = {
        {Value("text"), "text"},
        {Value(""), ""},
        {Value(7), "7"},
        {Value(2.5), "2.5"},
        {Value(Data{0x41}), std::nullopt},
        {Value(Date{1000}), std::nullopt},
        {Value::null(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        AVMetadataItemProperties p;
        p.identifier = AVMetadataCommonIdentifierTitle;
        p.value = value;
        EXPECT_EQ(AVMetadataItem::create(p)->stringValue(), expected) << expected.value_or("(none)");
    }
}

TEST(AVTimedMetadataGroup, KeepsItemsAndRange) {
    const auto item = AVMetadataItem::create(AVMetadataIdentifierIcyMetadataStreamURL, Value("http://radio"));
    // A range from zero to an indefinite end, the shape of an open-ended stream.
    const CMTimeRange range = CMTimeRangeFromTimeToTime(CMTimeMakeWithSeconds(0, 1000), kCMTimeIndefinite);
    const auto group = AVTimedMetadataGroup::create({item}, range);
    ASSERT_EQ(group->items().size(), 1u);
    EXPECT_EQ(group->items()[0], item);
    EXPECT_EQ(group->timeRange(), range);
}

TEST(NSValue, CarriesTimesThroughAValue) {
    const CMTimeRange loaded = CMTimeRangeMake(CMTimeMake(5, 1), CMTimeMake(30, 1));
    // The NSValue is boxed as an object inside a Value and must come back out as the same kind of
    // object.
    const Value boxed(NSValue::valueWithCMTimeRange(loaded));
    const auto unboxed = boxed.asObject<NSValue>();
    ASSERT_NE(unboxed, nullptr);
    EXPECT_EQ(unboxed->CMTimeRangeValue(), loaded);
    // An NSValue made from a range answers an invalid time when asked for a time, rather than the
    // range start.
    EXPECT_FALSE(unboxed->CMTimeValue().isValid()) << "a range is not a time";
    EXPECT_EQ(NSValue::valueWithCMTime(CMTimeMake(1, 2))->CMTimeValue(), CMTimeMake(1, 2));
}

}  // namespace
