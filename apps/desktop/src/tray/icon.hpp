#pragma once
// The status-bar item's two icons, drawn from rows of ASCII art ("#" a drawn pixel, "." an empty one):
// a closed frame while the vault is locked, the same body with its lid lifted while it is unlocked.
// The item protocol of the Linux desktop takes no template image, so the pixmap it gets keeps only
// the art's alpha, drawn in light grey, which reads on dark and light panels alike. The item shows the
// application icon, with this art laid over it as the lock indicator.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zorv_app::tray {

using IconArt = std::array<std::string_view, 18>;

inline constexpr IconArt TRAY_LOCKED = {
    "......................", "..##################..", "..####..........####..", "..####..........####..",
    "..####..........####..", "..####..........####..", "..####..........####..", "..####..........####..",
    "..####..........####..", "..####..........####..", "..####..........####..", "..####..........####..",
    "..####..........####..", "..####..........####..", "..####..........####..", "..##################..",
    "......................", "......................",
};

inline constexpr IconArt TRAY_UNLOCKED = {
    "....##############....", "....####......####....", "......................", "..####..........####..",
    "..####..........####..", "..####..........####..", "..####..........####..", "..####..........####..",
    "..####..........####..", "..####..........####..", "..####..........####..", "..####..........####..",
    "..####..........####..", "..####..........####..", "..####..........####..", "..##################..",
    "......................", "......................",
};

inline constexpr std::string_view tooltip_locked = "Zorv \u2014 locked";
inline constexpr std::string_view tooltip_unlocked = "Zorv \u2014 unlocked";

struct IconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // rows top to bottom, 4 bytes a pixel
};

// "#" gives opaque black (0, 0, 0, 255), anything else transparent (0, 0, 0, 0); the width is the
// first row's length.
[[nodiscard]] IconImage tray_icon_image(const IconArt& art);

// The image in the middle of a transparent square as wide as its longer side. Item hosts draw every
// pixmap square, so one that is not (the 22 x 18 art) is stretched or cropped.
[[nodiscard]] IconImage squared(const IconImage& image);

// The status-bar item's pixmap of the lock art: ARGB32 in network byte order, each pixel's alpha kept
// and its colour light grey (0xd0, 0xd0, 0xd0).
[[nodiscard]] std::vector<std::uint8_t> status_item_pixmap(const IconImage& image);

// The same pixmap form of a coloured image (the application icon), its colours kept.
[[nodiscard]] std::vector<std::uint8_t> status_item_pixmap_in_colour(const IconImage& image);

} // namespace zorv_app::tray
