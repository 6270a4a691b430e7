#include "AppDelegate.h"
#include "platform/MediaPlayer/MPRISPublisher.h"
#include "platform/UIKit/UIApplication.h"

int main(int argc, char* argv[]) {
    platform::AutoreleasePool pool;
    // The desktop's media controls show what plays and send their buttons to the remote commands
    // for as long as the application runs; without a session bus the application runs as before.
    auto desktopControls = platform::startDesktopMediaControls("wavelantern", "Wavelantern");
    return platform::UIApplicationMain(argc, argv, std::nullopt, platform::NSStringFromClass<AppDelegate>());
}
