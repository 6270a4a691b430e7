// Capabilities and options: which remote controls the system offers, and the progress-event rate.
#include <algorithm>

#include "cuedeck/Cuedeck.h"
#include "platform/CoreMedia/CMTime.h"

namespace cuedeck {
namespace {

using platform::Dictionary;
using platform::Value;

constexpr std::pair<Capability, const char*> kCapabilityTexts[] = {
    {Capability::play, "play"},
    {Capability::pause, "pause"},
    {Capability::togglePlayPause, "togglePlayPause"},
    {Capability::stop, "stop"},
    {Capability::next, "next"},
    {Capability::previous, "previous"},
    {Capability::jumpForward, "jumpForward"},
    {Capability::jumpBackward, "jumpBackward"},
    {Capability::seek, "seek"},
    {Capability::like, "like"},
    {Capability::dislike, "dislike"},
    {Capability::bookmark, "bookmark"},
};

constexpr double kDefaultJumpInterval = 15;

sonquill::RemoteCommand::Feedback feedback(const Dictionary& options, const char* key, const char* defaultTitle) {
    sonquill::RemoteCommand::Feedback f{false, defaultTitle, defaultTitle};
    const Value* entry = options.find(key);
    const Dictionary* settings = entry ? entry->asDictionary() : nullptr;
    if (!settings) return f;
    if (const Value* active = settings->find("isActive"); active && active->asBool()) f.isActive = *active->asBool();
    // One "title" serves both titles; there is no key for the short one.
    if (const Value* title = settings->find("title"); title && title->stringPtr())
        f.localizedTitle = f.localizedShortTitle = *title->stringPtr();
    return f;
}

std::optional<double> numberEntry(const Dictionary& options, const char* key) {
    const Value* v = options.find(key);
    return v ? v->asNumber() : std::nullopt;
}

}  // namespace

std::optional<Capability> capabilityFromString(const std::string& text) {
    for (const auto& [capability, name] : kCapabilityTexts)
        if (text == name) return capability;
    return std::nullopt;
}

const char* toString(Capability capability) {
    for (const auto& [c, name] : kCapabilityTexts)
        if (c == capability) return name;
    return "";
}

sonquill::RemoteCommand remoteCommand(Capability capability, std::optional<double> forwardJumpInterval,
                                      std::optional<double> backwardJumpInterval, const Dictionary& options) {
    using sonquill::RemoteCommand;
    switch (capability) {
        case Capability::play: return RemoteCommand::play();
        case Capability::pause: return RemoteCommand::pause();
        case Capability::togglePlayPause: return RemoteCommand::togglePlayPause();
        case Capability::stop: return RemoteCommand::stop();
        case Capability::next: return RemoteCommand::next();
        case Capability::previous: return RemoteCommand::previous();
        case Capability::seek: return RemoteCommand::changePlaybackPosition();
        case Capability::jumpForward:
            return RemoteCommand::skipForward({forwardJumpInterval.value_or(backwardJumpInterval.value_or(kDefaultJumpInterval))});
        case Capability::jumpBackward:
            return RemoteCommand::skipBackward({backwardJumpInterval.value_or(forwardJumpInterval.value_or(kDefaultJumpInterval))});
        case Capability::like: {
            auto f = feedback(options, "likeOptions", "Like");
            return RemoteCommand::like(f.isActive, f.localizedTitle, f.localizedShortTitle);
        }
        case Capability::dislike: {
            auto f = feedback(options, "dislikeOptions", "Dislike");
            return RemoteCommand::dislike(f.isActive, f.localizedTitle, f.localizedShortTitle);
        }
        case Capability::bookmark: {
            auto f = feedback(options, "bookmarkOptions", "Bookmark");
            return RemoteCommand::bookmark(f.isActive, f.localizedTitle, f.localizedShortTitle);
        }
    }
    return RemoteCommand::play();
}

void Cuedeck::isServiceRunning(Resolve resolve, Reject) { resolve(Value(true)); }

void Cuedeck::updateOptions(const Dictionary& options, Resolve resolve, Reject reject) {
    if (!checkInitialized(reject)) return;

    std::vector<std::string> texts;
    if (const Value* entry = options.find("capabilities"); entry && entry->asList()) {
        bool allTexts = true;
        for (const Value& v : *entry->asList()) allTexts = allTexts && v.stringPtr();
        if (allTexts)
            for (const Value& v : *entry->asList()) texts.push_back(*v.stringPtr());
    }
    auto has = [&](const char* t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
    if (has("play") && has("pause")) texts.push_back("togglePlayPause");

    if (auto forward = numberEntry(options, "forwardJumpInterval")) forwardJumpInterval_ = forward;
    if (auto backward = numberEntry(options, "backwardJumpInterval")) backwardJumpInterval_ = backward;

    std::vector<sonquill::RemoteCommand> commands;
    for (const auto& text : texts)
        if (auto capability = capabilityFromString(text))
            commands.push_back(remoteCommand(*capability, forwardJumpInterval_, backwardJumpInterval_, options));
    player_->setRemoteCommands(std::move(commands));

    double interval = numberEntry(options, "progressUpdateEventInterval").value_or(0);
    shouldEmitProgressEvent_.store(interval > 0);
    player_->setTimeEventFrequency(interval > 0
                                       ? sonquill::TimeEventFrequency::custom(platform::CMTimeMakeWithSeconds(interval, 1000))
                                       : sonquill::TimeEventFrequency::everySecond());
    resolve(Value::null());
}

}  // namespace cuedeck
