/*
 * Turns a GStreamer tag list into metadata items. valueOf reads a tag's first value as a string, a
 * number or bytes, item wraps it in an AVMetadataItem, and commonItems and formatItems walk
 * kTagNames to fill the common key space or one format's own key space. Where several rows share a
 * key, the first row that has a value wins. containerTagsFirst reorders a tag list so that values
 * also found in a second list come first. uriFor and toGStreamerError turn a URL and a GError into
 * the forms the backend uses.
 */
#include <gst/tag/tag.h>

#include <algorithm>
#include <string_view>

#include "GStreamerInternal.h"

namespace platform::gstreamer {
namespace {

// One tag and what it is called in each format; a null name: the format has no such key.
struct TagName {
    const char* tag;
    const char* commonKey;
    const char* id3;
    const char* vorbis;
};

// Row order matters: GST_TAG_DATE_TIME comes before GST_TAG_DATE, so a full date-time is used for
// "creationDate", "TDRC" or "DATE" when present, and the plain date only otherwise.
constexpr TagName kTagNames[] = {
    {GST_TAG_TITLE, "title", "TIT2", "TITLE"},
    {GST_TAG_ARTIST, "artist", "TPE1", "ARTIST"},
    {GST_TAG_ALBUM, "albumName", "TALB", "ALBUM"},
    {GST_TAG_GENRE, "type", "TCON", "GENRE"},
    {GST_TAG_COMMENT, "description", "COMM", "COMMENT"},
    {GST_TAG_DATE_TIME, "creationDate", "TDRC", "DATE"},
    {GST_TAG_DATE, "creationDate", "TDRC", "DATE"},
    {GST_TAG_COMPOSER, nullptr, "TCOM", "COMPOSER"},
    {GST_TAG_CONDUCTOR, nullptr, "TPE3", "CONDUCTOR"},
    {GST_TAG_TRACK_NUMBER, nullptr, "TRCK", "TRACKNUMBER"},
    {GST_TAG_ORGANIZATION, nullptr, "TRSN", "ORGANIZATION"},
    {GST_TAG_HOMEPAGE, nullptr, "WOAF", "CONTACT"},
    {GST_TAG_IMAGE, "artwork", "APIC", "METADATA_BLOCK_PICTURE"},
};

std::optional<Value> valueOf(const GstTagList* tags, const char* tag) {
    // Only index 0 is read, so a tag with several values yields its first one; containerTagsFirst
    // decides which value that is.
    const GValue* value = gst_tag_list_get_value_index(tags, tag, 0);
    if (!value) return std::nullopt;
    if (G_VALUE_HOLDS_STRING(value)) {
        const char* text = g_value_get_string(value);
        return text ? std::optional<Value>(Value(std::string(text))) : std::nullopt;
    }
    // Unsigned tag values such as the track number become a long, so 7 comes out as Value(7L).
    if (G_VALUE_HOLDS_UINT(value)) return Value(static_cast<long>(g_value_get_uint(value)));
    if (G_VALUE_HOLDS(value, GST_TYPE_DATE_TIME)) {
        auto* date = static_cast<GstDateTime*>(g_value_get_boxed(value));
        // The ISO 8601 text is allocated by GStreamer and freed below, once it has been copied
        // into the Value.
        gchar* text = date ? gst_date_time_to_iso8601_string(date) : nullptr;
        if (!text) return std::nullopt;
        Value result{std::string(text)};
        g_free(text);
        return result;
    }
    if (G_VALUE_HOLDS(value, G_TYPE_DATE)) {
        auto* date = static_cast<GDate*>(g_value_get_boxed(value));
        if (!date || !g_date_valid(date)) return std::nullopt;
        // "%04u-%02u-%02u" on a valid GDate fits in 16 bytes, for example 2024-03-09 written as
        // "2024-03-09".
        char text[16];
        g_snprintf(text, sizeof text, "%04u-%02u-%02u", g_date_get_year(date), g_date_get_month(date),
                   g_date_get_day(date));
        return Value(std::string(text));
    }
    if (G_VALUE_HOLDS(value, GST_TYPE_SAMPLE)) {
        auto* sample = static_cast<GstSample*>(g_value_get_boxed(value));
        GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
        GstMapInfo map;
        // Picture bytes are copied while the buffer is mapped for reading, and the map is released
        // before returning.
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return std::nullopt;
        Data data(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        return Value(std::move(data));
    }
    // Any other value type, such as a double, gives no item.
    return std::nullopt;
}

std::shared_ptr<AVMetadataItem> item(std::string keySpace, std::string key, std::optional<std::string> commonKey,
                                     Value value, CMTime time) {
    AVMetadataItemProperties p;
    p.keySpace = std::move(keySpace);
    p.key = Value(std::move(key));
    // The commonKey property is left unset when none is given, as for the ICY "StreamUrl" item.
    if (commonKey) p.commonKey = std::move(*commonKey);
    p.value = std::move(value);
    p.time = time;
    return AVMetadataItem::create(std::move(p));
}

}  // namespace

std::vector<std::shared_ptr<AVMetadataItem>> commonItems(const GstTagList* tags, CMTime time) {
    std::vector<std::shared_ptr<AVMetadataItem>> items;
    if (!tags) return items;
    std::vector<std::string> seen;
    for (const auto& name : kTagNames) {
        // A common key is skipped once an earlier row produced it. Because seen only grows when a
        // value was found, a missing GST_TAG_DATE_TIME still lets GST_TAG_DATE supply
        // "creationDate".
        if (!name.commonKey || std::find(seen.begin(), seen.end(), name.commonKey) != seen.end()) continue;
        // Readers take artwork as a location; the format's own items keep the picture's bytes.
        std::optional<Value> value;
        if (name.tag == std::string_view(GST_TAG_IMAGE)) {
            if (auto url = artworkURL(tags)) value = Value(std::move(*url));
        } else {
            value = valueOf(tags, name.tag);
        }
        if (!value) continue;
        seen.emplace_back(name.commonKey);
        items.push_back(item(AVMetadataKeySpaceCommon, name.commonKey, name.commonKey, std::move(*value), time));
    }
    return items;
}

std::vector<std::shared_ptr<AVMetadataItem>> formatItems(const GstTagList* tags, TagFormat format, CMTime time) {
    std::vector<std::shared_ptr<AVMetadataItem>> items;
    // TagFormat::none gives an empty list, just as a null tag list does.
    if (!tags || format == TagFormat::none) return items;
    if (format == TagFormat::icy) {
        // What an ICY server sends: the title as "StreamTitle", the link as "StreamUrl".
        if (auto title = valueOf(tags, GST_TAG_TITLE))
            items.push_back(item(AVMetadataKeySpaceIcy, kKeyStreamTitle, AVMetadataCommonKeyTitle, *title, time));
        // ICY items come only from the title and the homepage tags; no other tag is looked at for
        // this format.
        if (auto url = valueOf(tags, GST_TAG_HOMEPAGE))
            items.push_back(item(AVMetadataKeySpaceIcy, "StreamUrl", std::nullopt, *url, time));
        return items;
    }
    std::vector<std::string> seen;
    for (const auto& name : kTagNames) {
        // For each format other than ICY and none, the ID3 key is used only for id3, and the
        // Vorbis comment key otherwise.
        const char* key = format == TagFormat::id3 ? name.id3 : name.vorbis;
        // Rows whose format key is null are skipped, and so are repeats such as the second "TDRC"
        // or "DATE" once one has a value.
        if (!key || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        auto value = valueOf(tags, name.tag);
        if (!value) continue;
        seen.emplace_back(key);
        std::optional<std::string> commonKey;
        if (name.commonKey) commonKey = name.commonKey;
        items.push_back(item(format == TagFormat::id3 ? AVMetadataKeySpaceID3 : std::string(kKeySpaceVorbisComment),
                             key, commonKey, std::move(*value), time));
    }
    return items;
}

// Returns a new list the caller owns. For each tag, values that compare equal to one of the
// container's values for that tag are appended first, then the rest, each group keeping its order.
// For example, title [A, B, C] with container title [C] becomes [C, A, B]. A null container moves
// nothing, and null tags give an empty list.
GstTagList* containerTagsFirst(const GstTagList* tags, const GstTagList* container) {
    GstTagList* ordered = gst_tag_list_new_empty();
    if (!tags) return ordered;
    const gint count = gst_tag_list_n_tags(tags);
    for (gint i = 0; i < count; ++i) {
        const gchar* tag = gst_tag_list_nth_tag_name(tags, i);
        const guint size = gst_tag_list_get_tag_size(tags, tag);
        const guint containerSize = container ? gst_tag_list_get_tag_size(container, tag) : 0;
        const auto ofTheContainer = [&](const GValue* value) {
            for (guint j = 0; j < containerSize; ++j)
                if (gst_value_compare(value, gst_tag_list_get_value_index(container, tag, j)) == GST_VALUE_EQUAL) return true;
            return false;
        };
        for (const bool containers : {true, false})
            for (guint j = 0; j < size; ++j) {
                const GValue* value = gst_tag_list_get_value_index(tags, tag, j);
                if (ofTheContainer(value) == containers) gst_tag_list_add_value(ordered, GST_TAG_MERGE_APPEND, tag, value);
            }
    }
    return ordered;
}

std::string uriFor(const URL& url) {
    // Non-file URLs pass through unchanged. File URLs go through gst_filename_to_uri, and its
    // result is used unless it fails, in which case absoluteString is the fallback.
    if (!url.isFileURL()) return url.absoluteString();
    gchar* uri = gst_filename_to_uri(url.path().c_str(), nullptr);
    std::string text = uri ? uri : url.absoluteString();
    g_free(uri);
    return text;
}

GStreamerError toGStreamerError(const GError* error, const char* debug) {
    GStreamerError e;
    // With a null error, domain, code and message keep their defaults; a null message becomes "".
    if (error) {
        e.domain = g_quark_to_string(error->domain);
        e.code = error->code;
        e.message = error->message ? error->message : "";
    }
    if (debug) e.debug = debug;
    return e;
}

}  // namespace platform::gstreamer
