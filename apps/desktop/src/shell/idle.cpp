#include "shell/idle.hpp"

#include <chrono>

#include "shell/desktop.hpp"

// Last: Xlib defines macros (BadLength, Status, ...) that collide with names of the project's headers.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace zorv_app::shell {

SystemIdle::SystemIdle(Desktop& d) : desktop_(d) {
    display_ = XOpenDisplay(nullptr);
    if (display_ != nullptr) {
        int event_base = 0, error_base = 0;
        extension_ = XScreenSaverQueryExtension(display_, &event_base, &error_base) != 0;
    }
}

SystemIdle::~SystemIdle() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

Duration SystemIdle::idle() {
    std::lock_guard lock(mutex_);
    if (extension_) {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (info != nullptr) {
            const bool ok = XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info) != 0;
            const unsigned long ms = info->idle;
            XFree(info);
            if (ok) return autolock::idle_from_seconds(static_cast<double>(ms) / 1000.0);
        }
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    return autolock::idle_from_seconds(static_cast<double>(now - desktop_.last_input_ms.load()) / 1000.0);
}

} // namespace zorv_app::shell
