#include "items/id.hpp"

#include "zorv/core/item_id.hpp"

namespace zorv_app::items {

std::string render_id(std::span<const std::uint8_t, 16> id) {
    return zorv_core::item_id::to_lower_hex(id);
}

std::optional<zorv_core::payload::ItemId> parse_id(std::string_view text) noexcept {
    return zorv_core::item_id::parse_lower_hex(text);
}

} // namespace zorv_app::items
