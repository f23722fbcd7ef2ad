#pragma once
// Small text rules shared by the item model: Unicode white space, trimming and ASCII case folding.
// Texts are UTF-8; a byte sequence that does not decode is never taken for white space.

#include <string_view>

namespace zorv_core::text {

// True for the characters with the Unicode White_Space property (tab to carriage return, space, next
// line, no-break space, ogham space mark, the space separators U+2000-U+200A, line and paragraph
// separators, narrow no-break space, medium mathematical space, ideographic space).
[[nodiscard]] bool is_unicode_white_space(char32_t c) noexcept;

// The text without Unicode white space at either end.
[[nodiscard]] std::string_view trim_unicode(std::string_view s) noexcept;

// The text without the ASCII white space space, tab, line feed, form feed and carriage return at
// either end (vertical tab and non-ASCII spaces stay).
[[nodiscard]] std::string_view trim_ascii(std::string_view s) noexcept;

// Byte-for-byte equality where only the ASCII letters A-Z and a-z compare without regard to case.
[[nodiscard]] bool equals_ascii_ci(std::string_view a, std::string_view b) noexcept;

[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
[[nodiscard]] constexpr char ascii_upper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

} // namespace zorv_core::text
