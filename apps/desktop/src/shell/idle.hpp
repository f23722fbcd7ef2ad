#pragma once
// The session's idle time on Linux: the smallest of the idle times the session offers, since each sees
// only some of the user's input. The X screen-saver extension (on an X connection of its own) sees X
// input, but under Wayland only what reaches XWayland; GNOME's Mutter answers for the whole Wayland
// session (org.gnome.Mutter.IdleMonitor on the session bus); the time since the last input in our own
// window is always known. A source that is missing or does not answer is left out.

#include <gio/gio.h>

#include <mutex>
#include <optional>

#include "state/autolock.hpp"

typedef struct _XDisplay Display;

namespace zorv_app::shell {

struct Desktop;

// What each source said at one reading; a source that is missing or did not answer is empty.
struct IdleReadings {
    Duration window;
    std::optional<Duration> x;
    std::optional<Duration> mutter;
    [[nodiscard]] Duration smallest() const;
};

class SystemIdle final : public autolock::IdleSource {
public:
    explicit SystemIdle(Desktop& d);
    ~SystemIdle() override;
    SystemIdle(const SystemIdle&) = delete;
    SystemIdle& operator=(const SystemIdle&) = delete;
    [[nodiscard]] Duration idle() override;
    // Every source read now; `idle()` is their smallest.
    [[nodiscard]] IdleReadings readings();

private:
    [[nodiscard]] Duration window_idle() const;
    [[nodiscard]] std::optional<Duration> x_idle();
    [[nodiscard]] std::optional<Duration> mutter_idle();

    Desktop& desktop_;
    std::mutex mutex_;
    Display* display_ = nullptr;
    bool extension_ = false;
    GDBusConnection* bus_ = nullptr; // the session bus; null when there is none
};

} // namespace zorv_app::shell
