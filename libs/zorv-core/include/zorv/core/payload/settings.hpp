#pragma once
// The vault settings and the three appearance enumerations stored with them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zorv_core::payload {

// Colour theme. Held as its position; written as its name.
enum class Phosphor : std::uint8_t {
    Mint,
    Cyan,
    Amber,
    Slate,
    Pink,
    Rosso,
    Gold,
    Ivory,
    RosaPastel,
    WinterGreen,
    Paper,
    MorningOats,
    WorkersOrange,
    Peppermint,
};
inline constexpr std::size_t PHOSPHOR_COUNT = 14;

// Font family.
enum class Typeface : std::uint8_t { Jetbrains, Plex, Fira, Inter };
inline constexpr std::size_t TYPEFACE_COUNT = 4;

// Text size. The default is Medium, which is position 1.
enum class TextSize : std::uint8_t { Small, Medium, Large, ExtraLarge };
inline constexpr std::size_t TEXT_SIZE_COUNT = 4;

// Names as stored in the payload and as used by the front-end commands ("mint", "rosa_pastel", ...).
// Lookups compare exactly (case-sensitive).
[[nodiscard]] std::string_view name(Phosphor v) noexcept;
[[nodiscard]] std::string_view name(Typeface v) noexcept;
[[nodiscard]] std::string_view name(TextSize v) noexcept;
[[nodiscard]] std::optional<Phosphor> phosphor_from_name(std::string_view s) noexcept;
[[nodiscard]] std::optional<Typeface> typeface_from_name(std::string_view s) noexcept;
[[nodiscard]] std::optional<TextSize> text_size_from_name(std::string_view s) noexcept;

struct Settings {
    std::uint32_t auto_lock_timeout_secs = 300; // 0 turns the idle lock off
    std::uint32_t clipboard_clear_secs = 45;
    bool biometric_enabled = false;
    Phosphor phosphor = Phosphor::Mint;
    Typeface typeface = Typeface::Jetbrains;
    TextSize text_size = TextSize::Medium;

    friend bool operator==(const Settings&, const Settings&) = default;
};

} // namespace zorv_core::payload
