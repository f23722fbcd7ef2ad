#pragma once
// The three submenu icons of the menu bar (Import, Recovery Shares, Copy), drawn in code: one-pixel
// lines and rectangle outlines on a 16 x 16 coverage mask, handed out as a black RGBA image whose
// alpha is the mask, so the toolkit can tint it for the menu's theme.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorv_app::menu::icon {

inline constexpr int SIZE = 16;
using Mask = std::array<std::uint8_t, SIZE * SIZE>; // row-major; 255 where drawn

// Bresenham over all octants, both ends included; pixels off the canvas are skipped one by one.
void draw_line(Mask& mask, int x0, int y0, int x1, int y1) noexcept;
// The outline of the rectangle: top, bottom, left, right edges.
void draw_rect(Mask& mask, int left, int top, int width, int height) noexcept;

struct MenuIcon {
    static constexpr int width = SIZE;
    static constexpr int height = SIZE;
    std::array<std::uint8_t, SIZE * SIZE * 4> rgba{}; // rows top to bottom, (0, 0, 0, coverage)

    // "download", "shield" or "copy" (byte for byte); any other name gives the blank icon.
    [[nodiscard]] static MenuIcon named(std::string_view name) noexcept;
    // The coverage of the pixel at column x, row y.
    [[nodiscard]] std::uint8_t alpha(int x, int y) const noexcept {
        return rgba[static_cast<std::size_t>(y * SIZE + x) * 4 + 3];
    }
};

} // namespace zorv_app::menu::icon
