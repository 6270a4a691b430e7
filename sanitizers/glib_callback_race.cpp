// Our code runs on GLib's threads: main-context callbacks, the D-Bus publisher's handlers. A race
// there must be reported like a race anywhere else, so this program races a callback of a GLib
// main loop with a plain thread on purpose; its test passes only when ThreadSanitizer reports it.
#include <glib.h>

#include <thread>

namespace {

int shared = 0;  // deliberately unguarded

gboolean writeFromCallback(gpointer loop) {
    shared = 2;
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, writeFromCallback, loop, nullptr);
    g_source_attach(idle, context);
    g_source_unref(idle);
    // The loop's thread and the plain one share nothing but the field.
    std::thread glib([loop] { g_main_loop_run(loop); });
    std::thread plain([] { shared = 1; });
    plain.join();
    glib.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    return shared > 2;  // read, so that neither write can be left out
}
