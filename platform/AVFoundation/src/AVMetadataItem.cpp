/*
 * Builds metadata items whose identifier, key space and key are kept consistent with each other.
 * An identifier is the key space and the key joined by a slash, and it is split again at the first
 * slash. `create` fills in whichever side is missing from the other, and copies the key into the
 * common key when the key space is the common one. `numberText` turns numeric values into text,
 * both for numeric keys and for `stringValue`.
 */
#include "platform/AVFoundation/AVMetadataItem.h"

#include <charconv>

namespace platform {
namespace {

// Integer kinds are printed exactly with to_string, for example 42 gives "42". Other numbers use
// the shortest form that reads back as the same double, for example 0.5 gives "0.5". An integer
// kind that `asInteger` cannot give falls through to the floating path.
std::optional<std::string> numberText(const Value& value) {
    const bool integral = value.kind() == Value::Kind::Int || value.kind() == Value::Kind::UInt;
    if (integral) {
        if (const auto whole = value.asInteger()) return std::to_string(*whole);
    }
    const auto number = value.asNumber();
    if (!number) return std::nullopt;
    char buffer[32];  // the shortest text that reads back as the same double
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *number);
    return std::string(buffer, result.ptr);
}

// The split is at the first slash, and it is rejected when there is none or when either side would
// be empty. For example "space/key" splits at 5, "a/b/c" splits at 1 so the key is "b/c", and "/x"
// or "x/" give nothing.
std::optional<std::size_t> separator(const AVMetadataIdentifier& identifier) {
    const auto slash = identifier.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == identifier.size()) return std::nullopt;
    return slash;
}

}  // namespace

std::shared_ptr<AVMetadataItem> AVMetadataItem::create(AVMetadataItemProperties p) {
    // A given identifier wins. Key space and key are derived only when it is absent, and fields
    // that were already set are never overwritten to match it.
    if (!p.identifier && p.keySpace && p.key) p.identifier = identifierForKey(*p.key, *p.keySpace);
    if (p.identifier) {
        if (!p.keySpace) p.keySpace = keySpaceForIdentifier(*p.identifier);
        if (!p.key) p.key = keyForIdentifier(*p.identifier);
    }
    // The common key is only filled from the key when the key space is the common one.
    if (!p.commonKey && p.keySpace == AVMetadataKeySpaceCommon && p.key) p.commonKey = p.key->asString();
    return std::shared_ptr<AVMetadataItem>(new AVMetadataItem(std::move(p)));
}

std::shared_ptr<AVMetadataItem> AVMetadataItem::create(const AVMetadataIdentifier& identifier, Value value) {
    AVMetadataItemProperties p;
    p.identifier = identifier;
    p.value = std::move(value);
    return create(std::move(p));
}

std::optional<AVMetadataIdentifier> AVMetadataItem::identifierForKey(const Value& key,
                                                                     const AVMetadataKeySpace& keySpace) {
    std::optional<std::string> text = key.asString();
    // Integer keys are allowed by printing them, so key 7 in key space "s" gives "s/7". Other
    // non-text keys, and an empty key or key space, yield no identifier.
    if (!text && (key.kind() == Value::Kind::Int || key.kind() == Value::Kind::UInt)) text = numberText(key);
    if (!text || text->empty() || keySpace.empty()) return std::nullopt;
    return keySpace + "/" + *text;
}

std::optional<AVMetadataKeySpace> AVMetadataItem::keySpaceForIdentifier(const AVMetadataIdentifier& identifier) {
    const auto slash = separator(identifier);
    if (!slash) return std::nullopt;
    return identifier.substr(0, *slash);
}

std::optional<Value> AVMetadataItem::keyForIdentifier(const AVMetadataIdentifier& identifier) {
    const auto slash = separator(identifier);
    if (!slash) return std::nullopt;
    // The key always comes back as a text Value, so an identifier built from the integer key 7
    // yields the key "7".
    return Value(identifier.substr(*slash + 1));
}

std::vector<std::shared_ptr<AVMetadataItem>> AVMetadataItem::metadataItemsFromArrayFilteredByIdentifier(
    const std::vector<std::shared_ptr<AVMetadataItem>>& items, const AVMetadataIdentifier& identifier) {
    std::vector<std::shared_ptr<AVMetadataItem>> matching;
    for (const auto& item : items) {
        // Null entries are skipped and the input order is kept.
        if (item && item->identifier() == identifier) matching.push_back(item);
    }
    return matching;
}

std::optional<std::string> AVMetadataItem::stringValue() const {
    if (!p_.value) return std::nullopt;
    // Text is returned as it is, and numbers are rendered by `numberText`.
    if (auto text = p_.value->asString()) return text;
    return numberText(*p_.value);
}

std::shared_ptr<AVTimedMetadataGroup> AVTimedMetadataGroup::create(std::vector<std::shared_ptr<AVMetadataItem>> items,
                                                                   CMTimeRange timeRange) {
    return std::shared_ptr<AVTimedMetadataGroup>(new AVTimedMetadataGroup(std::move(items), timeRange));
}

}  // namespace platform
