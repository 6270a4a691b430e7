/*
 * Converts text between UTF-8 and UTF-16, putting U+FFFD where the input is ill-formed, and finds
 * the first ill-formed byte of UTF-8. utf16FromUTF8 and firstInvalidUTF8 both rely on decodeUTF8,
 * so a sequence one of them replaces is one the other reports; both step over ASCII bytes without
 * calling it. utf8FromUTF16 joins surrogate pairs itself and replaces each unpaired surrogate.
 */
#include "Unicode.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i` and moves past it; an ill-formed sequence gives nothing and moves
// past its longest well-formed prefix (at least one byte), as the Unicode standard recommends.
std::optional<char32_t> decodeUTF8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i++);
    if (lead < 0x80) return lead;
    int extra;
    char32_t cp;
    // The range the next continuation byte must fall in. The E0, ED, F0 and F4 leads narrow it for
    // the first continuation byte only, which rules out overlong forms, surrogates and code points
    // past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // C0, C1 and F5 to FF never start a sequence, nor does a lone continuation byte (80 to
        // BF); only the lead has been consumed.
        return std::nullopt;
    }
    for (int k = 0; k < extra; ++k) {
        // The failing byte is not consumed, so the next call starts at it: "\xed\xa0\x80" gives
        // three replacements, one per byte.
        if (i >= text.size() || byte(i) < low || byte(i) > high) return std::nullopt;
        cp = (cp << 6) | (byte(i++) & 0x3F);
        low = 0x80, high = 0xBF;
    }
    return cp;
}

}  // namespace

std::u16string utf16FromUTF8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {  // most text is ASCII
            out.push_back(static_cast<char16_t>(text[i++]));
            continue;
        }
        const char32_t cp = decodeUTF8(text, i).value_or(kReplacement);
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // U+1F3B5 less 0x10000 is 0xF3B5; its top ten bits, 0x3C, give D83C and its low ten
            // bits, 0x3B5, give DFB5.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

std::string utf8FromUTF16(const char16_t* characters, std::size_t length) {
    // The usual text is ASCII, copied as one run up to the first unit that is not.
    std::size_t ascii = 0;
    while (ascii < length && characters[ascii] < 0x80) ++ascii;
    std::string out(ascii, '\0');
    for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(characters[i]);
    if (ascii == length) return out;
    // Each remaining unit gives at most three bytes (a pair gives four for two units), so length
    // plus twice the non-ASCII count bounds the whole string.
    out.reserve(length + (length - ascii) * 2);
    for (std::size_t i = ascii; i < length; ++i) {
        char32_t cp = characters[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && characters[i + 1] >= 0xDC00 && characters[i + 1] <= 0xDFFF) {
            // Both units are consumed: D83C DFB5 gives 0x10000 + (0x3C << 10) + 0x3B5 = U+1F3B5.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (characters[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;  // a lone surrogate
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::optional<std::size_t> firstInvalidUTF8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        // Reports where the ill-formed sequence began, not the byte where decoding stopped.
        if (!decodeUTF8(text, i)) return start;
    }
    return std::nullopt;
}

}  // namespace platform
