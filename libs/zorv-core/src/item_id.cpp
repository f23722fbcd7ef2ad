#include "zorv/core/item_id.hpp"

namespace zorv_core::item_id {

namespace {

int lower_hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

std::string to_lower_hex(std::span<const std::uint8_t, payload::ITEM_ID_BYTES> id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * id.size());
    for (std::uint8_t b : id) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::optional<payload::ItemId> parse_lower_hex(std::string_view text) noexcept {
    if (text.size() != 2 * payload::ITEM_ID_BYTES) return std::nullopt;
    payload::ItemId id{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int hi = lower_hex_value(text[2 * i]);
        const int lo = lower_hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return id;
}

} // namespace zorv_core::item_id
