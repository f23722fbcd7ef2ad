#include "white_space.hpp"

#include <cstdint>

namespace zorv_core::recovery::detail {

namespace {

// Every code point with the Unicode White_Space property.
bool is_white_space(char32_t cp) noexcept {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::uint8_t at(std::string_view s, std::size_t i) noexcept {
    return static_cast<std::uint8_t>(s[i]);
}

bool continuation(std::string_view s, std::size_t i) noexcept {
    return i < s.size() && (at(s, i) & 0xC0) == 0x80;
}

} // namespace

std::size_t white_space_at(std::string_view text, std::size_t pos) noexcept {
    const std::uint8_t lead = at(text, pos);
    if (lead < 0x80) {
        return is_white_space(lead) ? 1 : 0;
    }
    // Every white-space character outside ASCII has a two- or three-byte encoding.
    if ((lead & 0xE0) == 0xC0) {
        if (!continuation(text, pos + 1)) return 0;
        const char32_t cp = (static_cast<char32_t>(lead & 0x1F) << 6) | (at(text, pos + 1) & 0x3F);
        return cp >= 0x80 && is_white_space(cp) ? 2 : 0;
    }
    if ((lead & 0xF0) == 0xE0) {
        if (!continuation(text, pos + 1) || !continuation(text, pos + 2)) return 0;
        const char32_t cp = (static_cast<char32_t>(lead & 0x0F) << 12) |
                            (static_cast<char32_t>(at(text, pos + 1) & 0x3F) << 6) |
                            (at(text, pos + 2) & 0x3F);
        return cp >= 0x800 && is_white_space(cp) ? 3 : 0;
    }
    return 0;
}

} // namespace zorv_core::recovery::detail
