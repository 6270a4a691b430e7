#include <cstdio>

#include "AppDelegate.h"
#include "platform/AVFoundation/MediaBackend.h"
#include "platform/Dispatch/Process.h"
#include "platform/Foundation/NotificationCenter.h"
#include "platform/GStreamer/GStreamerBackend.h"
#include "platform/MediaPlayer/MPRISPublisher.h"
#include "platform/Runtime/RuntimeHandle.h"
#include "platform/UIKit/UIApplication.h"

int main(int argc, char* argv[]) {
    // Before any thread starts: the queues' workers free what others made.
    platform::shareAllocatorArenas();
    platform::AutoreleasePool pool;
#if !WAVELANTERN_SIMULATED_MEDIA
    // Real sound. GStreamer starts once the bundle has loaded, on a thread of its own, so that
    // launching neither waits for it nor shares the processor with it; a source opened sooner
    // starts it on the spot.
    auto media = platform::GStreamerBackend::create();
    media->setNoAudioDeviceHandler([] {
        std::fprintf(stderr, "wavelantern: no audio device; playing in real time on a silent sink\n");
    });
    platform::MediaBackend::install(media);
    auto starter = std::make_shared<platform::NSObject>();
    for (const char* loaded : {platform::RuntimeJavaScriptDidLoadNotification,
                               platform::RuntimeJavaScriptDidFailToLoadNotification}) {
        platform::NSNotificationCenter::defaultCenter()->addObserver(
            starter, [media](const platform::NSNotification&) { media->start(); }, loaded, nullptr);
    }
#endif
    // The desktop's media controls show what plays and send their buttons to the remote commands
    // for as long as the application runs; without a session bus the application runs as before.
    auto desktopControls = platform::startDesktopMediaControls("wavelantern", "Wavelantern");
    return platform::UIApplicationMain(argc, argv, std::nullopt, platform::NSStringFromClass<AppDelegate>());
}
