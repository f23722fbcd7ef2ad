#include "shell/app_icon.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string>
#include <utility>

#include "assets/embedded.hpp"
#include "base/product.hpp"

// The PNGs rendered from the icon's drawing at build time (apps/desktop/data), by their place in the
// theme: "/48x48/apps/<bundle identifier>.png".
namespace zorv_app::shell::app_icon::embedded {
extern const assets::embedded::File files[];
extern const std::size_t file_count;
} // namespace zorv_app::shell::app_icon::embedded

namespace zorv_app::shell::app_icon {

namespace {

// The window manager gets every embedded size up to this one; larger ones only cost the X server memory.
constexpr int largest_window_icon = 256;

const std::string& icon_name() {
    static const std::string name(product::bundle_identifier);
    return name;
}

// The size of a table path "/NxN/apps/<name>.png", or 0 for any other path.
int size_of(std::string_view path) {
    const std::string file = "/apps/" + icon_name() + ".png";
    if (path.size() <= file.size() + 1 || path.front() != '/' || !path.ends_with(file)) return 0;
    const std::string_view dims = path.substr(1, path.size() - 1 - file.size());
    int width = 0, height = 0;
    const auto x = dims.find('x');
    if (x == std::string_view::npos) return 0;
    const auto w = std::from_chars(dims.data(), dims.data() + x, width);
    const auto h = std::from_chars(dims.data() + x + 1, dims.data() + dims.size(), height);
    const bool whole = w.ec == std::errc{} && w.ptr == dims.data() + x && h.ec == std::errc{} &&
                       h.ptr == dims.data() + dims.size();
    return whole && width == height && width > 0 ? width : 0;
}

GdkPixbuf* decode(const assets::embedded::File& file) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return nullptr;
    const bool written = gdk_pixbuf_loader_write(loader, file.data, file.size, nullptr) != FALSE;
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

// Every embedded size up to the largest a window gets that decodes, smallest first; owned for the life
// of the process.
const std::vector<GdkPixbuf*>& embedded_pixbufs() {
    static const std::vector<GdkPixbuf*> pixbufs = [] {
        std::vector<std::pair<int, const assets::embedded::File*>> sized;
        for (std::size_t i = 0; i < embedded::file_count; ++i) {
            const auto& file = embedded::files[i];
            if (file.path == nullptr) continue;
            const int size = size_of({reinterpret_cast<const char*>(file.path), file.path_size});
            if (size > 0 && size <= largest_window_icon) sized.emplace_back(size, &file);
        }
        std::sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<GdkPixbuf*> out;
        for (const auto& [size, file] : sized) {
            GdkPixbuf* pixbuf = decode(*file);
            if (pixbuf != nullptr) out.push_back(pixbuf);
        }
        return out;
    }();
    return pixbufs;
}

tray::IconImage rgba_of(GdkPixbuf* pixbuf) {
    tray::IconImage image;
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) return image;
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
            image.rgba.insert(image.rgba.end(), {p[0], p[1], p[2], alpha ? p[3] : guchar{255}});
        }
    }
    return image;
}

} // namespace

bool installed() {
    return gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon_name().c_str()) != FALSE;
}

std::string_view name_if_installed() {
    return installed() ? std::string_view(icon_name()) : std::string_view();
}

void set_default_window_icon() {
    // The theme's icon is loaded at each embedded size rather than left to GTK by name: GTK would send
    // the window manager the theme's sizes in no set order and stop at the first one past the X
    // property's limit (the 512 px one), leaving the window with a size or two, or none.
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    const bool by_name = installed();
    GList* list = nullptr;
    for (GdkPixbuf* embedded : embedded_pixbufs()) {
        GdkPixbuf* pixbuf = by_name ? gtk_icon_theme_load_icon(theme, icon_name().c_str(),
                                                                gdk_pixbuf_get_width(embedded),
                                                                GTK_ICON_LOOKUP_FORCE_SIZE, nullptr)
                                    : GDK_PIXBUF(g_object_ref(embedded));
        if (pixbuf != nullptr) list = g_list_append(list, pixbuf);
    }
    if (list != nullptr) gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
}

std::vector<tray::IconImage> embedded_images(int max_size) {
    std::vector<tray::IconImage> out;
    for (GdkPixbuf* pixbuf : embedded_pixbufs()) {
        if (gdk_pixbuf_get_width(pixbuf) > max_size) continue;
        auto image = rgba_of(pixbuf);
        if (!image.rgba.empty()) out.push_back(std::move(image));
    }
    return out;
}

} // namespace zorv_app::shell::app_icon
