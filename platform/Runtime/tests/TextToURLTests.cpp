/*
 * Checks convertToURL on a table of texts: those with a scheme stay URLs with spaces
 * percent-encoded, absolute paths become file URLs, a leading ~ expands from HOME, relative paths
 * resolve against the main bundle path, and empty text gives no URL. A non-text value gives none,
 * and a URL value passes through.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Foundation/Bundle.h"
#include "platform/Runtime/TextToURL.h"

using namespace platform;

TEST(ConvertToURL, TextsWithASchemeAreURLsAndOthersArePaths) {
    NSBundle::setMainBundlePath("/opt/Wavelantern.app");
    ::setenv("HOME", "/home/listener", 1);
    struct Case {
        const char* text;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"https://cdn.example.com/a/b.mp3?x=1", "https://cdn.example.com/a/b.mp3?x=1"},
        {"http://example.com/my song.mp3", "http://example.com/my%20song.mp3"},
        {"file:///music/track%201.m4a", "file:///music/track%201.m4a"},
        {"/music/track 1.m4a", "file:///music/track%201.m4a"},
        {"~/Music/a.mp3", "file:///home/listener/Music/a.mp3"},
        {"sounds/intro.mp3", "file:///opt/Wavelantern.app/sounds/intro.mp3"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = convertToURL(std::string(c.text));
        // Mapping to optional strings lets one EXPECT_EQ cover both the nullopt and the URL cases.
        EXPECT_EQ(url ? std::optional(url->absoluteString()) : std::nullopt, c.url) << c.text;
    }
    EXPECT_FALSE(convertToURL(Value(42)));
    EXPECT_EQ(convertToURL(Value(*URL::URLWithString("https://a.b/c")))->absoluteString(), "https://a.b/c");
    NSBundle::setMainBundlePath("");
}
