#pragma once
// The text form of 16-byte identifiers (item ids, grant handles) as the core shows them to clients:
// 32 lower-case hexadecimal digits, two per byte, high nibble first.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zorv/core/payload/item.hpp"

namespace zorv_app::items {

[[nodiscard]] std::string render_id(std::span<const std::uint8_t, 16> id);

// The identifier a text names; only the exact 32-digit lower-case form is accepted.
[[nodiscard]] std::optional<zorv_core::payload::ItemId> parse_id(std::string_view text) noexcept;

} // namespace zorv_app::items
