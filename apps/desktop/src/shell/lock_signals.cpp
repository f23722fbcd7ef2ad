#include "shell/lock_signals.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <string>

namespace zorv_app::shell {

namespace {

// One watched service: its well-known name, the unique name of its current owner, and what to run
// when its signal says "now".
struct Watched {
    const char* name;
    const char* interface;
    const char* member;
    std::function<void()> fire;
    std::string owner;
};

struct SleepInhibitor {
    GDBusConnection* system = nullptr;
    int fd = -1;
};

SleepInhibitor inhibitor;

void on_inhibited(GObject* source, GAsyncResult* result, gpointer) {
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
    if (reply == nullptr) {
        g_error_free(error);
        return;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (fds != nullptr) {
        const int fd = g_unix_fd_list_get(fds, index, nullptr);
        g_object_unref(fds);
        if (fd >= 0) {
            if (inhibitor.fd >= 0) ::close(inhibitor.fd);
            inhibitor.fd = fd;
        }
    }
}

// Asks logind to delay sleep until the vault is locked.
void take_inhibitor() {
    if (inhibitor.system == nullptr || inhibitor.fd >= 0) return;
    g_dbus_connection_call_with_unix_fd_list(
        inhibitor.system, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit", g_variant_new("(ssss)", "sleep", "Zorv", "Lock the vault before the system sleeps", "delay"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, &on_inhibited, nullptr);
}

void release_inhibitor() {
    if (inhibitor.fd >= 0) {
        ::close(inhibitor.fd);
        inhibitor.fd = -1;
    }
}

void on_owner_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    static_cast<Watched*>(data)->owner = owner;
}

void on_owner_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<Watched*>(data)->owner.clear();
}

void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
    auto* watched = static_cast<Watched*>(data);
    if (sender == nullptr || watched->owner.empty() || watched->owner != sender) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean now = FALSE;
    g_variant_get(parameters, "(b)", &now);
    if (now) watched->fire();
}

void watch(GDBusConnection* bus, Watched* watched) {
    g_bus_watch_name_on_connection(bus, watched->name, G_BUS_NAME_WATCHER_FLAGS_NONE, &on_owner_appeared,
                                   &on_owner_vanished, watched, nullptr);
    g_dbus_connection_signal_subscribe(bus, watched->name, watched->interface, watched->member, nullptr, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, watched, nullptr);
}

void on_login1_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
    take_inhibitor();
}

} // namespace

void DbusLockSignals::subscribe(std::function<void()> on_will_sleep, std::function<void()> on_screen_locked) {
    if (GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr)) {
        inhibitor.system = system;
        // Lock first, then let the system sleep; after the wake a new inhibitor is taken.
        auto* sleep = new Watched{"org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  [on_will_sleep] {
                                      on_will_sleep();
                                      release_inhibitor();
                                  },
                                  {}};
        watch(system, sleep);
        g_dbus_connection_signal_subscribe(
            system, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                auto* w = static_cast<Watched*>(data);
                gboolean going = TRUE;
                if (sender != nullptr && w->owner == sender && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
                    g_variant_get(parameters, "(b)", &going);
                    if (!going) take_inhibitor();
                }
            },
            sleep, nullptr);
        g_bus_watch_name_on_connection(system, "org.freedesktop.login1", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       &on_login1_appeared, nullptr, nullptr, nullptr);
    }
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        watch(session, new Watched{"org.freedesktop.ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
                                   on_screen_locked, {}});
        watch(session, new Watched{"org.gnome.ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged",
                                   on_screen_locked, {}});
    }
}

} // namespace zorv_app::shell
