// Showing a file in the desktop's file manager: org.freedesktop.FileManager1.ShowItems with the
// file's URI on the session bus. Without that service (or any bus) the caller falls back to opening
// the folder.

#include <gio/gio.h>

#include "shell/panels.hpp"

namespace zorv_app::shell {

namespace {

constexpr gint call_timeout_ms = 5000;

class DesktopOpener final : public platform::open_url::XdgOpener {
public:
    bool show_item(const std::string& file_uri) override {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            g_clear_error(&error);
            return false;
        }
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&uris, "s", file_uri.c_str());
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr,
            &error);
        g_object_unref(bus);
        if (reply == nullptr) {
            g_clear_error(&error);
            return false;
        }
        g_variant_unref(reply);
        return true;
    }
};

} // namespace

std::shared_ptr<platform::open_url::Opener> make_opener() { return std::make_shared<DesktopOpener>(); }

} // namespace zorv_app::shell
