#include "zorv/core/payload/settings.hpp"

#include <array>

#include "names.hpp"

namespace zorv_core::payload {

namespace {
constexpr std::array<std::string_view, PHOSPHOR_COUNT> PHOSPHOR_NAMES = {
    "mint", "cyan",  "amber", "slate",        "pink",         "rosso",          "gold",
    "ivory", "rosa_pastel", "winter_green", "paper", "morning_oats", "workers_orange", "peppermint",
};
constexpr std::array<std::string_view, TYPEFACE_COUNT> TYPEFACE_NAMES = {"jetbrains", "plex", "fira", "inter"};
constexpr std::array<std::string_view, TEXT_SIZE_COUNT> TEXT_SIZE_NAMES = {"small", "medium", "large",
                                                                           "extra_large"};
} // namespace

std::span<const std::string_view> phosphor_names() noexcept { return PHOSPHOR_NAMES; }
std::span<const std::string_view> typeface_names() noexcept { return TYPEFACE_NAMES; }
std::span<const std::string_view> text_size_names() noexcept { return TEXT_SIZE_NAMES; }

std::string_view name(Phosphor v) noexcept { return PHOSPHOR_NAMES[static_cast<std::size_t>(v)]; }
std::string_view name(Typeface v) noexcept { return TYPEFACE_NAMES[static_cast<std::size_t>(v)]; }
std::string_view name(TextSize v) noexcept { return TEXT_SIZE_NAMES[static_cast<std::size_t>(v)]; }

std::optional<Phosphor> phosphor_from_name(std::string_view s) noexcept {
    return detail::lookup<Phosphor>(PHOSPHOR_NAMES, s);
}
std::optional<Typeface> typeface_from_name(std::string_view s) noexcept {
    return detail::lookup<Typeface>(TYPEFACE_NAMES, s);
}
std::optional<TextSize> text_size_from_name(std::string_view s) noexcept {
    return detail::lookup<TextSize>(TEXT_SIZE_NAMES, s);
}

} // namespace zorv_core::payload
