#include "tray/icon.hpp"

#include <algorithm>
#include <optional>

namespace zorv_app::tray {

namespace {
constexpr std::uint8_t light_grey = 0xd0;
}

IconImage tray_icon_image(const IconArt& art) {
    IconImage image;
    image.width = static_cast<std::uint32_t>(art[0].size());
    image.height = static_cast<std::uint32_t>(art.size());
    image.rgba.reserve(std::size_t{image.width} * image.height * 4);
    for (const auto row : art) {
        for (const char c : row) {
            const std::uint8_t alpha = c == '#' ? 255 : 0;
            image.rgba.insert(image.rgba.end(), {0, 0, 0, alpha});
        }
    }
    return image;
}

IconImage squared(const IconImage& image) {
    IconImage square;
    square.width = square.height = std::max(image.width, image.height);
    const std::uint32_t left = (square.width - image.width) / 2;
    const std::uint32_t top = (square.height - image.height) / 2;
    square.rgba.assign(std::size_t{square.width} * square.height * 4, 0);
    const std::size_t row_bytes = std::size_t{image.width} * 4;
    for (std::uint32_t row = 0; row < image.height; ++row) {
        const auto from = image.rgba.begin() + static_cast<std::ptrdiff_t>(row * row_bytes);
        const auto to = square.rgba.begin() +
                        static_cast<std::ptrdiff_t>((std::size_t{row + top} * square.width + left) * 4);
        std::copy(from, from + static_cast<std::ptrdiff_t>(row_bytes), to);
    }
    return square;
}

namespace {
// RGBA to ARGB, each pixel's colour replaced by `grey` when there is one.
std::vector<std::uint8_t> to_argb(const IconImage& image, std::optional<std::uint8_t> grey) {
    std::vector<std::uint8_t> argb;
    argb.reserve(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        const std::uint8_t alpha = image.rgba[i + 3];
        if (grey) {
            argb.insert(argb.end(), {alpha, *grey, *grey, *grey});
        } else {
            argb.insert(argb.end(), {alpha, image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]});
        }
    }
    return argb;
}
} // namespace

std::vector<std::uint8_t> status_item_pixmap(const IconImage& image) {
    return to_argb(image, light_grey);
}

std::vector<std::uint8_t> status_item_pixmap_in_colour(const IconImage& image) {
    return to_argb(image, std::nullopt);
}

} // namespace zorv_app::tray
