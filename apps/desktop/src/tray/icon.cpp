#include "tray/icon.hpp"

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

std::vector<std::uint8_t> status_item_pixmap(const IconImage& image) {
    std::vector<std::uint8_t> argb;
    argb.reserve(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        const std::uint8_t alpha = image.rgba[i + 3];
        argb.insert(argb.end(), {alpha, light_grey, light_grey, light_grey});
    }
    return argb;
}

} // namespace zorv_app::tray
