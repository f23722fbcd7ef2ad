#pragma once
// The status-bar item: a StatusNotifierItem of its own on the session bus with a com.canonical.dbusmenu
// menu ("Lock Now", a separator, "Quit Zorv"). The item exists while a StatusNotifierWatcher has it
// registered; with no watcher there is no item. Its icon is the application icon (by name when
// installed, its embedded pixmaps always), with the lock art's alpha in light grey as the overlay that
// shows the lock state; its tooltip "Zorv — locked" or "Zorv — unlocked"; `Activate` (a left click)
// shows the main window or, when it is visible and focused, hides it.

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <string>

namespace zorv_app::shell {

struct Desktop;

class Tray {
public:
    // Creates the item on the session bus; null when the bus cannot be reached.
    [[nodiscard]] static std::shared_ptr<Tray> install(Desktop& d);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Whether a watcher has the item registered.
    [[nodiscard]] bool exists() const noexcept { return registered_.load(); }
    // The locked or unlocked icon and tooltip, "Lock Now" enabled only while unlocked; main thread.
    void show_unlocked(bool unlocked);

private:
    explicit Tray(Desktop& d) : desktop_(d) {}
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GError**, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
    static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
    static void on_menu_item(void* item, unsigned timestamp, gpointer self);
    void emit(const char* signal);
    [[nodiscard]] GVariant* lock_overlay() const;
    [[nodiscard]] static GVariant* app_icon_pixmaps();

    Desktop& desktop_;
    GDBusConnection* bus_ = nullptr;
    std::string bus_name_;
    guint own_id_ = 0;
    guint object_id_ = 0;
    guint watch_id_ = 0;
    void* menu_server_ = nullptr;
    void* lock_item_ = nullptr;
    void* quit_item_ = nullptr;
    bool unlocked_ = false;
    std::atomic<bool> registered_{false};
};

} // namespace zorv_app::shell
