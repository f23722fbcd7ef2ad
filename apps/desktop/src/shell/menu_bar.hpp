#pragma once
// The main window's menu bar (menu_bar.cpp).

#include <gtk/gtk.h>

namespace zorv_app::shell {

struct Desktop;

// Builds the bar for the main window (which must exist), manages the native menu record and the
// menu's view of the window, and runs the first refresh. Main thread, once.
[[nodiscard]] GtkWidget* build_menu_bar(Desktop& d);

} // namespace zorv_app::shell
