#pragma once
// A parsed URL: absolute text, scheme, host, port, a percent-decoded path and the query.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class URL {
public:
    // Parses absolute URL text. Texts without a scheme, with spaces, with characters that cannot
    // stand in a URL or with broken percent escapes give no URL. Hosts and ports go through
    // libcurl's URL API; URLs without an authority ("mailto:a@b.c", "app:/x") are accepted too.
    static std::optional<URL> URLWithString(const std::string& text);
    // A file URL for a local path; a relative path is taken relative to the current directory.
    static URL fileURLWithPath(const std::string& path);

    // The text as given (or as built, for file URLs).
    const std::string& absoluteString() const { return absolute_; }
    // Lower case, so that "FILE:///x" is a file URL too.
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }
    std::optional<int> port() const { return port_; }
    // The path with percent escapes decoded ("/a b.mp3" for "file:///a%20b.mp3"); empty when the
    // text has none ("http://example.com").
    const std::string& path() const { return path_; }
    // The query as written (escapes kept), without the '?'; nothing when the text has no '?'.
    const std::optional<std::string>& query() const { return query_; }
    bool isFileURL() const { return scheme_ == "file"; }

    bool operator==(const URL& other) const { return absolute_ == other.absolute_; }

private:
    std::string absolute_;
    std::string scheme_;
    std::string host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
};

// Percent-encodes every byte that is neither unreserved nor a sub-delimiter nor one of alsoKept
// (which may keep '%' to leave escapes already written as they are).
std::string percentEncode(std::string_view text, std::string_view alsoKept);

}  // namespace platform
