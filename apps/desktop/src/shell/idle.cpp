#include "shell/idle.hpp"

#include <algorithm>
#include <chrono>

#include "shell/desktop.hpp"

// Last: Xlib defines macros (BadLength, Status, ...) that collide with names of the project's headers.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace zorv_app::shell {

namespace {

// The idle poll runs every few seconds, sometimes on the main thread: an idle monitor that is slow to
// answer is left out of this reading rather than waited for.
constexpr gint mutter_timeout_ms = 500;

Duration from_millis(std::uint64_t ms) {
    return autolock::idle_from_seconds(static_cast<double>(ms) / 1000.0);
}

} // namespace

SystemIdle::SystemIdle(Desktop& d) : desktop_(d) {
    display_ = XOpenDisplay(nullptr);
    if (display_ != nullptr) {
        int event_base = 0, error_base = 0;
        extension_ = XScreenSaverQueryExtension(display_, &event_base, &error_base) != 0;
    }
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
}

SystemIdle::~SystemIdle() {
    if (display_ != nullptr) XCloseDisplay(display_);
    if (bus_ != nullptr) g_object_unref(bus_);
}

Duration IdleReadings::smallest() const {
    Duration least = window;
    for (const auto& other : {x, mutter}) {
        if (other) least = std::min(least, *other);
    }
    return least;
}

Duration SystemIdle::idle() {
    return readings().smallest();
}

IdleReadings SystemIdle::readings() {
    std::lock_guard lock(mutex_);
    return {window_idle(), x_idle(), mutter_idle()};
}

Duration SystemIdle::window_idle() const {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    return autolock::idle_from_seconds(static_cast<double>(now - desktop_.last_input_ms.load()) / 1000.0);
}

std::optional<Duration> SystemIdle::x_idle() {
    if (!extension_) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == nullptr) return std::nullopt;
    const bool ok = XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info) != 0;
    const unsigned long ms = info->idle;
    XFree(info);
    if (!ok) return std::nullopt;
    return from_millis(ms);
}

std::optional<Duration> SystemIdle::mutter_idle() {
    if (bus_ == nullptr) return std::nullopt;
    GError* error = nullptr;
    // Never started on demand: a session without Mutter simply has no such source.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
        "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, mutter_timeout_ms, nullptr,
        &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    guint64 ms = 0;
    g_variant_get(reply, "(t)", &ms);
    g_variant_unref(reply);
    return from_millis(ms);
}

} // namespace zorv_app::shell
