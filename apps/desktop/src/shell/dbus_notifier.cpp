#include "shell/dbus_notifier.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace zorv_app::dbus_notifier {

namespace {

using grants::APPROVE_ACTION;
using grants::DENY_ACTION;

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

// What one notification's signals told: filled on the waiting thread's own main context.
struct Waiting {
    GMainLoop* loop = nullptr;
    std::optional<guint32> id; // set before the loop runs; signals for other notifications are ignored
    std::string action;
    bool ended = false;
};

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params,
               gpointer data) {
    auto* w = static_cast<Waiting*>(data);
    if (!w->id || w->ended) return;
    if (std::strcmp(signal, "ActionInvoked") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* key = nullptr;
        g_variant_get(params, "(u&s)", &id, &key);
        if (id != *w->id) return;
        w->action = key;
        w->ended = true;
    } else if (std::strcmp(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(params, "(uu)", &id, &reason);
        if (id != *w->id) return;
        w->ended = true;
    }
    if (w->ended) g_main_loop_quit(w->loop);
}

// A wait as GLib's timeout sources take it: milliseconds, clamped to what a guint holds.
guint wait_ms(std::chrono::milliseconds wait) noexcept {
    const auto count = std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, G_MAXUINT);
    return static_cast<guint>(count);
}

gboolean on_timeout(gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
}

// Posts the notification; its id, or none when the server did not take it.
std::optional<guint32> post(GDBusConnection* bus, std::string_view body, bool with_actions) {
    const std::string text = server_reads_markup(bus) ? escape_markup(body) : std::string(body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (with_actions) {
        g_variant_builder_add(&actions, "s", std::string(APPROVE_ACTION).c_str());
        g_variant_builder_add(&actions, "s", "Approve");
        g_variant_builder_add(&actions, "s", std::string(DENY_ACTION).c_str());
        g_variant_builder_add(&actions, "s", "Deny");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* args = g_variant_new("(susssasa{sv}i)", APP_NAME, guint32{0}, "", SUMMARY, text.c_str(), &actions,
                                   &hints, SERVER_DEFAULT_TIMEOUT);
    const Variant reply = call(bus, "Notify", args, G_VARIANT_TYPE("(u)"));
    if (!reply) return std::nullopt;
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    return id;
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

DbusNotifier::DbusNotifier(ActionHandler on_action, std::chrono::milliseconds action_wait)
    : on_action_(std::move(on_action)), action_wait_(action_wait) {}

void DbusNotifier::notify(std::string_view body, std::string_view request_id) noexcept {
    try {
        GError* error = nullptr;
        const Bus bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        g_clear_error(&error);
        if (!bus) return;
        // GLib ends the process when its shared session connection closes; a notifier must never be
        // the reason a vault process goes away with its bus.
        g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
        const bool with_actions = on_action_ && !request_id.empty();
        if (!with_actions) {
            [[maybe_unused]] const auto id = post(bus.get(), body, false);
            return;
        }

        // The signals are delivered to this thread's own context, subscribed before the notification
        // is posted so that an answer that comes at once is not missed; they are read only once the
        // id is known.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        Waiting waiting{loop, std::nullopt, {}, false};
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus.get(), SERVER_NAME, SERVER_INTERFACE, nullptr, SERVER_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &on_signal, &waiting, nullptr);
        waiting.id = post(bus.get(), body, true);
        if (waiting.id) {
            GSource* timeout = g_timeout_source_new(wait_ms(action_wait_));
            g_source_set_callback(timeout, &on_timeout, loop, nullptr);
            g_source_attach(timeout, context);
            g_main_loop_run(loop);
            g_source_destroy(timeout);
            g_source_unref(timeout);
            // No answer in time: the request has lapsed, so its buttons go too.
            if (!waiting.ended) {
                [[maybe_unused]] const auto closed =
                    call(bus.get(), "CloseNotification", g_variant_new("(u)", *waiting.id), nullptr);
            }
        }
        g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
        // Runs what the unsubscription left on this context while `waiting` is still alive.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);

        if (waiting.action == APPROVE_ACTION || waiting.action == DENY_ACTION) on_action_(request_id, waiting.action);
    } catch (...) {
        // A notification that cannot be shown or answered is dropped; the request stays pending.
    }
}

} // namespace zorv_app::dbus_notifier
