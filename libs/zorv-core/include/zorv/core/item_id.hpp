#pragma once
// The text form of 16-byte identifiers (item ids, grant handles, named-vault ids): 32 lower-case
// hexadecimal digits, two per byte, high nibble first. Reading back accepts only that exact form
// (upper-case digits are not the same identifier).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zorv/core/payload/item.hpp"

namespace zorv_core::item_id {

[[nodiscard]] std::string to_lower_hex(std::span<const std::uint8_t, payload::ITEM_ID_BYTES> id);

[[nodiscard]] std::optional<payload::ItemId> parse_lower_hex(std::string_view text) noexcept;

} // namespace zorv_core::item_id
