// Capabilities and options: which remote controls the system offers, the progress-event rate, and
// the audio session's texts that setupPlayer reads.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "cuedeck/Cuedeck.h"
#include "platform/CoreMedia/CMTime.h"
#include "platform/Foundation/ProcessInfo.h"

namespace cuedeck {
namespace {

using platform::Dictionary;
using platform::List;
using platform::Value;

// Each capability paired with the name the bundle uses for it; capabilityFromString and toString
// both scan this table in order, and the CAPABILITY_* constants exported in EventType.cpp give the
// bundle these same names.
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

// Seconds used by a jump command when neither jumpForward nor jumpBackward has an interval set.
constexpr double kDefaultJumpInterval = 15;

// Builds the feedback settings for like, dislike or bookmark from options[key]. Without a
// dictionary under key, the command is inactive and both titles are defaultTitle.
sonquill::RemoteCommand::Feedback feedback(const Dictionary& options, const char* key, const char* defaultTitle) {
    sonquill::RemoteCommand::Feedback f{false, defaultTitle, defaultTitle};
    const Value* entry = options.find(key);
    const Dictionary* settings = entry ? entry->asDictionary() : nullptr;
    if (!settings) return f;
    // isActive changes only when the entry is a boolean; a missing or non-boolean value leaves it
    // false.
    if (const Value* active = settings->find("isActive"); active && active->asBool()) f.isActive = *active->asBool();
    // One "title" serves both titles; there is no key for the short one.
    if (const Value* title = settings->find("title"); title && title->stringPtr())
        f.localizedTitle = f.localizedShortTitle = *title->stringPtr();
    // For example, likeOptions = {isActive: true} gives an active command titled "Like", and
    // {title: "Love"} gives an inactive one titled "Love".
    return f;
}

// Yields nullopt when the key is missing or its value is not a number, so callers can keep an
// earlier setting.
std::optional<double> numberEntry(const Dictionary& options, const char* key) {
    const Value* v = options.find(key);
    return v ? v->asNumber() : std::nullopt;
}

// ---- The audio session's texts.

// The platform's name for one of the bundle's texts: categories and modes are the platform's texts.
template <std::size_t N>
std::optional<const char*> platformText(const std::pair<const char*, const char*> (&table)[N], const std::string& text) {
    // Exact, case-sensitive comparison in table order. Unknown text yields nullopt, and the caller
    // then keeps its current value.
    for (const auto& [name, value] : table)
        if (text == name) return value;
    return std::nullopt;
}

// Maps the bundle's category names; for example "playback" gives the platform's playback category,
// while "Playback" matches nothing.
std::optional<platform::AVAudioSessionCategory> categoryFromText(const std::string& text) {
    static const std::pair<const char*, const char*> table[] = {
        {"playAndRecord", platform::AVAudioSessionCategoryPlayAndRecord},
        {"multiRoute", platform::AVAudioSessionCategoryMultiRoute},
        {"playback", platform::AVAudioSessionCategoryPlayback},
        {"ambient", platform::AVAudioSessionCategoryAmbient},
        {"soloAmbient", platform::AVAudioSessionCategorySoloAmbient},
    };
    return platformText(table, text);
}

// Maps the bundle's mode names the same way. "default" here is a mode name and is unrelated to the
// policy named "default".
std::optional<platform::AVAudioSessionMode> modeFromText(const std::string& text) {
    static const std::pair<const char*, const char*> table[] = {
        {"default", platform::AVAudioSessionModeDefault},
        {"gameChat", platform::AVAudioSessionModeGameChat},
        {"measurement", platform::AVAudioSessionModeMeasurement},
        {"moviePlayback", platform::AVAudioSessionModeMoviePlayback},
        {"spokenAudio", platform::AVAudioSessionModeSpokenAudio},
        {"videoChat", platform::AVAudioSessionModeVideoChat},
        {"videoRecording", platform::AVAudioSessionModeVideoRecording},
        {"voiceChat", platform::AVAudioSessionModeVoiceChat},
        {"voicePrompt", platform::AVAudioSessionModeVoicePrompt},
    };
    return platformText(table, text);
}

// The version is checked on every call, so the same text can map to different policies on
// different systems.
std::optional<platform::AVAudioSessionRouteSharingPolicy> policyFromText(const std::string& text) {
    if (text == "default") return platform::AVAudioSessionRouteSharingPolicyDefault;
    if (text == "longFormAudio") return platform::AVAudioSessionRouteSharingPolicyLongFormAudio;
    if (text == "independent") return platform::AVAudioSessionRouteSharingPolicyIndependent;
    // Long-form video routing only exists from system 13 on; earlier systems get long-form audio.
    if (text == "longFormVideo")
        return platform::ProcessInfo::isOperatingSystemAtLeastVersion(13)
                   ? platform::AVAudioSessionRouteSharingPolicyLongFormVideo
                   : platform::AVAudioSessionRouteSharingPolicyLongFormAudio;
    return std::nullopt;
}

// Each name maps to one option bit, which sessionConfigurationFrom ORs together.
std::optional<platform::AVAudioSessionCategoryOptions> optionFromText(const std::string& text) {
    static const std::pair<const char*, platform::AVAudioSessionCategoryOptions> table[] = {
        {"mixWithOthers", platform::AVAudioSessionCategoryOptionMixWithOthers},
        {"duckOthers", platform::AVAudioSessionCategoryOptionDuckOthers},
        {"interruptSpokenAudioAndMixWithOthers", platform::AVAudioSessionCategoryOptionInterruptSpokenAudioAndMixWithOthers},
        {"allowBluetooth", platform::AVAudioSessionCategoryOptionAllowBluetooth},
        {"allowBluetoothA2DP", platform::AVAudioSessionCategoryOptionAllowBluetoothA2DP},
        {"allowAirPlay", platform::AVAudioSessionCategoryOptionAllowAirPlay},
        {"defaultToSpeaker", platform::AVAudioSessionCategoryOptionDefaultToSpeaker},
    };
    for (const auto& [name, option] : table)
        if (text == name) return option;
    return std::nullopt;
}

// A list counts only when every element is a text.
std::optional<std::vector<std::string>> textList(const Value* value) {
    // A null value or a value that is not a list gives nullopt, just as a list with a non-text
    // element does.
    const List* list = value ? value->asList() : nullptr;
    if (!list) return std::nullopt;
    std::vector<std::string> texts;
    for (const Value& element : *list) {
        const std::string* text = element.stringPtr();
        if (!text) return std::nullopt;
        texts.push_back(*text);
    }
    return texts;
}

}  // namespace

// The reverse of toString. Text such as "NOOP" that names no capability gives nullopt, so
// updateOptions skips it.
std::optional<Capability> capabilityFromString(const std::string& text) {
    for (const auto& [capability, name] : kCapabilityTexts)
        if (text == name) return capability;
    return std::nullopt;
}

// Gives an empty string for a value that has no entry in the table.
const char* toString(Capability capability) {
    for (const auto& [c, name] : kCapabilityTexts)
        if (c == capability) return name;
    return "";
}

// Turns one capability into the matching remote command. Jump intervals fall back to each other:
// with only backwardJumpInterval = 10 set, both jumpForward and jumpBackward use 10, and with
// neither set both use 15.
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
    // Reached only for a capability value outside the cases above.
    return RemoteCommand::play();
}

