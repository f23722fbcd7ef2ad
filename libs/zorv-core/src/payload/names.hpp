#pragma once
// Name tables of the payload's enumerations, shared by the name lookups and the codec.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace zorv_core::payload {

std::span<const std::string_view> phosphor_names() noexcept;
std::span<const std::string_view> typeface_names() noexcept;
std::span<const std::string_view> text_size_names() noexcept;
std::span<const std::string_view> grant_log_op_names() noexcept;
std::span<const std::string_view> item_kind_wire_names() noexcept;
std::span<const std::string_view> field_value_tags() noexcept;

namespace detail {
// Position of `s` in `names` (exact comparison), as the enumeration E.
template <class E>
std::optional<E> lookup(std::span<const std::string_view> names, std::string_view s) noexcept {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == s) return static_cast<E>(i);
    }
    return std::nullopt;
}
} // namespace detail

} // namespace zorv_core::payload
