// The playback baseline: one fresh playbin per file, each played to its end on the sink that
// the description names, one after another, with nothing else around them.
#include <gst/gst.h>

#include <cstdio>

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SINK-DESCRIPTION FILE...\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        GstElement* playbin = gst_element_factory_make("playbin", nullptr);
        GError* error = nullptr;
        // A fresh sink bin is parsed from argv[1] for every file; TRUE adds ghost pads to its
        // unlinked pads.
        GstElement* sink = gst_parse_bin_from_description(argv[1], TRUE, &error);
        gchar* uri = gst_filename_to_uri(argv[i], &error);
        // Any failure to create the pipeline ends the run at once with status 1.
        if (!playbin || !sink || !uri) {
            std::fprintf(stderr, "playbin_baseline: %s\n", error ? error->message : "no playbin");
            return 1;
        }
        g_object_set(playbin, "uri", uri, "audio-sink", sink, nullptr);
        g_free(uri);
        gst_element_set_state(playbin, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(playbin);
        // Blocks with no timeout until the file ends or fails.
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        // A failed file sets status 1 but the remaining files still play.
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            std::fprintf(stderr, "playbin_baseline: %s failed\n", argv[i]);
            status = 1;
        }
        gst_message_unref(message);
        gst_object_unref(bus);
        // The pipeline is brought to NULL before its last reference is dropped.
        gst_element_set_state(playbin, GST_STATE_NULL);
        gst_object_unref(playbin);
    }
    // This line is printed even when a file failed; only the exit status reports that.
    std::puts("baseline: played every file");
    return status;
}
