// Tags and ICY titles as GStreamer hands them over (any text, partial dates, pictures of any bytes,
// several values per tag) become the platform's metadata items.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "GStreamerInternal.h"
#include "platform/AVFoundation/AVMetadataIdentifiers.h"

namespace {

using namespace platform;

// The text tags addText chooses from; pictures, dates and track numbers are added separately.
const char* const kTextTags[] = {GST_TAG_TITLE,    GST_TAG_ARTIST,    GST_TAG_ALBUM,        GST_TAG_GENRE,
                                 GST_TAG_COMMENT,  GST_TAG_COMPOSER,  GST_TAG_CONDUCTOR,    GST_TAG_ORGANIZATION,
                                 GST_TAG_HOMEPAGE, GST_TAG_LOCATION,  GST_TAG_DESCRIPTION, GST_TAG_EXTENDED_COMMENT};

// GStreamer's tag readers hand over UTF-8 only (an ICY title in another encoding is converted or
// has its bad bytes replaced), and a tag list refuses anything else.
void addText(GstTagList* tags, const char* tag, const std::string& bytes) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    // g_utf8_make_valid returns a new copy with invalid sequences replaced, using the given
    // length, so embedded zero bytes are kept. take_string hands that copy to the GValue, and
    // g_value_unset frees it.
    g_value_take_string(&value, g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    gst_tag_list_add_value(tags, GST_TAG_MERGE_APPEND, tag, &value);
    g_value_unset(&value);
}

void addDateTime(GstTagList* tags, FuzzedDataProvider& in) {
    // From a year alone to a full time with a zone, as tag readers make them.
    const int year = in.ConsumeIntegralInRange<int>(1, 9999);
    // Month, day, hour, minute and seconds include -1 and 0. In the partial shapes a 0 month or
    // day becomes 1, while -1 passes through unchanged.
    const int month = in.ConsumeIntegralInRange<int>(-1, 12);
    const int day = in.ConsumeIntegralInRange<int>(-1, 28);
    const int hour = in.ConsumeIntegralInRange<int>(-1, 23);
    const int minute = in.ConsumeIntegralInRange<int>(-1, 59);
    const double seconds = in.ConsumeIntegralInRange<int>(-1, 59);
    // The zone is in quarter hours: -48 / 4 gives -12 and 56 / 4 gives 14.
    const float zone = static_cast<float>(in.ConsumeIntegralInRange<int>(-48, 56)) / 4.0f;
    GstDateTime* date = nullptr;
    // There are four shapes: year only, year and month, year to day, or a full time with a zone.
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: date = gst_date_time_new_y(year); break;
        case 1: date = gst_date_time_new_ym(year, month == 0 ? 1 : month); break;
        case 2: date = gst_date_time_new_ymd(year, month == 0 ? 1 : month, day == 0 ? 1 : day); break;
        default:
            // Only the full shape can leave date null; it needs a positive month and day and a
            // non-negative hour and minute. Seconds may still be -1.
            if (month > 0 && day > 0 && hour >= 0 && minute >= 0)
                date = gst_date_time_new(zone, year, month, day, hour, minute, seconds);
    }
    if (!date) return;
    gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_DATE_TIME, date, nullptr);
    // The tag list has finished with date once the add returns, so this function's reference is
    // dropped.
    gst_date_time_unref(date);
}

void addDate(GstTagList* tags, FuzzedDataProvider& in) {
    // Day, month and year are drawn independently, so a date like 31 February can arise; the check
    // below drops it.
    const auto day = static_cast<GDateDay>(in.ConsumeIntegralInRange<int>(1, 31));
    const auto month = static_cast<GDateMonth>(in.ConsumeIntegralInRange<int>(1, 12));
    const auto year = static_cast<GDateYear>(in.ConsumeIntegralInRange<int>(1, 9999));
    if (!g_date_valid_dmy(day, month, year)) return;  // a tag list takes valid dates only
    GDate* date = g_date_new_dmy(day, month, year);
    gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_DATE, date, nullptr);
    g_date_free(date);
}

