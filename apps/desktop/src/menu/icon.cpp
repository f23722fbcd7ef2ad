#include "menu/icon.hpp"

#include <cstdlib>

namespace zorv_app::menu::icon {

namespace {

void plot(Mask& mask, int x, int y) noexcept {
    if (x < 0 || y < 0 || x >= SIZE || y >= SIZE) return;
    mask[static_cast<std::size_t>(y * SIZE + x)] = 255;
}

struct Line {
    int x0, y0, x1, y1;
};

constexpr Line download[] = {{8, 2, 8, 10}, {5, 7, 8, 10}, {11, 7, 8, 10}, {3, 13, 13, 13}, {3, 13, 3, 11}, {13, 13, 13, 11}};
constexpr Line shield[] = {{8, 2, 13, 4}, {13, 4, 13, 9}, {13, 9, 8, 14}, {8, 14, 3, 9}, {3, 9, 3, 4}, {3, 4, 8, 2}};

} // namespace

void draw_line(Mask& mask, int x0, int y0, int x1, int y1) noexcept {
    const int dx = std::abs(x1 - x0);
    const int dy = std::abs(y1 - y0);
    const int sx = x1 > x0 ? 1 : -1;
    const int sy = y1 > y0 ? 1 : -1;
    int err = dx - dy;
    int x = x0, y = y0;
    for (;;) {
        plot(mask, x, y);
        if (x == x1 && y == y1) return;
        const int e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void draw_rect(Mask& mask, int left, int top, int width, int height) noexcept {
    const int right = left + width - 1;
    const int bottom = top + height - 1;
    draw_line(mask, left, top, right, top);
    draw_line(mask, left, bottom, right, bottom);
    draw_line(mask, left, top, left, bottom);
    draw_line(mask, right, top, right, bottom);
}

MenuIcon MenuIcon::named(std::string_view name) noexcept {
    Mask mask{};
    if (name == "download") {
        for (const auto& l : download) draw_line(mask, l.x0, l.y0, l.x1, l.y1);
    } else if (name == "shield") {
        for (const auto& l : shield) draw_line(mask, l.x0, l.y0, l.x1, l.y1);
    } else if (name == "copy") {
        draw_rect(mask, 3, 5, 8, 9);
        draw_rect(mask, 6, 2, 8, 9);
    }
    MenuIcon icon;
    for (std::size_t i = 0; i < mask.size(); ++i) icon.rgba[i * 4 + 3] = mask[i];
    return icon;
}

} // namespace zorv_app::menu::icon
