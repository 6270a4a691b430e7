#include "platform/Foundation/URL.h"

#include <cctype>
#include <filesystem>
#include <string_view>

#include "CurlLibrary.h"

namespace platform {
namespace {

struct UrlHandle {
    const curl::Library* lib = curl::library();
    CURLU* h = lib ? lib->url() : nullptr;
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;
    ~UrlHandle() {
        if (h) lib->urlCleanup(h);
    }
    std::string part(CURLUPart which) const {
        char* out = nullptr;
        if (lib->urlGet(h, which, &out, 0) != CURLUE_OK || !out) return {};
        std::string s(out);
        lib->free(out);
        return s;
    }
};

// Host [":" port] with a host of letters, digits, '.', '-' and '_' only and a port of at most five
// digits up to 65535 (none when empty): libcurl reads such an authority to exactly these parts, and
// a queue holds thousands of them. Anything else (user info, brackets, escapes) goes to libcurl.
bool simpleAuthority(std::string_view authority, std::string& host, std::optional<int>& port) {
    const auto colon = authority.find(':');
    const std::string_view name = authority.substr(0, colon);
    if (name.empty()) return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    }
    std::optional<int> number;
    if (colon != std::string_view::npos) {
        const std::string_view digits = authority.substr(colon + 1);
        if (digits.size() > 5) return false;
        int value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 65535) return false;
        if (!digits.empty()) number = value;
    }
    host = std::string(name);
    port = number;
    return true;
}

bool isHex(unsigned char c) { return std::isxdigit(c) != 0; }
int hexValue(unsigned char c) { return std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10); }

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(unsigned char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
           c == ',' || c == ';' || c == '=';
}
bool isGenDelim(unsigned char c) {
    return c == ':' || c == '/' || c == '?' || c == '#' || c == '[' || c == ']' || c == '@';
}

// Every byte is a URL character, every '%' starts a two-digit escape, and there is at most one '#'.
// libcurl alone lets spaces-free junk such as "<", "\"" and "%zz" through, so the check is ours.
bool wellFormed(std::string_view text) {
    bool fragment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size()) return false;
            if (!isHex(static_cast<unsigned char>(text[i + 1])) || !isHex(static_cast<unsigned char>(text[i + 2])))
                return false;
            i += 2;
        } else if (c == '#') {
            if (fragment) return false;
            fragment = true;
        } else if (!isUnreserved(c) && !isSubDelim(c) && !isGenDelim(c)) {
            return false;
        }
    }
    return true;
}

// The scheme's length (before ':'), or 0 when the text does not start with one.
std::size_t schemeLength(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == ':') return i;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(hexValue(static_cast<unsigned char>(s[i + 1])) * 16 +
                                     hexValue(static_cast<unsigned char>(s[i + 2])));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::string percentEncode(std::string_view text, std::string_view alsoKept) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || isSubDelim(c) || alsoKept.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<URL> URL::URLWithString(const std::string& text) {
    if (!wellFormed(text)) return std::nullopt;
    std::size_t schemeEnd = schemeLength(text);
    if (schemeEnd == 0) return std::nullopt;

    URL url;
    url.absolute_ = text;
    for (std::size_t i = 0; i < schemeEnd; ++i)
        url.scheme_ += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));

    // scheme ":" ["//" authority] path ["?" query] ["#" fragment]
    std::string_view rest(text);
    rest.remove_prefix(schemeEnd + 1);
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        // libcurl reads "x:///path" as host "path" and refuses file URLs with a host, so it only
        // sees URLs that do have a network authority.
        if (!authority.empty() && url.scheme_ == "file") {
            url.host_ = std::string(authority);
        } else if (!authority.empty() && simpleAuthority(authority, url.host_, url.port_)) {
            // A plain host name or address with at most a port: read here as libcurl reads it.
        } else if (!authority.empty()) {
            UrlHandle u;
            if (!u.h || u.lib->urlSet(u.h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
                return std::nullopt;
            url.host_ = u.part(CURLUPART_HOST);
            if (auto port = u.part(CURLUPART_PORT); !port.empty()) url.port_ = std::stoi(port);
        }
    }
    url.path_ = percentDecode(rest);
    return url;
}

URL URL::fileURLWithPath(const std::string& path) {
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        absolute = (ec ? std::filesystem::path("/") : cwd) / path;
    }
    URL url;
    url.scheme_ = "file";
    url.path_ = absolute;
    url.absolute_ = "file://" + percentEncode(absolute, "/:@");  // what a path may hold
    return url;
}

}  // namespace platform
