#pragma once
// Text crosses into the JavaScript engine as UTF-16 and back as UTF-8, with its length (a NUL stays
// a character). A byte sequence that is not UTF-8, or a lone surrogate, becomes U+FFFD.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::u16string utf16FromUTF8(std::string_view text);
std::string utf8FromUTF16(const char16_t* characters, std::size_t length);
// The offset of the first byte that is not part of well-formed UTF-8, if any.
std::optional<std::size_t> firstInvalidUTF8(std::string_view text);

}  // namespace platform
