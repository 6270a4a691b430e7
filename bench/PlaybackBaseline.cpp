// The playback figures' baseline: bare GStreamer, one fresh playbin per file, played one after
// another to their ends into the sink asked for. Prints "started" once GStreamer is up and
// "played N" at the end; with --hold it keeps the process up until killed (for resident memory).
//
//   playback_baseline fakesink|fakesink-fast FILE...
#include <gst/gst.h>

#include <cstdio>
#include <string>

int main(int argc, char* argv[]) {
    gst_init(&argc, &argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s fakesink|fakesink-fast FILE...\n", argv[0]);
        return 2;
    }
    const bool sync = std::string(argv[1]) == "fakesink";
    std::printf("started\n");
    std::fflush(stdout);
    int played = 0;
    for (int i = 2; i < argc; ++i) {
        GstElement* playbin = gst_element_factory_make("playbin", nullptr);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", sync ? TRUE : FALSE, nullptr);
        gchar* uri = gst_filename_to_uri(argv[i], nullptr);
        g_object_set(playbin, "uri", uri, "audio-sink", sink, "flags", 1u << 1, nullptr);
        g_free(uri);
        gst_element_set_state(playbin, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(playbin);
        GstMessage* message = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                                         static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) ++played;
        gst_message_unref(message);
        gst_object_unref(bus);
        gst_element_set_state(playbin, GST_STATE_NULL);
        gst_object_unref(playbin);
        std::printf("file %d done\n", i - 1);
        std::fflush(stdout);
    }
    std::printf("played %d\n", played);
    return played == argc - 2 ? 0 : 1;
}
