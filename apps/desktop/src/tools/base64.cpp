#include "tools/base64.hpp"

#include <cstdint>

namespace zorv_app::base64 {

namespace {

int value_of(char c, Alphabet alphabet) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (alphabet == Alphabet::Standard) {
        if (c == '+') return 62;
        if (c == '/') return 63;
    } else {
        if (c == '-') return 62;
        if (c == '_') return 63;
    }
    return -1;
}

bool skipped(char c, Mode mode) noexcept {
    switch (mode) {
    case Mode::Strict: return false;
    case Mode::Lenient: return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
    case Mode::LenientNoFormFeed: return c == '\t' || c == '\n' || c == '\r' || c == ' ';
    }
    return false;
}

} // namespace

std::optional<zorv_crypto::SecretBytes> decode(std::string_view text, Alphabet alphabet, Mode mode) {
    zorv_crypto::SecretBytes out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0; // never more than 14 bits are held
    int bits = 0;
    bool padding = false;
    bool any_data = false;
    for (const char c : text) {
        if (skipped(c, mode)) continue;
        if (c == '=') {
            if (!any_data && mode == Mode::Strict) return std::nullopt;
            padding = true;
            continue;
        }
        const int v = value_of(c, alphabet);
        if (v < 0 || padding) return std::nullopt;
        any_data = true;
        acc = ((acc << 6) | static_cast<std::uint32_t>(v)) & 0x3fffu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    if (!any_data) return std::nullopt;
    return out;
}

} // namespace zorv_app::base64
