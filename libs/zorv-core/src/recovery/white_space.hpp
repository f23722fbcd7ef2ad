#pragma once
// Unicode White_Space in UTF-8 text, for reading typed shares.

#include <cstddef>
#include <string_view>

namespace zorv_core::recovery::detail {

// The byte length of the white-space character that starts at `pos`, or 0 when the character
// there is anything else (including a malformed or overlong UTF-8 sequence).
[[nodiscard]] std::size_t white_space_at(std::string_view text, std::size_t pos) noexcept;

} // namespace zorv_core::recovery::detail
