#include "AppDelegate.h"
#include "platform/UIKit/UIApplication.h"

int main(int argc, char* argv[]) {
    platform::AutoreleasePool pool;
    return platform::UIApplicationMain(argc, argv, std::nullopt, platform::NSStringFromClass<AppDelegate>());
}
