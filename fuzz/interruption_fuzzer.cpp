// The interruption notification's user info: whatever the system (or a bundle) posts, the reader
// hands on a well-formed interruption or nothing.
#include <cstddef>
#include <cstdint>

#include "FuzzValues.h"
#include "Sonquill/AudioSessionController.h"
#include "platform/AVFoundation/AVAudioSession.h"

namespace {

class Delegate : public sonquill::AudioSessionControllerDelegate {
public:
    // The count records interruptions handed on; nothing here checks it.
    void handleInterruption(sonquill::InterruptionType) override { ++heard; }
    int heard = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The controller and delegate are static and shared across inputs. The delegate is set again
    // on each run.
    static const auto controller = sonquill::AudioSessionController::shared();
    static const auto delegate = std::make_shared<Delegate>();
    controller->setDelegate(delegate);
    FuzzedDataProvider in(data, size);
    // Keys are drawn from this interruption vocabulary three times in four.
    fuzzing::ValueMaker make(in, {platform::AVAudioSessionInterruptionTypeKey, platform::AVAudioSessionInterruptionOptionKey,
                                  "AVAudioSessionInterruptionWasSuspendedKey", "AVAudioSessionInterruptionReasonKey"});
    // No object and no user info; half the time a drawn dictionary is added as the user info.
    platform::NSNotification notification{platform::AVAudioSessionInterruptionNotification, nullptr, std::nullopt};
    if (in.ConsumeBool()) notification.userInfo = make.dictionary();
    controller->handleInterruption(notification);
    return 0;
}
