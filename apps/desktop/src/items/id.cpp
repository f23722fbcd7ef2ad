#include "items/id.hpp"

#include "zorv/core/item_id.hpp"

namespace zorv_app::items {

std::string render_id(std::span<const std::uint8_t, 16> id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (std::uint8_t b : id) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::optional<zorv_core::payload::ItemId> parse_id(std::string_view text) noexcept {
    return zorv_core::item_id::parse_lower_hex(text);
}

} // namespace zorv_app::items
