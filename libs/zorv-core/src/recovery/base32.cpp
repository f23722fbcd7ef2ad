#include "zorv/core/recovery/base32.hpp"

#include <array>
#include <cstdint>

#include "white_space.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::recovery {

namespace {

constexpr std::uint8_t NOT_A_SYMBOL = 0xFF;

// Crockford's alphabet 0123456789ABCDEFGHJKMNPQRSTVWXYZ, upper and lower case, with I and L read
// as 1 and O read as 0. U stays unassigned.
constexpr std::array<std::uint8_t, 128> make_symbol_values() {
    std::array<std::uint8_t, 128> t{};
    for (auto& v : t)
        v = NOT_A_SYMBOL;
    constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        const auto c = static_cast<unsigned char>(alphabet[i]);
        t[c] = static_cast<std::uint8_t>(i);
        if (c >= 'A' && c <= 'Z') t[c + 0x20u] = static_cast<std::uint8_t>(i);
    }
    t['I'] = t['i'] = t['L'] = t['l'] = 1;
    t['O'] = t['o'] = 0;
    return t;
}

constexpr std::array<std::uint8_t, 128> SYMBOL_VALUES = make_symbol_values();

} // namespace

std::expected<ShareRecord, ShareCodecError> decode_symbols(std::string_view text) noexcept {
    zorv_crypto::SecretArray<RECORD_BYTES> bytes;
    std::uint32_t pending = 0; // bits not yet emitted, right-aligned
    unsigned pending_bits = 0;
    std::size_t symbols = 0;
    std::size_t out = 0;
    bool ok = true;
    for (std::size_t pos = 0; pos < text.size() && ok;) {
        if (const std::size_t ws = detail::white_space_at(text, pos); ws != 0) {
            pos += ws;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[pos++]);
        if (c == '-') continue;
        const std::uint8_t v = c < 0x80 ? SYMBOL_VALUES[c] : NOT_A_SYMBOL;
        if (v == NOT_A_SYMBOL || symbols == SYMBOL_COUNT) {
            ok = false;
            break;
        }
        ++symbols;
        pending = (pending << 5) | v;
        pending_bits += 5;
        if (pending_bits >= 8) {
            pending_bits -= 8;
            bytes[out++] = static_cast<std::uint8_t>(pending >> pending_bits);
            pending &= (1u << pending_bits) - 1u;
        }
    }
    std::expected<ShareRecord, ShareCodecError> result = std::unexpected(ShareCodecError::BadLength);
    if (ok && symbols == SYMBOL_COUNT) result = ShareRecord(bytes.bytes());
    zorv_crypto::secure_wipe(&pending, sizeof pending);
    return result;
}

} // namespace zorv_core::recovery
