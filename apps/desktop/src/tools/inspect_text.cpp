// The small text routines of the inspector that the other token tools reuse: the base64 decoder,
// the hex prefix, the hex dump and the printable preview.

#include <string>

#include "tools/inspect.hpp"
#include "zorv/core/base64.hpp"
#include "zorv/core/hex.hpp"
#include "zorv/core/utf8.hpp"

namespace zorv_app::inspect {

namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6"; // U+2026

void put_hex(std::string& out, std::uint8_t b) {
    out += zorv_core::hex::lower_digit(b >> 4);
    out += zorv_core::hex::lower_digit(b);
}

// The code point of the well-formed sequence at the front of `s` and its length.
char32_t code_point(std::string_view s, std::size_t& len) noexcept {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
        len = 1;
        return b;
    }
    const std::size_t n = b >= 0xF0 ? 4 : (b >= 0xE0 ? 3 : 2);
    char32_t cp = b & (0x7Fu >> n);
    for (std::size_t i = 1; i < n && i < s.size(); ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
    len = std::min(n, s.size());
    return cp;
}

} // namespace

std::optional<zorv_crypto::SecretBytes> decode_base64(std::string_view text, bool url_safe, bool lenient) {
    namespace base64 = zorv_core::base64;
    return base64::decode(text, {url_safe ? base64::Alphabet::UrlSafe : base64::Alphabet::Standard,
                                 lenient ? base64::Spaces::Skipped : base64::Spaces::Refused,
                                 base64::Padding::Loose});
}

std::string hex_prefix16(std::span<const std::uint8_t> bytes) {
    std::string out;
    const std::size_t n = std::min<std::size_t>(bytes.size(), 16);
    out.reserve(n * 2 + ELLIPSIS.size());
    for (std::size_t i = 0; i < n; ++i)
        put_hex(out, bytes[i]);
    if (bytes.size() > 16) out += ELLIPSIS;
    return out;
}

std::string hexdump(std::span<const std::uint8_t> bytes, std::size_t limit) {
    const std::size_t n = std::min(bytes.size(), limit);
    std::string out;
    out.reserve((n + 15) / 16 * 68 + 48);
    for (std::size_t line = 0; line * 16 < n; ++line) {
        const std::size_t at = line * 16;
        for (int shift = 28; shift >= 0; shift -= 4)
            out += zorv_core::hex::lower_digit(static_cast<unsigned>(at >> shift));
        out += ": ";
        for (std::size_t col = 0; col < 16; ++col) {
            if (at + col < n) {
                put_hex(out, bytes[at + col]);
            } else {
                out += "  ";
            }
            if (col % 2 == 1) out += ' ';
        }
        out += ' ';
        for (std::size_t col = 0; col < 16 && at + col < n; ++col) {
            const std::uint8_t b = bytes[at + col];
            out += (b >= 32 && b <= 126) ? static_cast<char>(b) : '.';
        }
        out += '\n';
    }
    if (bytes.size() > limit) {
        out += ELLIPSIS;
        out += " (" + std::to_string(bytes.size() - limit) + " bytes truncated)\n";
    }
    return out;
}

std::string printable_preview(std::span<const std::uint8_t> bytes) {
    std::string text;
    // 256 characters need at most 1024 bytes of well-formed input, and each ill-formed byte becomes
    // one character: reading more could not change the preview.
    zorv_core::utf8::append_lossy(text, bytes.first(std::min<std::size_t>(bytes.size(), 1024)));
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < 256; ++chars) {
        std::size_t len = 1;
        const char32_t cp = code_point(std::string_view(text).substr(i), len);
        if (cp == '\t' || cp == '\n' || (cp >= 0x20 && cp < 0x7F) || cp > 0x9F) {
            out.append(text, i, len);
        } else {
            out += '.';
        }
        i += len;
    }
    return out;
}

} // namespace zorv_app::inspect
