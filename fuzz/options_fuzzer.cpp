// The bridge's readers of bundle dictionaries: a track (and its artwork and headers), the setup
// and update options, now-playing and per-track metadata. Whatever the shape, every call answers
// once and the module stays usable.
#include <cstddef>
#include <cstdint>

#include "FuzzValues.h"
#include "cuedeck/Cuedeck.h"
#include "cuedeck/Track.h"
#include "platform/Testing/Testing.h"

namespace {

const std::vector<std::string> kKeys{
    "url", "title", "artist", "album", "genre", "date", "description", "artwork", "duration", "rating", "type",
    "contentType", "userAgent", "headers", "pitchAlgorithm", "isLiveStream", "elapsedTime", "capabilities",
    "notificationCapabilities", "forwardJumpInterval", "backwardJumpInterval", "progressUpdateEventInterval",
    "likeOptions", "dislikeOptions", "bookmarkOptions", "isActive", "minBuffer", "iosCategory", "iosCategoryMode",
    "iosCategoryOptions", "iosCategoryPolicy", "autoHandleInterruptions", "autoUpdateMetadata", "waitForBuffer",
    "play", "pause", "stop", "seek", "next", "previous", "jumpForward", "jumpBackward", "like", "dislike", "bookmark",
    "playback", "ambient", "mixWithOthers", "duckOthers", "allowBluetooth", "spokenAudio", "longFormAudio"};

struct Module {
    platform::testing::Environment env;
    std::shared_ptr<cuedeck::Cuedeck> cuedeck;
    Module() {
        platform::testing::onMain([&] { cuedeck = cuedeck::Cuedeck::create(); });
    }
};

// Every answer must come exactly once; a second, or none, is a fault.
struct Answers {
    int expected = 0;
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    cuedeck::Cuedeck::Resolve resolve() {
        ++expected;
        return [count = count](std::optional<platform::Value>) { ++*count; };
    }
    cuedeck::Cuedeck::Reject reject() {
        return [count = count](const std::string&, const std::string&, const std::shared_ptr<platform::NSError>&) { ++*count; };
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Module* module = new Module;  // one module for the process, as an application has
    auto& m = *module->cuedeck;
    FuzzedDataProvider in(data, size);
    fuzzing::ValueMaker make(in, kKeys);

    if (auto track = cuedeck::Track::create(make.dictionary())) (void)track->assetOptions();
    Answers answers;
    m.setupPlayer(make.dictionary(), answers.resolve(), answers.reject());
    m.updateOptions(make.dictionary(), answers.resolve(), answers.reject());
    m.add(make.list(), in.ConsumeIntegralInRange<std::int64_t>(-2, 3), answers.resolve(), answers.reject());
    m.load(make.dictionary(), answers.resolve(), answers.reject());
    m.updateMetadataForTrack(in.ConsumeIntegralInRange<std::int64_t>(-1, 3), make.dictionary(), answers.resolve(),
                             answers.reject());
    m.updateNowPlayingMetadata(make.dictionary(), answers.resolve(), answers.reject());
    m.getQueue(answers.resolve(), answers.reject());
    m.reset(answers.resolve(), answers.reject());
    platform::testing::settle();
    if (answers.count->load() != answers.expected) __builtin_trap();
    return 0;
}
