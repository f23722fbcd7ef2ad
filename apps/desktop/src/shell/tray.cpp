#include "shell/tray.hpp"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <vector>

#include "shell/app_icon.hpp"
#include "shell/desktop.hpp"
#include "state/lock.hpp"
#include "tray/icon.hpp"

namespace zorv_app::shell {

namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Panels draw the item at 16 to 48 pixels; larger pixmaps would only lengthen every property read.
constexpr int largest_pixmap = 64;

GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

GVariant* pixmap_entry(const tray::IconImage& image, const std::vector<std::uint8_t>& argb) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    return g_variant_new("(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height), bytes);
}

} // namespace

GVariant* Tray::lock_overlay() const {
    const auto image = tray::squared(tray::tray_icon_image(unlocked_ ? tray::TRAY_UNLOCKED : tray::TRAY_LOCKED));
    GVariant* one = pixmap_entry(image, tray::status_item_pixmap(image));
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

GVariant* Tray::app_icon_pixmaps() {
    std::vector<GVariant*> entries;
    for (const auto& image : app_icon::embedded_images(largest_pixmap)) {
        entries.push_back(pixmap_entry(image, tray::status_item_pixmap_in_colour(image)));
    }
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), entries.data(), entries.size());
}

GVariant* Tray::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GError**, gpointer self) {
    const auto* tray = static_cast<const Tray*>(self);
    const std::string_view p = property;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("zorv.tray");
    if (p == "Title") return g_variant_new_string("Zorv");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    // The application icon: by name when the theme has it, and its embedded sizes for a host that cannot
    // find the name (or when it is not installed); the lock art over it tells locked from unlocked.
    if (p == "IconName") return g_variant_new_string(std::string(app_icon::name_if_installed()).c_str());
    if (p == "IconPixmap") return app_icon_pixmaps();
    if (p == "OverlayIconPixmap") return tray->lock_overlay();
    if (p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    if (p == "AttentionIconPixmap") return empty_pixmaps();
    if (p == "ToolTip") {
        const std::string text(tray->unlocked_ ? tray::tooltip_unlocked : tray::tooltip_locked);
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), text.c_str(), "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(menu_path);
    return nullptr;
}

void Tray::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<Tray*>(self);
    const std::string_view m = method;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (m == "Activate") {
        // A left click: bring the window forward, or put it away when it is already in front.
        Desktop& d = tray->desktop_;
        if (d.window == nullptr) return;
        if (main_window_visible_and_focused(d)) {
            hide_main_window(d);
        } else {
            show_main_window(d);
        }
    }
}

void Tray::on_menu_item(void* item, unsigned, gpointer self) {
    auto* tray = static_cast<Tray*>(self);
    Desktop& d = tray->desktop_;
    if (item == tray->lock_item_) {
        fire_lock(d, lock::LockReason::Manual);
        show_main_window(d);
    } else if (item == tray->quit_item_) {
        lock_and_quit(d);
    }
}

void Tray::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        static_cast<Tray*>(self)->registered_.store(true);
    } else {
        g_error_free(error);
    }
}

void Tray::on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
    auto* tray = static_cast<Tray*>(self);
    g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", tray->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           nullptr, &Tray::on_registered, tray);
}

void Tray::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<Tray*>(self)->registered_.store(false);
}

std::shared_ptr<Tray> Tray::install(Desktop& d) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_error_free(error);
        return nullptr;
    }
    std::shared_ptr<Tray> tray(new Tray(d));
    tray->bus_ = bus;
    tray->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&Tray::on_method, &Tray::on_get_property, nullptr, {}};
    tray->object_id_ = g_dbus_connection_register_object(bus, item_path, g_dbus_node_info_lookup_interface(node, item_interface),
                                                         &vtable, tray.get(), nullptr, nullptr);
    g_dbus_node_info_unref(node);
    if (tray->object_id_ == 0) return nullptr;

    // The menu: "Lock Now" (disabled while locked), a separator, "Quit Zorv".
    DbusmenuServer* server = dbusmenu_server_new(menu_path);
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    DbusmenuMenuitem* lock_now = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(lock_now, DBUSMENU_MENUITEM_PROP_LABEL, "Lock Now");
    dbusmenu_menuitem_property_set_bool(lock_now, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
    DbusmenuMenuitem* separator = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(separator, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    DbusmenuMenuitem* quit_item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(quit_item, DBUSMENU_MENUITEM_PROP_LABEL, "Quit Zorv");
    dbusmenu_menuitem_child_append(root, lock_now);
    dbusmenu_menuitem_child_append(root, separator);
    dbusmenu_menuitem_child_append(root, quit_item);
    g_signal_connect(lock_now, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&Tray::on_menu_item), tray.get());
    g_signal_connect(quit_item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&Tray::on_menu_item), tray.get());
    dbusmenu_server_set_root(server, root);
    tray->menu_server_ = server;
    tray->lock_item_ = lock_now;
    tray->quit_item_ = quit_item;

    tray->own_id_ = g_bus_own_name_on_connection(bus, tray->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                                 nullptr, nullptr, nullptr);
    tray->watch_id_ = g_bus_watch_name_on_connection(bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     &Tray::on_watcher_appeared, &Tray::on_watcher_vanished,
                                                     tray.get(), nullptr);
    return tray;
}

void Tray::emit(const char* signal) {
    g_dbus_connection_emit_signal(bus_, nullptr, item_path, item_interface, signal, nullptr, nullptr);
}

void Tray::show_unlocked(bool unlocked) {
    unlocked_ = unlocked;
    emit("NewOverlayIcon");
    emit("NewToolTip");
    dbusmenu_menuitem_property_set_bool(static_cast<DbusmenuMenuitem*>(lock_item_), DBUSMENU_MENUITEM_PROP_ENABLED,
                                        unlocked ? TRUE : FALSE);
}

Tray::~Tray() {
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (own_id_ != 0) g_bus_unown_name(own_id_);
    if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
    if (menu_server_ != nullptr) g_object_unref(menu_server_);
    if (bus_ != nullptr) g_object_unref(bus_);
}

} // namespace zorv_app::shell
