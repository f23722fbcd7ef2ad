#pragma once
// Reading a 16-byte identifier back from its text form. Only the canonical form is accepted: exactly
// 32 lower-case hexadecimal digits (upper-case digits are not the same identifier).

#include <optional>
#include <string_view>

#include "zorv/core/payload/item.hpp"

namespace zorv_core::item_id {

[[nodiscard]] std::optional<payload::ItemId> parse_lower_hex(std::string_view text) noexcept;

} // namespace zorv_core::item_id
