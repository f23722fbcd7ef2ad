#include "shell/dbus_notifier.hpp"

#include <gio/gio.h>

#include <cstring>
#include <memory>

namespace zorv_app::dbus_notifier {

namespace {

constexpr const char* SERVER_NAME = "org.freedesktop.Notifications";
constexpr const char* SERVER_PATH = "/org/freedesktop/Notifications";
constexpr const char* SERVER_INTERFACE = "org.freedesktop.Notifications";
constexpr const char* APP_NAME = "Zorv";
constexpr const char* SUMMARY = "ZORV";
// A server that has not answered by then is taken as absent.
constexpr gint CALL_TIMEOUT_MS = 5000;
// Let the server choose how long the notification stays.
constexpr gint32 SERVER_DEFAULT_TIMEOUT = -1;

struct VariantUnref {
    void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
    void operator()(gpointer o) const noexcept { g_object_unref(o); }
};
using Bus = std::unique_ptr<GDBusConnection, ObjectUnref>;

// A method call of the notification server; none on any failure (its error is dropped).
Variant call(GDBusConnection* bus, const char* method, GVariant* args, const GVariantType* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, SERVER_NAME, SERVER_PATH, SERVER_INTERFACE, method, args,
                                                  reply_type, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr,
                                                  &error);
    g_clear_error(&error);
    return Variant(reply);
}

// Whether the server reads bodies as markup: then text of ours must not be taken for tags.
bool server_reads_markup(GDBusConnection* bus) {
    const Variant reply = call(bus, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
    if (!reply) return false;
    Variant caps(g_variant_get_child_value(reply.get(), 0));
    const gsize count = g_variant_n_children(caps.get());
    for (gsize i = 0; i < count; ++i) {
        const Variant cap(g_variant_get_child_value(caps.get(), i));
        if (std::strcmp(g_variant_get_string(cap.get(), nullptr), "body-markup") == 0) return true;
    }
    return false;
}

// Posts the notification; whether the server took it is not asked (a failure is dropped).
void post(GDBusConnection* bus, std::string_view body) {
    const std::string text = server_reads_markup(bus) ? escape_markup(body) : std::string(body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* args = g_variant_new("(susssasa{sv}i)", APP_NAME, guint32{0}, "", SUMMARY, text.c_str(), &actions,
                                   &hints, SERVER_DEFAULT_TIMEOUT);
    [[maybe_unused]] const Variant reply = call(bus, "Notify", args, G_VARIANT_TYPE("(u)"));
}

} // namespace

std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

void DbusNotifier::notify(std::string_view body) noexcept {
    try {
        GError* error = nullptr;
        const Bus bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        g_clear_error(&error);
        if (!bus) return;
        // GLib ends the process when its shared session connection closes; a notifier must never be
        // the reason a vault process goes away with its bus.
        g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
        post(bus.get(), body);
    } catch (...) {
        // A notification that cannot be shown is dropped; the request stays pending.
    }
}

} // namespace zorv_app::dbus_notifier
