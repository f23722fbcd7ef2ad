#include "zorv/core/base64.hpp"

#include <sodium.h>

namespace zorv_core::base64 {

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

bool skipped(char c, Spaces spaces) noexcept {
    switch (spaces) {
    case Spaces::Refused:
        return false;
    case Spaces::Skipped:
        return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
    case Spaces::SkippedButFormFeed:
        return c == '\t' || c == '\n' || c == '\r' || c == ' ';
    }
    return false;
}

// Whether the "=" count fits the data characters of the last group: none after a whole group, two
// after two characters, one after three; a single character never ends a padded text.
bool padding_completes(std::size_t data, std::size_t pads) noexcept {
    switch (data % 4) {
    case 0:
        return pads == 0;
    case 2:
        return pads == 2;
    case 3:
        return pads == 1;
    default:
        return false;
    }
}

} // namespace

std::optional<zorv_crypto::SecretBytes> decode(std::string_view text, Rules rules) {
    zorv_crypto::SecretBytes out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0; // never more than 14 bits are held
    int bits = 0;
    std::size_t data = 0;
    std::size_t pads = 0;
    for (const char c : text) {
        if (skipped(c, rules.spaces)) continue;
        if (c == '=') {
            if (rules.padding == Padding::None || (rules.padding == Padding::Loose && data == 0)) {
                return std::nullopt;
            }
            ++pads;
            continue;
        }
        const int v = value_of(c, rules.alphabet);
        if (v < 0 || pads != 0) return std::nullopt;
        ++data;
        acc = ((acc << 6) | static_cast<std::uint32_t>(v)) & 0x3fffu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    const bool leftover_zero = (acc & ((1u << bits) - 1u)) == 0;
    switch (rules.padding) {
    case Padding::Loose:
        if (data == 0) return std::nullopt;
        break;
    case Padding::Exact:
        if (!padding_completes(data, pads) || !leftover_zero) return std::nullopt;
        break;
    case Padding::None:
        if (!leftover_zero) return std::nullopt;
        break;
    }
    return out;
}

std::string encode(std::span<const std::uint8_t> bytes, Alphabet alphabet, bool padded) {
    const int variant =
        alphabet == Alphabet::Standard
            ? (padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING)
            : (padded ? sodium_base64_VARIANT_URLSAFE : sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The encoded length counts libsodium's terminating zero, which the string does not keep.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);
    return out;
}

} // namespace zorv_core::base64
