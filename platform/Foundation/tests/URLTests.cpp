/*
 * Checks URL parsing: URLWithString either rejects a text or keeps it verbatim as absoluteString,
 * splitting out scheme, host, port, percent-decoded path, query and whether it is a file URL.
 * fileURLWithPath escapes a filesystem path so that parsing the result gives the same path back
 * with no query. It also makes relative paths absolute against the current directory.
 */
#include "platform/Foundation/URL.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace platform {
namespace {

struct Parsed {
    std::string scheme, host;
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    bool isFile = false;
};

struct Case {
    std::string text;
    std::optional<Parsed> expected;  // nothing: the text is no URL
};

TEST(URL, ParsesOrRejects) {
    // The scheme is reported lower-cased ("FILE" gives "file") while the host keeps its case; a
    // port with leading zeros reads as its number, and 65535 is the largest accepted. Userinfo and
    // fragment appear in no component.
    const Case cases[] = {
        {"https://example.com:8443/a/b.mp3?x=1&y=a%20b",
         Parsed{"https", "example.com", 8443, "/a/b.mp3", "x=1&y=a%20b"}},
        {"http://example.com", Parsed{"http", "example.com", {}, "", {}}},
        {"http://u:p@[::1]:80/x#top", Parsed{"http", "[::1]", 80, "/x", {}}},
        {"file:///a%20b.mp3", Parsed{"file", "", {}, "/a b.mp3", {}, true}},
        {"FILE:///tmp/x.mp3", Parsed{"file", "", {}, "/tmp/x.mp3", {}, true}},
        {"http://h/d%C3%A9j%C3%A0/x%2Fy", Parsed{"http", "h", {}, "/d\xC3\xA9j\xC3\xA0/x/y", {}}},
        {"app://open?item=3", Parsed{"app", "open", {}, "", "item=3"}},
        {"app:///library/a", Parsed{"app", "", {}, "/library/a", {}}},
        {"mailto:a@b.example", Parsed{"mailto", "", {}, "a@b.example", {}}},
        // Host and port as libcurl reads them: the host as written, a port as a number.
        {"http://CDN.Test:443/x", Parsed{"http", "CDN.Test", 443, "/x", {}}},
        {"http://h_h.-a:080/x", Parsed{"http", "h_h.-a", 80, "/x", {}}},
        {"http://h:/x", Parsed{"http", "h", {}, "/x", {}}},
        {"http://h:0", Parsed{"http", "h", 0, "", {}}},
        {"http://1.2.3.4:65535?q", Parsed{"http", "1.2.3.4", 65535, "", "q"}},
        {"http://h:000080/", Parsed{"http", "h", 80, "/", {}}},

        {"", {}},
        {"not a url", {}},
        {"abc", {}},
        {"http://exa mple.com", {}},
        {"http://h/\xC3\xA9", {}},  // raw non-ASCII bytes
        {"http://h/a\tb", {}},
        {"http://h/%zz", {}},
        {"http://h/%2", {}},
        {"http://h/a<b>", {}},
        {"http://h/a\"b", {}},
        {"http://h/a#b#c", {}},
        {"1http://h/", {}},
        {"http://h:99999/", {}},
        {"http://h:65536/", {}},
        {"http://h:port/", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = URL::URLWithString(c.text);
        // Rejected texts include spaces, tabs, raw non-ASCII bytes, bad percent escapes, < > and
        // ", a second #, a scheme starting with a digit, and ports out of range or not numeric.
        ASSERT_EQ(url.has_value(), c.expected.has_value());
        if (!url) continue;
        // Accepted texts are never normalised, so even "FILE:" and ":000080" come back as written.
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.expected->scheme);
        EXPECT_EQ(url->host(), c.expected->host);
        EXPECT_EQ(url->port(), c.expected->port);
        EXPECT_EQ(url->path(), c.expected->path);
        EXPECT_EQ(url->query(), c.expected->query);
        EXPECT_EQ(url->isFileURL(), c.expected->isFile);
    }
}

TEST(URL, FileURLWithPathEscapesWhatAURLCannotHoldAndParsesBack) {
    auto url = URL::fileURLWithPath("/tmp/a b.mp3");
    EXPECT_EQ(url.absoluteString(), "file:///tmp/a%20b.mp3");
    EXPECT_EQ(url.path(), "/tmp/a b.mp3");
    EXPECT_TRUE(url.isFileURL());

    // '#', '?' and '%' must be escaped, or parsing would split off a fragment or query or decode
    // %25; the check on query() shows '?' stayed in the path.
    for (std::string path : {"/tmp/a b.mp3", "/tmp/x#1?%25.mp3", "/tmp/d\xC3\xA9j\xC3\xA0;v=1.mp3"}) {
        SCOPED_TRACE(path);
        auto parsed = URL::URLWithString(URL::fileURLWithPath(path).absoluteString());
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->path(), path);
        EXPECT_EQ(parsed->query(), std::nullopt);
    }

    // A relative path is resolved against the working directory at the time of the call.
    auto relative = URL::fileURLWithPath("song.mp3");
    EXPECT_EQ(relative.path(), (std::filesystem::current_path() / "song.mp3").string());
}

}  // namespace
}  // namespace platform
