#include "zorv/core/text.hpp"

#include <cstddef>
#include <cstdint>

namespace zorv_core::text {

bool is_unicode_white_space(char32_t c) noexcept {
    if (c >= 0x09 && c <= 0x0d) return true;
    switch (c) {
    case 0x20:
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200a;
    }
}

namespace {

// Decodes the well-formed UTF-8 character that starts at s[i]; returns its length, or 0 when the bytes
// there are not one.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) noexcept {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if ((b0 & 0xe0) == 0xc0) {
        len = 2;
        cp = b0 & 0x1f;
    } else if ((b0 & 0xf0) == 0xe0) {
        len = 3;
        cp = b0 & 0x0f;
    } else if ((b0 & 0xf8) == 0xf0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3f);
    }
    // Overlong forms, surrogates and values above U+10FFFF are not characters.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return 0;
    out = cp;
    return len;
}

// Length of the white-space character that ends at s[end-1], or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) noexcept {
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        const auto b = static_cast<std::uint8_t>(s[end - len]);
        if ((b & 0xc0) == 0x80) continue; // continuation byte: look further back for the lead byte
        char32_t c = 0;
        if (decode_at(s, end - len, c) != len) return 0;
        return is_unicode_white_space(c) ? len : 0;
    }
    return 0;
}

bool is_ascii_trim_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

} // namespace

std::string_view trim_unicode(std::string_view s) noexcept {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t c = 0;
        const std::size_t len = decode_at(s, begin, c);
        if (len == 0 || !is_unicode_white_space(c)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t len = white_space_before(s.substr(begin), end - begin);
        if (len == 0) break;
        end -= len;
    }
    return s.substr(begin, end - begin);
}

std::string_view trim_ascii(std::string_view s) noexcept {
    std::size_t begin = 0;
    while (begin < s.size() && is_ascii_trim_space(s[begin]))
        ++begin;
    std::size_t end = s.size();
    while (end > begin && is_ascii_trim_space(s[end - 1]))
        --end;
    return s.substr(begin, end - begin);
}

bool equals_ascii_ci(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

} // namespace zorv_core::text
