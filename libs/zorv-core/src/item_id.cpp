#include "zorv/core/item_id.hpp"

#include "zorv/core/hex.hpp"

namespace zorv_core::item_id {

std::string to_lower_hex(std::span<const std::uint8_t, payload::ITEM_ID_BYTES> id) {
    return hex::to_lower(id);
}

std::optional<payload::ItemId> parse_lower_hex(std::string_view text) noexcept {
    payload::ItemId id{};
    if (!hex::decode(text, id, hex::Case::Lower)) return std::nullopt;
    return id;
}

} // namespace zorv_core::item_id