// Starts from the given session. A category, mode or policy changes only when its key holds
// recognised text, so a missing or unknown entry keeps the incoming value.
Cuedeck::SessionConfiguration sessionConfigurationFrom(const Dictionary& data, Cuedeck::SessionConfiguration session) {
    if (const Value* v = data.find("iosCategory"); v && v->stringPtr())
        if (auto category = categoryFromText(*v->stringPtr())) session.category = *category;
    if (const Value* v = data.find("iosCategoryMode"); v && v->stringPtr())
        if (auto mode = modeFromText(*v->stringPtr())) session.mode = *mode;
    if (const Value* v = data.find("iosCategoryPolicy"); v && v->stringPtr())
        if (auto policy = policyFromText(*v->stringPtr())) session.policy = *policy;
    // Options start from zero and are always assigned, unlike the fields above. A missing list, or
    // a list with any non-text element, clears them, and unknown option names add no bit.
    platform::AVAudioSessionCategoryOptions options = 0;
    if (auto names = textList(data.find("iosCategoryOptions")))
        for (const auto& name : *names)
            if (auto option = optionFromText(name)) options |= *option;
    session.options = options;
    return session;
}

// Resolves true without any check; the reject callback is never called.
void Cuedeck::isServiceRunning(Resolve resolve, Reject) { resolve(Value(true)); }

void Cuedeck::updateOptions(const Dictionary& options, Resolve resolve, Reject reject) {
    // Stops when checkInitialized returns false, handing it the reject callback.
    if (!checkInitialized(reject)) return;

    std::vector<std::string> texts;
    // Capabilities are read only when every element is text; otherwise texts stays empty and the
    // command list sent below is empty.
    if (const Value* entry = options.find("capabilities"); entry && entry->asList()) {
        bool allTexts = true;
        for (const Value& v : *entry->asList()) allTexts = allTexts && v.stringPtr();
        if (allTexts)
            for (const Value& v : *entry->asList()) texts.push_back(*v.stringPtr());
    }
    auto has = [&](const char* t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
    // Listing both play and pause adds togglePlayPause after the listed names. For example,
    // ["play", "pause"] yields three commands.
    if (has("play") && has("pause")) texts.push_back("togglePlayPause");

    // The stored intervals change only when this call supplies a number, so values from an earlier
    // call still apply to the jump commands built here.
    if (auto forward = numberEntry(options, "forwardJumpInterval")) forwardJumpInterval_ = forward;
    if (auto backward = numberEntry(options, "backwardJumpInterval")) backwardJumpInterval_ = backward;

    std::vector<sonquill::RemoteCommand> commands;
    // Each command is built with the options of this call, so like, dislike and bookmark titles
    // come from the same dictionary.
    for (const auto& text : texts)
        if (auto capability = capabilityFromString(text))
            commands.push_back(remoteCommand(*capability, forwardJumpInterval_, backwardJumpInterval_, options));
    // The whole list built from this call is handed over in one step.
    player_->setRemoteCommands(std::move(commands));

    // A missing, zero or negative interval turns progress events off and falls back to a time
    // event every second. For example, 0.5 turns them on with a period of 500 on a timescale of
    // 1000.
    double interval = numberEntry(options, "progressUpdateEventInterval").value_or(0);
    shouldEmitProgressEvent_.store(interval > 0);
    player_->setTimeEventFrequency(interval > 0
                                       ? sonquill::TimeEventFrequency::custom(platform::CMTimeMakeWithSeconds(interval, 1000))
                                       : sonquill::TimeEventFrequency::everySecond());
    resolve(Value::null());
}

}  // namespace cuedeck
