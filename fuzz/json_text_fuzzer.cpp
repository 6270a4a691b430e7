// The bridge's JSON reader on arbitrary text: a bundle can replace JSON.stringify, so the text it
// reads is whatever the bundle makes. The engine's own JSON parser is the reference: the reader
// takes what the engine's parser takes (within its limits) and refuses what it refuses, and it
// reads a text as it reads the engine's canonical writing of the same value.
#include <JavaScriptCore/JavaScript.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "JSONText.h"
#include "LeakCheckAtExit.h"

namespace {

// Bytes as UTF-16 code units, one per byte, except that 0xFF takes the next two bytes as any unit
// (lone surrogates, unpaired halves, the BOM).
std::u16string unitsFrom(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            text.push_back(static_cast<char16_t>(data[i + 1] << 8 | data[i + 2]));
            i += 2;
        } else {
            text.push_back(static_cast<char16_t>(data[i]));
        }
    }
    return text;
}

// The deepest nesting of arrays and objects in well-formed JSON text.
int depthOf(const std::u16string& json) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char16_t c = json[i];
        if (inString) {
            if (c == u'\\') ++i;
            else if (c == u'"') inString = false;
        } else if (c == u'"') {
            inString = true;
        } else if (c == u'[' || c == u'{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == u']' || c == u'}') {
            --depth;
        }
    }
    return deepest;
}

// Whether the text holds a number beyond the range of doubles, which the reader refuses so that
// the value is read property by property instead.
bool holdsHugeNumber(const std::u16string& text) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (inString) {
            if (c == u'\\') ++i;
            else if (c == u'"') inString = false;
            continue;
        }
        if (c == u'"') {
            inString = true;
            continue;
        }
        std::string number;
        while (i < text.size() && (text[i] == u'-' || text[i] == u'+' || text[i] == u'.' || text[i] == u'e' ||
                                   text[i] == u'E' || (text[i] >= u'0' && text[i] <= u'9')))
            number.push_back(static_cast<char>(text[i++]));
        double d = 0;
        if (!number.empty() &&
            std::from_chars(number.data(), number.data() + number.size(), d).ec == std::errc::result_out_of_range)
            return true;
    }
    return false;
}

[[noreturn]] void fault(const char* what, const std::u16string& text) {
    std::fprintf(stderr, "JSON reader fault: %s (%zu units)\n", what, text.size());
    std::abort();
}

constexpr std::size_t kMaxValues = 100'000;
constexpr int kMaxDepth = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
    // The leak check between inputs reads the engine's heap as it is after this one.
    struct ScanAfter {
        ~ScanAfter() { platform::leakcheck::scanEngineHeap(); }
    } scanAfter;
    const std::u16string text = unitsFrom(data, size);

    std::size_t used = 0;
    const auto read = platform::valueFromJSON(text, kMaxValues, kMaxDepth, &used);
    if (used > kMaxValues + 1) fault("read past its budget of values", text);

    JSStringRef source = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text.data()), text.size());
    JSValueRef parsed = JSValueMakeFromJSONString(context, source);
    JSStringRelease(source);
    if (!parsed) {
        if (read) fault("took text that is not JSON", text);
        return 0;
    }
    JSStringRef canonical = JSValueCreateJSONString(context, parsed, 0, nullptr);
    if (!canonical) return 0;  // nothing the engine writes (a lone "undefined" cannot come from JSON)
    const std::u16string written(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(canonical)),
                                 JSStringGetLength(canonical));
    JSStringRelease(canonical);

    const auto readWritten = platform::valueFromJSON(written, kMaxValues, kMaxDepth);
    if (!read) {
        // Refused only for its size (too deep, too many values) or a number beyond the doubles.
        if (holdsHugeNumber(text)) return 0;
        if (readWritten || (depthOf(written) <= kMaxDepth && used <= kMaxValues)) fault("refused JSON", text);
        return 0;
    }
    if (!readWritten) fault("refused the engine's writing of JSON it took", text);
    if (!(*read == *readWritten)) fault("read a text and its canonical writing differently", text);
    return 0;
}
