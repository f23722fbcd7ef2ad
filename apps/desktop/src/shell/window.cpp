// The main window: its creation from the configuration, its saved geometry, focus and close.
//
// Resizes and moves arrive as a stream of configure events while the user drags; the geometry is
// saved 250 ms after the last one (the last state wins), so a drag writes the file once, not once per
// event.

#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "chrome/chrome.hpp"
#include "shell/desktop.hpp"
#include "shell/menu_bar.hpp"
#include "shell/tray.hpp"

namespace zorv_app::shell {

namespace {

constexpr guint geometry_save_delay_ms = 250;
guint geometry_timer = 0;
bool maximized = false;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

gboolean save_geometry_now(gpointer) {
    geometry_timer = 0;
    Desktop& d = desktop();
    if (d.window == nullptr || !d.app) return G_SOURCE_REMOVE;
    const auto path = chrome::prefs_path(*d.app);
    if (!path) return G_SOURCE_REMOVE;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(d.window));
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(d.window, &width, &height);
    gtk_window_get_position(d.window, &x, &y);
    chrome::WindowObservation seen;
    seen.scale_factor = scale > 0 ? scale : 1;
    seen.physical_width = static_cast<std::uint32_t>(std::max(width, 0) * seen.scale_factor);
    seen.physical_height = static_cast<std::uint32_t>(std::max(height, 0) * seen.scale_factor);
    seen.maximized = maximized;
    seen.x = static_cast<std::int32_t>(x * seen.scale_factor);
    seen.y = static_cast<std::int32_t>(y * seen.scale_factor);
    [[maybe_unused]] const bool written = chrome::save_geometry(*path, seen);
    return G_SOURCE_REMOVE;
}

void schedule_geometry_save() {
    if (geometry_timer != 0) g_source_remove(geometry_timer);
    geometry_timer = g_timeout_add(geometry_save_delay_ms, &save_geometry_now, nullptr);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer) {
    schedule_geometry_save();
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer) {
    const bool now = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (now != maximized) {
        maximized = now;
        schedule_geometry_save();
    }
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer) {
    on_main_window_focus(desktop(), true);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer) {
    on_main_window_focus(desktop(), false);
    return FALSE;
}

gboolean on_input(GtkWidget*, GdkEvent*, gpointer) {
    desktop().last_input_ms.store(now_ms());
    return FALSE;
}

// Closing hides the window while the status-bar item exists (it can bring it back); without the item
// nothing could, so closing is "Quit Zorv".
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
    Desktop& d = desktop();
    if (d.tray && d.tray->exists()) {
        hide_main_window(d);
    } else {
        lock_and_quit(d);
    }
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer) {
    Desktop& d = desktop();
    d.window = nullptr;
    d.web_view = nullptr;
}

std::vector<chrome::MonitorRect> monitors(GtkWindow* window) {
    std::vector<chrome::MonitorRect> out;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle r;
        gdk_monitor_get_geometry(monitor, &r);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        out.push_back({r.x * scale, r.y * scale, r.width * scale, r.height * scale});
    }
    return out;
}

class GtkWindowChrome final : public chrome::WindowChrome {
public:
    void apply_geometry(const chrome::ChromePrefsDto& prefs) override {
        [[maybe_unused]] const auto done = run_on_main(*desktop().main_thread, [prefs] {
            Desktop& d = desktop();
            if (d.window == nullptr) return false;
            // The size applies to a window that is neither full screen nor maximized: a reset to the
            // defaults undoes both.
            gtk_window_unfullscreen(d.window);
            if (!prefs.window_maximized) gtk_window_unmaximize(d.window);
            gtk_window_resize(d.window, static_cast<int>(prefs.window_width), static_cast<int>(prefs.window_height));
            if (prefs.window_x && prefs.window_y) {
                const auto list = monitors(d.window);
                if (chrome::position_on_a_monitor(*prefs.window_x, *prefs.window_y, list)) {
                    const int scale = std::max(gtk_widget_get_scale_factor(GTK_WIDGET(d.window)), 1);
                    gtk_window_move(d.window, *prefs.window_x / scale, *prefs.window_y / scale);
                }
            }
            if (prefs.window_maximized) gtk_window_maximize(d.window);
            return true;
        });
    }

    void prefer_dark(bool dark) override {
        [[maybe_unused]] const auto done = run_on_main(*desktop().main_thread, [dark] {
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
                         nullptr);
            return true;
        });
    }
};

} // namespace

std::shared_ptr<chrome::WindowChrome> make_window_chrome() {
    return std::make_shared<GtkWindowChrome>();
}

void create_main_window(Desktop& d, int width, int height, int min_width, int min_height, const char* title) {
    GtkWidget* window = gtk_application_window_new(d.gtk_app);
    d.window = GTK_WINDOW(window);
    gtk_window_set_title(d.window, title);
    gtk_window_set_default_size(d.window, width, height);
    GdkGeometry hints{};
    hints.min_width = min_width;
    hints.min_height = min_height;
    gtk_window_set_geometry_hints(d.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_widget_set_name(window, "main");

    // The menu bar above the page; the page takes the rest of the window.
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    d.web_view = create_web_view(d);
    gtk_box_pack_start(GTK_BOX(column), build_menu_bar(d), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), d.web_view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), column);

    gtk_widget_add_events(window, GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK |
                                      GDK_SCROLL_MASK | GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
    // The page takes its pointer and wheel events itself, so they never travel up to the window: both
    // count as input in our own window, one of the idle sources of the auto-lock.
    for (GtkWidget* target : {window, d.web_view}) {
        for (const char* signal : {"key-press-event", "button-press-event", "motion-notify-event", "scroll-event"}) {
            g_signal_connect(target, signal, G_CALLBACK(on_input), nullptr);
        }
    }
    gtk_widget_show_all(window);
}

void show_main_window(Desktop& d) {
    [[maybe_unused]] const auto done = run_on_main(*d.main_thread, [&d] {
        if (d.window == nullptr) return false;
        gtk_widget_show(GTK_WIDGET(d.window));
        gtk_window_deiconify(d.window);
        gtk_window_present(d.window);
        return true;
    });
}

bool main_window_visible_and_focused(Desktop& d) {
    return d.window != nullptr && gtk_widget_get_visible(GTK_WIDGET(d.window)) &&
           gtk_window_is_active(d.window);
}

void hide_main_window(Desktop& d) {
    if (d.window == nullptr) return;
    gtk_widget_hide(GTK_WIDGET(d.window));
    if (d.state) d.state->note_focus(false);
}

} // namespace zorv_app::shell