void addPicture(GstTagList* tags, FuzzedDataProvider& in) {
    // The length is drawn first, from 0 to 256. ConsumeBytes may return fewer bytes when the input
    // runs short, and the buffer is sized to what came back, so an empty picture is possible.
    const auto bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 256));
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
    gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
    GstSample* sample = gst_sample_new(buffer, nullptr, nullptr, nullptr);
    // The sample holds its own reference to the buffer, so this one is released.
    gst_buffer_unref(buffer);
    gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, in.ConsumeBool() ? GST_TAG_IMAGE : GST_TAG_PREVIEW_IMAGE, sample,
                     nullptr);
    gst_sample_unref(sample);
}

GstTagList* tagsFrom(FuzzedDataProvider& in) {
    GstTagList* tags = gst_tag_list_new_empty();
    // Up to 12 tags, stopping early when the input runs out. Repeats are appended under one tag
    // name, giving several values per tag.
    const int count = in.ConsumeIntegralInRange<int>(0, 12);
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        // Two of the six outcomes are text, so text tags come twice as often as each other kind.
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
            case 0:
            case 1: {
                const char* tag = kTextTags[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTextTags) - 1)];
                addText(tags, tag, in.ConsumeRandomLengthString(128));
                break;
            }
            case 2:
                // Any guint is possible, including 0 and the largest value.
                gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_TRACK_NUMBER, in.ConsumeIntegral<guint>(), nullptr);
                break;
            case 3: addDateTime(tags, in); break;
            case 4: addDate(tags, in); break;
            default: addPicture(tags, in); break;
        }
    }
    return tags;
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "metadata item fault: %s\n", what);
        std::abort();
    }
}

// Rules for every item from one call: not null, in the expected key space, with a non-null value
// and a text key. Keys must be unique within the call.
void read(const std::vector<std::shared_ptr<AVMetadataItem>>& items, const AVMetadataKeySpace& keySpace) {
    std::set<std::string> keys;
    for (const auto& item : items) {
        check(item != nullptr, "a null item");
        check(item->keySpace() == keySpace, "an item outside its key space");
        check(item->value().has_value() && !item->value()->isNull(), "an item without a value");
        auto key = item->key() ? item->key()->asString() : std::nullopt;
        check(key.has_value(), "an item without a text key");
        // insert reports false for a key already seen, which fails the check.
        check(keys.insert(*key).second, "two items with one key");
        (void)item->identifier();
        (void)item->stringValue();
        // The identifier filter runs over the whole list once for each item that has an
        // identifier.
        if (item->identifier()) (void)AVMetadataItem::metadataItemsFromArrayFilteredByIdentifier(items, *item->identifier());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static initialiser runs once per process, so GStreamer is initialised and the handler
    // installed before the first input.
    static const bool initialised = [] {
        gst_init(nullptr, nullptr);
        // GStreamer or GLib refusing what we ask (a critical) or warning is a fault.
        g_log_set_default_handler(
            [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
                std::fprintf(stderr, "%s: %s\n", domain ? domain : "", message);
                // Warnings, criticals and errors abort after printing. Lower levels are only
                // printed.
                if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR)) std::abort();
            },
            nullptr);
        return true;
    }();
    (void)initialised;
    FuzzedDataProvider in(data, size);
    GstTagList* tags = tagsFrom(in);
    // The timescale may be 0, and the value can be any int64.
    const CMTime time = CMTimeMake(in.ConsumeIntegral<std::int64_t>(), in.ConsumeIntegralInRange<std::int32_t>(0, 1000));
    // The same tag list is read in four key spaces. Each read must give items only in its own
    // space.
    read(gstreamer::commonItems(tags, time), AVMetadataKeySpaceCommon);
    read(gstreamer::formatItems(tags, gstreamer::TagFormat::id3, time), AVMetadataKeySpaceID3);
    read(gstreamer::formatItems(tags, gstreamer::TagFormat::vorbisComment, time), gstreamer::kKeySpaceVorbisComment);
    read(gstreamer::formatItems(tags, gstreamer::TagFormat::icy, time), AVMetadataKeySpaceIcy);
    // Asking for no format must give no items at all.
    check(gstreamer::formatItems(tags, gstreamer::TagFormat::none, time).empty(), "items for no format");
    // The list is released only after every read has finished with it.
    gst_tag_list_unref(tags);
    return 0;
}
