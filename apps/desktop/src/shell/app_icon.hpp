#pragma once
// The application's icon. Installed, it is the icon theme's icon named by the bundle identifier (the
// desktop entry's Icon=, in share/icons/hicolor of the prefix); otherwise the program shows the same
// PNGs compiled into it, so a program run from the build tree or unpacked anywhere keeps its icon.

#include <string_view>
#include <vector>

#include "tray/icon.hpp"

namespace zorv_app::shell::app_icon {

// Whether the icon theme has the application icon by name; main thread, once GTK is initialised.
[[nodiscard]] bool installed();

// The icon name to announce where a name is taken (the status-bar item): the bundle identifier when
// the theme has it, else empty.
[[nodiscard]] std::string_view name_if_installed();

// Gives every window of the program the application icon at each embedded size up to 256 px: the
// theme's icon by name when it is installed, else the embedded one. Main thread, before the first
// window is created.
void set_default_window_icon();

// The embedded icon at each rendered size up to `max_size` pixels, smallest first, as RGBA images;
// decoded once.
[[nodiscard]] std::vector<tray::IconImage> embedded_images(int max_size);

} // namespace zorv_app::shell::app_icon
