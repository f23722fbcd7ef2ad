#pragma once
// UTF-8 well-formedness: shortest forms only, no surrogates, nothing above U+10FFFF.

#include <cstdint>
#include <span>
#include <string_view>

namespace zorv_core::utf8 {

[[nodiscard]] bool is_valid(std::span<const std::uint8_t> bytes) noexcept;

[[nodiscard]] inline bool is_valid(std::string_view s) noexcept {
    return is_valid(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

} // namespace zorv_core::utf8
