// GObject calls a function of ours when it releases a closure we made (the notifier given with
// its data). A race there must be reported like a race anywhere else, so this program races such
// a notifier with a plain thread on purpose; its test passes only when ThreadSanitizer reports it.
#include <glib-object.h>

#include <thread>

namespace {

int shared = 0;  // deliberately unguarded

void unused() {}

void writeFromNotifier(gpointer, GClosure*) { shared = 2; }

}  // namespace

int main() {
    GClosure* closure = g_cclosure_new(G_CALLBACK(unused), nullptr, writeFromNotifier);
    g_closure_sink(g_closure_ref(closure));
    // The plain thread and the notifier share nothing but the field.
    std::thread plain([] { shared = 1; });
    g_closure_unref(closure);
    plain.join();
    return shared > 2;  // read, so that neither write can be left out
}
