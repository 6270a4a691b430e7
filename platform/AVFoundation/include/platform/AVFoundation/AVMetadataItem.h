#pragma once
// One piece of metadata of an asset or a stream, and a group of them over a time range. Both are
// immutable once made, so they can be handed to any thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AVFoundation/AVMetadataIdentifiers.h"
#include "platform/CoreMedia/CMTime.h"
#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/Value.h"

namespace platform {

// What an item is made from. Missing parts are derived where the platform derives them: the
// identifier from key space and key, key space and key from the identifier, and the common key
// from a key of the common key space.
struct AVMetadataItemProperties {
    std::optional<AVMetadataIdentifier> identifier;
    std::optional<AVMetadataKeySpace> keySpace;
    std::optional<Value> key;  // a text, or an integer for formats with numeric keys
    std::optional<AVMetadataKey> commonKey;
    std::optional<Value> value;
    CMTime time = kCMTimeInvalid;  // items of a whole asset have no time
    CMTime duration = kCMTimeInvalid;
    std::optional<std::string> locale;  // a locale identifier such as "en_US"
    std::optional<Dictionary> extraAttributes;
};

class AVMetadataItem : public NSObject {
public:
    static std::shared_ptr<AVMetadataItem> create(AVMetadataItemProperties properties);
    // The usual case: an identifier and its value.
    static std::shared_ptr<AVMetadataItem> create(const AVMetadataIdentifier& identifier, Value value);

    // "<key space>/<key>"; none for a key that is neither a text nor an integer.
    static std::optional<AVMetadataIdentifier> identifierForKey(const Value& key, const AVMetadataKeySpace& keySpace);
    static std::optional<AVMetadataKeySpace> keySpaceForIdentifier(const AVMetadataIdentifier& identifier);
    static std::optional<Value> keyForIdentifier(const AVMetadataIdentifier& identifier);
    // The items whose identifier equals the given one, in their order.
    static std::vector<std::shared_ptr<AVMetadataItem>> metadataItemsFromArrayFilteredByIdentifier(
        const std::vector<std::shared_ptr<AVMetadataItem>>& items, const AVMetadataIdentifier& identifier);

    const std::optional<AVMetadataIdentifier>& identifier() const { return p_.identifier; }
    const std::optional<AVMetadataKeySpace>& keySpace() const { return p_.keySpace; }
    const std::optional<Value>& key() const { return p_.key; }
    const std::optional<AVMetadataKey>& commonKey() const { return p_.commonKey; }
    const std::optional<Value>& value() const { return p_.value; }
    CMTime time() const { return p_.time; }
    CMTime duration() const { return p_.duration; }
    const std::optional<std::string>& locale() const { return p_.locale; }
    const std::optional<Dictionary>& extraAttributes() const { return p_.extraAttributes; }

    // The value as text: a text as it is, a number in decimal; none for data, dates and the rest.
    std::optional<std::string> stringValue() const;

private:
    explicit AVMetadataItem(AVMetadataItemProperties properties) : p_(std::move(properties)) {}

    const AVMetadataItemProperties p_;
};

class AVTimedMetadataGroup : public NSObject {
public:
    static std::shared_ptr<AVTimedMetadataGroup> create(std::vector<std::shared_ptr<AVMetadataItem>> items,
                                                        CMTimeRange timeRange);

    const std::vector<std::shared_ptr<AVMetadataItem>>& items() const { return items_; }
    CMTimeRange timeRange() const { return timeRange_; }

private:
    AVTimedMetadataGroup(std::vector<std::shared_ptr<AVMetadataItem>> items, CMTimeRange timeRange)
        : items_(std::move(items)), timeRange_(timeRange) {}

    const std::vector<std::shared_ptr<AVMetadataItem>> items_;
    const CMTimeRange timeRange_;
};

}  // namespace platform
