#include <cstdio>

#include "AppDelegate.h"
#include "platform/AVFoundation/MediaBackend.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/GStreamer/GStreamerBackend.h"
#include "platform/UIKit/UIApplication.h"

int main(int argc, char* argv[]) {
    platform::AutoreleasePool pool;
    // Real sound. GStreamer starts on a thread of its own, so launching does not wait for it.
    auto media = platform::GStreamerBackend::create();
    media->setNoAudioDeviceHandler([] {
        std::fprintf(stderr, "wavelantern: no audio device; playing in real time on a silent sink\n");
    });
    platform::MediaBackend::install(media);
    // Started from the run loop: threads made before UIApplicationMain would miss its signal mask.
    platform::DispatchQueue::main()->async([media] { media->start(); });
    return platform::UIApplicationMain(argc, argv, std::nullopt, platform::NSStringFromClass<AppDelegate>());
}
