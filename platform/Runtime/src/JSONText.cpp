/*
 * Parses JSON held as UTF-16 into a platform Value by recursive descent. valueFromJSON makes a
 * Reader; read parses one value and then allows only whitespace after it. value looks at the first
 * character and hands off to the string, object, array, literal or number reader. Objects and
 * arrays recurse one depth down and gather their members in scratch vectors kept per depth, which
 * later siblings reuse. Any failure returns false all the way up, so the whole text gives nothing,
 * while count still reports how many values were started.
 */
#include "JSONText.h"

#include <charconv>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "Unicode.h"

namespace platform {

namespace {

class Reader {
public:
    Reader(std::u16string_view text, std::size_t maxValues, int maxDepth)
        : text_(text), maxValues_(maxValues), maxDepth_(maxDepth) {}

    std::optional<Value> read() {
        Value result;
        // The root value sits at depth 0, so maxDepth 1 accepts "[1]" but refuses "[[1]]".
        if (!value(result, 0)) return std::nullopt;
        skipSpace();
        // Text left over after the value refuses the whole text; "1 2" reads the 1 and then fails
        // here.
        if (at_ != text_.size()) return std::nullopt;
        return result;
    }
    // Includes the value that broke the budget: with maxValues 3, "[1,2,3]" starts four values
    // (the array and its three items) and fails at the fourth.
    std::size_t count() const { return count_; }

private:
    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
    }
    bool take(char16_t c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // substr stops at the end of the text, so a cut-off literal such as "tru" fails the comparison
    // rather than reading past the end.
    bool word(std::u16string_view w) {
        if (text_.substr(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }

    bool value(Value& out, int depth) {
        // Counted before anything is read, once per value; object keys are read by string directly
        // and never count.
        if (++count_ > maxValues_) return false;
        skipSpace();
        if (at_ >= text_.size()) return false;
        switch (text_[at_]) {
            case u'"': {
                std::string s;
                if (!string(s)) return false;
                out = Value(std::move(s));
                return true;
            }
            case u'{': return object(out, depth);
            case u'[': return array(out, depth);
            // out is set before the word is checked; on failure the caller throws the whole result
            // away.
            case u't': out = Value(true); return word(u"true");
            case u'f': out = Value(false); return word(u"false");
            case u'n': out = Value::null(); return word(u"null");
            // Anything else, including a stray ']' or '}', reaches number, which refuses it.
            default: return number(out);
        }
    }

    // Members are gathered in a scratch list kept for each depth, so that every dictionary and
    // list is allocated once at its final size.
    bool object(Value& out, int depth) {
        // Depth d is the nesting level of this object; with maxDepth 64 the deepest one allowed
        // sits at depth 63.
        if (depth >= maxDepth_) return false;
        ++at_;
        auto& entries = scratch(entryScratch_, depth);
        skipSpace();
        if (!take(u'}')) {
            for (;;) {
                skipSpace();
                std::string key;
                // Keys must be quoted strings, so {a:1} fails here.
                if (at_ >= text_.size() || text_[at_] != u'"' || !string(key)) return false;
                skipSpace();
                if (!take(u':')) return false;
                Value item;
                if (!value(item, depth + 1)) return false;
                entries.emplace_back(std::move(key), std::move(item));
                skipSpace();
                if (take(u'}')) break;
                // After a comma the loop needs a quoted key, so a trailing comma such as {"a":1,}
                // fails.
                if (!take(u',')) return false;
            }
        }
        Dictionary dictionary;
        dictionary.reserve(entries.size());
        for (auto& [key, item] : entries) dictionary.set(std::move(key), std::move(item));
        // Nested members use the scratch of depth + 1, so this depth's list is untouched until
        // here and can then be emptied for the next sibling.
        entries.clear();
        out = Value(std::move(dictionary));
        return true;
    }

    bool array(Value& out, int depth) {
        if (depth >= maxDepth_) return false;
        ++at_;
        auto& items = scratch(itemScratch_, depth);
        skipSpace();
        if (!take(u']')) {
            for (;;) {
                Value item;
                if (!value(item, depth + 1)) return false;
                items.push_back(std::move(item));
                skipSpace();
                if (take(u']')) break;
                if (!take(u',')) return false;
            }
        }
        List list(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        items.clear();
        out = Value(std::move(list));
        return true;
    }

    // The scratch list of one depth, empty (a failed read may have left members in it). A deque,
    // so that growing it for a deeper level leaves the lists of the levels above in place.
    template <class T>
    static std::vector<T>& scratch(std::deque<std::vector<T>>& perDepth, int depth) {
        if (perDepth.size() <= static_cast<std::size_t>(depth)) perDepth.resize(depth + 1);
        auto& list = perDepth[depth];
        list.clear();
        return list;
    }

    static int hexDigit(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }

    // Collects the code units and converts them once, so that a surrogate pair written as two
    // escapes joins up and a lone one becomes U+FFFD.
    bool string(std::string& out) {
        ++at_;  // the opening quote
        // The usual key or text is ASCII without escapes: narrowed as it stands.
        std::size_t end = at_;
        while (end < text_.size() && text_[end] >= 0x20 && text_[end] < 0x80 && text_[end] != u'"' && text_[end] != u'\\')
            ++end;
        if (end < text_.size() && text_[end] == u'"') {
            out.assign(end - at_, '\0');
            for (std::size_t i = at_; i < end; ++i) out[i - at_] = static_cast<char>(text_[i]);
            at_ = end + 1;
            return true;
        }
        units_.clear();
        for (;;) {
            if (at_ >= text_.size()) return false;
            const char16_t c = text_[at_++];
            if (c == u'"') break;
            // Raw control characters must be escaped in JSON.
            if (c < 0x20) return false;
            if (c != u'\\') {
                units_.push_back(c);
                continue;
            }
            if (at_ >= text_.size()) return false;
            switch (text_[at_++]) {
                case u'"': units_.push_back(u'"'); break;
                case u'\\': units_.push_back(u'\\'); break;
                case u'/': units_.push_back(u'/'); break;
                case u'b': units_.push_back(u'\b'); break;
                case u'f': units_.push_back(u'\f'); break;
                case u'n': units_.push_back(u'\n'); break;
                case u'r': units_.push_back(u'\r'); break;
                case u't': units_.push_back(u'\t'); break;
                case u'u': {
                    if (text_.size() - at_ < 4) return false;
                    int unit = 0;
                    for (int k = 0; k < 4; ++k) {
                        const int d = hexDigit(text_[at_++]);
                        if (d < 0) return false;
                        unit = unit * 16 + d;
                    }
                    units_.push_back(static_cast<char16_t>(unit));
                    break;
                }
                default: return false;
            }
        }
        out = utf8FromUTF16(units_.data(), units_.size());
        return true;
    }

    // JSON's grammar exactly: no leading zeros, digits on both sides of the point, no sign but the
    // leading minus, any length. A magnitude beyond the doubles is refused, as are texts that are
    // no JSON, so that such a value is read property by property instead.
    bool number(Value& out) {
        const std::size_t start = at_;
        auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= u'0' && text_[at_] <= u'9') ++at_;
            return at_ > from;
        };
        // A minus followed by nothing is refused, because the digits check below then fails.
        take(u'-');
        if (take(u'0')) {
            // "0" alone is read, but "01" is refused.
            if (at_ < text_.size() && text_[at_] >= u'0' && text_[at_] <= u'9') return false;
        } else if (!digits()) {
            return false;
        }
        // "1." is refused: a point needs digits after it.
        if (take(u'.') && !digits()) return false;
        if (take(u'e') || take(u'E')) {
            if (!take(u'+')) take(u'-');
            if (!digits()) return false;
        }
        // Every unit from start to at_ is a digit, sign, point or 'e', so narrowing each one to
        // char keeps it exact.
        std::string ascii(text_.begin() + static_cast<std::ptrdiff_t>(start), text_.begin() + static_cast<std::ptrdiff_t>(at_));
        double d = 0;
        const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), d);
        // from_chars reports a magnitude such as "1e400" as out of range, and that number is
        // refused.
        if (error != std::errc() || end != ascii.data() + ascii.size()) return false;
        out = Value(d);
        return true;
    }

    // A view: the caller's text must outlive the Reader.
    std::u16string_view text_;
    std::size_t at_ = 0;
    const std::size_t maxValues_;
    const int maxDepth_;
    std::size_t count_ = 0;
    // Reused by every escaped string to avoid a fresh buffer each time.
    std::u16string units_;
    std::deque<std::vector<Dictionary::Entry>> entryScratch_;
    std::deque<List> itemScratch_;
};

}  // namespace

std::optional<Value> valueFromJSON(std::u16string_view text, std::size_t maxValues, int maxDepth, std::size_t* used) {
    Reader reader(text, maxValues, maxDepth);
    auto value = reader.read();
    // used is set even when the read fails.
    if (used) *used = reader.count();
    return value;
}

}  // namespace platform
